// Helpers shared by the unit and end-to-end tests: temporary folders, file
// bytes, running a built program with given arguments and standard input.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

/// A fresh folder under $TMPDIR, removed with everything in it at the end.
class ScopedTempDir {
public:
    ScopedTempDir();
    ~ScopedTempDir();
    ScopedTempDir(const ScopedTempDir&) = delete;
    ScopedTempDir& operator=(const ScopedTempDir&) = delete;
    const std::string& path() const { return m_path; }
    /// path() + "/" + name
    std::string file(const std::string& name) const;

private:
    std::string m_path;
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
/// The names in a folder, hidden ones included (not "." and ".."), sorted:
/// what a run left behind.
std::vector<std::string> folder_entries(const std::string& path);

/// A built program, by name: $BIN_DIR/name.
std::string program_path(const std::string& name);
/// A file of the source tree, by its path from the top: $SOURCE_DIR/rel.
std::string source_path(const std::string& rel);

struct RunSpec {
    std::string program;            // full path
    std::vector<std::string> args;  // without argv[0]
    std::string stdin_bytes;        // fed through a pipe, then closed
    std::string cwd;                // empty: the test's own
    std::vector<std::string> env;   // extra NAME=VALUE entries
    long file_size_limit = -1;      // RLIMIT_FSIZE in bytes, -1: none
    std::string argv0;              // empty: the program path
    bool unprivileged = false;      // run as user nobody when the tests run as root
    long user = -1;                 // when the tests run as root: run as this user
                                    // and group number (-1: as the tests run)
};

struct RunResult {
    int status = -1;       // exit status, or 128 + signal number
    std::string out;       // standard output
    std::string err;       // standard error
};

RunResult run_program(const RunSpec& spec);

/// A fresh folder that a test's programs run in.
struct WorkFolder {
    ScopedTempDir dir;
    /// The bytes of a file of the folder.
    std::string file(const std::string& name) const;
    /// Writes a file of the folder.
    void put(const std::string& name, const std::string& bytes) const;
    /// The built program run in the folder, `keys` on its standard input and
    /// its output files limited to `file_size_limit` bytes (-1: no limit).
    RunResult run(const std::string& program, std::vector<std::string> args, std::string keys = "",
                  long file_size_limit = -1) const;
};

/// The bytes shown readably: printable ASCII as is, others as \xNN, and
/// CR, LF and backspace as \r \n \b.
std::string escape_bytes(const std::string& bytes);

/// Compares two byte strings; on a mismatch the message gives the offset of
/// the first difference and both sides escaped around it.
::testing::AssertionResult bytes_equal(const std::string& expected, const std::string& actual);

#define EXPECT_BYTES(expected, actual) EXPECT_TRUE(bytes_equal((expected), (actual)))
