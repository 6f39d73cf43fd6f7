// qz_doc end to end: the built program copied beside a description file and
// run in a folder holding the template; standard output, exit status and
// every file of that folder compared byte for byte.
#include "terminal_program.h"
#include "test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

std::string fixture(const std::string& name)
{
    return read_file(source_path("tests/fixtures/qz_doc/" + name));
}

struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string out;                    // "@INI@" stands for the description file's full name
    Files files_after;                  // the current folder after the run
    std::optional<std::string> ini = fixture("qz_doc.INI");
    std::string ini_file = "qz_doc.INI";  // its name beside the program
    Files files_before = {{"qz.doc", fixture("qz.doc")}};  // a name ending in / is a folder
    long file_size_limit = -1;
    // Permission bits set on entries of the folder ("." for itself) before
    // the run, which then runs as a user that they bind (nobody under root).
    std::vector<std::pair<std::string, fs::perms>> modes = {};
};

// The folder's entries, a folder as its name and / with no bytes.
Files files_of(const std::string& dir)
{
    Files files;
    for (const auto& entry : fs::directory_iterator(dir))
        files[entry.path().filename().string() + (entry.is_directory() ? "/" : "")] =
            entry.is_directory() ? "" : read_file(entry.path());
    return files;
}

// The system-wide description file, looked in last; where a package put
// one, the cases that find no description file anywhere cannot be run.
const char* const system_printer_file = "/etc/lt_office_utilities/qz_doc.INI";

bool system_printer_file_exists()
{
    std::error_code error;
    return fs::exists(system_printer_file, error);
}

void run_case(const Case& c)
{
    SCOPED_TRACE(c.what);
    if (!c.ini && system_printer_file_exists()) {
        std::printf("skipped: %s (%s exists)\n", c.what, system_printer_file);
        return;
    }
    ScopedTempDir bin, work;
    fs::copy_file(program_path("qz_doc"), bin.file("qz_doc"));
    if (c.ini)
        write_file(bin.file(c.ini_file), *c.ini);
    for (const auto& [name, bytes] : c.files_before) {
        if (name.ends_with('/'))
            fs::create_directory(work.file(name));
        else
            write_file(work.file(name), bytes);
    }

    // The user's own configuration is not looked in, except by a run as
    // another user: that one runs a copy of the program, from a folder
    // without the description file, and finds it there.
    ScopedTempDir home;
    const bool unprivileged = !c.modes.empty();
    if (unprivileged && c.ini) {
        fs::create_directories(home.file(".config/lt_office_utilities"));
        write_file(home.file(".config/lt_office_utilities/qz_doc.INI"), *c.ini);
        for (const char* dir : {"", "/.config", "/.config/lt_office_utilities"})
            fs::permissions(home.path() + dir, fs::perms(0755));
        fs::permissions(work.path(), fs::perms(0755));
    }
    for (const auto& [name, mode] : c.modes)
        fs::permissions(work.file(name), mode);
    RunSpec spec;
    spec.program = bin.file("qz_doc");
    spec.args = c.args;
    spec.cwd = work.path();
    spec.env = {"HOME=" + home.path(), "XDG_CONFIG_HOME="};
    spec.file_size_limit = c.file_size_limit;
    spec.unprivileged = unprivileged;
    RunResult result = run_program(spec);
    for (const auto& [name, mode] : c.modes)
        fs::permissions(work.file(name), fs::is_directory(work.file(name)) ? fs::perms(0755) : fs::perms(0644));

    std::string out = c.out;
    if (size_t at = out.find("@INI@"); at != std::string::npos)
        out.replace(at, 5, fs::canonical(bin.path()).string() + "/qz_doc.INI");
    EXPECT_EQ(result.status, c.status);
    EXPECT_BYTES(out, result.out);
    EXPECT_BYTES("", result.err);
    Files after = files_of(work.path());
    for (const auto& [name, bytes] : c.files_after) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(after.count(name));
        EXPECT_BYTES(bytes, after[name]);
    }
    for (const auto& [name, bytes] : after)
        EXPECT_TRUE(c.files_after.count(name)) << "unexpected file " << name;
}

const std::string template_bytes = fixture("qz.doc");

const std::string laser_echo =
    "LASER1\r\nLazerinis spausdintuvas, 600 ta\xF7k\xF9\r\n"
    "ESC E\r\nESC &l0O\r\n\r\nESC (s3T\r\nESC (s4148T\r\n";
const std::string laser_document =
    "Spausdintuvo LASER1   apra\xF7" "as\r\n"
    "Apra\xF7ymas: Lazerinis spausdintuvas, 600 ta\xF7k\xF9,\r\n"
    "\r\n"
    "Valdymo sekos:\r\n"
    "ESC E\r\nESC &l0O\r\n"
    "\xF6riftai:\r\n"
    "ESC (s3T\r\nESC (s4148T\r\n"
    "Pabaiga\r\n";
const std::string needle_echo = "NEEDLE24\r\nAdatinis spausdintuvas\r\nESC @\r\n";
const std::string needle_document =
    "Spausdintuvo NEEDLE24 apra\xF7" "as\r\n"
    "Apra\xF7ymas: Adatinis spausdintuvas,\r\n"
    "\r\n"
    "Valdymo sekos:\r\n"
    "ESC @\r\n"
    "\xF6riftai:\r\n"
    "Pabaiga\r\n";

const std::string usage_message = "\r\n PROGRAMOS RAKTAI: QZ_DOC.exe QZ_NAME1 drv:\\QZ_NAME2\r\n";

std::string generation_failed(const std::string& base, const std::string& reason = "")
{
    return "\r\n Klaida generuojant " + base + ".DOC fail\xDD.\r\n" + reason;
}

// The reason lines after it, in CP773.
const std::string no_template = " \xF6iame aplanke n\xF3ra \xF7" "ablono qz.doc.\r\n";
const std::string template_not_readable = " Neleid\xFDiama skaityti \xF7" "ablono qz.doc.\r\n";
std::string no_folder(const std::string& folder)
{
    return " N\xF3ra aplanko " + folder + ".\r\n";
}
std::string folder_not_writable(const std::string& folder)
{
    return " Neleid\xFDiama ra\xF7yti \xF5 " + (folder.empty() ? "\xF7\xF5 aplank\xDD" : "aplank\xDD " + folder)
           + ".\r\n";
}

} // namespace

TEST(QzDoc, FindsPrintersAndWritesTheirDocuments)
{
    const std::string dashes(297, '-');
    const std::string combined =
        "[QZ_XXXXX] [QZ_XXXXX]\r\nQZ_XXXXX YYYYY\r\na YYYYY ZZZZZ\r\nZZZZZ YYYYY\r\n"
        "QZ_XXXXX FFFFF\r\nZZZZZ FFFFF\r\n" + dashes + "ZZZZZ a\rb\r\ntail";
    const Case cases[] = {
        {"no argument: the usage line only", {}, 1,
         usage_message, {{"qz.doc", template_bytes}}},
        {"first record, the document named after it", {"laser1"}, 0, laser_echo,
         {{"qz.doc", template_bytes}, {"LASER1.DOC", laser_document}}},
        {"record between two others; the output name as typed gets .DOC",
         {"Needle24", "Lq.doc"}, 0, needle_echo,
         {{"qz.doc", template_bytes}, {"Lq.doc.DOC", needle_document}}},
        {"a record abandoned for a text over 1600 characters; a later one of that name taken",
         {"big"}, 0, "BIG\r\nPirmas BIG: per ilgas\r\nBIG\r\nAntras BIG\r\nESC t1\r\n",
         {{"qz.doc", template_bytes},
          {"BIG.DOC",
           "Spausdintuvo BIG      apra\xF7" "as\r\nApra\xF7ymas: Antras BIG,\r\n\r\n"
           "Valdymo sekos:\r\nESC t1\r\n\xF6riftai:\r\nPabaiga\r\n"}}},
        {"printer not found; the description file found ignoring case, named as formed", {"epson"}, 1,
         "\r\n Spausdintuvas EPSON  @INI@  faile nerastas.\r\n", {{"qz.doc", template_bytes}},
         fixture("qz_doc.INI"), "Qz_Doc.ini"},
        {"the file ends inside the matching record", {"cut"}, 1,
         "CUT\r\nNutrauktas\r\n\r\n Spausdintuvas CUT  @INI@  faile nerastas.\r\n", {{"qz.doc", template_bytes}},
         "**********\r\nCUT\r\nNutrauktas\r\nESC @\r\n"},
        {"no description file in any place", {"laser1"}, 1, "\r\n Nesurastas @INI@ failas.\r\n",
         {{"qz.doc", template_bytes}}, std::nullopt},
        {"no template: an existing document stays as it was", {"laser1"}, 1,
         laser_echo + generation_failed("LASER1", no_template), {{"LASER1.DOC", "old\r\n"}}, fixture("qz_doc.INI"),
         "qz_doc.INI", {{"LASER1.DOC", "old\r\n"}}},
        {"a folder named qz.doc is no template", {"laser1"}, 1, laser_echo + generation_failed("LASER1", no_template),
         {{"qz.doc/", ""}}, fixture("qz_doc.INI"), "qz_doc.INI", {{"qz.doc/", ""}}},
        {"a template this user may not read", {"laser1"}, 1,
         laser_echo + generation_failed("LASER1", template_not_readable), {{"qz.doc", template_bytes}},
         fixture("qz_doc.INI"), "qz_doc.INI", {{"qz.doc", template_bytes}}, -1, {{"qz.doc", fs::perms::none}}},
        {"no such folder for the document", {"laser1", "no/such/LQ"}, 1,
         laser_echo + generation_failed("no/such/LQ", no_folder("no/such/")), {{"qz.doc", template_bytes}}},
        {"a file where the folder should be", {"laser1", "qz.doc/LQ"}, 1,
         laser_echo + generation_failed("qz.doc/LQ", no_folder("qz.doc/")), {{"qz.doc", template_bytes}}},
        {"a current folder this user may not write", {"laser1"}, 1,
         laser_echo + generation_failed("LASER1", folder_not_writable("")), {{"qz.doc", template_bytes}},
         fixture("qz_doc.INI"), "qz_doc.INI", {{"qz.doc", template_bytes}}, -1, {{".", fs::perms(0555)}}},
        {"a folder this user may not write", {"laser1", "ro/LQ"}, 1,
         laser_echo + generation_failed("ro/LQ", folder_not_writable("ro/")), {{"qz.doc", template_bytes}, {"ro/", ""}},
         fixture("qz_doc.INI"), "qz_doc.INI", {{"qz.doc", template_bytes}, {"ro/", ""}}, -1,
         {{"ro/", fs::perms(0555)}}},
        {"an output name longer than the system allows is refused whole", {"laser1", std::string(300, 'a')},
         1, laser_echo + generation_failed(std::string(300, 'a')), {{"qz.doc", template_bytes}}},
        {"the template, found ignoring case, is never written over", {"laser1", "QZ"}, 1,
         laser_echo + generation_failed("QZ"), {{"QZ.DOC", template_bytes}}, fixture("qz_doc.INI"),
         "qz_doc.INI", {{"QZ.DOC", template_bytes}}},
        {"the document cannot be written whole: nothing is left of it", {"laser1"}, 1,
         laser_echo + generation_failed("LASER1"), {{"qz.doc", template_bytes}}, fixture("qz_doc.INI"),
         "qz_doc.INI", {{"qz.doc", template_bytes}}, 40},
        {"the document cannot be written whole: the old one stays as it was", {"laser1"}, 1,
         laser_echo + generation_failed("LASER1"), {{"qz.doc", template_bytes}, {"LASER1.DOC", "old\r\n"}},
         fixture("qz_doc.INI"), "qz_doc.INI", {{"qz.doc", template_bytes}, {"LASER1.DOC", "old\r\n"}}, 40},
        {"an existing document is replaced whole", {"laser1"}, 0, laser_echo,
         {{"qz.doc", template_bytes}, {"LASER1.DOC", laser_document}}, fixture("qz_doc.INI"), "qz_doc.INI",
         {{"qz.doc", template_bytes}, {"LASER1.DOC", std::string(5000, 'x')}}},
        {"an empty output name: usage, nothing touched", {"laser1", ""}, 1, usage_message,
         {{"qz.doc", template_bytes}}},
        {"a third argument: usage, nothing touched", {"laser1", "a", "b"}, 1, usage_message,
         {{"qz.doc", template_bytes}}},
        {"a third argument, even empty: usage", {"laser1", "LQ", ""}, 1, usage_message,
         {{"qz.doc", template_bytes}}},
        {"a folder that does not exist, named with its /: the reason names it", {"laser1", "no/"}, 1,
         laser_echo + generation_failed("no/LASER1", no_folder("no/")), {{"qz.doc", template_bytes}}},
        {"an output name with * : usage", {"laser1", "*"}, 1, usage_message, {{"qz.doc", template_bytes}}},
        {"an output name with ? in its last component: usage", {"laser1", "LQ?"}, 1, usage_message,
         {{"qz.doc", template_bytes}}},
        {"placeholders combined on one line; a long line read in pieces; a last line without end dropped",
         {"needle24"}, 0, needle_echo,
         {{"qz.doc", combined},
          {"NEEDLE24.DOC",
           "[NEEDLE24] [QZ_XXXXX]\r\nNEEDLE24 YYYYY\r\na Adatinis spausdintuvas,\r\n"
           "ESC @\r\nAdatinis spausdintuvas,\r\nESC @\r\n" + dashes + "ZZ" + "ZZZ a\rb\r\n"}},
         fixture("qz_doc.INI"), "qz_doc.INI", {{"qz.doc", combined}}},
        {"a name longer than the placeholder covers what follows it, and the line grows",
         {"lq-2550-wide"}, 0, "LQ-2550-WIDE\r\nPlatus\r\n",
         {{"qz.doc", "[QZ_XXXXX]\r\n[QZ_XXXXX]abcdef\r\n"},
          {"LQ-2550-WIDE.DOC", "[LQ-2550-WIDE\r\n[LQ-2550-WIDEdef\r\n"}},
         "**********\r\nLQ-2550-WIDE\r\nPlatus\r\n**********\r\n", "qz_doc.INI",
         {{"qz.doc", "[QZ_XXXXX]\r\n[QZ_XXXXX]abcdef\r\n"}}},
    };
    for (const auto& c : cases)
        run_case(c);
}

// An output that names an existing folder, with or without its final /, or
// through a link, is that folder, as for cp: the document goes into it
// under the printer's name.
TEST(QzDoc, AnOutputThatNamesAFolderIsThatFolder)
{
    for (const char* output : {"sub/", "sub", "link", "link/"}) {
        SCOPED_TRACE(output);
        ScopedTempDir bin, work;
        fs::copy_file(program_path("qz_doc"), bin.file("qz_doc"));
        write_file(bin.file("qz_doc.INI"), fixture("qz_doc.INI"));
        write_file(work.file("qz.doc"), template_bytes);
        fs::create_directory(work.file("sub"));
        fs::create_directory_symlink("sub", work.file("link"));
        RunSpec spec;
        spec.program = bin.file("qz_doc");
        spec.args = {"laser1", output};
        spec.cwd = work.path();
        spec.env = {"HOME=" + work.path(), "XDG_CONFIG_HOME="};
        const RunResult r = run_program(spec);
        EXPECT_EQ(r.status, 0);
        EXPECT_BYTES(laser_echo, r.out);
        EXPECT_BYTES(laser_document, read_file(work.file("sub/LASER1.DOC")));
        EXPECT_EQ(folder_entries(work.file("sub")), std::vector<std::string>{"LASER1.DOC"});
        EXPECT_FALSE(file_exists(work.file("sub.DOC")));
    }
}

// The description file is looked for beside the program, then in the user's
// configuration folder ($XDG_CONFIG_HOME, by default ~/.config), then in
// /etc; the first that exists is the one used, and the not-found message
// names the first place.
TEST(QzDoc, LooksForTheDescriptionFileInThreePlacesInOrder)
{
    const std::string needle_only = "**********\r\nNEEDLE24\r\nAdatinis spausdintuvas\r\nESC @\r\n**********\r\n";
    struct Place { const char* what; bool beside, xdg, home; std::string out; std::string used; } places[] = {
        {"beside the program first", true, true, true, "\r\n Spausdintuvas LASER1  @BIN@/qz_doc.INI  faile nerastas.\r\n", ""},
        {"then $XDG_CONFIG_HOME", false, true, true,
         "\r\n Spausdintuvas LASER1  @XDG@/lt_office_utilities/qz_doc.INI  faile nerastas.\r\n", ""},
        {"then ~/.config", false, false, true, laser_echo, "LASER1.DOC"},
    };
    for (const Place& p : places) {
        SCOPED_TRACE(p.what);
        ScopedTempDir bin, work, home, xdg;
        fs::copy_file(program_path("qz_doc"), bin.file("qz_doc"));
        write_file(work.file("qz.doc"), template_bytes);
        // Beside the program and in $XDG_CONFIG_HOME a file without LASER1,
        // in ~/.config the one with it: where LASER1 is found tells which
        // file was read.
        if (p.beside)
            write_file(bin.file("qz_doc.INI"), needle_only);
        fs::create_directories(xdg.file("lt_office_utilities"));
        if (p.xdg)
            write_file(xdg.file("lt_office_utilities/qz_doc.INI"), needle_only);
        fs::create_directories(home.file(".config/lt_office_utilities"));
        if (p.home)
            write_file(home.file(".config/lt_office_utilities/qz_doc.INI"), fixture("qz_doc.INI"));
        RunSpec spec;
        spec.program = bin.file("qz_doc");
        spec.args = {"laser1"};
        spec.cwd = work.path();
        spec.env = {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + std::string(p.xdg ? xdg.path() : "")};
        RunResult r = run_program(spec);
        std::string out = p.out;
        for (auto [mark, dir] : {std::pair{"@BIN@", fs::canonical(bin.path()).string()}, {"@XDG@", xdg.path()}})
            if (size_t at = out.find(mark); at != std::string::npos)
                out.replace(at, 5, dir);
        EXPECT_BYTES(out, r.out);
        EXPECT_EQ(r.status, p.used.empty() ? 1 : 0);
        if (!p.used.empty()) {
            EXPECT_BYTES(laser_document, read_file(work.file(p.used)));
        }
    }
}

namespace {

struct TerminalRun {
    int status = -1;
    std::string out;
};

// qz_doc with a pseudo-terminal as standard output (output processing off,
// so the bytes are the program's own) and the given environment.
TerminalRun run_on_terminal(const std::vector<std::string>& args, const std::vector<std::string>& env,
                            const std::string& ini = fixture("qz_doc.INI"))
{
    ScopedTempDir bin, work, home;
    fs::copy_file(program_path("qz_doc"), bin.file("qz_doc"));
    write_file(bin.file("qz_doc.INI"), ini);
    write_file(work.file("qz.doc"), template_bytes);
    std::vector<std::string> all_env = {"HOME=" + home.path()};
    all_env.insert(all_env.end(), env.begin(), env.end());
    TerminalProgram qz_doc(bin.file("qz_doc"), args, work.path(), all_env, TerminalSetup{0, 0, true, false, false});
    TerminalRun run;
    run.status = qz_doc.wait();
    run.out = qz_doc.out;
    return run;
}

} // namespace

// On a terminal with a UTF-8 locale the echo and the messages are shown in
// UTF-8, control bytes of the data as ^X; through a pipe (the cases above)
// they stay CP773 bytes.
TEST(QzDoc, ShowsTheDosTextInTheTerminalsCharacterSet)
{
    const std::string laser_utf8 =
        "LASER1\r\nLazerinis spausdintuvas, 600 ta\xC5\xA1k\xC5\xB3\r\n"
        "ESC E\r\nESC &l0O\r\n\r\nESC (s3T\r\nESC (s4148T\r\n";
    TerminalRun shown = run_on_terminal({"laser1"}, {"LC_ALL=C.UTF-8"});
    EXPECT_EQ(shown.status, 0);
    EXPECT_BYTES(laser_utf8, shown.out);

    // A locale named but not installed: shown through C.UTF-8 all the same.
    TerminalRun fallen_back = run_on_terminal({"laser1"}, {"LC_ALL=", "LC_CTYPE=", "LANG=xx_XX.UTF-8"});
    EXPECT_EQ(fallen_back.status, 0);
    EXPECT_BYTES(laser_utf8, fallen_back.out);

    // A message with the letter \xDD of CP773 (ą), ended by a line end, and
    // its reason with \xF3 (ė).
    TerminalRun failed = run_on_terminal({"laser1", "no/such/LQ"}, {"LC_ALL=C.UTF-8"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_BYTES(laser_utf8 + "\r\n Klaida generuojant no/such/LQ.DOC fail\xC4\x85.\r\n N\xC4\x97ra aplanko no/such/.\r\n",
                 failed.out);

    // CP775 users name their code page: \xF7 is „ there, and \xF9 is ∙.
    TerminalRun cp775 = run_on_terminal({"laser1", "no/such/LQ"}, {"LC_ALL=C.UTF-8", "LT_DOS_CODEPAGE=CP775"});
    EXPECT_NE(cp775.out.find("600 ta\xE2\x80\x9Ek\xE2\x88\x99\r\n"), std::string::npos) << escape_bytes(cp775.out);

    // Control bytes and a lone CR from the file are shown, never sent.
    TerminalRun raw = run_on_terminal({"ctl"}, {"LC_ALL=C.UTF-8"},
                                      "**********\r\nCTL\r\n\x1B" "E x\rb\r\n**********\r\n");
    EXPECT_BYTES("CTL\r\n^[E x^Mb\r\n", raw.out);
}
