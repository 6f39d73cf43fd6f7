// The recoders and the code page of the text: the mark of byte 29 and the
// .cpg file that follow a table's text through every ready table and back,
// the question before text of another page than the table's source, the
// --which report, --dry-run, and the index files a recoded table leaves
// behind; the recoded tables read back by the GIS and Python readers where
// they are installed.
#include "code_page_bytes.h"
#include "recoder_files.h"
#include "test_support.h"

#include <sys/stat.h>

#include <cstdlib>
#include <map>

namespace {

// Counted from zero, so it is the thirtieth byte of the table's header. table_of writes the mark
// here and mark_of reads it back.
constexpr unsigned char mark_offset = 29;

// The ready tables' pairs of pages.
const std::vector<std::pair<std::string, std::string>> ready_pairs = [] {
    // The loops add every ordered pair of the four Baltic pages, 4 x 3 = 12, to these two, which
    // makes 14. Each pair's reverse is in the list as well, and the marks test needs that because
    // it recodes there and back.
    std::vector<std::pair<std::string, std::string>> pairs{{"CP437", "CP1257"}, {"CP1257", "CP437"}};
    const char* baltic[] = {"CP773", "CP775", "CP1257", "ISO-8859-13"};
    for (const char* from : baltic)
        for (const char* to : baltic)
            if (std::string(from) != to)
                pairs.emplace_back(from, to);
    return pairs;
}();

// The marks of the pages, as the readers know them (0: none).
const std::map<std::string, unsigned char> marks = {
    {"CP437", 0x01}, {"CP850", 0x02}, {"CP1252", 0x03}, {"CP852", 0x64}, {"CP866", 0x65},
    {"CP1250", 0xC8}, {"CP1251", 0xC9}, {"CP1257", 0xCC}, {"CP773", 0}, {"CP775", 0}, {"ISO-8859-13", 0},
};

// Every value here and in the lists below must take at most 40 bytes once it is in its one-byte
// page, since table_of pads it to a field of that width.
const std::vector<std::string> lithuanian = {"Šiaulių gatvė 12", "Žemaitė Ąžuolienė", "Kęstutis Čiurlionis",
                                             "Įvairūs ūkiai, Ūla"};
// CP437 has no letters such as ė or ų, so tests with that page use these words, whose letters
// CP1257 has too.
const std::vector<std::string> german = {"Müller, Käthe", "Größenwahn Straße", "Schöne Grüße aus Köln",
                                         "Übermäßig"};
const std::vector<std::string> russian = {"Иванов Пётр Сергеевич", "Москва, улица Льва Толстого",
                                          "Смирнова Анна"};
const std::vector<std::string> polish = {"Łódź, ulica Żółkiewskiego", "Zażółć gęślą jaźń", "Kraków"};

// The values in `page`, as iconv writes them.
std::vector<std::string> in_page(const std::vector<std::string>& values, const std::string& page)
{
    std::vector<std::string> out;
    for (const std::string& v : values) {
        const std::optional<std::string> e = iconv_bytes("UTF-8", page, v);
        // A failed conversion is reported but does not stop the helper. The value then goes in
        // unconverted, so the result keeps one entry for each input, and callers may index both
        // lists alike or take element 0.
        EXPECT_TRUE(e) << v << " in " << page;
        out.push_back(e.value_or(v));
    }
    return out;
}

// A text that both pages write: German where one is CP437.
const std::vector<std::string>& text_for(const std::string& page, const std::string& other = "")
{
    // With `other` left empty only `page` decides: text_for("CP1257") is Lithuanian, while
    // text_for("CP1257", "CP437") is German.
    return page == "CP437" || other == "CP437" ? german : lithuanian;
}

RunResult run_tool(const std::string& program, const std::vector<std::string>& args)
{
    RunSpec spec;
    spec.program = program;
    spec.args = args;
    return run_program(spec);
}

// The code table that mkcod makes from `from` to `to`.
std::string mkcod_table(const std::string& from, const std::string& to)
{
    // mkcod prints the table on standard output, so these bytes are the content of a .COD file.
    // Callers store them under the name they then hand to sorvel or timbel.
    return run_tool(program_path("mkcod"), {from, to}).out;
}

// A table of one 40-byte character field a value, with `mark` in byte 29
// and `flags` in byte 28.
std::string table_of(const std::vector<std::string>& values, unsigned char mark, unsigned char version = 0x03,
                     unsigned char flags = 0)
{
    std::vector<std::string> rows;
    // The leading blank is the dBASE deletion flag of a live record, and the value follows padded
    // to 40: "Petras" gets 34 blanks, for a row of 41 bytes. A value over 40 bytes would make the
    // unsigned subtraction wrap around.
    for (const std::string& v : values)
        rows.push_back(' ' + v + std::string(40 - v.size(), ' '));
    std::string t = make_table(version, {{'C', 40}}, rows);
    // The first field descriptor starts at byte 32 and opens with the field's name. The readers'
    // test asks for the field by this name, N.
    t[0x20] = 'N';
    t[28] = static_cast<char>(flags);
    t[mark_offset] = static_cast<char>(mark);
    return t;
}

// at() throws on a table shorter than 30 bytes instead of reading past its end. The unsigned
// result lets marks such as 0xC8 compare equal to the values in `marks`.
unsigned char mark_of(const std::string& table)
{
    return static_cast<unsigned char>(table.at(mark_offset));
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The mark each case starts with, and what it is after FROM_TO.
struct MarkCase {
    const char* what;
    unsigned char before;
    unsigned char after;
    bool round_trip; // TO_FROM gives the table back byte for byte
};

// Builds two or three cases for a pair. Both pages must have an entry in `marks`, even if it is 0,
// because at() throws for a page it does not know.
std::vector<MarkCase> mark_cases(const std::string& from, const std::string& to)
{
    const unsigned char source = marks.at(from), target = marks.at(to);
    // An unmarked table gains the target's mark. With CP1257 to CP437 it goes from 0 to 0x01, and
    // the way back makes that 0xCC, not 0, so the round trip is exact only when the source has no
    // mark. 0x65 belongs to CP866, which is in no ready pair, so it is a foreign mark for all of
    // them.
    std::vector<MarkCase> cases{{"no mark", 0, target, source == 0}, {"another page's", 0x65, 0x65, true}};
    // For a source page without a mark this case would only repeat the first one.
    if (source != 0)
        cases.push_back({"the source page's", source, target, true});
    return cases;
}

// Each pair runs with two cases, or three where the source has a mark, and each case with and
// without a .cpg. Every round recodes T.DBF in place, checks it, then recodes it again with the
// reverse table.
TEST(CodePageMarks, EveryReadyTableAndItsReverseWithAndWithoutACpg)
{
    for (const auto& [from, to] : ready_pairs)
        for (const MarkCase& c : mark_cases(from, to))
            for (bool with_cpg : {false, true}) {
                SCOPED_TRACE(from + "_" + to + ", " + c.what + " mark" + (with_cpg ? ", a .cpg" : ""));
                WorkFolder w;
                const std::string original = table_of(in_page(text_for(from, to), from), c.before);
                w.put("T.DBF", original);
                if (with_cpg)
                    w.put("T.cpg", from + "\r\n");
                RunResult r = w.run("sorvel", {from + "_" + to, "T.DBF"});
                // Fatal, because the checks below and the reverse run make sense only on a table
                // that was recoded.
                ASSERT_EQ(r.status, 0) << r.out;
                const std::string recoded = w.file("T.DBF");
                EXPECT_EQ(mark_of(recoded), c.after);
                // A foreign mark brings a notice but no question: the run still ends with 0 and
                // the text is recoded, while byte 29 keeps its 0x65.
                EXPECT_EQ(contains(r.out, " - zyme $65 (CP866) nesutampa su lentele"), c.before == 0x65) << r.out;
                EXPECT_FALSE(contains(r.out, "tekstas panasus"));
                // Comparing with a table built afresh in the target page shows that nothing but
                // the text and the mark has changed.
                EXPECT_BYTES(table_of(in_page(text_for(from, to), to), c.after), recoded);
                // An existing .cpg is rewritten to the new page, and a missing one is not created.
                if (with_cpg) {
                    EXPECT_EQ(w.file("T.cpg"), to + "\r\n");
                } else {
                    EXPECT_FALSE(file_exists(w.dir.file("T.cpg")));
                }
                r = w.run("sorvel", {to + "_" + from, "T.DBF"});
                ASSERT_EQ(r.status, 0) << r.out;
                // Only the unmarked table of a marked source page is left out here. Its .cpg, if
                // there is one, must still return to the first page.
                if (c.round_trip) {
                    EXPECT_BYTES(original, w.file("T.DBF"));
                }
                if (with_cpg) {
                    EXPECT_EQ(w.file("T.cpg"), from + "\r\n");
                }
            }
}

TEST(CodePageMarks, ACpgKeepsItsStyle)
{
    struct Case {
        const char* from;
        const char* to;
        const char* before;
        const char* after;
    };
    // A bare number stays a bare number, a prefix and its letter case are kept, and so is the line
    // end or the lack of one. "885913" is ISO-8859-13 written in digits alone.
    const Case cases[] = {
        {"CP852", "CP1250", "852\r\n", "1250\r\n"},   {"CP852", "CP1250", "cp852", "cp1250"},
        {"CP852", "CP1250", "OEM 852\n", "OEM 1250\n"}, {"CP1250", "CP852", "windows-1250\n", "windows-852\n"},
        {"CP1257", "ISO-8859-13", "1257", "885913"},   {"CP1257", "ISO-8859-13", "CP1257\n", "ISO-8859-13\n"},
        {"ISO-8859-13", "CP1257", "iso-8859-13\n", "cp1257\n"},
        // One that names neither page is left, and the line says so.
        {"CP852", "CP1250", "UTF-8\n", "UTF-8\n"},     {"CP852", "CP1250", "1251\n", "1251\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + "_" + c.to + " " + c.before);
        WorkFolder w;
        const std::string table = std::string(c.from) + "_" + c.to + ".COD";
        w.put(table, mkcod_table(c.from, c.to));
        // A std::string, so that the comparisons below are of text and not of pointers.
        const std::string from = c.from;
        const std::vector<std::string>& text = from == "CP852" || from == "CP1250" ? polish : lithuanian;
        w.put("T.DBF", table_of(in_page(text, c.from), 0));
        w.put("T.CPG", c.before);
        const RunResult r = w.run("sorvel", {table, "T.DBF"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(w.file("T.CPG"), c.after);
        // `before` equals `after` only in the last two cases, so the notice is expected there and
        // nowhere else.
        EXPECT_EQ(contains(r.out, " - T.CPG nesutampa su lentele"), std::string(c.before) == c.after) << r.out;
    }
}

TEST(CodePageMarks, ACopyTakesTheCpgAlongAndLeavesTheInputs)
{
    WorkFolder w;
    w.put("PL.COD", mkcod_table("CP852", "CP1250"));
    const std::string original = table_of(in_page(polish, "CP852"), 0x64);
    w.put("PL.DBF", original);
    w.put("PL.cpg", "852\n");
    ASSERT_EQ(mkdir(w.dir.file("out").c_str(), 0755), 0);
    // "PL" is given without its extension and finds PL.COD.
    const RunResult r = w.run("sorvel", {"PL", "PL.DBF", "out/"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_BYTES(table_of(in_page(polish, "CP1250"), 0xC8), w.file("out/PL.DBF"));
    EXPECT_EQ(w.file("out/PL.cpg"), "1250\n");
    // The exact list also shows that no temporary or other file stays in the folder.
    EXPECT_EQ(folder_entries(w.dir.file("out")), (std::vector<std::string>{"PL.DBF", "PL.cpg"}));
    EXPECT_BYTES(original, w.file("PL.DBF"));
    EXPECT_EQ(w.file("PL.cpg"), "852\n");
}

TEST(CodePageMarks, AHandWrittenTableLeavesMarkAndCpg)
{
    WorkFolder w;
    w.put("SHIFT.COD", shift_table());
    // The mark and the .cpg both name CP866, so an attempt to translate either of them would show
    // up as a change.
    w.put("T.DBF", table_of({"abc"}, 0x65));
    w.put("T.cpg", "866\n");
    const RunResult r = w.run("sorvel", {"SHIFT", "T.DBF"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_BYTES(table_of({shifted("abc")}, 0x65), w.file("T.DBF"));
    EXPECT_EQ(w.file("T.cpg"), "866\n");
}

// The pages of the ready tables, with a text each.
const std::vector<std::string> ready_pages = {"CP437", "CP773", "CP775", "CP1257", "ISO-8859-13"};

TEST(CodePageGuard, EveryReadyTableOnTextOfAnotherPageAsks)
{
    for (const auto& [from, to] : ready_pairs)
        for (const std::string& page : ready_pages) {
            const std::vector<std::string> values = in_page(text_for(page), page);
            // Text that reads alike in the source page is no other page's.
            bool alike = true;
            // Reads the bytes back through the table's source page. Lithuanian letters have the
            // same codes in CP1257 and ISO-8859-13, so CP1257_CP773 on ISO-8859-13 text is right
            // and must not ask. A conversion that fails counts as different.
            for (std::size_t i = 0; i < values.size(); ++i)
                alike = alike && iconv_bytes(from, "UTF-8", values[i]) == text_for(page)[i];
            if (alike)
                continue;
            SCOPED_TRACE(from + "_" + to + " on text in " + page);
            WorkFolder w;
            const std::string table = table_of(values, 0);
            w.put("T.DBF", table);
            RunResult r = w.run("sorvel", {from + "_" + to, "T.DBF"});
            // Without a yes the table is left byte for byte as it was, and the exit status says
            // that it was not recoded.
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_TRUE(contains(r.out, "T.DBF - tekstas panasus i ")) << r.out;
            EXPECT_TRUE(contains(r.out, ", vis tiek perkoduoti ?  (T/N) >\b")) << r.out;
            EXPECT_TRUE(contains(r.out, "\b - paliktas.\r\n")) << r.out;
            EXPECT_BYTES(table, w.file("T.DBF"));
            // A copy is asked about too; yes recodes.
            r = w.run("sorvel", {from + "_" + to, "T.DBF", "U.DBF"}, "t");
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_TRUE(contains(r.out, "tekstas panasus i ")) << r.out;
            EXPECT_TRUE(file_exists(w.dir.file("U.DBF")));
        }
}

TEST(CodePageGuard, TheQuestionNamesThePageTheTextReadsAs)
{
    WorkFolder w;
    // The mark is 0, so the page in the question can come only from the text. Two pages are named
    // because this text reads the same in both.
    w.put("T.DBF", table_of(in_page(lithuanian, "CP1257"), 0));
    const RunResult r = w.run("sorvel", {"CP775_CP1257", "T.DBF"});
    // The question is erased after its answer, as the others are.
    const std::string question = " - tekstas panasus i CP1257/ISO-8859-13, vis tiek perkoduoti ?  (T/N) >";
    // One backspace for each byte is one for each column, since the question is plain ASCII.
    EXPECT_TRUE(contains(r.out, "\r\nT.DBF" + question + std::string(question.size(), '\b') + " - paliktas.\r\n"))
        << escape_bytes(r.out);
}

TEST(CodePageGuard, RealTablesWithTheirRightTablesNeverAsk)
{
    struct Case {
        const char* program;
        const char* file;
        const char* table; // a ready table, or "FROM TO" for mkcod
    };
    const Case cases[] = {
        {"sorvel", "tests/fixtures/realdata/lo_ORowSet.dbf", "CP437_CP1257"},
        {"sorvel", "tests/fixtures/realdata/parsedbf_codepage.dbf", "CP1250 CP1257"},
        {"sorvel", "tests/fixtures/realdata/phpx_vfp.dbf", "CP1252 CP1257"},
        {"sorvel", "tests/fixtures/realdata/dbfread_memotest.dbf", "CP775_CP1257"},
        {"sorvel", "samples/ZMONES.DBF", "CP773_CP1257"},
        {"timbel", "samples/LAISKAS.DOC", "CP773_CP1257"},
        {"timbel", "tests/fixtures/realdata/lo_Word_5.0_DOS.doc", "CP437_CP1257"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.table);
        WorkFolder w;
        std::string table = c.table;
        // "CP1250 CP1257" splits at the blank into mkcod's two arguments, and the result is used
        // as MINE. A name without a blank is taken as a ready table.
        if (const std::size_t blank = table.find(' '); blank != std::string::npos) {
            w.put("MINE.COD", mkcod_table(table.substr(0, blank), table.substr(blank + 1)));
            table = "MINE";
        }
        const std::string path = c.file;
        const std::string name = path.substr(path.rfind('/') + 1);
        w.put(name, read_file(source_path(c.file)));
        // The last dot gives the output its extension: lo_Word_5.0_DOS.doc becomes OUT.doc.
        const RunResult r = w.run(c.program, {table, name, "OUT" + name.substr(name.rfind('.'))});
        EXPECT_FALSE(contains(r.out, "tekstas panasus")) << r.out;
        EXPECT_EQ(r.status, 0) << r.out;
    }
}

TEST(Which, NamesThePageTheSignsAndTheTable)
{
    WorkFolder w;
    w.put("ZMONES.DBF", read_file(source_path("samples/ZMONES.DBF")));
    // The mark agrees with the text and the .cpg contradicts it, so one report shows both
    // verdicts.
    w.put("RU.DBF", table_of(in_page(russian, "CP866"), 0x65));
    w.put("RU.cpg", "1251\n");
    RunResult r = w.run("sorvel", {"--which", "ZMONES", "RU.DBF"});
    EXPECT_EQ(r.status, 0);
    // A page that has a ready table is answered with its name, and one without, such as CP866,
    // with the mkcod command that makes it.
    EXPECT_EQ(r.out,
              "ZMONES.DBF: CP773 sure (lt); then CP1250, CP1257/ISO-8859-13, CP852\r\n"
              "  \xC5\xBD" "ydr\xC5\xAB" "nas | \xC5\xA0" "iauliai | \xC4\x84\xC5\xBE" "uolas\r\n"
              "  byte 29 = $00 (no page)\r\n"
              "  into CP1257: the ready table CP773_CP1257\r\n"
              "RU.DBF: CP866 sure (ru); then CP1251, CP773, CP775\r\n"
              "  " + russian[0] + " | " + russian[1] + " | " + russian[2] + "\r\n"
              "  byte 29 = $65 CP866 (agrees); RU.cpg: 1251 (disagrees)\r\n"
              "  into CP1257: mkcod CP866 CP1257 > CP866_CP1257.COD\r\n")
        << r.out;
    // Without --to the report is for CP1257, as above. The page may be typed in small letters and
    // is printed in its usual form.
    r = w.run("timbel", {"--which", "--to", "iso-8859-13", source_path("samples/LAISKAS.DOC")});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.out, "LAISKAS.DOC: CP773 sure (lt)")) << r.out;
    EXPECT_TRUE(contains(r.out, "  into ISO-8859-13: the ready table CP773_ISO-8859-13\r\n")) << r.out;
    r = w.run("sorvel", {"--which", "NONE.DBF"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "NONE.DBF: cannot be read\r\n");
    r = w.run("sorvel", {"--which"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Usage: --which [--to PAGE] FILE...\r\n");
}

TEST(Which, ReadsTheTextMemosToo)
{
    // Memos of Lithuanian words in CP775 behind character fields of plain
    // letters.
    auto [table, memo] = make_memo_table(3);
    const std::string words = in_page({"Šiaulių žemė, ąžuolai ir gėlės prie kelio. "}, "CP775")[0];
    // Starts after the memo file's 512-byte header block and goes on in steps of the phrase's
    // length. A stretch is replaced only if its first and last bytes are 'a' or above, and by as
    // many bytes, so the block positions the table points to stay valid.
    for (std::size_t at = 512; at + words.size() < memo.size(); at += words.size())
        if (memo[at] >= 'a' && memo[at + words.size() - 1] >= 'a')
            memo.replace(at, words.size(), words);
    WorkFolder w;
    w.put("T.DBF", table);
    w.put("T.DBT", memo);
    const RunResult r = w.run("sorvel", {"--which", "T.DBF"});
    // The character fields hold only plain letters, so the page can be told only from the memo
    // text.
    EXPECT_TRUE(r.out.starts_with("T.DBF: CP775 ")) << r.out;
}

TEST(DryRun, ShowsTheChangesAndChangesNothing)
{
    WorkFolder w;
    const std::string table = read_file(source_path("samples/ZMONES.DBF"));
    w.put("ZMONES.DBF", table);
    w.put("ZMONES.cpg", "773\n");
    const RunResult r = w.run("sorvel", {"--dry-run", "CP773_CP1257", "ZMONES", "out/"});
    EXPECT_EQ(r.status, 0) << r.out;
    // Before through CP773, after through CP1257: the same letters.
    const std::string values[] = {"\xC5\xBD" "ydr\xC5\xAB" "nas", "\xC5\xA0" "iauliai", "\xC4\x84\xC5\xBE" "uolas"};
    std::string shown;
    for (const std::string& v : values)
        shown += "  " + v + " -> " + v + "\r\n";
    // Matching the end of the output shows that these value pairs are the last thing printed.
    EXPECT_TRUE(r.out.ends_with("\r\nZMONES.DBF->out/ZMONES.DBF - pakeistu 6 baitu\r\n" + shown)) << r.out;
    EXPECT_BYTES(table, w.file("ZMONES.DBF"));
    // The folder out/ was named but never existed, and a dry run must not create it.
    EXPECT_EQ(folder_entries(w.dir.path()), (std::vector<std::string>{"ZMONES.DBF", "ZMONES.cpg"}));
}

TEST(IndexFiles, ARecodedTableNamesItsIndexes)
{
    struct Case {
        const char* what;
        unsigned char version;
        unsigned char flags;
        const char* index_file; // beside the table, or nullptr
    };
    // Each case gives a different sign of an index: the flag in byte 28 with its file, the flag
    // alone, and a file alone whose name differs in letter case.
    const Case cases[] = {
        {"FoxPro with a structural .CDX", 0xF5, 0x01, "T.CDX"},
        {"dBASE with the .MDX flag", 0x03, 0x01, nullptr},
        {"dBASE with an .ndx beside it", 0x03, 0x00, "t.ndx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorkFolder w;
        w.put("T.DBF", table_of(in_page(lithuanian, "CP775"), 0, c.version, c.flags));
        if (c.index_file)
            w.put(c.index_file, "index");
        ASSERT_EQ(mkdir(w.dir.file("out").c_str(), 0755), 0);
        RunResult r = w.run("sorvel", {"CP775_CP1257", "T.DBF", "out/"});
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(contains(r.out, "T.DBF->out/T.DBF - indekso failas nenukopijuotas   0%")) << escape_bytes(r.out);
        EXPECT_EQ(folder_entries(w.dir.file("out")), std::vector<std::string>{"T.DBF"});
        // The copy left T.DBF in CP775, so this second run in place still has text to recode. Now
        // the table's own indexes are out of date, and the message asks for them to be rebuilt.
        r = w.run("sorvel", {"CP775_CP1257", "T.DBF"});
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(contains(r.out, "T.DBF - atkurkite indeksus   0%")) << escape_bytes(r.out);
    }
    // A table whose text the table does not change needs no new index.
    WorkFolder w;
    // Plain letters have the same codes in both pages, so no byte changes although the index flag
    // is set.
    w.put("T.DBF", table_of({"Petras", "Jonas"}, 0, 0xF5, 0x01));
    const RunResult r = w.run("sorvel", {"CP775_CP1257", "T.DBF"});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(contains(r.out, "indeks")) << r.out;
}

// True when the shell runs the command with exit status 0; its output is thrown away.
bool have(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(Readers, ReadTheRecodedTextByItsMark)
{
    const bool dbfread = have("/usr/bin/python3 -c 'import dbfread'");
    const bool ogrinfo = have("ogrinfo --version");
    // Skipped only when both readers are missing. With one of them the test goes on, and each
    // check below depends on its own flag.
    if (!dbfread && !ogrinfo)
        GTEST_SKIP() << "neither python3-dbfread nor gdal-bin is installed";
    WorkFolder w;
    w.put("RU.COD", mkcod_table("CP866", "CP1251"));
    w.put("RU.DBF", table_of(in_page(russian, "CP866"), 0x65));
    // Starts without a mark. Recoding into CP1257 sets 0xCC, and that is what tells GDAL the page,
    // as this table has no .cpg.
    w.put("LT.DBF", table_of(in_page(lithuanian, "CP773"), 0));
    ASSERT_EQ(w.run("sorvel", {"RU", "RU.DBF"}).status, 0);
    ASSERT_EQ(w.run("sorvel", {"CP773_CP1257", "LT.DBF"}).status, 0);
    if (dbfread) {
        // dbfread knows CP1251's mark, not CP1257's.
        const RunResult r = run_tool("/usr/bin/python3", {"-c", "import dbfread\n"
            "for r in dbfread.DBF('" + w.dir.file("RU.DBF") + "'): print(r['N'])"});
        EXPECT_EQ(r.out, russian[0] + "\n" + russian[1] + "\n" + russian[2] + "\n") << r.err;
    }
    // A shapefile's table whose .cpg names its page: GDAL lets the .cpg win.
    w.put("PL.COD", mkcod_table("CP852", "CP1250"));
    w.put("PL.DBF", table_of(in_page(polish, "CP852"), 0));
    w.put("PL.cpg", "852\n");
    ASSERT_EQ(mkdir(w.dir.file("out").c_str(), 0755), 0);
    ASSERT_EQ(w.run("sorvel", {"PL", "PL.DBF", "out/"}).status, 0);
    if (ogrinfo)
        for (const auto& [file, values] : {std::pair{"RU.DBF", russian}, std::pair{"LT.DBF", lithuanian},
                                           std::pair{"out/PL.DBF", polish}}) {
            // env looks ogrinfo up on the PATH, so its folder need not be known here.
            const RunResult r = run_tool("/usr/bin/env", {"ogrinfo", "-q", "-al", w.dir.file(file)});
            for (const std::string& v : values)
                EXPECT_TRUE(contains(r.out, "N (String) = " + v + "\n")) << file << "\n" << r.out;
        }
}

} // namespace
