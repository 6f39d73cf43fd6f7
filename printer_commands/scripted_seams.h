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
    {
        use_printer_port(port);
        use_delay(delay);
        use_key_source(keys);
        use_text_screen(screen);
        set_frame_chars(double_frame);
    }
    ~ScriptedSeams()
    {
        use_printer_port(idle_port);
        use_delay(idle_delay);
        use_key_source(idle_keys);
        use_text_screen(idle_screen);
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

    ScriptedPrinterPort port, idle_port;
    ScriptedDelay delay, idle_delay;
    ScriptedKeySource keys, idle_keys;
    ScriptedScreen screen, idle_screen;
};
