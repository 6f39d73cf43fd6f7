/*
 * Shows the two-column pick list in a framed window and runs its loop: draw, wait for a key or
 * click, change the state, draw again, until a pick, an escape or the end of the input. The
 * highlight and the scroll place live in one PickState, which the pick functions change and
 * draw_pick_list turns into screen places on each pass. That state counts entries from 0, while
 * the callbacks, the starting choice and the result count from 1, hence the "+ 1" at each
 * crossing.
 */
#include "menu_screen.h"

#include "entry_bytes.h"
#include "text_screen.h"

namespace {

constexpr std::size_t status_row_width = 80;
constexpr std::string_view cut_mark = "...";

// The keys pop-up: what every key of the menu does, over the menu until a
// key or a click.
constexpr std::string_view keys_help[] = {
    "Up, Ctrl-E, Ctrl-W       one row up",
    "Down, Ctrl-X, Ctrl-Z     one row down",
    "Left, Ctrl-S             the cell to the left",
    "Right, Ctrl-D            the cell to the right",
    "PgUp, Ctrl-R             a page up",
    "PgDn, Ctrl-C             a page down",
    "Home, Ctrl-Q R           the first entry",
    "End, Ctrl-Q C            the last entry",
    "a letter                 the next entry it begins",
    "Enter, a click on the    send the highlighted entry",
    "  highlight, right click",
    "Esc while sending        stop the entry",
    "Esc, F10                 quit",
    "F1, ?                    these keys",
    "Ctrl-L                   draw the screen again",
    "",
    "Press any key.",
};
// Centred in 80 columns: columns 13 to 68, with 12 free on either side.
constexpr int keys_help_left = 13, keys_help_top = 3, keys_help_width = 56;
constexpr std::uint8_t keys_help_attribute = 0x1F;
constexpr std::string_view keys_help_header = " Keys ";

void show_keys_popup()
{
    // The 17 lines stand on rows 4 to 20, between the frame rows 3 and 21, so a line added to
    // keys_help makes the window taller.
    const int bottom = keys_help_top + static_cast<int>(std::size(keys_help)) + 1;
    const int window = open_framed_window({keys_help_left, keys_help_top, keys_help_left + keys_help_width - 1,
                                           bottom, double_frame, keys_help_attribute, keys_help_header,
                                           keys_help_attribute});
    // Without a window the help is skipped and the menu goes on.
    if (window < 0)
        return;
    int row = keys_help_top + 1;
    for (std::string_view line : keys_help)
        write_text(window, row++, keys_help_left + 2, line, keys_help_attribute);
    update_screen();
    // The key is read and dropped, so that what closes the pop-up does not also move or pick in
    // the menu.
    read_input();
    remove_window(window);
}

// A cell shows exactly 39 characters of its text.
std::string cell_text(std::string text)
{
    // Padding matters as much as cutting: a shorter or empty text must overwrite what the cell
    // showed before a scroll.
    text.resize(pick_cell_width, ' ');
    return text;
}

} // namespace

std::string menu_status_text(std::string_view bytes)
{
    // 80 columns less the 53 of the hint and two blanks leave 25. The subtraction is unsigned, so
    // the hint must stay at 78 characters or fewer.
    const std::size_t room = status_row_width - keys_hint.size() - 2;
    std::string shown = byte_names(bytes);
    const std::string numbered = shown + " = " + byte_numbers(bytes);
    // Names with numbers come first, then names alone, then names cut to 22 characters and the
    // mark: "ESC E = 27 69" takes 13 columns and fits whole.
    if (bytes.empty())
        shown = "BEL only";
    else if (numbered.size() <= room)
        shown = numbered;
    else if (shown.size() > room)
        shown = shown.substr(0, room - cut_mark.size()) + std::string(cut_mark);
    shown.resize(room + 2, ' ');
    return shown + std::string(keys_hint);
}

void draw_pick_list(int window, const PickState& s, const PickItems& items, RightFrame right_frame)
{
    const PickLayout layout = pick_layout(s);
    for (int k = 0; k < layout.shown_rows; ++k) {
        for (int column = 0; column < pick_columns; ++column) {
            // A blank cell gives a negative entry, which never equals the choice, so it is drawn
            // empty and without the highlight.
            const int entry = layout.entry_at(s.count, k, column);
            const std::string text = entry < 0 ? std::string() : items.text(entry + 1);
            const std::uint8_t attribute = entry == s.choice ? menu_highlight_attribute : menu_attribute;
            write_data_text(window, first_item_row + k, left_cell_column + column * pick_cell_width,
                            cell_text(text), attribute);
        }
    }
    write_status_row(menu_status_text(items.bytes(s.choice + 1)), status_row_attribute);
    if (!layout.scrolls)
        return;
    // The hint has the same width in every state, so writing it again covers the old one.
    if (right_frame == RightFrame::frame) {
        write_text(window, layout.bottom_row, scroll_hint_column, scroll_hint(layout), menu_attribute);
        return;
    }
    const auto ch = [](unsigned char b) { return std::string(1, static_cast<char>(b)); };
    write_text(window, menu_top_row, scroll_bar_column, ch(up_arrow), menu_attribute);
    // Each row of the bar is written anew, which also wipes the slider from its former row.
    for (int row = first_item_row; row < layout.bottom_row; ++row)
        write_text(window, row, scroll_bar_column, ch(row == layout.slider_row ? slider : double_frame.vertical),
                   menu_attribute);
    write_text(window, layout.bottom_row, scroll_bar_column, ch(down_arrow), menu_attribute);
}

PickEnd run_pick_list(int count, const PickItems& items, const WindowHeader& header, int choice,
                      std::string_view notice)
{
    // A pick list over no items cannot open.
    if (count <= 0)
        return {PickEnd::Kind::no_window, 0};
    PickState state = start_pick(count, choice);
    const RightFrame right_frame = mouse_present() ? RightFrame::scroll_bar : RightFrame::frame;
    const int window = open_framed_window({menu_left_column, menu_top_row, menu_right_column,
                                           first_item_row + pick_shown_rows(count), double_frame,
                                           menu_attribute, header, menu_header_attribute});
    if (window < 0)
        return {PickEnd::Kind::no_window, state.choice + 1};
    set_cursor(Cursor::hidden);
    PickEnd::Kind end;
    for (;;) {
        draw_pick_list(window, state, items, right_frame);
        // Written after the list, because draw_pick_list has just put the entry's bytes on this
        // same row.
        if (!notice.empty())
            write_status_row(notice, status_row_attribute);
        update_screen();
        const InputEvent e = read_input();
        if (e.key == key_none) {
            end = PickEnd::Kind::input_ended;
            break;
        }
        if (e.key == key_f1 || e.key == '?') {
            show_keys_popup();
            continue;
        }
        // Letters go first, but pick_letter declines them while a Ctrl-Q waits, so that its R or C
        // reaches pick_key.
        if (pick_letter(state, e.key, items.text, data_character))
            continue;
        const PickOutcome outcome
            = is_mouse_key(e.key) ? pick_mouse(state, e, right_frame) : pick_key(state, e.key);
        if (outcome != PickOutcome::goes_on) {
            end = outcome == PickOutcome::picked ? PickEnd::Kind::picked : PickEnd::Kind::escaped;
            break;
        }
    }
    // Window and status row are cleared before the screen update, so the caller starts its own
    // output on a screen without the menu.
    remove_window(window);
    write_status_row("", status_row_attribute);
    update_screen();
    set_cursor(Cursor::shown);
    return {end, state.choice + 1};
}
