// The text screen of the full-screen program: windows that save what lies
// beneath them and give it back when removed, and text of code page 437
// bytes written at a row and column in a PC text attribute. Rows and columns
// count from 1. The terminal's screen is in full_screen; a scripted grid of
// 80 x 25 cells serves the tests.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TextScreen {
public:
    virtual ~TextScreen() = default;
    /// Makes a window over columns left..right and rows top..bottom, saving
    /// what lies beneath; its id, or -1 when it cannot be made.
    virtual int open_window(int left, int top, int right, int bottom) = 0;
    /// Writes the bytes into the window at an absolute row and column, cut at
    /// the window's edge.
    virtual void write_text(int window, int row, int column, std::string_view cp437,
                            std::uint8_t attribute) = 0;
    /// Removes the window, giving back what lay beneath.
    virtual void remove_window(int window) = 0;
    virtual void set_cursor_visible(bool visible) = 0;
    /// Shows on the screen everything drawn so far.
    virtual void update() = 0;
};

/// The screen as a grid of cells, for tests. Every update() keeps a copy of
/// what the screen shows.
class ScriptedScreen final : public TextScreen {
public:
    static constexpr int columns = 80;
    static constexpr int rows = 25;
    struct Cell {
        unsigned char byte = ' ';
        std::uint8_t attribute = 0x07;
    };

    int open_window(int left, int top, int right, int bottom) override;
    void write_text(int window, int row, int column, std::string_view cp437,
                    std::uint8_t attribute) override;
    void remove_window(int window) override;
    void set_cursor_visible(bool visible) override { cursor_visible = visible; }
    void update() override
    {
        updates.push_back(text());
        attribute_updates.push_back(attributes());
    }

    /// The bytes of a row, 80 of them.
    std::string row_text(int row) const;
    /// The attributes of a row, as a string of 80 bytes.
    std::string row_attributes(int row) const;
    /// All rows, each followed by '\n'.
    std::string text() const;
    /// The attributes of all rows, each row followed by '\n'.
    std::string attributes() const;

    std::array<std::array<Cell, columns>, rows> cells{};
    bool cursor_visible = true;
    std::vector<std::string> updates;           // text() at every update()
    std::vector<std::string> attribute_updates; // attributes() at every update()
    int open_windows = 0;

private:
    // The cell at a row and column counted from 1.
    Cell& cell(int row, int column)
    {
        return cells[static_cast<size_t>(row - 1)][static_cast<size_t>(column - 1)];
    }
    struct Saved {
        int id, left, top, right, bottom;
        std::vector<Cell> beneath;
    };
    std::vector<Saved>::iterator find_window(int window);
    std::vector<Saved> m_windows;
    int m_next_id = 0;
};

/// The frame characters, in the order upper left, lower left, upper right,
/// lower right, horizontal, vertical.
using FrameChars = std::array<unsigned char, 6>;
constexpr FrameChars double_frame = {201, 200, 187, 188, 205, 186};

/// Routes the screen operations below to `screen` (an unseen scripted grid
/// until this is called).
void use_text_screen(TextScreen& screen);

/// Sets the frame characters of every window made from now on.
void set_frame_chars(const FrameChars& frame);

/// Makes a window, clears it to blanks in `attribute`, draws the frame in
/// that attribute and the header centred on the top frame row (cut to the
/// width inside the frame) in `header_attribute`. Its id, or -1.
int open_framed_window(int left, int top, int right, int bottom, std::uint8_t attribute,
                       std::string_view header, std::uint8_t header_attribute);

void write_text(int window, int row, int column, std::string_view cp437, std::uint8_t attribute);
void remove_window(int window);
void set_cursor_visible(bool visible);
void update_screen();
