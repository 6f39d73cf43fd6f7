/*
 * Runs the printer lookup on description files written to a temporary folder and compares the
 * record found, the console echo and the upper-cased name. look_up does this for one file and one
 * name, and the table of cases feeds it files that are complete, cut short or too long. The
 * remaining tests cover how the file's name is formed, which places are looked in and in what
 * order, and which of them is opened.
 */
#include "printer_description.h"

#include "ascii_case.h"

#include "test_support.h"

#include <cstdlib>
#include <filesystem>

namespace {

// What one find_printer call leaves behind; printer_name is the argument after its change in
// place.
struct Lookup {
    std::optional<PrinterRecord> record;
    std::string echo;
    std::string printer_name;
};

Lookup look_up(const std::string& ini, const std::string& printer_name)
{
    ScopedTempDir dir;
    write_file(dir.file("p.INI"), ini);
    TextReader file;
    // The ASSERT macros need a function returning void, so a failed open is only recorded here.
    EXPECT_TRUE(file.open(dir.file("p.INI")));
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* console = open_memstream(&buffer, &size);
    Lookup result;
    result.printer_name = printer_name;
    result.record = find_printer(file, result.printer_name, console);
    // open_memstream sets buffer and size reliably only on a flush or close, so the stream is
    // closed before they are read. The buffer then belongs to the caller and is freed below.
    std::fclose(console);
    result.echo.assign(buffer, size);
    std::free(buffer);
    return result;
}

// The heading is skipped because it does not begin with "*". The line of asterisks after the first
// record both closes it and opens the second, and the last one has no line end.
const std::string office =
    "Office printers\r\n"
    "**********\r\n"
    "Laser1\r\n"
    "Lazerinis\r\n"
    "ESC E\r\n"
    "###Font###\r\n"
    "ESC (s3T\r\n"
    "**********\r\n"
    "NEEDLE24\r\n"
    "Adatinis\r\n"
    "ESC @\r\n"
    "**********";

// Lines of 198 characters, each with its line end as given.
std::string lines_of(size_t count, const std::string& line_end = "\r\n")
{
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += std::string(198, 'x') + line_end;
    return text;
}

// 1600 characters of text: eight lines of 198 characters and one of 7, each
// with its line end.
const std::string text_1600 = lines_of(8) + "1234567\r\n";
// The same text as a record stores it, each CR LF read as one '\n': 8 * 199 + 8 = 1600, exactly
// the bound.
const std::string stored_1600 = lines_of(8, "\n") + "1234567\n";

} // namespace


TEST(PrinterDescription, FileNameStemIsTheProgramPathWithoutItsExtension)
{
    EXPECT_EQ(printer_file_stem("/usr/local/bin/qz_doc"), "/usr/local/bin/qz_doc");
    // The dot in the folder name must not be taken for the start of an extension.
    EXPECT_EQ(printer_file_stem("/opt/qz.v2/QZ_DOC.EXE"), "/opt/qz.v2/QZ_DOC");
    EXPECT_EQ(printer_file_stem("/opt/qz.v2/qz_doc"), "/opt/qz.v2/qz_doc");
    // Only the last extension goes.
    EXPECT_EQ(printer_file_stem("qz.doc.bin"), "qz.doc");
}

TEST(PrinterDescription, FindsRecordsAndEchoesThem)
{
    // A file line is read in pieces of at most 199 characters, line end included. Of a name line
    // of 205 letters the first read takes 199 and the last of these is dropped as its line end,
    // which leaves 198; the other 6 become the description.
    struct Case {
        const char* what;
        std::string ini;
        std::string printer_name;
        // False also for a record whose name matched but which the file's end cut short.
        bool found;
        // Name and description are echoed before the texts are read, so a record that is cut short
        // or abandoned still leaves them here. With 8 * 199 + 9 = 1601 characters the text is one
        // too long: "first" is echoed without its text, and the record "second" follows in full.
        // The empty line between the two texts is written whenever a font marker was met, even if
        // no font text follows.
        std::string echo;
        // Line ends are '\n' here but CR LF in the echo. For the description of 250 characters,
        // 199 are read and 198 kept, so 250 - 199 = 51 fall to the body text.
        std::string body_text;
        std::string font_text;
    } cases[] = {
        {"first record, with font text", office, "laser1", true,
         "LASER1\r\nLazerinis\r\nESC E\r\n\r\nESC (s3T\r\n", "ESC E\n", "ESC (s3T\n"},
        {"last record, no font marker, closing line without line end", office, "Needle24", true,
         "NEEDLE24\r\nAdatinis\r\nESC @\r\n", "ESC @\n", ""},
        {"no such printer", office, "EPSON", false, "", "", ""},
        {"a description line is no name line", office, "LAZERINIS", false, "", "", ""},
        {"a blank before the line end is part of the name", "*\r\nEPSON \r\nd\r\n**********\r\n",
         "EPSON", false, "", "", ""},
        {"an own opening line after a closing line is read as name line",
         "**********\r\nA\r\nd\r\n**********\r\n*\r\nB\r\nd\r\n**********\r\n", "B", false, "", "", ""},
        {"a line beginning with * opens a record while searching",
         "x\r\n*** note\r\nA\r\nd\r\nb\r\n**********\r\n", "a", true, "A\r\nd\r\nb\r\n", "b\n", ""},
        {"font marker without font text", "*\r\nA\r\nd\r\nb\r\n###Font### rest\r\n**********\r\n", "A",
         true, "A\r\nd\r\nb\r\n\r\n", "b\n", ""},
        {"marker in other case and *** word are body text; eleven asterisks close",
         "*\r\nA\r\nd\r\n###font###\r\n*** word\r\n***********\r\n", "A", true,
         "A\r\nd\r\n###font###\r\n*** word\r\n", "###font###\n*** word\n", ""},
        {"a second font marker is font text",
         "*\r\nA\r\n\r\n###Font###\r\nf\r\n###Font###\r\n**********\r\n", "A", true,
         "A\r\n\r\n\r\nf\r\n###Font###\r\n", "", "f\n###Font###\n"},
        {"body and font text of 1600 characters each",
         "*\r\nA\r\nd\r\n" + text_1600 + "###Font###\r\n" + text_1600 + "**********\r\n", "A", true,
         "A\r\nd\r\n" + text_1600 + "\r\n" + text_1600, stored_1600, stored_1600},
        {"a text of 1601 characters abandons its record; the search goes on behind the dropped line",
         "*\r\nA\r\nfirst\r\n" + lines_of(8) + "12345678\r\n*\r\nA\r\nsecond\r\nok\r\n**********\r\n",
         "A", true, "A\r\nfirst\r\nA\r\nsecond\r\nok\r\n", "ok\n", ""},
        {"file ends after the opening line", "**********\r\n", "A", false, "", "", ""},
        {"file ends after a matching name line", "*\r\nA\r\n", "A", false, "A\r\n", "", ""},
        {"file ends in the texts", "*\r\nA\r\nd\r\n###Font###\r\nf\r\n", "A", false, "A\r\nd\r\n", "", ""},
        {"Ctrl-Z ends the file", "*\r\nA\r\nd\r\n\x1A**********\r\n", "A", false, "A\r\nd\r\n", "", ""},
        {"lone LF ends a line, lone CR is text", "*\nA\nd\r\na\rb\n**********\n", "A", true,
         "A\r\nd\r\na\rb\r\n", "a\rb\n", ""},
        {"a description of 250 characters: 198 of them, the rest is body text",
         "*\r\nA\r\n" + std::string(250, 'd') + "\r\n**********\r\n", "A", true,
         "A\r\n" + std::string(198, 'd') + "\r\n" + std::string(51, 'd') + "\r\n",
         std::string(51, 'd') + "\n", ""},
        {"a long name is kept whole, up to 198 characters of its line",
         "*\r\n" + std::string(205, 'N') + "\r\nb\r\n**********\r\n", std::string(198, 'n'), true,
         std::string(198, 'N') + "\r\nNNNNNN\r\nb\r\n", "b\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Lookup l = look_up(c.ini, c.printer_name);
        // Compared before the record, so that lookups without a result have their echo checked
        // too.
        EXPECT_BYTES(c.echo, l.echo);
        // Stops the test on a mismatch, as the lines below dereference the record.
        ASSERT_EQ(l.record.has_value(), c.found);
        if (!c.found)
            continue;
        const std::string name = to_ascii_upper(c.printer_name);
        // The caller's name must come back in upper case, equal to the name stored in the record.
        EXPECT_EQ(l.printer_name, name);
        EXPECT_EQ(l.record->name, name);
        EXPECT_BYTES(c.body_text, l.record->body_text);
        EXPECT_BYTES(c.font_text, l.record->font_text);
    }
}

TEST(PrinterDescription, RecordHoldsNameAndDescription)
{
    Lookup l = look_up(office, "laser1");
    ASSERT_TRUE(l.record);
    EXPECT_EQ(l.printer_name, "LASER1");
    EXPECT_EQ(l.record->name, "LASER1");
    EXPECT_EQ(l.record->description, "Lazerinis");
}

TEST(PrinterDescription, LooksBesideTheProgramThenInTheUsersAndTheSystemsConfiguration)
{
    const std::string beside = "/opt/qz/qz_doc.INI";
    const std::string system = "/etc/lt_office_utilities/qz_doc.INI";
    using Places = std::vector<std::string>;
    EXPECT_EQ(printer_file_places("/opt/qz/qz_doc", "/home/a", nullptr),
              (Places{beside, "/home/a/.config/lt_office_utilities/qz_doc.INI", system}));
    EXPECT_EQ(printer_file_places("/opt/qz/qz_doc", "/home/a", "/cfg"),
              (Places{beside, "/cfg/lt_office_utilities/qz_doc.INI", system}));
    // "cfg" is not an absolute path, so it is passed over in favour of the home folder.
    EXPECT_EQ(printer_file_places("/opt/qz/qz_doc", "/home/a", "cfg"),
              (Places{beside, "/home/a/.config/lt_office_utilities/qz_doc.INI", system}));
    // Without a home folder and with an empty XDG_CONFIG_HOME the user's place drops out, leaving
    // two.
    EXPECT_EQ(printer_file_places("/opt/qz/qz_doc", nullptr, ""), (Places{beside, system}));
}

TEST(PrinterDescription, OpensTheFirstPlaceThatHoldsTheFileIgnoringLetterCase)
{
    ScopedTempDir dir;
    write_file(dir.file("Qz_Doc.ini"), "x");
    write_file(dir.file("second.INI"), "y");
    // A folder bearing a description file's name must be passed over like a missing file.
    std::filesystem::create_directory(dir.file("folder.INI"));
    TextReader file;
    // The result is the name as it was asked for, "qz_doc.INI", not the "Qz_Doc.ini" found on
    // disk. second.INI is readable too but comes later in the list.
    EXPECT_EQ(open_printer_file({dir.file("folder.INI"), dir.file("qz_doc.INI"), dir.file("second.INI")}, file),
              dir.file("qz_doc.INI"));
    file.close();
    EXPECT_EQ(open_printer_file({dir.file("other.INI"), dir.file("second.INI")}, file), dir.file("second.INI"));
    file.close();
    // One place is missing and the other is a folder, so nothing is opened.
    EXPECT_FALSE(open_printer_file({dir.file("other.INI"), dir.file("folder.INI")}, file));
}
