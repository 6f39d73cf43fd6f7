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

/// The text cursor.
enum class Cursor { hidden, shown };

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
    /// Writes text of the command file (entry names, the printer caption),
    /// bytes of its DOS code page, as write_text does.
    virtual void write_data_text(int window, int row, int column, std::string_view dos,
                                 std::uint8_t attribute)
    {
        write_text(window, row, column, dos, attribute);
    }
    /// Removes the window, giving back what lay beneath.
    virtual void remove_window(int window) = 0;
    virtual void set_cursor(Cursor cursor) = 0;
    /// Writes a line of text across the terminal's last row, beneath every
    /// window (a window over that row hides it); an empty text clears it.
    virtual void write_status_row(std::string_view cp437, std::uint8_t attribute) = 0;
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
    void set_cursor(Cursor shape) override { cursor = shape; }
    void write_status_row(std::string_view cp437, std::uint8_t attribute) override;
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
    Cursor cursor = Cursor::shown;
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

/// The frame characters of a window.
struct FrameChars {
    unsigned char upper_left, lower_left, upper_right, lower_right, horizontal, vertical;
};
constexpr FrameChars double_frame = {201, 200, 187, 188, 205, 186};

/// Routes the screen operations below to `screen` (an unseen scripted grid
/// until this is called); gives the screen routed to before.
TextScreen& use_text_screen(TextScreen& screen);

/// Where a framed window stands and how it looks.
struct FramedWindow {
    int left, top, right, bottom;
    FrameChars frame;
    std::uint8_t attribute;        // the inside and the frame
    std::string_view header;       // centred on the top frame row, cut to the inside; data text
    std::uint8_t header_attribute;
};

/// Makes the window, clears it to blanks, draws its frame and its header.
/// Its id, or -1.
int open_framed_window(const FramedWindow& window);

void write_text(int window, int row, int column, std::string_view cp437, std::uint8_t attribute);
void write_data_text(int window, int row, int column, std::string_view dos, std::uint8_t attribute);
void remove_window(int window);
void set_cursor(Cursor cursor);
void write_status_row(std::string_view cp437, std::uint8_t attribute);
void update_screen();
