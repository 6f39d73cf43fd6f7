// The text screen of the full-screen program: windows that save what lies
// beneath them and give it back when removed, and text of code page 437
// bytes written at a row and column in a PC text attribute. Rows and columns
// count from 1. The terminal's screen is in full_screen; the tests have a
// scripted grid of their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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
    /// Writes text from the system (a device path), in the terminal's own
    /// character set, as write_text does; by default its bytes as they are.
    virtual void write_system_text(int window, int row, int column, std::string_view text,
                                   std::uint8_t attribute)
    {
        write_text(window, row, column, text, attribute);
    }
    /// The columns that text from the system takes, one a character.
    virtual int system_text_width(std::string_view text) { return static_cast<int>(text.size()); }
    /// The character that a byte of the command file's DOS code page stands
    /// for (as write_data_text shows it); by default the byte's own value.
    virtual char32_t data_character(unsigned char byte) { return byte; }
    /// Removes the window, giving back what lay beneath.
    virtual void remove_window(int window) = 0;
    virtual void set_cursor(Cursor cursor) = 0;
    /// Writes a line of text across the terminal's last row, beneath every
    /// window (a window over that row hides it); an empty text clears it.
    virtual void write_status_row(std::string_view cp437, std::uint8_t attribute) = 0;
    /// Shows on the screen everything drawn so far.
    virtual void update() = 0;
};

/// The frame characters of a window.
struct FrameChars {
    unsigned char upper_left, lower_left, upper_right, lower_right, horizontal, vertical;
};
constexpr FrameChars double_frame = {201, 200, 187, 188, 205, 186};

/// Routes the screen operations below to `screen` (an unseen screen that
/// draws nothing until this is called); gives the screen routed to before.
TextScreen& use_text_screen(TextScreen& screen);

/// A window's header: text of the command file (its DOS code page), then
/// text from the system (a device path, in the terminal's character set).
struct WindowHeader {
    std::string data;
    std::string system;
    WindowHeader(std::string_view data_text = {}, std::string_view system_text = {})
        : data(data_text), system(system_text)
    {
    }
    WindowHeader(const char* data_text) : data(data_text) {}
};

/// Where a framed window stands and how it looks.
struct FramedWindow {
    int left, top, right, bottom;
    FrameChars frame;
    std::uint8_t attribute;        // the inside and the frame
    WindowHeader header;           // centred on the top frame row, cut to the inside
    std::uint8_t header_attribute;
};

/// Makes the window, clears it to blanks, draws its frame and its header.
/// Its id, or -1.
int open_framed_window(const FramedWindow& window);

void write_text(int window, int row, int column, std::string_view cp437, std::uint8_t attribute);
void write_data_text(int window, int row, int column, std::string_view dos, std::uint8_t attribute);
void remove_window(int window);
char32_t data_character(unsigned char byte);
void set_cursor(Cursor cursor);
void write_status_row(std::string_view cp437, std::uint8_t attribute);
void update_screen();
