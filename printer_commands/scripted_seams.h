// For the tests: every seam of molven's full screen and printer output
// scripted for the life of one object, and put back afterwards.
#pragma once

#include "delay.h"
#include "key_source.h"
#include "printer_port.h"
#include "text_screen.h"

#include <string>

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
