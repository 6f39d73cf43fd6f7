// Fuzz target: molven's pick list over any count of entries and any run of
// keys and mouse clicks. The input is the count (1 + byte 0 mod 240), the
// first choice, a flags byte (bit 0: a mouse, so a scroll bar) and then
// events of three bytes: a kind (below 0xF0 a key of the table below, else
// a mouse button or the wheel) and, for clicks, a row and a column. After every event
// the highlight lies within the entries and in view, and every cell the
// list draws is 39 columns wide with exactly one highlighted.
#include "fuzz_support.h"
#include "menu_screen.h"
#include "pick_list.h"
#include "scripted_seams.h"

#include <vector>

namespace {

// Names of every length from 0 to 60, so that cells are padded and cut.
std::string item_text(int n)
{
    return std::string(static_cast<std::size_t>((n * 7) % 61), static_cast<char>('A' + n % 26));
}

// A screen that checks the cells written into it.
class CheckingScreen final : public TextScreen {
public:
    int open_window(int left, int top, int right, int bottom) override
    {
        return grid.open_window(left, top, right, bottom);
    }
    void write_text(int window, int row, int column, std::string_view cp437, std::uint8_t attribute) override
    {
        const bool cell = row >= 2 && row <= 1 + shown_rows
            && (column == 2 || column == 2 + pick_cell_width);
        if (cell) {
            if (cp437.size() != static_cast<std::size_t>(pick_cell_width))
                fuzz_fail("a cell is not 39 columns wide");
            ++cells;
            if (attribute == menu_highlight_attribute)
                ++highlighted;
        }
        grid.write_text(window, row, column, cp437, attribute);
    }
    void remove_window(int window) override { grid.remove_window(window); }
    void set_cursor(Cursor cursor) override { grid.set_cursor(cursor); }
    void write_status_row(std::string_view cp437, std::uint8_t attribute) override
    {
        if (cp437.size() > static_cast<std::size_t>(ScriptedScreen::columns))
            fuzz_fail("a status row wider than the screen");
        grid.write_status_row(cp437, attribute);
    }
    void update() override
    {
        if (cells > 0 && highlighted != 1)
            fuzz_fail("a drawing without exactly one highlighted cell");
        cells = highlighted = 0;
    }
    ScriptedScreen grid;
    int shown_rows = 0;
    int cells = 0;
    int highlighted = 0;
};

const int named_keys[] = {key_up, key_down, key_left, key_right, key_page_up, key_page_down,
                          key_home, key_end, key_other};

InputEvent event_of(const std::uint8_t* e)
{
    InputEvent event;
    if (e[0] >= 0xF0) {
        event.key = key_mouse_left + (e[0] - 0xF0) % 5; // buttons and the wheel
        event.row = e[1] % 30;
        event.column = e[2] % 90;
    } else if (e[0] < 9) {
        event.key = named_keys[e[0]];
    } else {
        event.key = e[1]; // any byte: control keys, Esc, Enter, letters
    }
    return event;
}

void check_state(const PickState& s)
{
    const int rows = pick_rows(s.count), shown = pick_shown_rows(s.count);
    if (s.choice < 0 || s.choice >= s.count)
        fuzz_fail("the highlight left the entries");
    if (s.first_row < 0 || s.first_row > rows - shown)
        fuzz_fail("the rows in view left the list");
    const int row = s.choice % rows;
    if (row < s.first_row || row >= s.first_row + shown)
        fuzz_fail("the highlight is out of view");
    for (int k = 0; k < shown; ++k)
        for (int column = 0; column < pick_columns; ++column) {
            const int entry = entry_at(s, k, column);
            if (entry < -1 || entry >= s.count)
                fuzz_fail("a cell shows no entry of the list");
        }
    if (scroll_hint(s).size() != 13)
        fuzz_fail("the scroll hint is not 13 bytes");
    if (pick_scrolls(s.count) && (slider_row(s) < 2 || slider_row(s) > shown + 1))
        fuzz_fail("the slider left the scroll bar");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    const int count = 1 + data[0] % 240;
    const int choice = data[1];
    const bool mouse = data[2] & 1;
    const RightFrame right_frame = mouse ? RightFrame::scroll_bar : RightFrame::frame;
    std::vector<InputEvent> events;
    for (std::size_t at = 3; at + 3 <= size; at += 3)
        events.push_back(event_of(data + at));

    // The rules alone, checked after every event; a pick or Esc opens the
    // list again on the highlighted entry, as the menu does.
    PickState s = start_pick(count, choice);
    check_state(s);
    for (const InputEvent& e : events) {
        PickOutcome outcome = is_mouse_key(e.key) ? pick_mouse(s, e, right_frame) : pick_key(s, e.key);
        check_state(s);
        if (outcome != PickOutcome::goes_on)
            s = start_pick(count, s.choice + 1);
    }

    // The same events through the drawn list.
    CheckingScreen screen;
    screen.shown_rows = pick_shown_rows(count);
    use_text_screen(screen);
    ScriptedKeySource keys;
    keys.mouse = mouse;
    keys.events.assign(events.begin(), events.end());
    use_key_source(keys);
    int at = choice;
    for (int opened = 0; opened < 1000; ++opened) {
        const PickEnd end = run_pick_list(count, {item_text, item_text}, "HEADER", at);
        if (end.choice < 1 || end.choice > count)
            fuzz_fail("the pick ended outside the entries");
        if (end.kind == PickEnd::Kind::input_ended || end.kind == PickEnd::Kind::no_window)
            break;
        at = end.choice;
    }
    if (screen.grid.open_windows != 0)
        fuzz_fail("a window was left open");
    return 0;
}
