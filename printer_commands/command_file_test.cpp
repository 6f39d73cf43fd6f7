/*
 * Checks the command file parser and the command line helpers against tables of cases. Tests of
 * single lines, number items, captions and upper case pass strings straight to the functions.
 * Those of whole files write a temporary file and read it through TextReader, some by way of load,
 * which joins the table into one string. EXPECT_BYTES takes the expected text first, while the
 * EXPECT_EQ calls have the actual value first.
 */
#include "command_file.h"
#include "command_line.h"

#include "test_support.h"

namespace {

using Kind = EntryLine::Kind;

// Values given as ints avoid hex escapes in literals, which swallow any hex digit that follows:
// "\x1BE" is read as one escape, not as 27 and E.
std::string bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

// Loads the lines after line 1 of `text`; the names and bytes of the table
// joined by "|".
std::string load(const std::string& text, bool* ok = nullptr, int* count = nullptr)
{
    ScopedTempDir dir;
    write_file(dir.file("T.KLM"), text);
    TextReader in;
    EXPECT_TRUE(in.open(dir.file("T.KLM")));
    const bool header = read_header_line(in).has_value();
    const auto table = load_command_entries(in, "T.KLM");
    if (ok)
        *ok = header && table;
    if (count)
        *count = table ? table->count : 0;
    std::string all;
    // A failed load leaves the string empty; a successful one cannot, since its table holds at
    // least one entry with a colon.
    for (int i = 0; table && i < table->count; ++i)
        all += (i ? "|" : "") + table->entries[static_cast<size_t>(i)];
    return all;
}

} // namespace

TEST(CommandFile, ReadsEntryLines)
{
    // On a failure the entry holds the bytes before the bad item: in A=27, ,65 just the 27. Only
    // the outer quotes of a text are taken off, so 'it's' keeps its inner one and four quotes
    // leave two. The comment line is ignored for want of an '=', not for its semicolon: "; a=b"
    // would be a bad number under the name "; a".
    struct Case { std::string line; Kind kind; std::string entry; std::string item; } cases[] = {
        {"Bold on = 27, 'E'", Kind::entry, "Bold on:" + bytes({27, 69}), ""},
        {"Form feed=12", Kind::entry, "Form feed:" + bytes({12}), ""},
        {"Reset=", Kind::entry, "Reset:", ""},
        {"A=27,,65", Kind::entry, "A:" + bytes({27, 65}), ""},
        {"A=,27,", Kind::entry, "A:" + bytes({27}), ""},
        {"A=27, ,65", Kind::bad_number, "A:" + bytes({27}), ""},
        {"A=27,\t,65", Kind::bad_number, "A:" + bytes({27}), ""},
        {"A='a,b'", Kind::string_too_long, "A:", "'a"},
        {"A='it's'", Kind::entry, "A:it's", ""},
        {"A=''''", Kind::entry, "A:''", ""},
        {"A='", Kind::entry, "A:", ""},
        {"A=''", Kind::entry, "A:", ""},
        {"A=' x = y : z '", Kind::entry, "A: x = y : z ", ""},
        {"A='ab", Kind::string_too_long, "A:", "'ab"},
        {"A=1,'ab' ,  x y ,3", Kind::bad_number, "A:" + bytes({1}) + "ab", "x y"},
        {"A=B=C", Kind::bad_number, "A:", "B=C"},
        {"  Name:with colon  =  1 ", Kind::entry, "Name:with colon:" + bytes({1}), ""},
        {"=27", Kind::ignored, "", ""},
        {" \t =27", Kind::ignored, "", ""},
        {"; a comment, with 'bad' items", Kind::ignored, "", ""},
        {"", Kind::ignored, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EntryLine e = parse_entry_line(c.line);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_BYTES(c.entry, e.entry);
        EXPECT_BYTES(c.item, e.item);
    }
}

TEST(CommandFile, ReadsNumberItems)
{
    // A byte of -1 means no number. -$1B is -27, and 256 - 27 = 229. The limits differ: decimal
    // runs from -2147483648 to 2147483647, while hexadecimal goes up to $FFFFFFFF.
    struct Case { const char* item; int byte; } cases[] = {
        {"300", 44}, {"-1", 255}, {"$1b", 27}, {"$1B", 27}, {"-$1B", 229}, {"+$1B", 27},
        {"+7", 7}, {"0009", 9}, {"2147483647", 255}, {"-2147483648", 0},
        {"$FFFFFFFF", 255}, {"$00000000FF", 255}, {"-$80000000", 0},
        {"1B", -1}, {"0x1B", -1}, {"2147483648", -1}, {"-2147483649", -1},
        {"$100000000", -1}, {"$", -1}, {"-", -1}, {"+", -1}, {"", -1}, {"1 2", -1},
        {"$1G", -1}, {"--1", -1}, {"$-1", -1}, {"12a", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        auto b = number_item_byte(c.item);
        // Adding 0 makes the byte an int, so a mismatch prints as a number, not as a character.
        if (c.byte < 0)
            EXPECT_FALSE(b.has_value());
        else
            EXPECT_EQ(b.value_or(0) + 0, c.byte);
    }
}

TEST(CommandFile, WritesTheEntrySoFarInTheErrorLine)
{
    // The two blanks before the dash stand around an empty item, the blank piece after trimming.
    EXPECT_BYTES("Error: A:" + bytes({27}) + "  - bad number.", entry_error_line(parse_entry_line("A=27, ,65")));
    EXPECT_BYTES("Error: A: 'a - string too long.", entry_error_line(parse_entry_line("A='a,b'")));
    // entry_error_line leaves control bytes as they are; read_command_entries passes the line
    // through console_text_of afterwards.
    EXPECT_BYTES("Error: B:" + bytes({13, 10, 8, 7}) + " x - bad number.",
                 entry_error_line(parse_entry_line("B=13,10,8,7,x")));
}

TEST(CommandFile, TakesTheCaptionFromTheHeaderLine)
{
    // The first colon with a blank after it cuts the line, so the Star line keeps its second
    // colon; a colon without a blank cuts nothing, and the whole line is the caption.
    struct Case { std::string line; std::optional<std::string> caption; } cases[] = {
        {"KELMAR FILE: Epson LQ-550", " Epson LQ-550"},
        {"Kelmar File: x", " x"},
        {"kelmar file", "kelmar file"},
        {"KELMAR FILE", "KELMAR FILE"},
        {"; KELMAR FILE for: Star: NL-10 ", " Star: NL-10 "},
        {"KELMAR FILE:Epson", "KELMAR FILE:Epson"},
        {"KELMAR FILE:  two", "  two"},
        {"KELMARFILE: x", std::nullopt},
        {"KELMAR  FILE", std::nullopt},
        {"", std::nullopt},
        // The code page 437 letters are upper-cased too, yet none of them
        // becomes a letter of the header text.
        {"k\x82lmar file", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(printer_caption(c.line), c.caption);
    }
}

TEST(CommandFile, UpperCasesByTheCodePage437Table)
{
    EXPECT_EQ(upper_case_437("abc xyz ABC 019{}"), "ABC XYZ ABC 019{}");
    std::string from, to;
    // 128 and 168 to 170 lie just outside the table and must come back unchanged, which catches a
    // range off by one at either end.
    for (int b = 128; b <= 170; ++b)
        from.push_back(static_cast<char>(b));
    const std::string expected = bytes({128, 154, 144, 65, 142, 65, 143, 128, 69, 69, 69, 73, 73, 73, 142,
                                        143, 144, 146, 146, 79, 153, 79, 85, 85, 89, 153, 154, 155, 156,
                                        157, 158, 159, 65, 73, 79, 85, 165, 165, 65, 79, 168, 169, 170});
    EXPECT_BYTES(expected, upper_case_437(from));
}

TEST(CommandFile, LoadsLinesEndedEveryWay)
{
    EXPECT_BYTES("A:\x01|B:\x02|C:\x03|D:\x04",
                 load("KELMAR FILE\r\nA=1\rB=2\nC=3\r\nD=4"));
    // A Ctrl-Z ends the text wherever it stands.
    EXPECT_BYTES("A:\x01|B:", load("KELMAR FILE\r\nA=1\r\nB=\x1A" "2\r\nC=3\r\n"));
    EXPECT_BYTES("", load("KELMAR FILE\r\n"));
    EXPECT_BYTES("", load("KELMAR FILE"));
}

TEST(CommandFile, ReadsAtMost255BytesOfALine)
{
    // In the B line the blanks stand before the first comma. Trimming the whole value removes
    // them; otherwise they would be a blank item and fail.
    const std::string pad(251, ' ');
    // "A=" + 251 blanks + "1" is 254 bytes; + "2" ends at byte 255; the "3"
    // behind it is never seen.
    EXPECT_BYTES("A:\x01|B:\x02", load("KELMAR FILE\r\nA=" + pad + "1\r\nB=" + pad + ",2,3\r\n"));
    // Line 1 is bounded as well: the header text behind byte 255 is not seen.
    bool ok = true;
    // Of the header text just KELMA fits: 250 + 5 = 255.
    load(std::string(250, 'x') + "KELMAR FILE\r\nA=1\r\n", &ok);
    EXPECT_FALSE(ok);
}

TEST(CommandFile, LoadsAtMost240Entries)
{
    std::string text = "KELMAR FILE\r\n";
    // A comment after each entry shows that ignored lines use up no place in the table; the values
    // run to 239 and so fit a byte unreduced.
    for (int i = 0; i < 240; ++i)
        text += "E" + std::to_string(i) + "=" + std::to_string(i) + "\r\n; comment\r\n";
    bool ok = false;
    int count = 0;
    const std::string all = load(text, &ok, &count);
    EXPECT_TRUE(ok);
    EXPECT_EQ(count, 240);
    EXPECT_TRUE(all.ends_with("|E239:" + bytes({239})));
    // A 241st entry line fails whatever its items are.
    load(text + "X='unclosed\r\n", &ok);
    EXPECT_FALSE(ok);
}

TEST(CommandFile, GivesTheErrorLineInsteadOfWritingIt)
{
    std::string many;
    for (int i = 0; i < 241; ++i)
        many += "E" + std::to_string(i) + "=1\r\n";
    struct Case { std::string lines; std::string failure; } cases[] = {
        {"", "Error: T.KLM holds no commands."},
        {"; only a comment\r\n", "Error: T.KLM holds no commands."},
        {"Bold=27,x\r\n", "Error: Bold:\x1B x - bad number."},
        {"Say='hi\r\n", "Error: Say: 'hi - string too long."},
        {many, "File T.KLM - not KELMAR file"},
        {"A=1\r\n", ""},
    };
    for (const auto& c : cases) {
        // The trace is cut to 20 bytes because one case is 241 lines long.
        SCOPED_TRACE(c.lines.substr(0, 20));
        ScopedTempDir dir;
        write_file(dir.file("T.KLM"), "KELMAR FILE: P\r\n" + c.lines);
        TextReader in;
        ASSERT_TRUE(in.open(dir.file("T.KLM")));
        ASSERT_TRUE(read_header_line(in).has_value());
        const Result<CommandTable> table = read_command_entries(in, "T.KLM");
        EXPECT_EQ(static_cast<bool>(table), c.failure.empty());
        // Compared for the good case too, where failure() has to give an empty text.
        EXPECT_BYTES(c.failure, table.failure());
        if (table) {
            EXPECT_EQ(table->count, 1);
        }
    }
}

TEST(CommandLine, FormsTheFileNameThePortAndTheHeader)
{
    // A dot in the file name, even a last one with nothing behind it, keeps the name as it is;
    // dots in the directories do not count.
    EXPECT_EQ(command_file_name("epson"), "epson.KLM");
    EXPECT_EQ(command_file_name("EPSON.TXT"), "EPSON.TXT");
    EXPECT_EQ(command_file_name("../cfg.d/EPSON"), "../cfg.d/EPSON.KLM");
    EXPECT_EQ(command_file_name("EPSON."), "EPSON.");

    // -1: a usage error, not a port.
    struct Case { const char* argument; int port; const char* device; } cases[] = {
        {"lpt3", 3, ""}, {"LPT3", 3, ""}, {"XLPT3", 3, ""}, {"LPT23", 2, ""}, {"LPT0", 0, ""},
        {"lpt9", 9, ""}, {"LPT", -1, ""}, {"LPTX", -1, ""}, {"LPT+", -1, ""}, {"PRN", 1, ""}, {"prn", 1, ""}, {"XPRN", -1, ""},
        {"LP T2", -1, ""}, {"", -1, ""}, {"LPTLPT4", -1, ""}, {"xlptlpt4", -1, ""}, {"LPT\xB2", -1, ""},
        {"/dev/usb/lp0", 1, "/dev/usb/lp0"}, {"./capture", 1, "./capture"},
        {"socket://10.0.0.5", 1, "socket://10.0.0.5"}, {"socket://printer:9101", 1, "socket://printer:9101"},
        {"socket://[::1]:9100", 1, "socket://[::1]:9100"}, {"socket://", -1, ""},
        {"socket://host:", 1, "socket://host:"}, {"socket://host:x", -1, ""},
        {"socket://host:65536", -1, ""}, {"socket://[::1", -1, ""}, {"socket://[::1]x", -1, ""},
    };
    // XLPT3 passes because LPT is looked for anywhere, and LPT23 gives 2 because one digit is
    // read. LPTLPT4 fails: behind the first LPT stands an L, and no second one is tried.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        const auto port = port_from_argument(c.argument);
        ASSERT_EQ(port.has_value(), c.port >= 0);
        if (port) {
            EXPECT_EQ(port->number, c.port);
            EXPECT_EQ(port->device, c.device);
        }
    }

    // The caption is the command file's text; the port's label the system's.
    const auto header = [](std::string_view caption, const PortChoice& port) {
        const WindowHeader h = make_menu_header(caption, port);
        return h.data + "|" + h.system;
    };
    EXPECT_EQ(header(" Epson LQ-550", {2, ""}), " Epson LQ-550 on |LPT2 ");
    EXPECT_EQ(header("KELMAR FILE", {0, ""}), "KELMAR FILE on |LPT0 ");
    EXPECT_EQ(header(" Epson", {1, "/dev/usb/lp0"}), " Epson on |/dev/usb/lp0 ");
    // 250 bytes and the 4 of " on " leave one byte of the 255 for the label.
    EXPECT_EQ(header(std::string(250, 'x'), {1, ""}), std::string(250, 'x') + " on |L");
    // The caption alone fills the 255 bytes, so " on " and the label both drop out.
    EXPECT_EQ(header(std::string(260, 'x'), {1, ""}), std::string(255, 'x') + "|");
}
