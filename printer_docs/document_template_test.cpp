/*
 * Checks the template filling on two levels: single lines given to fill_template_line, and whole
 * files that fill_template copies inside a temporary folder. The first covers which placeholder
 * wins and how names are fitted in, the second line ends, over-long lines and the end of the
 * template. Both run tables of cases with a trace naming the failing one.
 */
#include "document_template.h"

#include "test_support.h"

namespace {

PrinterRecord epson()
{
    return {"EPSON", "Adatinis", "b1\nb2\n", "f\n"};
}

PrinterRecord named(std::string name)
{
    PrinterRecord record = epson();
    record.name = std::move(name);
    return record;
}

} // namespace

TEST(DocumentTemplate, FillsPlaceholdersOfALine)
{
    // With an empty text the whole line vanishes, its line end included.
    PrinterRecord no_texts = epson();
    no_texts.body_text.clear();
    no_texts.font_text.clear();
    // A name of 10 characters covers the 8 of the placeholder and the next two: in
    // "[QZ_XXXXX]12345" the "]" and the "1" go and "2345" stays. Where only "]" follows, the line
    // grows by one character before its line end.
    struct Case { std::string line; PrinterRecord record; std::string expected; } cases[] = {
        {"plain a\rb\n", epson(), "plain a\rb\n"},
        {"ab QZ_XXXXX cd\n", epson(), "ab EPSON    cd\n"},
        {"QZ_XXXXX, QZ_XXXXX\n", epson(), "EPSON   , QZ_XXXXX\n"},
        {"[QZ_XXXXX]\n", named("LQ-2550K"), "[LQ-2550K]\n"},
        {"[QZ_XXXXX]12345\n", named("ABCDEFGHIJ"), "[ABCDEFGHIJ2345\n"},
        {"[QZ_XXXXX]\n", named("ABCDEFGHIJ"), "[ABCDEFGHIJ\n"},
        {"[QZ_XXXXX", named("ABCDEFGHIJ"), "[ABCDEFGHIJ"},
        {"Apie: YYYYY dropped\n", epson(), "Apie: Adatinis,\n"},
        {"YYYYY", epson(), "Adatinis,\n"},
        {"text ZZZZZ text\n", epson(), "b1\nb2\n"},
        {"text ZZZZZ text\n", no_texts, ""},
        {"FFFFF\n", epson(), "f\n"},
        {"FFFFF\n", no_texts, ""},
        {"ZZZZZ FFFFF\n", epson(), "b1\nb2\n"},
        {"QZ_XXXXX YYYYY\n", epson(), "EPSON    YYYYY\n"},
        {"a YYYYY ZZZZZ\n", epson(), "a Adatinis,\n"},
        {"ZZZZZ YYYYY\n", epson(), "b1\nb2\nAdatinis,\n"},
        {"QZ_XXXXX ZZZZZ\n", epson(), "b1\nb2\n"},
        {"ZZZZ ZZZZ YYYY QZ_XXXX\n", epson(), "ZZZZ ZZZZ YYYY QZ_XXXX\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(escape_bytes(c.line) + " with name " + c.record.name);
        EXPECT_BYTES(c.expected, fill_template_line(c.line, c.record));
    }
}

TEST(DocumentTemplate, CopiesTheTemplateLineByLine)
{
    // These 302 characters are read as 299 and 3: the first piece ends in "ZZ" and the second is
    // "ZZZ" with its line end, so neither holds the full placeholder.
    const std::string long_line = std::string(297, 'a') + "ZZZZZ";
    // A CR LF counts as one character, so 298 characters and a line end just fill a read of 299.
    // The "b" before Ctrl-Z has no line end and is dropped like other unfinished last lines.
    struct Case { const char* what; std::string bytes; std::string expected; } cases[] = {
        {"empty template", "", ""},
        {"LF and CR LF line ends, lone CR kept", "a\nb\r\nc\rd\r\n", "a\r\nb\r\nc\rd\r\n"},
        {"last line without line end is not copied", "QZ_XXXXX\r\nlast", "EPSON   \r\n"},
        {"Ctrl-Z ends the template", "a\r\nb\x1A\r\nc\r\n", "a\r\n"},
        {"a line of 298 characters and its line end is one line", std::string(298, 'a') + "\r\nZZZZZ\r\n",
         std::string(298, 'a') + "\r\nb1\r\nb2\r\n"},
        {"a longer line comes in pieces of 299 characters; a placeholder across two is kept",
         long_line + "\r\nx", long_line.substr(0, 299) + "ZZZ\r\n"},
        {"a piece of 299 characters at the end is copied", std::string(299, 'a'), std::string(299, 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedTempDir dir;
        write_file(dir.file("qz.doc"), c.bytes);
        // Even an empty template counts as success and leaves an empty document.
        ASSERT_TRUE(fill_template(epson(), dir.file("EPSON.DOC"), dir.file("qz.doc")));
        EXPECT_BYTES(c.expected, read_file(dir.file("EPSON.DOC")));
    }
}

TEST(DocumentTemplate, NeverWritesOverItsTemplate)
{
    // The template found ignoring letter case is the very file the document
    // would be created as.
    ScopedTempDir dir;
    write_file(dir.file("QZ.DOC"), "QZ_XXXXX\r\n");
    // The names differ in case, so the clash shows only through the path the template was found
    // under.
    EXPECT_FALSE(fill_template(epson(), dir.file("QZ.DOC"), dir.file("qz.doc")));
    EXPECT_BYTES("QZ_XXXXX\r\n", read_file(dir.file("QZ.DOC")));
}
