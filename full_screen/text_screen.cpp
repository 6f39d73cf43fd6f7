/*
 * Forwards the free screen functions to the routed text screen through one shared pointer, which
 * starts at a screen that draws nothing. Framed windows are composed here from the screen's own
 * operations: open the window, draw frame and blanks, then lay the header over the top row.
 * Nothing reaches the display until the caller asks for an update.
 */
#include "text_screen.h"

#include <algorithm>

namespace {

// Where the screen operations go before a screen is routed: nowhere. Every
// window opens, so that a caller's bookkeeping stays the same.
class UnseenScreen final : public TextScreen {
public:
    // Ids count up from 0 and so differ from the -1 of a failed open.
    int open_window(int, int, int, int) override { return m_next_id++; }
    void write_text(int, int, int, std::string_view, std::uint8_t) override {}
    void remove_window(int) override {}
    void set_cursor(Cursor) override {}
    void write_status_row(std::string_view, std::uint8_t) override {}
    void update() override {}

private:
    int m_next_id = 0;
};

UnseenScreen g_unseen_screen;
TextScreen* g_screen = &g_unseen_screen;

} // namespace

// The screen is held by address and must outlive its routing. Window ids belong to the screen that
// gave them, so close windows before routing elsewhere.
TextScreen& use_text_screen(TextScreen& screen)
{
    TextScreen& before = *g_screen;
    g_screen = &screen;
    return before;
}

char32_t data_character(unsigned char byte)
{
    return g_screen->data_character(byte);
}

int open_framed_window(const FramedWindow& f)
{
    // A negative id goes back to the caller before anything is drawn.
    int w = g_screen->open_window(f.left, f.top, f.right, f.bottom);
    if (w < 0)
        return w;
    const int width = f.right - f.left + 1;
    const auto ch = [](unsigned char b) { return static_cast<char>(b); };
    // The two corners take the other columns, so the window must be at least two columns wide.
    const std::string horizontal(static_cast<size_t>(width - 2), ch(f.frame.horizontal));
    const std::string inside(static_cast<size_t>(width - 2), ' ');
    g_screen->write_text(w, f.top, f.left, ch(f.frame.upper_left) + horizontal + ch(f.frame.upper_right),
                         f.attribute);
    for (int r = f.top + 1; r < f.bottom; ++r)
        g_screen->write_text(w, r, f.left, ch(f.frame.vertical) + inside + ch(f.frame.vertical), f.attribute);
    g_screen->write_text(w, f.bottom, f.left, ch(f.frame.lower_left) + horizontal + ch(f.frame.lower_right),
                         f.attribute);
    // The data part first; the system part after it, cut at the frame.
    const std::string_view data = std::string_view(f.header.data).substr(0, static_cast<size_t>(width - 2));
    const int room = width - 2 - static_cast<int>(data.size());
    // The screen measures this part, since a character may take several bytes; the data part
    // counts one column a byte.
    const int system_width = std::min(room, g_screen->system_text_width(f.header.system));
    // Centres both parts as one: with left 10, right 29, 6 data and 4 system columns, the header
    // starts at 10 + (20 - 6 - 4) / 2 = 15. An odd spare column falls on the right.
    const int column = f.left + (width - static_cast<int>(data.size()) - system_width) / 2;
    if (!data.empty())
        g_screen->write_data_text(w, f.top, column, data, f.header_attribute);
    if (system_width > 0)
        g_screen->write_system_text(w, f.top, column + static_cast<int>(data.size()), f.header.system,
                                    f.header_attribute);
    return w;
}

void write_text(int window, int row, int column, std::string_view cp437, std::uint8_t attribute)
{
    g_screen->write_text(window, row, column, cp437, attribute);
}

void write_data_text(int window, int row, int column, std::string_view dos, std::uint8_t attribute)
{
    g_screen->write_data_text(window, row, column, dos, attribute);
}

void remove_window(int window)
{
    g_screen->remove_window(window);
}

void set_cursor(Cursor cursor)
{
    g_screen->set_cursor(cursor);
}

void write_status_row(std::string_view cp437, std::uint8_t attribute)
{
    g_screen->write_status_row(cp437, attribute);
}

void update_screen()
{
    g_screen->update();
}
