// --help and --version as the first argument of every program: a short text
// on standard output and status 0, before anything else is done; the same
// word anywhere else, or as ./--help, keeps its old meaning.
#include "test_support.h"

#include <regex>

namespace {

// The usage_line is matched as a prefix of the help text, so it holds the whole first line with
// its line feed.
struct Program { const char* name; const char* usage_line; };

// Both the help and the version test loop over this table, so an entry added here is held to both.
const Program programs[] = {
    {"sorvel", "Usage: sorvel <code_table[.COD]> <inpfile[.DBF]> [<outfile[.DBF]>]\n"},
    {"timbel", "Usage: timbel <code_table[.COD]> <inpfile[.DOC]> [<outfile[.DOC]>]\n"},
    {"qz_doc", "Usage: qz_doc printer_name [output]\n"},
    {"mkcod", "Usage: mkcod [--translit | --strict] FROM TO\n"},
    {"molven", "Usage: molven <printer_name[.KLM]> [LPTn]\n"},
};

RunResult run(const std::string& name, const std::vector<std::string>& args, const std::string& cwd = "")
{
    RunSpec spec;
    spec.program = program_path(name);
    spec.args = args;
    spec.cwd = cwd;
    return run_program(spec);
}

} // namespace

TEST(StandardOptions, HelpBeginsWithTheUsageLineAndNamesTheManPage)
{
    for (const Program& p : programs) {
        SCOPED_TRACE(p.name);
        RunResult r = run(p.name, {"--help"});
        EXPECT_EQ(r.status, 0);
        EXPECT_BYTES("", r.err);
        // With a start position of 0, rfind can match only at the beginning, so this is a prefix
        // test.
        EXPECT_EQ(r.out.rfind(p.usage_line, 0), 0u) << escape_bytes(r.out);
        EXPECT_NE(r.out.find(std::string("See ") + p.name + "(1)"), std::string::npos);
        EXPECT_EQ(r.out.back(), '\n');
        // Help uses bare line feeds, unlike the error messages below, which end in "\r\n".
        EXPECT_EQ(r.out.find('\r'), std::string::npos);
    }
}

TEST(StandardOptions, VersionIsTheNameAndTheVersion)
{
    for (const Program& p : programs) {
        SCOPED_TRACE(p.name);
        // The extra argument shows that a word after --version changes neither the status nor the
        // text.
        RunResult r = run(p.name, {"--version", "ignored"});
        EXPECT_EQ(r.status, 0);
        // regex_match must cover the whole output: "sorvel 1.2.3\n" passes, while a second line or
        // a carriage return fails.
        EXPECT_TRUE(std::regex_match(r.out, std::regex(std::string(p.name) + " [0-9]+\\.[0-9]+\\.[0-9]+\n")))
            << escape_bytes(r.out);
    }
}

TEST(StandardOptions, OtherwiseTheWordsKeepTheirMeaning)
{
    ScopedTempDir dir;
    // The word is taken as a code table name and gets .COD added; the new folder holds no such
    // file.
    RunResult table = run("sorvel", {"./--help", "X"}, dir.path());
    EXPECT_EQ(table.status, 1);
    EXPECT_NE(table.out.find("Kodavimo failas ./--help.COD nerastas.\r\n"), std::string::npos)
        << escape_bytes(table.out);
    // The table has to exist, even if empty, so that the run gets as far as reporting the input
    // file.
    write_file(dir.file("T.COD"), "");
    RunResult input = run("timbel", {"T", "--help"}, dir.path());
    EXPECT_EQ(input.status, 1);
    EXPECT_NE(input.out.find("Pradinis failas --help.DOC nerastas.\r\n"), std::string::npos)
        << escape_bytes(input.out);
    // With a single dash the word is no option even in first place.
    RunResult printer = run("qz_doc", {"-help"}, dir.path());
    EXPECT_EQ(printer.status, 1);
    EXPECT_EQ(printer.out.rfind("\r\n Nesurastas ", 0), 0u) << escape_bytes(printer.out);
}
