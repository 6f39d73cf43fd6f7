// The code pages by name and mark, the pages of a code table, and the guess
// of a text's code page on words held out of the letter counts, encoded by
// the system's iconv into each page that writes the language.
#include "code_page_bytes.h"
#include "code_pages.h"
#include "page_guess.h"
#include "test_support.h"

#include <fstream>
#include <map>
#include <sstream>

namespace {

TEST(PageNames, EveryFormOfANameGivesItsPage)
{
    const std::pair<const char*, PageId> cases[] = {
        {"CP1257", PageId::cp1257}, {"cp1257", PageId::cp1257}, {"1257", PageId::cp1257},
        {"WINDOWS-1257", PageId::cp1257}, {"ANSI 1251", PageId::cp1251}, {"OEM 852", PageId::cp852},
        {"IBM775", PageId::cp775}, {"ISO-8859-13", PageId::iso8859_13}, {"iso8859_13", PageId::iso8859_13},
        {"885913", PageId::iso8859_13}, {"CP773", PageId::cp773}, {"866", PageId::cp866},
    };
    for (const auto& [name, page] : cases) {
        // ASSERT ends the test at a name that gives nothing, because the next line dereferences
        // the optional.
        ASSERT_TRUE(page_by_name(name).has_value()) << name;
        EXPECT_EQ(*page_by_name(name), page) << name;
    }
    // "12570" starts with a known number and "ISO-8859-1" is the start of a known name, so a
    // lookup that matched by prefix in either direction would fail here.
    for (const char* name : {"", "UTF-8", "12570", "CP", "ISO-8859-1", "8859"})
        EXPECT_FALSE(page_by_name(name).has_value()) << name;
}

TEST(PageMarks, TheCommonMarksAndTheirPages)
{
    const std::pair<PageId, unsigned char> cases[] = {
        {PageId::cp437, 0x01}, {PageId::cp850, 0x02}, {PageId::cp1252, 0x03}, {PageId::cp852, 0x64},
        {PageId::cp866, 0x65}, {PageId::cp1250, 0xC8}, {PageId::cp1251, 0xC9}, {PageId::cp1257, 0xCC},
        {PageId::cp773, 0}, {PageId::cp775, 0}, {PageId::iso8859_13, 0},
    };
    for (const auto& [page, mark] : cases) {
        EXPECT_EQ(page_mark(page), mark) << page_name(page);
        // Pages without a mark are left out, since mark 0 must name no page, as checked for CP773
        // below.
        if (mark != 0) {
            EXPECT_TRUE(mark_names(mark, page));
        }
    }
    // A country's own mark of a page names it too; 0 names none.
    EXPECT_TRUE(mark_names(0x0F, PageId::cp437));
    // page_mark gives 0x65 for CP866, so the two functions are no exact inverse: several marks may
    // lead to one page, but a page yields one mark.
    EXPECT_TRUE(mark_names(0x26, PageId::cp866));
    EXPECT_FALSE(mark_names(0, PageId::cp773));
    EXPECT_FALSE(mark_names(0x65, PageId::cp1251));
    // CP1255 has no PageId; a mark's page name is therefore text and not an enum value.
    EXPECT_EQ(mark_page_name(0x7D), "CP1255");
    EXPECT_EQ(mark_page_name(0xFE), "");
}

TEST(TablePagesOf, ReadyNamesAndMkcodLines)
{
    ScopedTempDir dir;
    // The first '_' parts the two names here, and the hyphens belong to the second one.
    auto pages = pages_of_code_table("/x/CP773_ISO-8859-13.COD");
    ASSERT_TRUE(pages);
    EXPECT_EQ(pages->from, PageId::cp773);
    EXPECT_EQ(pages->to, PageId::iso8859_13);
    pages = pages_of_code_table("cp1257_cp775.cod");
    ASSERT_TRUE(pages);
    EXPECT_EQ(pages->from, PageId::cp1257);
    // MINE.COD names no pages, so they must come from the first line, where an option stands
    // between "mkcod" and the page names and has to be passed over. The bytes C4 86 are U+0106 in
    // UTF-8.
    write_file(dir.file("MINE.COD"), "$80 $C3 U+0106 \xC4\x86, made by mkcod --translit CP866 CP1251\r\n$81 $FC\r\n");
    pages = pages_of_code_table(dir.file("MINE.COD"));
    ASSERT_TRUE(pages);
    EXPECT_EQ(pages->from, PageId::cp866);
    EXPECT_EQ(pages->to, PageId::cp1251);
    write_file(dir.file("HAND.COD"), "128 129\r\n");
    EXPECT_FALSE(pages_of_code_table(dir.file("HAND.COD")));
    // A table from a page to itself counts as no pair, although both halves of its name are known.
    EXPECT_FALSE(pages_of_code_table(dir.file("CP773_CP773.COD")));
    EXPECT_FALSE(pages_of_code_table(dir.file("LT.COD")));
}

// The text in `page` as iconv writes it; nothing when the page lacks a
// character of it.
std::optional<std::string> encoded(const std::string& utf8, PageId page)
{
    // page_name's spelling goes to iconv as the encoding name, so it must be one that iconv
    // accepts.
    return iconv_bytes("UTF-8", std::string(page_name(page)), utf8);
}

std::vector<std::string> held_out_words(const std::string& language)
{
    // A file that does not open yields an empty list and no error; the callers have to check for
    // that.
    std::ifstream in(source_path("tests/fixtures/letters/" + language + ".txt"));
    std::vector<std::string> words;
    for (std::string w; std::getline(in, w);)
        if (!w.empty())
            words.push_back(w);
    return words;
}

// Texts of about `size` bytes made of the words in turn, each word that the
// page can write; words run on from text to text.
std::vector<std::string> texts_of(const std::vector<std::string>& words, PageId page, std::size_t size)
{
    std::vector<std::string> texts;
    std::string text;
    for (const std::string& w : words) {
        const std::optional<std::string> e = encoded(w, page);
        if (!e)
            continue;
        // The 1 is the blank between words. With size 29, a text of 20 bytes still takes a word of
        // 8 (20 + 1 + 8 = 29), while one of 9 starts the next text. A single word longer than size
        // becomes a text of its own.
        if (!text.empty() && text.size() + 1 + e->size() > size) {
            texts.push_back(text);
            text.clear();
        }
        text += (text.empty() ? "" : " ") + *e;
    }
    // The unfinished last text is dropped, so a list too short to fill one text gives none.
    return texts;
}

// A wrong guess that was not sure shows up only as the gap between texts and right.
struct Tally {
    int texts = 0;
    int right = 0;
    int sure_wrong = 0;
};

// Every language the tests judge, with the pages that write it.
const std::map<std::string, std::vector<PageId>> pages_of_language = {
    {"lt", {PageId::cp773, PageId::cp775, PageId::cp1257, PageId::iso8859_13}},
    {"ru", {PageId::cp866, PageId::cp1251}},
    {"pl", {PageId::cp852, PageId::cp1250, PageId::cp775, PageId::cp1257, PageId::iso8859_13}},
    {"de", {PageId::cp437, PageId::cp850, PageId::cp852, PageId::cp1250, PageId::cp1252, PageId::cp1257,
            PageId::iso8859_13}},
    {"fr", {PageId::cp437, PageId::cp850, PageId::cp1252}},
};

Tally tally(std::size_t size, std::map<std::string, Tally>* by_case = nullptr)
{
    Tally all;
    for (const auto& [language, pages] : pages_of_language) {
        const std::vector<std::string> words = held_out_words(language);
        for (PageId page : pages) {
            Tally one;
            for (const std::string& text : texts_of(words, page, size)) {
                const PageGuess guess = guess_page(text);
                ++one.texts;
                // Any page of the best group counts as right, because twins cannot be told apart.
                // A text that happens to hold no byte of 0x80 or above is thus right for every
                // page.
                if (guess.names(page))
                    ++one.right;
                else if (guess.sureness == Sureness::sure)
                    ++one.sure_wrong;
            }
            all.texts += one.texts;
            all.right += one.right;
            all.sure_wrong += one.sure_wrong;
            // The key is language and page, such as "lt CP773", which also sets the order of the
            // report's lines.
            if (by_case)
                (*by_case)[language + " " + std::string(page_name(page))] = one;
        }
    }
    return all;
}

std::string report(const std::map<std::string, Tally>& by_case)
{
    std::ostringstream out;
    for (const auto& [name, t] : by_case)
        out << name << ": " << t.right << "/" << t.texts << " right, " << t.sure_wrong << " sure and wrong\n";
    return out.str();
}

TEST(PageGuessOnWords, FieldsRecordsAndDocuments)
{
    // "a" is ASCII and can be written in every page, so a failure here means the converter itself
    // is absent.
    if (!encoded("a", PageId::cp773))
        GTEST_SKIP() << "iconv knows no CP773";
    // Without words every tally would be 0 of 0, and the comparisons of right with texts below
    // would pass with nothing judged.
    ASSERT_FALSE(held_out_words("lt").empty());
    std::map<std::string, Tally> fields, records, documents;
    const Tally f = tally(29, &fields);
    const Tally r = tally(120, &records);
    const Tally d = tally(2000, &documents);
    // Whole-number form of 95 %: 190 right of 200 passes (19000 >= 19000), 189 does not.
    EXPECT_GE(f.right * 100, f.texts * 95) << report(fields);
    EXPECT_EQ(r.right, r.texts) << report(records);
    EXPECT_EQ(d.right, d.texts) << report(documents);
    // A short field may be guessed wrongly, but never with the word "sure".
    EXPECT_EQ(f.sure_wrong + r.sure_wrong + d.sure_wrong, 0) << report(fields) << report(records);
    EXPECT_GT(d.texts, 20);
}

// Pages are grouped by the high bytes present; with none present no page differs from the first,
// so all fall into one group, and a guess with fewer than two groups has no lead to measure.
TEST(PageGuessOnWords, TextWithoutHighBytesIsUnsure)
{
    const PageGuess guess = guess_page("Jonas Petraitis 1234");
    EXPECT_EQ(guess.sureness, Sureness::unsure);
    ASSERT_EQ(guess.ranked.size(), 1u);
    EXPECT_EQ(guess.ranked[0].pages.size(), page_count);
}

// The text has seven letters outside ASCII, above the four judged bytes that "sure" requires. The
// lead is taken over the next group, so the twin page does not lower it.
TEST(PageGuessOnWords, TwinsAreNamedTogether)
{
    const std::optional<std::string> text = encoded("Šiaulių gatvė, Žemaitė, Ąžuolynas", PageId::cp1257);
    ASSERT_TRUE(text);
    const PageGuess guess = guess_page(*text);
    // Pages join a group in enum order, which puts CP1257 first.
    EXPECT_EQ(group_name(guess.ranked[0]), "CP1257/ISO-8859-13");
    EXPECT_EQ(guess.sureness, Sureness::sure);
    EXPECT_EQ(page_text_as_utf8(*text, PageId::cp1257), "Šiaulių gatvė, Žemaitė, Ąžuolynas");
}

} // namespace
