/*
 * Moves the highlight of a two-column list in answer to keys, letters and clicks, and works out
 * where things stand on the screen, without drawing. Entries count from 0 down the left column and
 * on down the right, so the choice divided by the number of rows gives the column and the
 * remainder the row. A move changes the choice first, and keep_in_view then shifts the first shown
 * row after it. Drawing and clicks both find their entry through pick_layout, so they agree. The
 * moves divide by the number of rows and need at least one entry.
 */
#include "pick_list.h"

#include <algorithm>
#include <cwctype>

namespace {

// A control key arrives as its letter's place in the alphabet: Ctrl-C is 3, Ctrl-Z is 26.
constexpr int ctrl_c = 3, ctrl_d = 4, ctrl_e = 5, ctrl_q = 17, ctrl_r = 18, ctrl_s = 19,
              ctrl_w = 23, ctrl_x = 24, ctrl_z = 26;
constexpr int enter = 13, escape = 27;
// The second keys of Ctrl-Q R (to the first entry) and Ctrl-Q C (to the last).
constexpr int to_first_letter = 'R', to_last_letter = 'C';

// The same letter in either case, or its control key.
bool is_letter_key(int key, int letter)
{
    // The letter must be given in upper case: 'R' matches 82, 114 and 18.
    return key == letter || key == letter - 'A' + 'a' || key == letter - 'A' + 1;
}

int row_of(const PickState& s)
{
    return s.choice % pick_rows(s.count);
}

int column_of(const PickState& s)
{
    return s.choice / pick_rows(s.count);
}

// The last entry of the highlighted entry's column.
int column_bottom(const PickState& s)
{
    const int rows = pick_rows(s.count);
    // With an odd count the right column is one short: of 5 entries in 3 rows its last is 4, not
    // 5.
    return std::min(column_of(s) * rows + rows - 1, s.count - 1);
}

void keep_in_view(PickState& s)
{
    // Scrolls no further than needed: with 21 rows shown from row 0, a move to row 21 makes row 1
    // the first.
    const int row = row_of(s), shown = pick_shown_rows(s.count);
    if (row < s.first_row)
        s.first_row = row;
    else if (row >= s.first_row + shown)
        s.first_row = row - shown + 1;
}

// Up, and PgUp on the top row: the previous entry when the list wraps.
void step_up(PickState& s, int rows)
{
    const int row = row_of(s);
    // A page stops at the top of its own column. One step back from the top of the right column
    // leads to the bottom of the left, and from entry 0 to the last.
    if (row > 0)
        s.choice -= std::min(rows, row);
    else if (!pick_scrolls(s.count))
        s.choice = (s.choice + s.count - 1) % s.count;
}

void move_down(PickState& s)
{
    // The second test is for an odd count, where the last entry is not on the last row.
    const bool bottom = row_of(s) == pick_rows(s.count) - 1 || s.choice == s.count - 1;
    if (!bottom)
        ++s.choice;
    else if (!pick_scrolls(s.count))
        s.choice = (s.choice + 1) % s.count;
}

void page_down(PickState& s)
{
    // A page never leaves the column; only from its last row does the next press go on to the
    // following entry, and only when the list does not scroll.
    const int bottom = column_bottom(s);
    if (s.choice < bottom)
        s.choice = std::min(s.choice + pick_shown_rows(s.count), bottom);
    else if (row_of(s) == pick_rows(s.count) - 1 && !pick_scrolls(s.count))
        s.choice = (s.choice + 1) % s.count;
}

void move_left(PickState& s)
{
    // Goes backwards in reading order, row by row. With 5 entries in 3 rows, Left from entry 2
    // leads to 4, at the right end of the row above, then to 1.
    const int rows = pick_rows(s.count), row = row_of(s);
    if (column_of(s) == 1)
        s.choice -= rows;
    else if (row > 0)
        s.choice = rows + row - 1;
    else if (!pick_scrolls(s.count))
        // From entry 1 to the bottom cell of the right column, or of the left
        // one when the right one is blank.
        s.choice = (s.count % 2 == 0) ? s.count - 1 : rows - 1;
}

void move_right(PickState& s)
{
    // The reverse of move_left: with 5 entries, Right leads from 1 to 4, to 2, and then, as no
    // cell stands beside 2, to 0.
    const int rows = pick_rows(s.count), row = row_of(s);
    if (column_of(s) == 0 && s.choice + rows < s.count)
        s.choice += rows;
    else if (row < rows - 1)
        s.choice = row + 1;
    else if (!pick_scrolls(s.count))
        s.choice = 0;
}

// The second key of Ctrl-Q R and Ctrl-Q C: a letter in either case or the
// matching control key.
void after_ctrl_q(PickState& s, int key)
{
    if (is_letter_key(key, to_first_letter))
        s.choice = 0;
    else if (is_letter_key(key, to_last_letter))
        s.choice = s.count - 1;
}

} // namespace

int pick_rows(int count)
{
    // Rounded up, so the left column takes the odd entry: 5 entries make 3 rows.
    return (count + 1) / 2;
}

int pick_shown_rows(int count)
{
    return std::min(pick_rows(count), pick_max_shown_rows);
}

bool pick_scrolls(int count)
{
    return pick_rows(count) > pick_max_shown_rows;
}

PickState start_pick(int count, int choice)
{
    PickState s;
    // The rows of no entries are none, and a place among them is none.
    if (count < 1)
        return s;
    s.count = count;
    // From counting by 1 to counting by 0; a choice outside the list starts on the first entry.
    s.choice = (choice < 1 || choice > count) ? 0 : choice - 1;
    keep_in_view(s);
    return s;
}

PickOutcome pick_key(PickState& s, int key)
{
    if (s.after_ctrl_q) {
        // Cleared whatever the key is, and the key is used up: after Ctrl-Q even Enter or Esc does
        // nothing more.
        s.after_ctrl_q = false;
        after_ctrl_q(s, key);
        keep_in_view(s);
        return PickOutcome::goes_on;
    }
    switch (key) {
    case key_up: case ctrl_e: case ctrl_w: step_up(s, 1); break;
    case key_down: case ctrl_x: case ctrl_z: move_down(s); break;
    case key_left: case ctrl_s: move_left(s); break;
    case key_right: case ctrl_d: move_right(s); break;
    case key_page_up: case ctrl_r: step_up(s, pick_shown_rows(s.count)); break;
    case key_page_down: case ctrl_c: page_down(s); break;
    case key_home: s.choice = 0; break;
    case key_end: s.choice = s.count - 1; break;
    case ctrl_q: s.after_ctrl_q = true; break;
    case enter: return PickOutcome::picked;
    case escape: case key_f10: return PickOutcome::escaped;
    default: break;
    }
    // Home and End set the choice alone and rely on this to scroll to it.
    keep_in_view(s);
    return PickOutcome::goes_on;
}

// True means the key was a letter and is dealt with, even when no entry begins with it.
bool pick_letter(PickState& s, int key, const std::function<std::string(int n)>& name,
                 const CharacterOf& character_of)
{
    // 0 stands for a key that is no character, such as an arrow.
    const char32_t typed = key >= key_character_base ? static_cast<char32_t>(key - key_character_base)
        : key >= 0 && key < 0x80                     ? static_cast<char32_t>(key)
                                                     : 0;
    if (s.after_ctrl_q || typed == 0 || !std::iswalpha(static_cast<wint_t>(typed)))
        return false;
    const auto folded = [](char32_t c) { return std::towlower(static_cast<wint_t>(c)); };
    const auto character = [&](unsigned char b) { return character_of ? character_of(b) : char32_t{b}; };
    // Starts after the highlighted entry and comes to it last, so repeated presses go round all
    // the matches and a single match keeps its place.
    for (int step = 1; step <= s.count; ++step) {
        const int entry = (s.choice + step) % s.count;
        const std::string text = name(entry + 1);
        // Skips the blanks that centre the name; a blank cell text matches no letter.
        const auto first = text.find_first_not_of(' ');
        if (first != std::string::npos
            && folded(character(static_cast<unsigned char>(text[first]))) == folded(typed)) {
            s.choice = entry;
            keep_in_view(s);
            break;
        }
    }
    return true;
}

PickOutcome pick_mouse(PickState& s, const InputEvent& e, RightFrame right_frame)
{
    if (e.key == key_mouse_right)
        return PickOutcome::picked;
    if (e.key == key_wheel_up || e.key == key_wheel_down) {
        if (e.key == key_wheel_up)
            step_up(s, 1);
        else
            move_down(s);
        keep_in_view(s);
        return PickOutcome::goes_on;
    }
    if (e.key != key_mouse_left)
        return PickOutcome::goes_on;
    const int shown = pick_shown_rows(s.count), rows = pick_rows(s.count);
    const int item_row = e.row - first_item_row;
    if (right_frame == RightFrame::scroll_bar && e.column == scroll_bar_column) {
        // The ends of the bar act as the Up and Down keys, on the top and bottom frame rows.
        if (e.row == menu_top_row) {
            step_up(s, 1);
        } else if (e.row == first_item_row + shown) {
            move_down(s);
        } else if (item_row >= 0 && item_row < shown) {
            // The place on the bar stands for the same share of all rows.
            const int row = shown > 1 ? (item_row * (rows - 1) + (shown - 1) / 2) / (shown - 1) : 0;
            // Keeps the column, and stops at the last entry where the right column is short: with
            // 43 entries in 22 rows, its bottom row would give 43, but 42 is the last.
            s.choice = std::min(column_of(s) * rows + row, s.count - 1);
        }
        keep_in_view(s);
        return PickOutcome::goes_on;
    }
    if (item_row < 0 || item_row >= shown || e.column < left_cell_column
        || e.column >= left_cell_column + pick_columns * pick_cell_width)
        return PickOutcome::goes_on;
    const int entry = entry_at(s, item_row, (e.column - left_cell_column) / pick_cell_width);
    if (entry < 0)
        return PickOutcome::goes_on;
    // A first click moves the highlight and a second on the same cell picks it.
    if (entry == s.choice)
        return PickOutcome::picked;
    // The clicked row is on the screen already, so no scrolling is needed.
    s.choice = entry;
    return PickOutcome::goes_on;
}

int entry_at(const PickState& s, int shown_row, int column)
{
    return pick_layout(s).entry_at(s.count, shown_row, column);
}

std::string scroll_hint(const PickState& s)
{
    return scroll_hint(pick_layout(s));
}

std::string scroll_hint(const PickLayout& layout)
{
    std::string hint = " ";
    // An arrow that does not apply leaves a blank, which keeps the width fixed.
    hint += static_cast<char>(layout.first_row > 0 ? up_arrow : ' ');
    hint += static_cast<char>(layout.first_row + layout.shown_rows < layout.rows ? down_arrow : ' ');
    return hint + " for more ";
}

int slider_row(const PickState& s)
{
    return pick_layout(s).slider_row;
}

PickLayout pick_layout(const PickState& s)
{
    PickLayout layout;
    layout.rows = pick_rows(s.count);
    layout.shown_rows = std::min(layout.rows, pick_max_shown_rows);
    layout.first_row = s.first_row;
    layout.scrolls = layout.rows > pick_max_shown_rows;
    // The row just below the last shown one, where the frame closes.
    layout.bottom_row = first_item_row + layout.shown_rows;
    const int rows = layout.rows, shown = layout.shown_rows;
    const int row = rows > 0 ? s.choice % rows : 0;
    // Scales the row to the bar, rounding to the nearest place: row 11 of 22 on a bar of 21 gives
    // (11 * 20 + 10) / 21 = 10. The first and last rows land on the ends, and a single row would
    // divide by zero.
    const int place = rows > 1 ? (row * (shown - 1) + (rows - 1) / 2) / (rows - 1) : 0;
    layout.slider_row = first_item_row + place;
    return layout;
}
