/*
 * Runs the menu against a scripted screen, keyboard and port, then checks what was shown and what
 * was printed. The keys must be queued before command_menu_loop is called, since it returns only
 * when the menu has ended. Each screen update leaves a snapshot of characters and one of
 * attributes: the first is the opened menu, one follows each key that keeps it open, and one more
 * shows the screen after its window is removed. Rows count from 1, with the menu's top frame on
 * row 1 and the status row on row 25.
 */
#include "command_menu.h"
#include "menu_screen.h"

#include "scripted_seams.h"
#include "test_support.h"

namespace {

// Entries fill the table from the front, so the menu's entry n is entries[n - 1].
CommandTable make_table(std::initializer_list<std::string> entries)
{
    CommandTable t;
    for (const auto& e : entries)
        t.entries[t.count++] = e;
    return t;
}

// Entry i is named E and its number and sends the single byte i, so both a cell and the status row
// tell which entry is meant.
CommandTable numbered_table(int count)
{
    CommandTable t;
    for (int i = 1; i <= count; ++i)
        t.entries[t.count++] = "E" + std::to_string(i) + ":" + std::string(1, static_cast<char>(i));
    return t;
}

// Works out the expected cell apart from command_item_text. An odd blank goes to the right, and a
// name over 39 characters would make the unsigned subtraction wrap.
std::string centred(const std::string& name)
{
    const size_t before = (39 - name.size()) / 2;
    return std::string(before, ' ') + name + std::string(39 - before - name.size(), ' ');
}

std::string repeat(char c, int n)
{
    return std::string(static_cast<size_t>(n), c);
}

const std::string blank_row(80, ' ');

} // namespace

TEST(CommandMenu, CentresTheNameIn39Columns)
{
    // The literal is split before E because E is a hex digit and would otherwise be read as part
    // of the escape. The names of 38 and 39 characters stand on either side of the longest one
    // shown whole.
    const CommandTable t = make_table({"Bold:\x1B" "E", "Name:with colon:\x01", std::string(45, 'n') + ":",
                                       ":", std::string(39, 'm') + ":", "Reset:", std::string(38, 'o') + ":"});
    ScriptedSeams s;
    // Esc ends the menu right after its first drawing.
    s.keys.events.push_back({27});
    command_menu_loop(t, "H", 1);
    // 39 less 4 leaves 35 blanks: 17 before the name and 18 after it.
    EXPECT_EQ(command_item_text(t.entries[0]), repeat(' ', 17) + "Bold" + repeat(' ', 18));
    // The name ends at the first colon; the later one belongs to the bytes.
    EXPECT_EQ(command_item_text(t.entries[1]), centred("Name"));
    EXPECT_EQ(command_item_text(t.entries[3]), repeat(' ', 39));
    // A name too long for the cell is cut with a mark; the cell's last
    // column stays blank, so the two columns never touch.
    EXPECT_EQ(command_item_text(t.entries[2]), std::string(35, 'n') + "... ");
    EXPECT_EQ(command_item_text(t.entries[4]), std::string(35, 'm') + "... ");
    EXPECT_EQ(command_item_text(t.entries[6]), std::string(38, 'o') + " ");
    // Seven entries make four rows, so screen row 2 holds the first and the fifth, and row 4 the
    // third and the seventh.
    EXPECT_BYTES("\xBA" + centred("Bold") + std::string(35, 'm') + "... \xBA",
                 ScriptedSeams::row_of(s.screen.updates[0], 2));
    EXPECT_BYTES("\xBA" + std::string(35, 'n') + "... " + std::string(38, 'o') + " \xBA",
                 ScriptedSeams::row_of(s.screen.updates[0], 4));
}

TEST(CommandMenu, DrawsFiveEntriesInTwoColumns)
{
    // An odd count: three rows, with the last cell of the right column blank.
    const CommandTable t = make_table({"Reset:", "Bold on:", "Bold off:", "Form feed:", "Name:with colon:"});
    ScriptedSeams s;
    s.keys.events.push_back({27});
    EXPECT_TRUE(command_menu_loop(t, " Epson on LPT1 ", 1));
    ASSERT_GE(s.screen.updates.size(), 1u);
    const std::string& shown = s.screen.updates[0];
    const std::string& attrs = s.screen.attribute_updates[0];
    auto row = [&](int r) { return ScriptedSeams::row_of(shown, r); };
    // The 15-character header begins at column 1 + (80 - 15) / 2 = 33.
    EXPECT_BYTES("\xC9" + repeat('\xCD', 31) + " Epson on LPT1 " + repeat('\xCD', 32) + "\xBB", row(1));
    EXPECT_BYTES("\xBA" + centred("Reset") + centred("Form feed") + "\xBA", row(2));
    EXPECT_BYTES("\xBA" + centred("Bold on") + centred("Name") + "\xBA", row(3));
    EXPECT_BYTES("\xBA" + centred("Bold off") + repeat(' ', 39) + "\xBA", row(4));
    EXPECT_BYTES("\xC8" + repeat('\xCD', 78) + "\xBC", row(5));
    // The frame ends on row 5, and the row below it is left alone.
    EXPECT_BYTES(blank_row, row(6));
    // Only the header's own 15 columns have the header attribute; the frame on both sides keeps
    // the menu's.
    EXPECT_BYTES(repeat('\x0B', 32) + repeat('\x0A', 15) + repeat('\x0B', 33), ScriptedSeams::row_of(attrs, 1));
    // The highlight covers the 39 columns of the cell and leaves the frame column before it as it
    // was.
    EXPECT_BYTES("\x0B" + repeat('\x30', 39) + repeat('\x0B', 40), ScriptedSeams::row_of(attrs, 2));
    EXPECT_BYTES(repeat('\x0B', 80), ScriptedSeams::row_of(attrs, 4));
    EXPECT_BYTES(repeat('\x07', 80), ScriptedSeams::row_of(attrs, 6));
    // The cursor is hidden while the menu is open; after Esc all is as before.
    EXPECT_EQ(s.screen.cursor, Cursor::shown);
    // Equal to a screen never written to, so the status row has been cleared along with the
    // window.
    EXPECT_EQ(s.screen.text(), ScriptedScreen().text());
    EXPECT_TRUE(s.port.printed.empty());
}

TEST(CommandMenu, DrawsOneEntryAndCutsALongHeader)
{
    const CommandTable t = make_table({"Only:"});
    ScriptedSeams s;
    s.keys.events.push_back({27});
    // 80 columns less the two corners leave 78 for the header; the rest of the 100 characters is
    // cut.
    command_menu_loop(t, WindowHeader(std::string(100, 'h')), 1);
    const std::string& shown = s.screen.updates[0];
    EXPECT_BYTES("\xC9" + std::string(78, 'h') + "\xBB", ScriptedSeams::row_of(shown, 1));
    EXPECT_BYTES("\xBA" + centred("Only") + repeat(' ', 39) + "\xBA", ScriptedSeams::row_of(shown, 2));
    // One entry takes one row, so the frame closes on row 3.
    EXPECT_BYTES("\xC8" + repeat('\xCD', 78) + "\xBC", ScriptedSeams::row_of(shown, 3));
    EXPECT_BYTES(blank_row, ScriptedSeams::row_of(shown, 4));
}

TEST(CommandMenu, ShowsTheScrollHintOrTheScrollBar)
{
    const std::string bottom = "\xC8" + repeat('\xCD', 78) + "\xBC";
    {
        // 42 entries fill rows 2 to 22, the frame ends on row 23, no hint:
        // the terminal's last row (24) stays the status row's.
        const CommandTable t = numbered_table(42);
        ScriptedSeams s;
        s.keys.events.push_back({27});
        command_menu_loop(t, "", 1);
        // The last row that is shown, with the bottom entry of each column.
        EXPECT_BYTES("\xBA" + centred("E21") + centred("E42") + "\xBA", ScriptedSeams::row_of(s.screen.updates[0], 22));
        EXPECT_BYTES(bottom, ScriptedSeams::row_of(s.screen.updates[0], 23));
        EXPECT_BYTES(blank_row, ScriptedSeams::row_of(s.screen.updates[0], 24));
        EXPECT_BYTES(menu_status_text("\x01"), ScriptedSeams::row_of(s.screen.updates[0], 25));
    }
    // One entry more makes 22 rows where 21 are shown. The left column holds E1 to E22 and the
    // right one E23 to E43.
    const CommandTable t = numbered_table(43);
    {
        ScriptedSeams s;
        // Page down goes from entry 1 to entry 22, the bottom of the left column.
        s.keys.events = {{key_page_down}, {27}};
        command_menu_loop(t, "", 1);
        // The first drawing, the one after page down, and the removal; Esc itself draws no menu.
        ASSERT_EQ(s.screen.updates.size(), 3u);
        // The frame runs to column 64, the hint takes the 13 columns 65 to 77, and three frame
        // columns follow. At the top of the list only the down arrow shows.
        EXPECT_BYTES(bottom.substr(0, 64) + "  \x19 for more " + "\xCD\xCD\xBC", ScriptedSeams::row_of(s.screen.updates[0], 23));
        EXPECT_BYTES("\xBA" + centred("E1") + centred("E23") + "\xBA", ScriptedSeams::row_of(s.screen.updates[0], 2));
        // On entry 22, row 22 of the left column, the rows have scrolled by one.
        EXPECT_BYTES(bottom.substr(0, 64) + " \x18  for more " + "\xCD\xCD\xBC", ScriptedSeams::row_of(s.screen.updates[1], 23));
        EXPECT_BYTES("\xBA" + centred("E2") + centred("E24") + "\xBA", ScriptedSeams::row_of(s.screen.updates[1], 2));
        // The right column is one entry short, so E22 has a blank cell beside it.
        EXPECT_BYTES("\xBA" + centred("E22") + repeat(' ', 39) + "\xBA", ScriptedSeams::row_of(s.screen.updates[1], 22));
        EXPECT_BYTES(std::string(64, '\x0B') + std::string(13, '\x0B') + "\x0B\x0B\x0B",
                     ScriptedSeams::row_of(s.screen.attribute_updates[0], 23));
    }
    {
        ScriptedSeams s;
        // With a mouse the right frame column becomes the scroll bar and the hint is not drawn.
        s.keys.mouse = true;
        s.keys.events = {{key_page_down}, {27}};
        command_menu_loop(t, "", 1);
        const std::string& first = s.screen.updates[0];
        // The up arrow replaces the frame's corner, and the slider starts on the first item row.
        EXPECT_EQ(ScriptedSeams::row_of(first, 1).back(), '\x18');
        EXPECT_EQ(ScriptedSeams::row_of(first, 2).back(), '\xB2');
        EXPECT_EQ(ScriptedSeams::row_of(first, 3).back(), '\xBA');
        EXPECT_BYTES(bottom.substr(0, 79) + "\x19", ScriptedSeams::row_of(first, 23));
        EXPECT_EQ(ScriptedSeams::row_of(s.screen.updates[1], 2).back(), '\xBA');
        // With the highlight on the last of the 22 rows the slider reaches the last row of the
        // bar.
        EXPECT_EQ(ScriptedSeams::row_of(s.screen.updates[1], 22).back(), '\xB2');
    }
}

TEST(CommandMenu, SendsThePickedEntryAndReopensOnIt)
{
    const CommandTable t = make_table({"Reset:\x1B@", "Bold on:\x1B" "E", "Form feed:\x0C"});
    ScriptedSeams s;
    // Down moves to entry 2, and the second Enter sends it again without another move, which shows
    // that the menu reopened on it.
    s.keys.events = {{key_down}, {13}, {13}, {27}};
    EXPECT_EQ(command_menu_loop(t, "", 1), 2);
    EXPECT_BYTES("\x1B" "E\x07\x1B" "E\x07", s.printed());
    // The menu is removed while the entry goes out, the status row telling
    // how far it has come, then drawn again on the same entry.
    ASSERT_EQ(s.screen.updates.size(), 13u);
    // Snapshots 0 and 1 are the menu before and after Down, 2 its removal, 3 to 5 the progress of
    // the send and 6 the reopened menu. The second send adds six more, the last one being the
    // removal on Esc.
    EXPECT_BYTES(blank_row, ScriptedSeams::row_of(s.screen.updates[2], 2));
    const std::string sending = "Sending Bold on to test port 0: ";
    // Two bytes give three progress rows, from 0 to 2; the BEL that follows them is not counted.
    for (int i = 0; i <= 2; ++i) {
        std::string row = sending + std::to_string(i) + " of 2 bytes";
        row.resize(80, ' ');
        EXPECT_BYTES(row, ScriptedSeams::row_of(s.screen.updates[static_cast<size_t>(3 + i)], 25));
    }
    EXPECT_BYTES("\x0B" + repeat('\x30', 39) + repeat('\x0B', 40), ScriptedSeams::row_of(s.screen.attribute_updates[6], 3));
    EXPECT_BYTES(menu_status_text("\x1B" "E"), ScriptedSeams::row_of(s.screen.updates[6], 25));
}

TEST(CommandMenu, SendsOnARightClickOrASecondClick)
{
    const CommandTable t = make_table({"A:a", "B:b", "C:c"});
    ScriptedSeams s;
    s.keys.mouse = true;
    // The right click lies outside the cells and still sends the highlighted A. The first left
    // click on row 3 only moves to B and the second sends it. The click with both buttons falls on
    // A but does nothing, so the result stays 2.
    s.keys.events = {{key_mouse_right, 10, 10}, {key_mouse_left, 3, 20}, {key_mouse_left, 3, 20},
                     {key_mouse_both, 2, 10}, {27}};
    EXPECT_EQ(command_menu_loop(t, "", 1), 2);
    EXPECT_BYTES("a\x07" "b\x07", s.printed());
}

TEST(CommandMenu, TheKeyThatClosesThePopUpDoesNothingElse)
{
    const CommandTable t = make_table({"A:a", "B:b", "C:c"});
    // Down would move and Enter would send if the menu got them. int{'x'} gives the braced list a
    // single type, which the loop needs to deduce it.
    for (int key : {key_down, 13, int{'x'}}) {
        SCOPED_TRACE(key);
        ScriptedSeams s;
        // With these statuses the first Enter ends in a pop-up, so the next key goes to that and
        // not to the menu.
        s.port.statuses = {0x00, 0x90};
        s.keys.events = {{13}, {key}, {27}};
        // Had Down reached the menu, the result would be 2.
        EXPECT_EQ(command_menu_loop(t, "", 1), 1);
        EXPECT_EQ(s.popups(), 1);
        EXPECT_EQ(s.delay.total_ms % 20, 0u);
        EXPECT_BYTES("", s.printed());
    }
}

TEST(CommandMenu, ShowsTheKeysAndTheHighlightedEntrysBytesOnTheLastRow)
{
    // The third case has 16 columns of names and 39 with the numbers, so the numbers are left out.
    // In the fourth, 22 characters and the mark make up the 25.
    struct Case { std::string bytes, row; } cases[] = {
        {"\x1B" "E", "ESC E = 27 69"},
        {"", "BEL only"},
        // Names and numbers, or the names alone where both do not fit, cut
        // to 25 columns.
        {"Abc 1\r\n", "A b c SP 1 CR LF"},
        {std::string(30, '\x1B'), "ESC ESC ESC ESC ESC ES..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        std::string row = c.row.substr(0, 25);
        // 25 columns for the bytes and two blanks before the keys.
        row.resize(27, ' ');
        EXPECT_BYTES(row + "Enter send  Esc quit  F1 keys  arrows, PgUp/PgDn move", menu_status_text(c.bytes));
    }
    const CommandTable t = make_table({"Reset:\x1B@", "Bold on:\x1B" "E"});
    ScriptedSeams s;
    s.keys.events = {{key_down}, {27}};
    command_menu_loop(t, "", 1);
    ASSERT_EQ(s.screen.updates.size(), 3u);
    EXPECT_BYTES(menu_status_text("\x1B@"), ScriptedSeams::row_of(s.screen.updates[0], 25));
    EXPECT_BYTES(menu_status_text("\x1B" "E"), ScriptedSeams::row_of(s.screen.updates[1], 25));
    EXPECT_BYTES(repeat('\x07', 80), ScriptedSeams::row_of(s.screen.attribute_updates[1], 25));
    // Leaving the menu clears the status row as well.
    EXPECT_BYTES(blank_row, ScriptedSeams::row_of(s.screen.updates[2], 25));
}

TEST(CommandMenu, EndsWhenTheInputEnds)
{
    const CommandTable t = make_table({"A:a"});
    // No keys are queued, so the first read already reports the end of the input. The loop still
    // returns an entry, as nullopt is kept for a list that cannot open.
    ScriptedSeams s;
    EXPECT_TRUE(command_menu_loop(t, "", 1));
    EXPECT_TRUE(s.port.printed.empty());
    EXPECT_EQ(s.screen.cursor, Cursor::shown);
}

TEST(CommandMenu, DoesNotOpenOverNoEntries)
{
    ScriptedSeams s;
    // The queued keys would pick and quit if the list opened; it refuses before it draws or reads.
    s.keys.events = {{13}, {27}};
    EXPECT_FALSE(command_menu_loop(CommandTable{}, "H", 1));
    EXPECT_TRUE(s.screen.updates.empty());
    EXPECT_TRUE(s.port.printed.empty());
}

// Why the last send stopped stands on the status row of the reopened menu
// until the next key; then the row shows the keys again.
TEST(CommandMenu, KeepsTheReasonOnTheStatusRowUntilTheNextSend)
{
    ScriptedSeams s;
    s.port.statuses = {0x00, 0x90};
    // Enter fails; a key closes the pop-up; Down moves; Enter sends.
    s.keys.events = {{13}, {'x'}, {key_down}, {13}, {27}};
    command_menu_loop(make_table({"Reset:\x1B@", "Bold on:\x1B" "E"}), "H", 1);
    // Progress rows and removals make snapshots too, so only those with an entry name on row 2 are
    // kept.
    std::vector<std::string> rows;
    for (const auto& u : s.screen.updates)
        if (ScriptedSeams::row_of(u, 2).find("Reset") != std::string::npos) // the menu is up
            rows.push_back(ScriptedSeams::row_of(u, 25));
    // The first drawing, the menu reopened after the failed send, the one after Down, and the one
    // reopened after the good send.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].find("ESC @ = 27 64"), 0u);
    EXPECT_EQ(rows[1].find("LPT1 test port 0: off line"), 0u);
    // Down redraws the row with the same reason, because the notice lasts as long as the pick list
    // is open.
    EXPECT_EQ(rows[2].find("LPT1 test port 0: off line"), 0u);
    EXPECT_EQ(rows[3].find("ESC E = 27 69"), 0u);
    // The stopped send printed nothing, so only the second entry and its BEL are here.
    EXPECT_BYTES("\x1B" "E\x07", s.printed());
}
