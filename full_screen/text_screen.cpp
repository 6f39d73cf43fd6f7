#include "text_screen.h"

#include <algorithm>

namespace {
ScriptedScreen g_unseen_screen;
TextScreen* g_screen = &g_unseen_screen;
} // namespace

std::vector<ScriptedScreen::Saved>::iterator ScriptedScreen::find_window(int window)
{
    return std::find_if(m_windows.begin(), m_windows.end(), [&](const Saved& s) { return s.id == window; });
}

int ScriptedScreen::open_window(int left, int top, int right, int bottom)
{
    left = std::max(left, 1);
    top = std::max(top, 1);
    right = std::min(right, columns);
    bottom = std::min(bottom, rows);
    if (left > right || top > bottom)
        return -1;
    Saved s{m_next_id++, left, top, right, bottom, {}};
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c)
            s.beneath.push_back(cell(r, c));
    m_windows.push_back(std::move(s));
    ++open_windows;
    return m_windows.back().id;
}

void ScriptedScreen::write_text(int window, int row, int column, std::string_view cp437,
                                std::uint8_t attribute)
{
    auto w = find_window(window);
    if (w == m_windows.end() || row < w->top || row > w->bottom)
        return;
    for (char b : cp437) {
        if (column >= w->left && column <= w->right)
            cell(row, column) = {static_cast<std::uint8_t>(b), attribute};
        ++column;
    }
}

void ScriptedScreen::remove_window(int window)
{
    auto w = find_window(window);
    if (w == m_windows.end())
        return;
    size_t i = 0;
    for (int r = w->top; r <= w->bottom; ++r)
        for (int c = w->left; c <= w->right; ++c)
            cell(r, c) = w->beneath[i++];
    m_windows.erase(w);
    --open_windows;
}

void ScriptedScreen::write_status_row(std::string_view cp437, std::uint8_t attribute)
{
    // The last row is beneath every window; none of the program's reaches
    // it on this grid.
    std::string text(cp437.substr(0, columns));
    text.resize(columns, ' ');
    for (int c = 1; c <= columns; ++c)
        cell(rows, c) = {static_cast<std::uint8_t>(text[static_cast<size_t>(c - 1)]), attribute};
}

std::string ScriptedScreen::row_text(int row) const
{
    std::string s;
    for (const Cell& c : cells[static_cast<size_t>(row - 1)])
        s.push_back(static_cast<char>(c.byte));
    return s;
}

std::string ScriptedScreen::row_attributes(int row) const
{
    std::string s;
    for (const Cell& c : cells[static_cast<size_t>(row - 1)])
        s.push_back(static_cast<char>(c.attribute));
    return s;
}

std::string ScriptedScreen::text() const
{
    std::string s;
    for (int r = 1; r <= rows; ++r)
        s += row_text(r) + "\n";
    return s;
}

std::string ScriptedScreen::attributes() const
{
    std::string s;
    for (int r = 1; r <= rows; ++r)
        s += row_attributes(r) + "\n";
    return s;
}

TextScreen& use_text_screen(TextScreen& screen)
{
    TextScreen& before = *g_screen;
    g_screen = &screen;
    return before;
}

int open_framed_window(const FramedWindow& f)
{
    int w = g_screen->open_window(f.left, f.top, f.right, f.bottom);
    if (w < 0)
        return w;
    const int width = f.right - f.left + 1;
    const auto ch = [](unsigned char b) { return static_cast<char>(b); };
    const std::string horizontal(static_cast<size_t>(width - 2), ch(f.frame.horizontal));
    const std::string inside(static_cast<size_t>(width - 2), ' ');
    g_screen->write_text(w, f.top, f.left, ch(f.frame.upper_left) + horizontal + ch(f.frame.upper_right),
                         f.attribute);
    for (int r = f.top + 1; r < f.bottom; ++r)
        g_screen->write_text(w, r, f.left, ch(f.frame.vertical) + inside + ch(f.frame.vertical), f.attribute);
    g_screen->write_text(w, f.bottom, f.left, ch(f.frame.lower_left) + horizontal + ch(f.frame.lower_right),
                         f.attribute);
    if (!f.header.empty()) {
        const std::string_view header = f.header.substr(0, static_cast<size_t>(width - 2));
        const int column = f.left + (width - static_cast<int>(header.size())) / 2;
        g_screen->write_data_text(w, f.top, column, header, f.header_attribute);
    }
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
