/*
 * Replaces screen, keyboard and printer port with plain containers that a test fills beforehand
 * and inspects afterwards. The screen is one grid of cells: a window saves the cells beneath it
 * when opened, writes go straight to the grid, and removal puts the saved cells back. Key events
 * and printer answers are taken from the front of queues. Rows and columns count from 1, as the
 * cell() helper expects.
 */
#include "scripted_seams.h"

#include <algorithm>

std::vector<ScriptedScreen::Saved>::iterator ScriptedScreen::find_window(int window)
{
    return std::find_if(m_windows.begin(), m_windows.end(), [&](const Saved& s) { return s.id == window; });
}

int ScriptedScreen::open_window(int left, int top, int right, int bottom)
{
    // Clips the window to the grid before anything is saved. Columns 70 to 90 become 70 to 80,
    // while 85 to 90 leaves nothing and yields -1.
    left = std::max(left, 1);
    top = std::max(top, 1);
    right = std::min(right, columns);
    bottom = std::min(bottom, rows);
    if (left > right || top > bottom)
        return -1;
    Saved s{m_next_id++, left, top, right, bottom, {}};
    // remove_window reads the saved cells back in this same order, row by row, so the two loops
    // must stay alike.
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
        // The column advances for clipped bytes too: text starting two columns left of the window
        // loses its first two bytes, and the third lands on the left edge.
        ++column;
    }
}

// Overlapping windows must be removed last opened first. Otherwise the lower one's saved cells
// would overwrite the upper, whose own removal would then bring parts of the lower one back.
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
    // Blanks fill the row to its full width, so nothing of a longer earlier text remains.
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

bool ScriptedKeySource::key_waiting()
{
    // Asking changes the queue: mouse events at the front are discarded for good. Events in later
    // are not considered, so the answer can be false while read_input() still has one to give.
    while (!events.empty() && is_mouse_key(events.front().key))
        events.pop_front();
    return !events.empty();
}

InputEvent ScriptedKeySource::read_input()
{
    if (events.empty() && !later.empty()) {
        events.push_back(later.front());
        later.pop_front();
    }
    if (events.empty())
        return {};
    InputEvent e = events.front();
    events.pop_front();
    return e;
}

bool ScriptedKeySource::take_key(int key)
{
    if (!typed_ahead)
        return false;
    // The key may be anywhere in the queue; only its first occurrence goes, and the others keep
    // their order.
    for (auto e = events.begin(); e != events.end(); ++e) {
        if (e->key == key) {
            events.erase(e);
            return true;
        }
    }
    return false;
}

std::uint8_t ScriptedPrinterPort::status(std::uint16_t port_index)
{
    status_calls.push_back(port_index);
    // The queue must never be empty. Its last answer is not popped, which is what makes it repeat.
    std::uint8_t s = statuses.front();
    if (statuses.size() > 1)
        statuses.pop_front();
    return s;
}

std::uint8_t ScriptedPrinterPort::print(std::uint16_t port_index, std::uint8_t byte)
{
    printed.push_back({port_index, byte});
    std::uint8_t s = print_results.front();
    if (print_results.size() > 1)
        print_results.pop_front();
    return s;
}
