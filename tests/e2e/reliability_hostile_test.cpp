// Hostile and huge files: table headers with every count and length at its
// extremes, descriptors without an end, files of 0 to 31 bytes, documents
// with any end of text, a table and a document over 4 GiB (sparse), text
// inputs of 100 MiB in one line and of a million short lines, and names
// with blanks, non-ASCII bytes, a leading '-', and at the system's bound.
// Each finishes with the exact file result; memory stays bounded.
#include "../faults/reliability_files.h"

#include <fcntl.h>
#include <limits.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

using namespace reliability;

namespace {

namespace fs = std::filesystem;

struct Measured {
    int status = -1;
    long peak_kib = 0; // the peak resident memory of the run
};

// The child starts as a copy of this process and its peak counts from
// there: this process must be small when it forks (memory freed, big inputs
// never held whole).
Measured run_measured(const std::string& program, const std::vector<std::string>& args, const std::string& cwd)
{
    malloc_trim(0);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        // Under AddressSanitizer freed memory is held back for a while: that
        // is the sanitizer's, not the program's.
        exec_in(cwd, program, args, {"ASAN_OPTIONS=quarantine_size_mb=1"});
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), usage.ru_maxrss};
}

// A sparse file of `size` bytes holding `parts` at their offsets.
void put_sparse(const std::string& path, std::uint64_t size, const std::map<std::uint64_t, std::string>& parts)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    for (const auto& [at, bytes] : parts)
        ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// Writes head, then `count` times line, then tail, without holding it whole.
void put_lines(const std::string& path, const std::string& head, const std::string& line, int count,
               const std::string& tail)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(head.data(), 1, head.size(), f);
    for (int i = 0; i < count; ++i)
        std::fwrite(line.data(), 1, line.size(), f);
    std::fwrite(tail.data(), 1, tail.size(), f);
    ASSERT_EQ(std::fclose(f), 0);
}

std::string read_at(const std::string& path, std::uint64_t at, std::size_t n)
{
    std::string bytes(n, '\0');
    int fd = open(path.c_str(), O_RDONLY);
    ssize_t got = pread(fd, bytes.data(), n, static_cast<off_t>(at));
    close(fd);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
}

} // namespace

TEST(ReliabilityHostile, TableHeadersAtTheirExtremesGiveThePlainResult)
{
    // Fields C10, N5, C3: record length 19, header length 129.
    std::string base = make_dbf(4, 1, 10);
    {
        std::string d(32, '\0');
        d[0] = 'N';
        d[11] = 'N';
        d[16] = 5;
        std::string d2(32, '\0');
        d2[0] = 'C';
        d2[11] = 'C';
        d2[16] = 3;
        base = base.substr(0, 64) + d + d2 + base.substr(64, 1);
        put_le(base, 8, 129, 2);
        put_le(base, 10, 19, 2);
        for (int r = 0; r < 4; ++r)
            base += " abcdefghij12345klm";
        base += '\x1A';
    }
    const std::uint64_t counts[] = {0, 1, 4, 0x7FFFFFFF, 0xFFFFFFFF, 0x80000000};
    const std::uint64_t header_lengths[] = {0, 1, 31, 32, 64, 129, 0xFFFF};
    const std::uint64_t record_lengths[] = {0, 1, 18, 19, 0xFFFF};
    int cases = 0;
    for (std::uint64_t count : counts) {
        for (std::uint64_t header_length : header_lengths) {
            for (std::uint64_t record_length : record_lengths) {
                SCOPED_TRACE("count " + std::to_string(count) + ", header " + std::to_string(header_length)
                             + ", record " + std::to_string(record_length));
                std::string t = base;
                put_le(t, 4, count, 4);
                put_le(t, 8, header_length, 2);
                put_le(t, 10, record_length, 2);
                WorkFolder w;
                w.put("T.COD", shift_table());
                w.put("H.DBF", t);
                RunResult r = w.run("sorvel", {"T.COD", "H.DBF"}, "T");
                EXPECT_EQ(r.status, 0);
                EXPECT_BYTES(recoded_by_field_rule(t), w.file("H.DBF"));
                ++cases;
            }
        }
    }
    EXPECT_EQ(cases, 210);
}

TEST(ReliabilityHostile, BrokenDescriptorsAndShortFilesGiveThePlainResult)
{
    const std::string table = make_dbf(3, 2, 10);
    std::vector<std::pair<std::string, std::string>> cases;
    // No 0x0D: the descriptors run up to the header length, then records.
    std::string unended = table;
    unended[96] = ' ';
    cases.push_back({"descriptors without their end byte", unended});
    // The file ends inside the descriptors.
    cases.push_back({"the file ends inside a descriptor", table.substr(0, 80)});
    // Stored displacements (bytes 12-13) far beyond the record are not used.
    std::string displaced = table;
    put_le(displaced, 32 + 12, 0xFFFF, 2);
    put_le(displaced, 64 + 12, 0x8000, 2);
    cases.push_back({"displacements beyond the record", displaced});
    // The header claims more descriptors than the file holds.
    std::string long_header = table.substr(0, 97);
    put_le(long_header, 8, 0xFFFF, 2);
    cases.push_back({"a header length beyond the file", long_header});
    for (std::size_t n = 0; n < 32; ++n)
        cases.push_back({"a file of " + std::to_string(n) + " bytes", table.substr(0, n)});
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        WorkFolder w;
        w.put("T.COD", shift_table());
        w.put("H.DBF", bytes);
        RunResult r = w.run("sorvel", {"T.COD", "H.DBF"}, "T");
        EXPECT_EQ(r.status, 0);
        EXPECT_BYTES(recoded_by_field_rule(bytes), w.file("H.DBF"));
    }
}

TEST(ReliabilityHostile, DocumentsWithAnyEndOfTextRecodeExactlyTheirText)
{
    const std::string doc = make_doc(1000, false, 200); // 1328 bytes
    const std::uint64_t size = doc.size();
    const std::uint64_t ends[] = {0, 1, 127, 128, 129, 1128, size - 1, size, size + 1,
                                  0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    for (std::uint64_t end : ends) {
        SCOPED_TRACE("end of text " + std::to_string(end));
        std::string d = doc;
        put_le(d, 14, end, 4);
        const auto stored = static_cast<std::int32_t>(end);
        const std::uint64_t used = stored < 128 || static_cast<std::int64_t>(stored) > static_cast<std::int64_t>(size)
            ? size : static_cast<std::uint64_t>(stored);
        std::string expected = d.substr(0, 128) + shifted(d.substr(128, used - 128)) + d.substr(used);
        WorkFolder w;
        w.put("T.COD", shift_table());
        w.put("W.DOC", d);
        RunResult r = w.run("timbel", {"T.COD", "W.DOC"}, "T");
        EXPECT_EQ(r.status, 0);
        EXPECT_BYTES(expected, w.file("W.DOC"));
    }
    for (std::size_t n = 0; n < 128; n += 9) {
        SCOPED_TRACE("a document of " + std::to_string(n) + " bytes");
        WorkFolder w;
        w.put("T.COD", shift_table());
        w.put("W.DOC", doc.substr(0, n));
        RunResult r = w.run("timbel", {"T.COD", "W.DOC"});
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.out.ends_with("W.DOC")) << escape_bytes(r.out);
        EXPECT_EQ(w.file("W.DOC"), doc.substr(0, n));
    }
}

TEST(ReliabilityHostile, FilesOverFourGibibytesAreRecodedWithWideOffsets)
{
    const std::uint64_t huge = (std::uint64_t{1} << 32) + 4096 + 7;
    const std::string tail = "tail abc";
    WorkFolder w;
    w.put("T.COD", shift_table());

    // A document of small text and huge size: the text ends where its header
    // says, far before the end of the file.
    const std::string doc = make_doc(1000);
    put_sparse(w.dir.file("BIG.DOC"), huge, {{0, doc}, {huge - tail.size(), tail}});
    RunResult r = w.run("timbel", {"T.COD", "BIG.DOC"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.ends_with("BIG.DOC   0%\b\b\b\b100\b\b\b    \r\n")) << escape_bytes(r.out);
    EXPECT_EQ(read_at(w.dir.file("BIG.DOC"), 0, doc.size()), make_doc(1000, true));
    EXPECT_EQ(read_at(w.dir.file("BIG.DOC"), huge - tail.size(), 64), tail);

    // A table of three records in a file over 4 GiB.
    const std::string table = make_dbf(3, 2, 10);
    put_sparse(w.dir.file("BIG.DBF"), huge, {{0, table}, {huge - tail.size(), tail}});
    r = w.run("sorvel", {"T.COD", "BIG.DBF"});
    EXPECT_EQ(r.status, 0);
    // The value 0 is shown already: no update is written.
    EXPECT_TRUE(r.out.ends_with("BIG.DBF   0%\b\b\b\b    \r\n")) << escape_bytes(r.out);
    EXPECT_EQ(read_at(w.dir.file("BIG.DBF"), 0, table.size()), make_dbf(3, 2, 10, true));
    EXPECT_EQ(read_at(w.dir.file("BIG.DBF"), huge - tail.size(), 64), tail);
    struct stat st;
    ASSERT_EQ(stat(w.dir.file("BIG.DBF").c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), huge);
    // Only changed pages were written: the holes stay holes.
    EXPECT_LT(st.st_blocks * 512, 1 << 20);
    ASSERT_EQ(stat(w.dir.file("BIG.DOC").c_str(), &st), 0);
    EXPECT_LT(st.st_blocks * 512, 1 << 20);
}

TEST(ReliabilityHostile, HugeTextInputsKeepMemoryBounded)
{
    const std::uint64_t mib = 1 << 20;
    const long bound_kib = 64 * 1024;
    WorkFolder w;
    w.put("T.DBF", make_dbf(3, 2, 10));
    w.put("qz.doc", "QZ_XXXXX\r\n");
    const std::string ini_record = "\r\n*\r\nNEEDLE24\r\nd\r\nb\r\n**********\r\n";

    // One line of 100 MiB (a hole of zero bytes: separators in a code table,
    // ordinary characters elsewhere), and a million short lines.
    put_sparse(w.dir.file("LONG.COD"), 100 * mib, {{0, "97 98 "}});
    put_lines(w.dir.file("MANY.COD"), "", "97 98\n", 1000000, "");
    ScopedTempDir bin;
    fs::copy_file(program_path("qz_doc"), bin.file("qz_doc"));
    put_sparse(bin.file("qz_doc.INI"), 100 * mib + ini_record.size(), {{100 * mib, ini_record}});
    ScopedTempDir bin2;
    fs::copy_file(program_path("qz_doc"), bin2.file("qz_doc"));
    put_lines(bin2.file("qz_doc.INI"), "", "x\r\n", 1000000, ini_record);
    ScopedTempDir long_template;
    put_sparse(long_template.file("qz.doc"), 100 * mib, {{100 * mib - 10, "QZ_XXXXX\r\n"}});
    ScopedTempDir many_template;
    put_lines(many_template.file("qz.doc"), "", "97 98\n", 1000000, "");
    // Printer command files: loaded in full before molven, here without a
    // terminal, refuses to open its menu.
    const std::string header = "KELMAR FILE: Test\r\n";
    put_sparse(w.dir.file("LONG.KLM"), header.size() + 100 * mib + 12,
               {{0, header}, {header.size() + 100 * mib, "\r\nReset=27\r\n"}});
    put_lines(w.dir.file("MANY.KLM"), header, "; a comment\r\n", 1000000, "Reset=27\r\n");

    struct Case {
        const char* what;
        std::string program;
        std::vector<std::string> args;
        std::string cwd;
        int status = 0;
    } cases[] = {
        // Larger than any real code table: refused by its size.
        {"a code table of one 100 MiB line", program_path("sorvel"), {"LONG.COD", "T.DBF"}, w.dir.path(), 1},
        {"a code table of a million lines", program_path("sorvel"), {"MANY.COD", "T.DBF"}, w.dir.path(), 1},
        {"a description file of one 100 MiB line", bin.file("qz_doc"), {"needle24", "OUT"}, w.dir.path()},
        {"a description file of a million lines", bin2.file("qz_doc"), {"needle24", "OUT"}, w.dir.path()},
        {"a template of one 100 MiB line", bin.file("qz_doc"), {"needle24", "OUT"}, long_template.path()},
        {"a template of a million lines", bin.file("qz_doc"), {"needle24", "OUT"}, many_template.path()},
        {"a command file of one 100 MiB line", program_path("molven"), {"LONG"}, w.dir.path(), 1},
        {"a command file of a million lines", program_path("molven"), {"MANY"}, w.dir.path(), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(fs::path(c.cwd) / "OUT.DOC");
        Measured m = run_measured(c.program, c.args, c.cwd);
        EXPECT_EQ(m.status, c.status);
        EXPECT_LT(m.peak_kib, bound_kib);
        RecordProperty(c.what, static_cast<int>(m.peak_kib));
        if (c.args[0] == "needle24") {
            EXPECT_TRUE(file_exists(c.cwd + "/OUT.DOC"));
        }
    }
}

TEST(ReliabilityHostile, CodeTablesThatAreNoTablesAreRefusedAtOnce)
{
    const std::uint64_t mib = 1 << 20;
    const std::string title = "\r\nSORVEL - dBASE (.DBF) failu simboliniu lauku perkodavimas\r\n";
    const std::string table = make_dbf(3, 2, 10);
    WorkFolder w;
    w.put("T.DBF", table);
    w.put("NULS.COD", std::string(4096, '\0'));
    w.put("NUL.COD", std::string("$61 $62 a comment\0\r\n", 20));
    ASSERT_EQ(symlink("/dev/zero", w.dir.file("ZERO.COD").c_str()), 0);
    // A hole reads as NUL bytes; a table of blanks with one entry is valid
    // text, but more than a mebibyte of it.
    put_sparse(w.dir.file("HOLE.COD"), 2 * mib, {{0, "97 98\r\n"}});
    put_lines(w.dir.file("BLANKS.COD"), "97 98\r\n", " ", static_cast<int>(mib), "");
    // A FIFO whose writer never stops: valid lines without end.
    ASSERT_EQ(mkfifo(w.dir.file("ENDLESS.COD").c_str(), 0600), 0);
    const pid_t writer = fork();
    if (writer == 0) {
        int fd = open(w.dir.file("ENDLESS.COD").c_str(), O_WRONLY);
        static const char line[] = "97 98 a comment\r\n";
        while (fd >= 0 && write(fd, line, sizeof line - 1) > 0) {
        }
        _exit(0);
    }
    for (const char* name : {"NULS.COD", "NUL.COD", "ZERO.COD", "HOLE.COD", "BLANKS.COD", "ENDLESS.COD"}) {
        SCOPED_TRACE(name);
        RunResult r = w.run("sorvel", {name, "T.DBF"});
        EXPECT_EQ(r.status, 1);
        EXPECT_BYTES(title + "Kodavimo faile " + name + " klaida.\r\n", r.out);
        EXPECT_EQ(w.file("T.DBF"), table);
    }
    // The writer ends when the reader has gone.
    int status = 0;
    EXPECT_EQ(waitpid(writer, &status, 0), writer);
}

TEST(ReliabilityHostile, NamesOfAnyBytesUpToTheSystemsBoundAreKeptWhole)
{
    const std::string table = make_dbf(3, 2, 10);
    const std::string recoded = make_dbf(3, 2, 10, true);
    const std::string longest = std::string(NAME_MAX - 4, 'n') + ".DBF";
    const std::string too_long = std::string(NAME_MAX - 3, 'n') + ".DBF";
    std::string deep;
    while (deep.size() < PATH_MAX)
        deep += "./";
    struct Case { std::string input; std::string output; int status; std::string ends; } cases[] = {
        {"my table.DBF", "", 0, ""},
        {"\xE0\xB5 lentel\xEB" ".DBF", "", 0, ""},
        {"-table.DBF", "", 0, ""},
        {"--.DBF", "-out.DBF", 0, ""},
        {longest, "", 0, ""},
        {"in.DBF", longest, 0, ""},
        {too_long, "", 1, "Pradinis failas " + too_long + " nerastas.\r\n"},
        {"in.DBF", too_long, 1, "in.DBF. Klaida - negalima sukurti failo " + too_long + "\r\n"},
        {deep + "in.DBF", "", 1, "Pradinis failas " + deep + "in.DBF nerastas.\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(escape_bytes(c.input.substr(0, 40)) + " -> " + escape_bytes(c.output.substr(0, 40)));
        WorkFolder w;
        w.put("T.COD", shift_table());
        const std::string stored = c.input.starts_with(deep) ? "in.DBF" : c.input;
        if (stored.size() <= NAME_MAX)
            w.put(stored, table);
        std::vector<std::string> args{"T.COD", c.input};
        if (!c.output.empty())
            args.push_back(c.output);
        RunResult r = w.run("sorvel", args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(r.out.ends_with(c.ends)) << escape_bytes(r.out);
        const std::string changed = c.output.empty() ? stored : c.output;
        if (c.status == 0) {
            EXPECT_EQ(w.file(changed), recoded);
        } else if (stored.size() <= NAME_MAX) {
            EXPECT_EQ(w.file(stored), table);
        }
    }

    // qz_doc keeps the output path whole, up to the bound of a name.
    ScopedTempDir bin;
    fs::copy_file(program_path("qz_doc"), bin.file("qz_doc"));
    write_file(bin.file("qz_doc.INI"), read_file(source_path("samples/qz_doc/qz_doc.INI")));
    const std::string document_base = std::string(NAME_MAX - 4, 'q');
    struct DocCase { std::string base; int status; } doc_cases[] = {
        {"my document", 0}, {"\xE0\xB5 apra\xF0" "as", 0}, {"-out", 0}, {document_base, 0},
        {document_base + "q", 1},
    };
    for (const auto& c : doc_cases) {
        SCOPED_TRACE(escape_bytes(c.base.substr(0, 40)));
        WorkFolder w;
        w.put("qz.doc", "QZ_XXXXX\r\n");
        RunSpec spec;
        spec.program = bin.file("qz_doc");
        spec.args = {"needle24", c.base};
        spec.cwd = w.dir.path();
        RunResult r = run_program(spec);
        EXPECT_EQ(r.status, c.status);
        if (c.status == 0) {
            EXPECT_EQ(w.file(c.base + ".DOC"), "NEEDLE24\r\n");
        } else {
            EXPECT_TRUE(r.out.ends_with("\r\n Klaida generuojant " + c.base + ".DOC fail\xDD.\r\n")) << escape_bytes(r.out);
        }
    }
}
