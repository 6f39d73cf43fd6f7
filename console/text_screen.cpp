/*
 * Keeps windows over a grid of cells and draws framed windows on the current screen. The free
 * functions go through g_screen, which starts at an internal grid, so drawing works before
 * use_text_screen is called. Opening a window copies the cells under it and removing it writes
 * them back, so overlapping windows must be removed in reverse order of opening to bring the first
 * content back.
 */
#include "text_screen.h"

#include <algorithm>

namespace {
ScriptedScreen g_unseen_screen;
TextScreen* g_screen = &g_unseen_screen;
FrameChars g_frame = {'+', '+', '+', '+', '-', '|'};
} // namespace

std::vector<ScriptedScreen::Saved>::iterator ScriptedScreen::find_window(int window)
{
    return std::find_if(m_windows.begin(), m_windows.end(), [&](const Saved& s) { return s.id == window; });
}

int ScriptedScreen::open_window(int left, int top, int right, int bottom)
{
    // Clipping comes first so that saving and restoring stay inside the grid: columns 70 to 90
    // become 70 to 80, while 81 to 90 become 81 to 80 and give -1.
    left = std::max(left, 1);
    top = std::max(top, 1);
    right = std::min(right, columns);
    bottom = std::min(bottom, rows);
    if (left > right || top > bottom)
        return -1;
    // Ids count up and are not reused, so the id of a removed window finds nothing and later calls
    // with it do nothing.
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
        // The column advances for cut bytes too, so the rest keeps its place: "abc" at column 4 in
        // a window starting at column 5 shows b in column 5.
        ++column;
    }
}

void ScriptedScreen::remove_window(int window)
{
    auto w = find_window(window);
    if (w == m_windows.end())
        return;
    size_t i = 0;
    // The cells must be visited in the order in which open_window saved them, row by row from the
    // left.
    for (int r = w->top; r <= w->bottom; ++r)
        for (int c = w->left; c <= w->right; ++c)
            cell(r, c) = w->beneath[i++];
    m_windows.erase(w);
    --open_windows;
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

void use_text_screen(TextScreen& screen)
{
    // Only the address is kept, so the screen must outlive all later calls; window ids belong to
    // the screen that gave them.
    g_screen = &screen;
}

void set_frame_chars(const FrameChars& frame)
{
    g_frame = frame;
}

int open_framed_window(int left, int top, int right, int bottom, std::uint8_t attribute,
                       std::string_view header, std::uint8_t header_attribute)
{
    int w = g_screen->open_window(left, top, right, bottom);
    if (w < 0)
        return w;
    // The width comes from the requested edges, so a frame reaching past the grid is cut there
    // rather than redrawn smaller. It must be at least 2, because width - 2 becomes an unsigned
    // length.
    const int width = right - left + 1;
    const auto ch = [](unsigned char b) { return static_cast<char>(b); };
    const std::string horizontal(static_cast<size_t>(width - 2), ch(g_frame[4]));
    const std::string inside(static_cast<size_t>(width - 2), ' ');
    g_screen->write_text(w, top, left, ch(g_frame[0]) + horizontal + ch(g_frame[2]), attribute);
    for (int r = top + 1; r < bottom; ++r)
        g_screen->write_text(w, r, left, ch(g_frame[5]) + inside + ch(g_frame[5]), attribute);
    g_screen->write_text(w, bottom, left, ch(g_frame[1]) + horizontal + ch(g_frame[3]), attribute);
    if (!header.empty()) {
        header = header.substr(0, static_cast<size_t>(width - 2));
        // With width 20, a header of 5 bytes starts (20 - 5) / 2 = 7 columns after left, the odd
        // blank falling on the right. One cut to 18 starts 1 column after left, which spares both
        // corners.
        int column = left + (width - static_cast<int>(header.size())) / 2;
        g_screen->write_text(w, top, column, header, header_attribute);
    }
    return w;
}

void write_text(int window, int row, int column, std::string_view cp437, std::uint8_t attribute)
{
    g_screen->write_text(window, row, column, cp437, attribute);
}

void remove_window(int window)
{
    g_screen->remove_window(window);
}

void set_cursor_visible(bool visible)
{
    g_screen->set_cursor_visible(visible);
}

void update_screen()
{
    g_screen->update();
}
