// The recoder driver shared by sorvel and timbel: title and usage, the code
// table, the input and output patterns, the copy of each input to its output,
// and the call of the program's own per-file routine.
#pragma once

#include <string>
#include <string_view>

/// What a per-file routine reports back to the driver.
enum class RecodeResult {
    done,        // recoded, or declined by the user
    not_opened,  // could not be opened for reading and writing: the run goes on
    disk_error,  // a read, write or seek failed: the run ends
};

/// What one recoder program brings to the driver.
struct Recoder {
    std::string_view name;  // for --version
    std::string_view title;
    std::string_view usage;
    std::string_view help;  // the lines of --help after the usage line
    std::string_view default_extension; // ".DBF" or ".DOC"
    RecodeResult (*recode_file)(const std::string& name);
};

/// The whole run of a recoder: returns the exit status.
int run_recoder(const Recoder& recoder, int argc, char** argv);

/// The name with the extension appended when it holds no '.' anywhere.
std::string with_default_extension(std::string_view name, std::string_view extension);

/// The output pattern for an outfile argument: '*' appended after a trailing
/// '/', then the default extension when it holds no '.'.
std::string output_pattern(std::string_view outfile, std::string_view extension);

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

/// The name with 'a'..'z' turned into capitals, every other byte unchanged.
std::string upper_copy(std::string_view name);

/// Writes ".  Disko klaida." and a line end: a read or write failed.
void write_disk_error();

/// Opens the file a per-file routine recodes, for reading and writing, found
/// ignoring letter case when the exact name is absent. On failure it writes
/// ". Klaida - negalima atidaryti failo." and a line end and returns -1.
int open_recode_target(const std::string& name);

/// The ways a per-file routine ends with its file `fd`: a read, write or seek
/// failed (the file is closed and ".  Disko klaida." ends the line); the user
/// declined (closed unchanged, the line cleared); or the work is done (closed,
/// the percent display ended; a failed close is a disk error too).
RecodeResult end_with_disk_error(int fd);
RecodeResult end_declined(int fd);
RecodeResult end_recoded(int fd);
