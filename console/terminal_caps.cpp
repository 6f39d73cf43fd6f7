#include "terminal_caps.h"

#include <unistd.h>

// term.h defines macros with common names (lines, columns, ...): it stays in
// this file alone.
#include <curses.h>
#include <term.h>

std::string clear_to_line_end_sequence()
{
    if (!isatty(STDOUT_FILENO))
        return {};
    int err = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &err) != OK)
        return {};
    char name[] = "el";
    const char* el = tigetstr(name);
    std::string seq = (el && el != reinterpret_cast<const char*>(-1)) ? el : "";
    del_curterm(cur_term);
    return seq;
}
