#include "pick_list.h"

#include "test_support.h"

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
        {1, 1, 1, false}, {2, 1, 1, false}, {5, 3, 3, false}, {44, 22, 22, false},
        {45, 23, 22, true}, {100, 50, 22, true}, {240, 120, 22, true},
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
        // 44 entries: all 22 rows fit, the edges wrap.
        {44, 22, {key_down}, 23}, {44, 44, {key_down}, 1}, {44, 1, {key_up}, 44},
        {44, 1, {key_left}, 44}, {44, 22, {key_right}, 44}, {44, 44, {key_right}, 1},
        {44, 1, {key_page_down}, 22}, {44, 22, {key_page_down}, 23}, {44, 44, {key_page_up}, 23},
        {44, 23, {key_page_up}, 22}, {44, 23, {key_left}, 1}, {44, 2, {key_left}, 23},
        // 45 entries: the rows scroll and no edge wraps.
        {45, 23, {key_down}, 23}, {45, 45, {key_down}, 45}, {45, 1, {key_up}, 1},
        {45, 24, {key_up}, 24}, {45, 1, {key_left}, 1}, {45, 23, {key_right}, 23},
        {45, 45, {key_right}, 23}, {45, 1, {key_page_down}, 23}, {45, 23, {key_page_down}, 23},
        {45, 23, {key_page_up}, 1}, {45, 1, {key_page_up}, 1}, {45, 1, {key_end}, 45},
        {45, 45, {key_home}, 1},
        // 100 entries: PgDn steps 22 rows down its column, at most to its foot.
        {100, 1, {key_page_down}, 23}, {100, 1, {key_page_down, key_page_down}, 45},
        {100, 1, {key_page_down, key_page_down, key_page_down}, 50},
        {100, 50, {key_page_down}, 50}, {100, 50, {key_right}, 100}, {100, 100, {key_right}, 100},
        {100, 100, {key_down}, 100}, {100, 51, {key_left}, 1}, {100, 52, {key_left}, 2},
        {100, 2, {key_left}, 51}, {100, 51, {key_right}, 2}, {100, 73, {key_page_up}, 51},
        {100, 100, {key_page_up}, 78}, {100, 50, {key_down}, 50},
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
    pick_key(s, key_page_down); // entry 23: row 22, one row below the first view
    EXPECT_EQ(s.first_row, 1);
    EXPECT_EQ(scroll_hint(s), " \x18\x19 for more ");
    pick_key(s, key_end);
    EXPECT_EQ(s.first_row, 28);
    EXPECT_EQ(scroll_hint(s), " \x18  for more ");
    EXPECT_EQ(entry_at(s, 0, 0), 28);
    EXPECT_EQ(entry_at(s, 21, 1), 99);
    pick_key(s, key_home);
    EXPECT_EQ(s.first_row, 0);

    // Reopened on an entry far down, the view starts so that it shows it.
    EXPECT_EQ(start_pick(100, 40).first_row, 18);
    EXPECT_EQ(start_pick(100, 90).first_row, 18);
    EXPECT_EQ(start_pick(100, 10).first_row, 0);

    PickState odd = start_pick(5, 1);
    EXPECT_EQ(entry_at(odd, 2, 1), -1); // the blank cell under entry 5
    EXPECT_EQ(entry_at(odd, 1, 1), 4);
}

TEST(PickList, PlacesTheSliderByTheHighlightedRow)
{
    struct Case { int count, choice, row; } cases[] = {
        {100, 1, 2}, {100, 51, 2}, {100, 50, 23}, {100, 100, 23}, {100, 25, 12}, {45, 23, 23},
        {45, 12, 13},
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
    pick_mouse(s, click(key_mouse_left, 24, 80), RightFrame::scroll_bar);
    EXPECT_EQ(s.choice, 1);
    pick_mouse(s, click(key_mouse_left, 23, 80), RightFrame::scroll_bar); // the foot of the bar: the last row
    EXPECT_EQ(s.choice, 49);
    EXPECT_EQ(s.first_row, 28);
    pick_mouse(s, click(key_mouse_left, 12, 80), RightFrame::scroll_bar); // halfway
    EXPECT_EQ(s.choice, 23);
    // A click on a cell counts from the first row in view.
    s = start_pick(100, 50);
    pick_mouse(s, click(key_mouse_left, 2, 2), RightFrame::scroll_bar);
    EXPECT_EQ(s.choice, 28);
    // In the right column the bar keeps the column, up to its last entry.
    s = start_pick(99, 60);
    pick_mouse(s, click(key_mouse_left, 23, 80), RightFrame::scroll_bar);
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
    // Over more than 44 entries the rows scroll with the highlight.
    s = start_pick(100, 22);
    pick_mouse(s, click(key_wheel_down, 30, 90), RightFrame::scroll_bar);
    EXPECT_EQ(s.choice, 22);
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
