#include "pick_list.h"

#include "test_support.h"

#include <clocale>

#include <vector>

namespace {

constexpr int ctrl_c = 3, ctrl_d = 4, ctrl_e = 5, ctrl_q = 17, ctrl_r = 18, ctrl_s = 19,
              ctrl_w = 23, ctrl_x = 24, ctrl_z = 26;

// The entry (from 1) highlighted after the keys, starting on entry `from`.
int after_keys(int count, int from, std::vector<int> keys)
{
    PickState s = start_pick(count, from);
    for (int k : keys)
        EXPECT_EQ(pick_key(s, k), PickOutcome::goes_on);
    return s.choice + 1;
}

InputEvent click(int key, int row, int column)
{
    return {key, row, column};
}

} // namespace

TEST(PickList, SizesItsRows)
{
    struct Case { int count, rows, shown; bool scrolls; } cases[] = {
        {1, 1, 1, false}, {2, 1, 1, false}, {5, 3, 3, false}, {42, 21, 21, false},
        {43, 22, 21, true}, {44, 22, 21, true}, {100, 50, 21, true}, {240, 120, 21, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(pick_rows(c.count), c.rows);
        EXPECT_EQ(pick_shown_rows(c.count), c.shown);
        EXPECT_EQ(pick_scrolls(c.count), c.scrolls);
    }
    EXPECT_EQ(start_pick(5, 0).choice, 0);
    EXPECT_EQ(start_pick(5, 6).choice, 0);
    EXPECT_EQ(start_pick(5, 5).choice, 4);
}

TEST(PickList, StartsOverNoEntriesAsAnEmptyState)
{
    for (const int count : {0, -1}) {
        SCOPED_TRACE(count);
        const PickState s = start_pick(count, 1);
        EXPECT_EQ(s.count, 0);
        EXPECT_EQ(s.choice, 0);
        EXPECT_EQ(s.first_row, 0);
        EXPECT_FALSE(s.after_ctrl_q);
    }
}

TEST(PickList, MovesTheHighlightByKeys)
{
    struct Case { int count, from; std::vector<int> keys; int to; } cases[] = {
        // One entry: every key stays on it.
        {1, 1, {key_up}, 1}, {1, 1, {key_down}, 1}, {1, 1, {key_left}, 1}, {1, 1, {key_right}, 1},
        {1, 1, {key_page_up}, 1}, {1, 1, {key_page_down}, 1}, {1, 1, {key_end}, 1},
        // Five entries: 1 2 3 on the left, 4 5 on the right, the cell under 5 blank.
        {5, 1, {key_down}, 2}, {5, 3, {key_down}, 4}, {5, 5, {key_down}, 1},
        {5, 2, {key_up}, 1}, {5, 1, {key_up}, 5}, {5, 4, {key_up}, 3},
        {5, 1, {key_left}, 3}, {5, 2, {key_left}, 4}, {5, 4, {key_left}, 1}, {5, 5, {key_left}, 2},
        {5, 1, {key_right}, 4}, {5, 2, {key_right}, 5}, {5, 3, {key_right}, 1},
        {5, 4, {key_right}, 2}, {5, 5, {key_right}, 3},
        {5, 3, {key_page_up}, 1}, {5, 1, {key_page_up}, 5}, {5, 5, {key_page_up}, 4},
        {5, 1, {key_page_down}, 3}, {5, 3, {key_page_down}, 4}, {5, 4, {key_page_down}, 5},
        {5, 5, {key_page_down}, 5},
        {5, 3, {key_home}, 1}, {5, 2, {key_end}, 5},
        // The control keys of the same moves.
        {5, 2, {ctrl_e}, 1}, {5, 2, {ctrl_w}, 1}, {5, 1, {ctrl_x}, 2}, {5, 1, {ctrl_z}, 2},
        {5, 4, {ctrl_s}, 1}, {5, 1, {ctrl_d}, 4}, {5, 3, {ctrl_r}, 1}, {5, 1, {ctrl_c}, 3},
        // Ctrl-Q R and Ctrl-Q C, the second key in either case or as a control key.
        {5, 3, {ctrl_q, 'R'}, 1}, {5, 3, {ctrl_q, 'r'}, 1}, {5, 3, {ctrl_q, ctrl_r}, 1},
        {5, 3, {ctrl_q, 'C'}, 5}, {5, 3, {ctrl_q, 'c'}, 5}, {5, 3, {ctrl_q, ctrl_c}, 5},
        {5, 3, {ctrl_q, 'x', key_up}, 2}, {5, 3, {ctrl_q, key_down}, 3},
        // Keys without a use.
        {5, 3, {'a', 'R', key_other, ' ', ctrl_q, 'q'}, 3},
        // 42 entries: all 21 rows fit, the edges wrap.
        {42, 21, {key_down}, 22}, {42, 42, {key_down}, 1}, {42, 1, {key_up}, 42},
        {42, 1, {key_left}, 42}, {42, 21, {key_right}, 42}, {42, 42, {key_right}, 1},
        {42, 1, {key_page_down}, 21}, {42, 21, {key_page_down}, 22}, {42, 42, {key_page_up}, 22},
        {42, 22, {key_page_up}, 21}, {42, 22, {key_left}, 1}, {42, 2, {key_left}, 22},
        // 43 entries: the rows scroll and no edge wraps.
        {43, 22, {key_down}, 22}, {43, 43, {key_down}, 43}, {43, 1, {key_up}, 1},
        {43, 23, {key_up}, 23}, {43, 1, {key_left}, 1}, {43, 22, {key_right}, 22},
        {43, 43, {key_right}, 22}, {43, 1, {key_page_down}, 22}, {43, 22, {key_page_down}, 22},
        {43, 22, {key_page_up}, 1}, {43, 1, {key_page_up}, 1}, {43, 1, {key_end}, 43},
        {43, 43, {key_home}, 1},
        // 100 entries: PgDn steps 21 rows down its column, at most to its foot.
        {100, 1, {key_page_down}, 22}, {100, 1, {key_page_down, key_page_down}, 43},
        {100, 1, {key_page_down, key_page_down, key_page_down}, 50},
        {100, 50, {key_page_down}, 50}, {100, 50, {key_right}, 100}, {100, 100, {key_right}, 100},
        {100, 100, {key_down}, 100}, {100, 51, {key_left}, 1}, {100, 52, {key_left}, 2},
        {100, 2, {key_left}, 51}, {100, 51, {key_right}, 2}, {100, 73, {key_page_up}, 52},
        {100, 100, {key_page_up}, 79}, {100, 50, {key_down}, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " entries, from " << c.from << ", "
                                        << c.keys.size() << " keys starting " << c.keys[0]);
        EXPECT_EQ(after_keys(c.count, c.from, c.keys), c.to);
    }
}

TEST(PickList, EndsThePickWithEnterOrEsc)
{
    PickState s = start_pick(5, 2);
    EXPECT_EQ(pick_key(s, 13), PickOutcome::picked);
    EXPECT_EQ(pick_key(s, 27), PickOutcome::escaped);
    EXPECT_EQ(s.choice, 1);
}

TEST(PickList, ScrollsToKeepTheHighlightInView)
{
    PickState s = start_pick(100, 1);
    EXPECT_EQ(scroll_hint(s), "  \x19 for more ");
    EXPECT_EQ(scroll_hint(s).size(), 13u);
    pick_key(s, key_page_down); // entry 22: row 21, one row below the first view
    EXPECT_EQ(s.first_row, 1);
    EXPECT_EQ(scroll_hint(s), " \x18\x19 for more ");
    pick_key(s, key_end);
    EXPECT_EQ(s.first_row, 29);
    EXPECT_EQ(scroll_hint(s), " \x18  for more ");
    EXPECT_EQ(entry_at(s, 0, 0), 29);
    EXPECT_EQ(entry_at(s, 20, 1), 99);
    pick_key(s, key_home);
    EXPECT_EQ(s.first_row, 0);

    // Reopened on an entry far down, the view starts so that it shows it.
    EXPECT_EQ(start_pick(100, 40).first_row, 19);
    EXPECT_EQ(start_pick(100, 90).first_row, 19);
    EXPECT_EQ(start_pick(100, 10).first_row, 0);

    PickState odd = start_pick(5, 1);
    EXPECT_EQ(entry_at(odd, 2, 1), -1); // the blank cell under entry 5
    EXPECT_EQ(entry_at(odd, 1, 1), 4);
}

TEST(PickList, PlacesTheSliderByTheHighlightedRow)
{
    struct Case { int count, choice, row; } cases[] = {
        {100, 1, 2}, {100, 51, 2}, {100, 50, 22}, {100, 100, 22}, {100, 25, 12}, {43, 22, 22},
        {43, 12, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " " << c.choice);
        EXPECT_EQ(slider_row(start_pick(c.count, c.choice)), c.row);
    }
}

TEST(PickList, FollowsMouseClicks)
{
    PickState s = start_pick(5, 1);
    EXPECT_EQ(pick_mouse(s, click(key_mouse_left, 3, 45), RightFrame::frame), PickOutcome::goes_on);
    EXPECT_EQ(s.choice, 4); // entry 5, right column, second row
    EXPECT_EQ(pick_mouse(s, click(key_mouse_left, 3, 79), RightFrame::frame), PickOutcome::picked);
    EXPECT_EQ(pick_mouse(s, click(key_mouse_left, 2, 40), RightFrame::frame), PickOutcome::goes_on);
    EXPECT_EQ(s.choice, 0); // column 40 is the last of the left cell
    // The blank cell, the frame and the header row do nothing.
    for (auto [row, column] : {std::pair{4, 50}, {1, 10}, {5, 10}, {3, 1}, {3, 80}, {7, 10}})
        EXPECT_EQ(pick_mouse(s, click(key_mouse_left, row, column), RightFrame::frame), PickOutcome::goes_on);
    EXPECT_EQ(s.choice, 0);
    // The right button sends the highlighted entry; both buttons do nothing.
    EXPECT_EQ(pick_mouse(s, click(key_mouse_both, 3, 45), RightFrame::frame), PickOutcome::goes_on);
    EXPECT_EQ(s.choice, 0);
    EXPECT_EQ(pick_mouse(s, click(key_mouse_right, 20, 70), RightFrame::frame), PickOutcome::picked);
    EXPECT_EQ(s.choice, 0);
}

TEST(PickList, FollowsClicksOnTheScrollBar)
{
    PickState s = start_pick(100, 2);
    EXPECT_EQ(pick_mouse(s, click(key_mouse_left, 1, 80), RightFrame::scroll_bar), PickOutcome::goes_on);
    EXPECT_EQ(s.choice, 0);
    pick_mouse(s, click(key_mouse_left, 1, 80), RightFrame::scroll_bar); // no wrap at the top
    EXPECT_EQ(s.choice, 0);
    pick_mouse(s, click(key_mouse_left, 23, 80), RightFrame::scroll_bar);
    EXPECT_EQ(s.choice, 1);
    pick_mouse(s, click(key_mouse_left, 22, 80), RightFrame::scroll_bar); // the foot of the bar: the last row
    EXPECT_EQ(s.choice, 49);
    EXPECT_EQ(s.first_row, 29);
    pick_mouse(s, click(key_mouse_left, 12, 80), RightFrame::scroll_bar); // halfway
    EXPECT_EQ(s.choice, 25);
    // A click on a cell counts from the first row in view.
    s = start_pick(100, 50);
    pick_mouse(s, click(key_mouse_left, 2, 2), RightFrame::scroll_bar);
    EXPECT_EQ(s.choice, 29);
    // In the right column the bar keeps the column, up to its last entry.
    s = start_pick(99, 60);
    pick_mouse(s, click(key_mouse_left, 22, 80), RightFrame::scroll_bar);
    EXPECT_EQ(s.choice, 98);
    // Without a scroll bar the right frame column is no target.
    s = start_pick(100, 2);
    pick_mouse(s, click(key_mouse_left, 1, 80), RightFrame::frame);
    EXPECT_EQ(s.choice, 1);
}

TEST(PickList, MovesWithTheMouseWheel)
{
    PickState s = start_pick(5, 2);
    EXPECT_EQ(pick_mouse(s, click(key_wheel_down, 1, 1), RightFrame::frame), PickOutcome::goes_on);
    EXPECT_EQ(s.choice, 2);
    pick_mouse(s, click(key_wheel_up, 1, 1), RightFrame::frame);
    pick_mouse(s, click(key_wheel_up, 1, 1), RightFrame::frame);
    EXPECT_EQ(s.choice, 0);
    // Over more than 42 entries the rows scroll with the highlight.
    s = start_pick(100, 21);
    pick_mouse(s, click(key_wheel_down, 30, 90), RightFrame::scroll_bar);
    EXPECT_EQ(s.choice, 21);
    EXPECT_EQ(s.first_row, 1);
}

TEST(PickList, ALetterMovesToTheNextEntryItBegins)
{
    const std::string names[] = {"  Reset  ", " Bold on ", " Bold off", "Form feed", "  bell   "};
    const auto name = [&](int n) { return names[n - 1]; };
    struct Case { int from; int key; int to; bool letter; } cases[] = {
        {1, 'b', 2, true},   // the next entry after the highlight
        {2, 'B', 3, true},   // either case
        {3, 'b', 5, true},
        {5, 'b', 2, true},   // wraps past the last entry
        {1, 'z', 1, true},   // no entry begins with it: the highlight stays
        {1, 'r', 1, true},   // the only one is the highlighted one
        {1, '7', 1, false},  // not a letter
        {1, 2, 1, false},    // nor a control key
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " " + std::to_string(c.key));
        PickState s = start_pick(5, c.from);
        EXPECT_EQ(pick_letter(s, c.key, name), c.letter);
        EXPECT_EQ(s.choice + 1, c.to);
    }
    // The second key of Ctrl-Q is no search.
    PickState s = start_pick(5, 2);
    s.after_ctrl_q = true;
    EXPECT_FALSE(pick_letter(s, 'r', name));
    EXPECT_EQ(pick_key(s, 'r'), PickOutcome::goes_on);
    EXPECT_EQ(s.choice, 0);
    // F10 ends the pick like Esc.
    EXPECT_EQ(pick_key(s, key_f10), PickOutcome::escaped);
}

// A national letter typed on the terminal finds the entry whose name begins
// with it in the names' code page, in either case.
TEST(PickList, ANationalLetterMovesToTheEntryItBegins)
{
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    // Bytes of a made-up code page: 0xC1 stands for Š, 0xC2 for Ž, 0xC3 for ą.
    const auto character_of = [](unsigned char b) -> char32_t {
        switch (b) {
        case 0xC1: return U'\u0160';
        case 0xC2: return U'\u017D';
        case 0xC3: return U'\u0105';
        default: return b;
        }
    };
    const std::string names[] = {" Reset", "\xC1" "rift", " \xC2" "emas", "\xC3" "sotis", "Sodas"};
    const auto name = [&](int n) { return names[n - 1]; };
    struct Case { int from; char32_t typed; int to; } cases[] = {
        {1, U'\u0161', 2}, // š finds Š
        {1, U'\u0160', 2}, // Š finds Š
        {1, U'\u017E', 3}, // ž, the name's leading blank skipped
        {1, U'\u0104', 4}, // Ą finds ą
        {1, U's', 5},      // s is not š
        {1, U'\u00E9', 1}, // é begins no name: the highlight stays
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.typed));
        PickState s = start_pick(5, c.from);
        EXPECT_TRUE(pick_letter(s, key_character_base + static_cast<int>(c.typed), name, character_of));
        EXPECT_EQ(s.choice + 1, c.to);
    }
    // A character that is no letter is no search.
    PickState s = start_pick(5, 1);
    EXPECT_FALSE(pick_letter(s, key_character_base + 0x2192, name, character_of)); // an arrow
    std::setlocale(LC_CTYPE, before.c_str());
}
