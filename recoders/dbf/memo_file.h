// The memo file of a dBASE or FoxPro table: whether a table has one, which
// file beside it that is, and the recoding of the text of the memos that
// the table's records point to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dbf {

/// How a memo file lays out its memos.
enum class MemoLayout {
    dbase3, // .DBT, 512-byte blocks, a memo runs to its first 0x1A
    dbase4, // .DBT, block size in the header, each memo FF FF 08 00 + length
    foxpro, // .FPT, big-endian block size; each memo a type (1 text) + length
};

/// True when the table whose first `available` bytes are `head` has a memo
/// field: a descriptor of type M, G, P, or B outside Visual FoxPro.
bool has_memo_fields(const unsigned char* head, std::size_t available);

/// The memo file of the table named `table_name` whose version byte is
/// `version`, found ignoring letter case: the table's name with .DBT (dBASE)
/// or .FPT (FoxPro, or a dBASE table without a .DBT). nullopt when there is
/// no such file.
struct MemoFile {
    std::string name; // as found
    MemoLayout layout;
};
std::optional<MemoFile> find_memo_file(const std::string& table_name, unsigned char version);

/// The layout of the memo file `memo_name` of a table whose version byte is
/// `version`: FoxPro for a .FPT, else dBASE IV where the version says so.
MemoLayout memo_layout(const std::string& memo_name, unsigned char version);

/// The memo file of the table named `table_name` when the table has memo
/// fields and the file exists: none or one name, as the driver takes the
/// files that go wherever a table goes.
std::vector<std::string> find_memo_companions(const std::string& table_name);

/// The name of the memo file that travels with a table written as
/// `output_name`: its name up to the extension, then the extension of the
/// memo file found (`memo_name`) in the letter case of the output's.
std::string memo_output_name(const std::string& output_name, const std::string& memo_name);

/// Recodes, in the memo file open on `memo_fd`, the text of every memo that
/// a text (M) field of a record of the table open on `table_fd` points to,
/// deleted records too, each memo once. Every other byte stays: block
/// headers, lengths, free blocks and binary memos. A memo whose pointer or
/// length leads outside the file is left. Only bytes that change are written.
/// False when a read or write fails.
bool recode_memos(int table_fd, int memo_fd, MemoLayout layout);

} // namespace dbf
