// For the tests and the fuzz targets: the scripted stand-ins of molven's
// seams (a grid of cells for the text screen, keys from a list, a delay that
// only adds up, a printer port that answers from a list and records what it
// is handed), and all of them scripted for the life of one object.
#pragma once

#include "delay.h"
#include "key_source.h"
#include "printer_port.h"
#include "text_screen.h"

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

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

/// Gives the scripted events in turn, then key_none.
class ScriptedKeySource final : public KeySource {
public:
    bool key_waiting() override;
    InputEvent read_input() override;
    bool has_mouse() override { return mouse; }
    /// Scripted keys count as typed only when `typed_ahead` is set (then all
    /// of them); otherwise each comes when the one before it has been read,
    /// and take_key finds none.
    bool take_key(int key) override;
    /// Drops the scripted events when they count as typed ahead.
    void drop_typed_keys() override
    {
        if (typed_ahead)
            events.clear();
    }

    std::deque<InputEvent> events;
    /// Keys typed after every scripted event has been read or dropped: read
    /// in turn once `events` is empty.
    std::deque<InputEvent> later;
    bool mouse = false;
    bool typed_ahead = false;
};

/// Waits no time; adds up what was asked for.
class ScriptedDelay final : public Delay {
public:
    void wait_ms(unsigned ms) override { total_ms += ms; ++calls; }
    unsigned long total_ms = 0;
    unsigned long calls = 0;
};

/// A printer for tests: gives the scripted status bytes in turn (then the
/// last one again) and records what it is handed.
class ScriptedPrinterPort final : public PrinterPort {
public:
    struct Printed {
        std::uint16_t port_index;
        std::uint8_t byte;
    };
    std::uint8_t status(std::uint16_t port_index) override;
    std::uint8_t print(std::uint16_t port_index, std::uint8_t byte) override;
    std::string device_name(std::uint16_t port_index) override
    {
        return "test port " + std::to_string(port_index);
    }
    std::string last_error(std::uint16_t) override { return error; }

    std::deque<std::uint8_t> statuses{0x90};       // answers of status()
    std::deque<std::uint8_t> print_results{0x90};  // answers of print()
    std::vector<Printed> printed;                  // every byte handed over
    std::vector<std::uint16_t> status_calls;       // the index of each status()
    std::string error;                             // answer of last_error()
};

struct ScriptedSeams {
    ScriptedSeams()
        : m_port_before(use_printer_port(port)), m_delay_before(use_delay(delay)),
          m_keys_before(use_key_source(keys)), m_screen_before(use_text_screen(screen))
    {
    }
    ~ScriptedSeams()
    {
        use_printer_port(m_port_before);
        use_delay(m_delay_before);
        use_key_source(m_keys_before);
        use_text_screen(m_screen_before);
    }
    ScriptedSeams(const ScriptedSeams&) = delete;
    ScriptedSeams& operator=(const ScriptedSeams&) = delete;

    /// The bytes handed to the printer.
    std::string printed() const
    {
        std::string s;
        for (const auto& p : port.printed)
            s.push_back(static_cast<char>(p.byte));
        return s;
    }

    /// How many of the screens shown held the not-ready pop-up.
    int popups() const
    {
        int n = 0;
        for (const auto& u : screen.updates)
            n += u.find("Printer not ready.") != std::string::npos;
        return n;
    }

    /// Row `row` (from 1) of a screen kept by update().
    static std::string row_of(const std::string& screen_text, int row)
    {
        return screen_text.substr(static_cast<size_t>(row - 1) * (ScriptedScreen::columns + 1),
                                  ScriptedScreen::columns);
    }

    ScriptedPrinterPort port;
    ScriptedDelay delay;
    ScriptedKeySource keys;
    ScriptedScreen screen;

private:
    PrinterPort& m_port_before;
    Delay& m_delay_before;
    KeySource& m_keys_before;
    TextScreen& m_screen_before;
};
