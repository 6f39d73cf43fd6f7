// The recoder driver shared by sorvel and timbel. A run reads top-down: the
// title, the code table, the plan (every input and output name formed and
// checked before a file is touched), then each planned file in turn: recoded
// in place, or copied under a temporary name beside its output, recoded
// there and renamed onto the output when whole.
#pragma once

#include "code_pages.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// How the recoding of one file ended.
enum class RecodeResult {
    done,       // recoded, skipped as too short, or declined by the user
    left_alone, // not opened, locked by another run, an output kept, or recoded
                // without a part of it (a table's memo file): the run goes on
    disk_error, // a read, write or seek failed: the run ends
    interrupted, // a copy that Ctrl-C stopped: the run ends as Ctrl-C ends it
};

/// What a per-file routine makes of a file's header.
enum class FileKind {
    recognised, // recoded without a question
    doubtful,   // recoded only after the question is answered yes
    too_short,  // skipped without a word
    unreadable, // the header could not be read: a disk error
};

/// The files one recode works on, each open for reading and writing: the
/// file itself (the input in place, or its temporary copy) and the files
/// that belong with it (a table's memo file), in the order the program's
/// `find_companions` gave them.
struct RecodeTarget {
    int fd = -1;
    /// A copy made in one pass: the input, read only; `fd` is then its
    /// copy, as long as the input and empty, which the routine fills. -1: the
    /// file is recoded in place (a copy's input already copied to `fd`).
    int source_fd = -1;
    std::vector<int> companion_fds;
    std::vector<std::string> companion_names; // the inputs', as found
    std::string name; // the input's name, as planned
};

/// A program's per-file routine, in two steps so that the question comes
/// before a copy is made.
struct FileRoutine {
    std::string_view question; // the confirmation question
    int question_backspaces;   // how many backspaces erase it
    /// Reads the header of the open file (the input, read-only for a copy).
    FileKind (*examine_file)(int fd);
    /// Recodes the open file in place: begins the percent display, recodes,
    /// ends the line; or writes the disk error line.
    RecodeResult (*recode_open_file)(const RecodeTarget& target);
};

/// The existing files that belong with an input (a table's memo file), or
/// the line that refuses the run when they cannot be told.
struct Companions {
    std::vector<std::string> names;
    std::string refusal; // not empty: the run is refused with this line
};

/// Takes one value of a file's text at a time, for the code page checks:
/// false stops the walk.
using TextValueTaker = std::function<bool(std::string_view)>;

/// What a file says of its own code page (a table's mark, its .cpg file).
struct PageSign {
    std::string what;           // "byte 29 = $65", "ZMONES.cpg: 866"
    std::optional<PageId> page; // the page it names, when a known one
    bool names_a_page = true;   // false: it names none (a mark of 0)
};

/// What one recoder program brings to the driver.
struct Recoder {
    std::string_view name;  // for --version
    std::string_view title;
    std::string_view usage;
    std::string_view help;  // the lines of --help after the usage line
    std::string_view default_extension; // ".DBF" or ".DOC"
    FileRoutine routine;
    /// The existing files that belong with an input and go wherever it goes
    /// (a table's memo file): copied and renamed with it, locked with it in
    /// place, and given to recode_open_file after the file itself; a file
    /// that a pattern matched too is done with its input only. nullptr: a
    /// file has none.
    Companions (*find_companions)(const std::string& input_name) = nullptr;
    /// The output of a companion when the file goes to `output_name`;
    /// nullptr: companion_output_name.
    std::string (*companion_output)(const std::string& output_name, const std::string& companion_name) = nullptr;
    /// Files beside an input that name its code page (a table's .cpg): a
    /// copy takes them as companions, which the routine rewrites in the
    /// copy; in place the routine replaces them whole by name. nullptr: none.
    std::vector<std::string> (*find_side_files)(const std::string& input_name) = nullptr;
    /// Walks the text of the file `name`, open on `fd`, in values (a
    /// table's character fields and text memos, a document's lines): false
    /// on a read error. nullptr: the code page checks have nothing to read.
    bool (*each_text_value)(const std::string& name, int fd, const TextValueTaker& take) = nullptr;
    /// What the file `name`, open on `fd`, says of its code page.
    std::vector<PageSign> (*page_signs)(const std::string& name, int fd) = nullptr;
};

/// The whole run of a recoder: returns the exit status.
int run_recoder(const Recoder& recoder, int argc, char** argv);

/// How long a file recoded in place stays locked.
enum class LockEnd {
    with_the_file, // released when the file is done
    with_the_run,  // kept to the end of the program: a run's files
};

/// Recodes one named file in place, as a run without an output does: opens
/// it for reading and writing, locks it, asks when its header is doubtful,
/// and recodes it with every ending signal held until it is whole. The
/// console line has been begun with the file's name.
RecodeResult recode_in_place(const FileRoutine& routine, const std::string& name,
                             const std::vector<std::string>& companions = {},
                             LockEnd lock_end = LockEnd::with_the_file);

/// The output pattern for an outfile argument: '*' appended after a trailing
/// '/', then the default extension when its last component holds no '.'.
std::string output_pattern(std::string_view outfile, std::string_view extension);

/// True when the last component of an output pattern holds a wildcard in a
/// form that derive_output_name does not replace: only a name part of
/// exactly "*" and an extension part of exactly ".*" are understood.
bool has_unknown_wildcard(std::string_view pattern);

/// A name split into its directory part (up to and including the last '/'),
/// its name part (up to the first '.' after that) and its extension part
/// (from that '.' on).
struct NameParts {
    std::string directory;
    std::string name;
    std::string extension;
};
NameParts split_name(std::string_view name);

/// The output name of one input: the pattern's parts, its name part "*" and
/// its extension part ".*" replaced by the input's own.
std::string derive_output_name(std::string_view pattern, std::string_view input_name);

/// The output of a companion file: the output's directory and name part with
/// the companion's own extension.
std::string companion_output_name(std::string_view output_name, std::string_view companion_name);

/// Writes ".  Disko klaida." and a line end: a read or write failed.
void write_disk_error();

/// The end of a per-file routine after a failed read, write or seek: the
/// disk error line.
RecodeResult end_with_disk_error();
/// The end of a per-file routine that has recoded its file: the percent
/// display ended.
RecodeResult end_recoded();
