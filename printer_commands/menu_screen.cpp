#include "menu_screen.h"

#include "text_screen.h"

namespace {

constexpr int menu_left = 1, menu_right = 80, menu_top = 1;
constexpr unsigned char up_arrow = 24, down_arrow = 25, slider = 178;

// A cell shows exactly 39 characters of its text.
std::string cell_text(std::string text)
{
    text.resize(pick_cell_width, ' ');
    return text;
}

} // namespace

void draw_pick_list(int window, const PickState& s, ItemText item_text, bool scroll_bar)
{
    const int shown = pick_shown_rows(s.count);
    for (int k = 0; k < shown; ++k) {
        for (int column = 0; column < pick_columns; ++column) {
            const int entry = entry_at(s, k, column);
            const std::string text = entry < 0 ? std::string() : item_text(entry + 1);
            const std::uint8_t attribute = entry == s.choice ? menu_highlight_attribute : menu_attribute;
            write_text(window, menu_top + 1 + k, menu_left + 1 + column * pick_cell_width,
                       cell_text(text), attribute);
        }
    }
    if (!pick_scrolls(s.count))
        return;
    const int bottom = menu_top + shown + 1;
    if (!scroll_bar) {
        write_text(window, bottom, scroll_hint_column, scroll_hint(s), menu_attribute);
        return;
    }
    const auto ch = [](unsigned char b) { return std::string(1, static_cast<char>(b)); };
    write_text(window, menu_top, menu_right, ch(up_arrow), menu_attribute);
    for (int row = menu_top + 1; row < bottom; ++row)
        write_text(window, row, menu_right, ch(row == slider_row(s) ? slider : double_frame[5]),
                   menu_attribute);
    write_text(window, bottom, menu_right, ch(down_arrow), menu_attribute);
}

PickEnd run_pick_list(int count, ItemText item_text, std::string_view header, int choice)
{
    // A pick list over no items cannot open.
    if (count <= 0)
        return {PickEnd::Kind::no_window, 0};
    PickState state = start_pick(count, choice);
    const bool scroll_bar = mouse_present();
    const int window = open_framed_window(menu_left, menu_top, menu_right,
                                          menu_top + pick_shown_rows(count) + 1, menu_attribute,
                                          header, menu_header_attribute);
    if (window < 0)
        return {PickEnd::Kind::no_window, state.choice + 1};
    set_cursor_visible(false);
    PickEnd::Kind end;
    for (;;) {
        draw_pick_list(window, state, item_text, scroll_bar);
        update_screen();
        const InputEvent e = read_input();
        if (e.key == key_none) {
            end = PickEnd::Kind::input_ended;
            break;
        }
        const PickOutcome outcome = is_mouse_key(e.key) ? pick_mouse(state, e, scroll_bar) : pick_key(state, e.key);
        if (outcome != PickOutcome::goes_on) {
            end = outcome == PickOutcome::picked ? PickEnd::Kind::picked : PickEnd::Kind::escaped;
            break;
        }
    }
    remove_window(window);
    update_screen();
    set_cursor_visible(true);
    return {end, state.choice + 1};
}
