/*
 * Shows code page 437 text in windows on an ncurses screen and reads keys and mouse presses from
 * it. Opening checks the terminal, starts curses, builds one screen cell per byte value and
 * registers the screen and key objects. Text then goes through that glyph table and the style
 * cache into a panel's window, and reaches the terminal at the next update. Input travels the
 * other way, with one event held over between asking whether a key waits and reading it. The
 * curses screen, styles and saved terminal mode are file-level state, so they serve one open
 * screen at a time.
 */
#include "full_screen.h"

#include "console.h"
#include "key_source.h"
#include "text_screen.h"

#include <iconv.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cwchar>
#include <cwctype>
#include <map>
#include <string>
#include <vector>

// ncurses and its panel library, wide build. term.h stays out of here: its
// macros have common names.
#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <panel.h>

namespace {

constexpr int min_columns = 80;
constexpr int min_rows = 24;
constexpr int escape_delay_ms = 50;
constexpr const char* too_small_message =
    "Error: the menu needs a terminal of at least 80 columns and 24 rows.";

// The pictures that code page 437 shows for the bytes 0 to 31 and 127.
constexpr wchar_t low_glyphs[32] = {
    L' ',    L'\u263A', L'\u263B', L'\u2665', L'\u2666', L'\u2663', L'\u2660', L'\u2022',
    L'\u25D8', L'\u25CB', L'\u25D9', L'\u2642', L'\u2640', L'\u266A', L'\u266B', L'\u263C',
    L'\u25BA', L'\u25C4', L'\u2195', L'\u203C', L'\u00B6', L'\u00A7', L'\u25AC', L'\u21A8',
    L'\u2191', L'\u2193', L'\u2192', L'\u2190', L'\u221F', L'\u2194', L'\u25B2', L'\u25BC',
};
constexpr wchar_t house_glyph = L'\u2302';

// The PC colour numbers (blue is 1, red 4) in curses' order (red is 1).
constexpr short curses_colour[8] = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

SCREEN* g_screen = nullptr;
cchar_t g_glyphs[256];
// Filled as attributes are first used, so that one attribute takes at most one colour pair;
// emptied at closing, because the pairs belong to the curses screen.
std::map<std::uint8_t, std::pair<attr_t, short>> g_styles;
// Pair 0 is the terminal's default colours, so numbering starts at 1.
short g_next_pair = 1;

termios g_saved_tty{};
bool g_tty_saved = false;
// Put together at opening, so that the signal handler only has to write bytes and needs no
// terminfo look-up.
std::string g_restore_sequence;
struct sigaction g_old_term{}, g_old_hup{};

bool has_bright_colours()
{
    return has_colors() && COLORS >= 16;
}

// The curses attribute and colour pair of a PC text attribute (high nibble
// background, low nibble foreground, bright when bit 3 is set).
std::pair<attr_t, short> style_of(std::uint8_t attribute)
{
    if (auto s = g_styles.find(attribute); s != g_styles.end())
        return s->second;
    // Bit 7 is masked off the background, which leaves eight background colours. Attribute 0x1E
    // gives foreground 14 and background 1.
    const int fg = attribute & 0x0F, bg = (attribute >> 4) & 0x07;
    std::pair<attr_t, short> style{A_NORMAL, 0};
    if (!has_colors()) {
        // Without colours a background other than black is shown as reverse video, so 0x70 is
        // reversed and 0x07 is plain.
        if (bg != 0)
            style.first |= A_REVERSE;
        if (fg & 8)
            style.first |= A_BOLD;
    } else if (g_next_pair < COLOR_PAIRS) {
        // The low three bits choose the hue and bit 3 the brightness. Foreground 14 has hue 6,
        // which is curses' yellow (3); with 16 colours it becomes 3 + 8 = 11, with fewer it stays
        // 3 and is drawn bold.
        short fore = curses_colour[fg & 7];
        if (fg & 8) {
            if (has_bright_colours())
                fore = static_cast<short>(fore + 8);
            else
                style.first |= A_BOLD;
        }
        init_pair(g_next_pair, fore, curses_colour[bg]);
        style.second = g_next_pair++;
    }
    // Cached even when the pairs have run out; such an attribute then keeps the default colours
    // until the screen closes.
    g_styles[attribute] = style;
    return style;
}

// The character a code page 437 byte stands for.
wchar_t unicode_of_cp437(unsigned char byte, iconv_t cd)
{
    if (byte < 32)
        return low_glyphs[byte];
    if (byte == 127)
        return house_glyph;
    // Without a converter the ASCII bytes still stand for themselves and the upper half becomes
    // question marks.
    if (cd == reinterpret_cast<iconv_t>(-1))
        return byte < 128 ? byte : L'?';
    char in[1] = {static_cast<char>(byte)};
    wchar_t out[2] = {};
    char* inp = in;
    char* outp = reinterpret_cast<char*>(out);
    size_t in_left = 1, out_left = sizeof out;
    if (iconv(cd, &inp, &in_left, &outp, &out_left) == static_cast<size_t>(-1))
        return L'?';
    return out[0];
}

// Where the locale's character set has no such character: the terminal's
// line-drawing set for the frame, arrows and slider, '?' for the rest.
const cchar_t* line_drawing_stand_in(unsigned char byte)
{
    // Single and double lines share one shape here: 201 (double) and 218 (single) both become the
    // same upper left corner.
    switch (byte) {
    case 201: case 218: return WACS_ULCORNER;
    case 200: case 192: return WACS_LLCORNER;
    case 187: case 191: return WACS_URCORNER;
    case 188: case 217: return WACS_LRCORNER;
    case 205: case 196: return WACS_HLINE;
    case 186: case 179: return WACS_VLINE;
    case 24: return WACS_UARROW;
    case 25: return WACS_DARROW;
    case 176: case 177: case 178: return WACS_CKBOARD;
    case 219: return WACS_BLOCK;
    default: return nullptr;
    }
}

void build_glyphs()
{
    // Must run after newterm, as curses sets up its line-drawing characters only when a screen
    // starts. A failed iconv_open is passed on as it is, and unicode_of_cp437 deals with it.
    iconv_t cd = iconv_open("WCHAR_T", "CP437");
    for (int b = 0; b < 256; ++b) {
        wchar_t wc[2] = {unicode_of_cp437(static_cast<unsigned char>(b), cd), 0};
        char mb[MB_LEN_MAX];
        std::mbstate_t state{};
        // Both tests depend on the locale in force now: the character must be printable and must
        // have a multibyte form. A locale set later does not change the table.
        bool fits = std::iswprint(static_cast<wint_t>(wc[0]))
            && std::wcrtomb(mb, wc[0], &state) != static_cast<size_t>(-1);
        if (!fits) {
            if (const cchar_t* stand_in = line_drawing_stand_in(static_cast<unsigned char>(b))) {
                g_glyphs[b] = *stand_in;
                continue;
            }
            wc[0] = L'?';
        }
        setcchar(&g_glyphs[b], wc, A_NORMAL, 0, nullptr);
    }
    if (cd != reinterpret_cast<iconv_t>(-1))
        iconv_close(cd);
}

void repaint_all()
{
    // Clearing curscr makes the next doupdate redraw the whole terminal instead of only the
    // differences. The panels are touched from the bottom up, as panel_above(nullptr) gives the
    // lowest one, so that their unchanged cells are copied again too.
    clearok(curscr, TRUE);
    wnoutrefresh(stdscr);
    for (PANEL* p = panel_above(nullptr); p; p = panel_above(p))
        touchwin(panel_window(p));
    update_panels();
    doupdate();
}

// A SIGTERM or SIGHUP while the full screen is up: the terminal gets back its
// mode and its normal screen before the signal ends the program.
void on_terminate_full_screen(int sig)
{
    if (!g_restore_sequence.empty()) {
        ssize_t ignored = write(STDOUT_FILENO, g_restore_sequence.data(), g_restore_sequence.size());
        (void)ignored;
    }
    if (g_tty_saved)
        tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_tty);
    // The signal is blocked while its handler runs, so the raised one arrives when the handler
    // returns, and the default action then ends the program with the signal's own status.
    signal(sig, SIG_DFL);
    raise(sig);
}

// Gives an empty string both for a missing capability (null) and for a name that is no string
// capability (-1), so results can be joined without checks. Needs a terminal already set up by
// newterm.
std::string terminfo_string(const char* name)
{
    const char* s = tigetstr(const_cast<char*>(name));
    return (s && s != reinterpret_cast<const char*>(-1)) ? s : "";
}

// Keeps each window in a panel, so that overlapping windows are stacked and what lies beneath
// reappears when one is removed. Callers hold an index into the panel list, and drawing shows on
// the terminal only after update().
class CursesScreen final : public TextScreen {
public:
    int open_window(int left, int top, int right, int bottom) override
    {
        // The corners are 1-based and inclusive, while curses takes a size and a 0-based origin:
        // 1, 1, 80, 25 gives 25 rows and 80 columns at 0, 0.
        WINDOW* w = newwin(bottom - top + 1, right - left + 1, top - 1, left - 1);
        if (!w)
            return -1;
        PANEL* p = new_panel(w);
        if (!p) {
            delwin(w);
            return -1;
        }
        m_windows.push_back(p);
        return static_cast<int>(m_windows.size() - 1);
    }

    void write_text(int window, int row, int column, std::string_view cp437,
                    std::uint8_t attribute) override
    {
        WINDOW* w = window_of(window);
        if (!w)
            return;
        int top, left, height, width;
        getbegyx(w, top, left);
        getmaxyx(w, height, width);
        // Row and column are screen positions, not positions within the window, so the window's
        // own origin is taken off.
        const int y = row - 1 - top;
        int x = column - 1 - left;
        if (y < 0 || y >= height)
            return;
        // Text that starts left of the window loses its hidden part. In a window whose left edge
        // is column 10, text at column 8 gives x = 7 - 9 = -2, so two bytes are dropped and the
        // rest starts at cell 0.
        if (x < 0) {
            cp437.remove_prefix(std::min(cp437.size(), static_cast<size_t>(-x)));
            x = 0;
        }
        if (x >= width)
            return;
        cp437 = cp437.substr(0, static_cast<size_t>(width - x));
        auto [attrs, pair] = style_of(attribute);
        std::vector<cchar_t> cells;
        for (char c : cp437) {
            const auto b = static_cast<unsigned char>(c);
            wchar_t wc[CCHARW_MAX + 1] = {};
            attr_t glyph_attrs;
            short glyph_pair;
            // The glyph's own attributes are kept and joined with the style's, because a
            // line-drawing character may need the alternate character set attribute to show as a
            // line.
            getcchar(&g_glyphs[b], wc, &glyph_attrs, &glyph_pair, nullptr);
            cchar_t cell;
            setcchar(&cell, wc, glyph_attrs | attrs, pair, nullptr);
            cells.push_back(cell);
        }
        // Written without moving the cursor, so the last cell of a window
        // takes its character like any other.
        if (!cells.empty())
            mvwadd_wchnstr(w, y, x, cells.data(), static_cast<int>(cells.size()));
    }

    void remove_window(int window) override
    {
        if (window < 0 || window >= static_cast<int>(m_windows.size()))
            return;
        PANEL*& panel = m_windows[static_cast<size_t>(window)];
        if (!panel)
            return;
        // The window is fetched first, as the panel is gone after del_panel, and the panel goes
        // before the window it refers to.
        WINDOW* w = panel_window(panel);
        del_panel(panel);
        delwin(w);
        panel = nullptr;
        // Only empty slots at the end are dropped, so the indexes of open windows never shift.
        // With windows 0, 1 and 2, removing 1 leaves a gap; removing 2 then drops both slots, and
        // the next window opened is 1.
        while (!m_windows.empty() && !m_windows.back())
            m_windows.pop_back();
        update_panels();
    }

    void set_cursor_visible(bool visible) override { curs_set(visible ? 1 : 0); }

    void update() override
    {
        update_panels();
        doupdate();
    }

private:
    WINDOW* window_of(int window)
    {
        if (window < 0 || window >= static_cast<int>(m_windows.size()))
            return nullptr;
        PANEL* panel = m_windows[static_cast<size_t>(window)];
        return panel ? panel_window(panel) : nullptr;
    }

    std::vector<PANEL*> m_windows;
};

// Turns curses input into the program's events. Key codes, mouse reports and size changes all come
// through next_event, and m_pending holds the event that key_waiting found until read_input takes
// it.
class CursesKeySource final : public KeySource {
public:
    // Keys only: a click met here is dropped, as the pop-up that asks heeds
    // the keyboard alone.
    bool key_waiting() override
    {
        while (m_pending.key == key_none || is_mouse_key(m_pending.key)) {
            m_pending = next_event(false);
            if (m_pending.key == key_none)
                return false;
        }
        return true;
    }

    InputEvent read_input() override
    {
        InputEvent e = m_pending;
        m_pending = {};
        return e.key != key_none ? e : next_event(true);
    }

    bool has_mouse() override { return m_mouse; }

    void enable_mouse()
    {
        // Releases are asked for as well, because mouse_event needs them to follow which buttons
        // are down. An interval of 0 stops curses from waiting to join a press and release into a
        // click.
        const mmask_t wanted = BUTTON1_PRESSED | BUTTON1_RELEASED | BUTTON3_PRESSED | BUTTON3_RELEASED;
        m_mouse = mousemask(wanted, nullptr) != 0 && ::has_mouse();
        mouseinterval(0);
    }

private:
    // The next event that counts as a key: releases of mouse buttons and
    // changes of the terminal's size are dealt with here.
    InputEvent next_event(bool wait)
    {
        // A noted Ctrl-C gives an empty event at once, even when asked to wait, so the caller gets
        // control back.
        if (console_break_requested())
            return {};
        wtimeout(stdscr, wait ? -1 : 0);
        for (;;) {
            int c = wgetch(stdscr);
            if (c == ERR) {
                // A signal can interrupt the wait without a key having come. The wait starts again
                // unless that signal was the Ctrl-C; without waiting, ERR just means that no key
                // is there.
                if (wait && errno == EINTR && !console_break_requested())
                    continue;
                return {};
            }
            if (c == KEY_RESIZE) {
                repaint_all();
                continue;
            }
            if (c == KEY_MOUSE) {
                InputEvent e = mouse_event();
                if (e.key == key_none)
                    continue;
                return e;
            }
            return {translate_key(c)};
        }
    }

    // A press of the left or right button; a release counts as a press when
    // its press has not been seen, for ncurses folds a quick click's press
    // into its release.
    InputEvent mouse_event()
    {
        MEVENT m;
        if (getmouse(&m) != OK)
            return {};
        const bool left = (m.bstate & BUTTON1_PRESSED) || ((m.bstate & BUTTON1_RELEASED) && !m_left_down);
        const bool right = (m.bstate & BUTTON3_PRESSED) || ((m.bstate & BUTTON3_RELEASED) && !m_right_down);
        InputEvent e{key_none, m.y + 1, m.x + 1};
        // The second button counts whether it comes in the same report or is already held: left
        // pressed first gives key_mouse_left, and right pressed while left is down gives
        // key_mouse_both.
        if ((left && (right || m_right_down)) || (right && m_left_down))
            e.key = key_mouse_both;
        else if (left)
            e.key = key_mouse_left;
        else if (right)
            e.key = key_mouse_right;
        // Updated last, as the tests above need the state before this event. After a seen press
        // the flag is set, so the release gives no key and clears it.
        m_left_down = (m.bstate & BUTTON1_PRESSED) || (m_left_down && !(m.bstate & BUTTON1_RELEASED));
        m_right_down = (m.bstate & BUTTON3_PRESSED) || (m_right_down && !(m.bstate & BUTTON3_RELEASED));
        return e;
    }

    static int translate_key(int c)
    {
        switch (c) {
        case KEY_UP: return key_up;
        case KEY_DOWN: return key_down;
        case KEY_LEFT: return key_left;
        case KEY_RIGHT: return key_right;
        case KEY_PPAGE: case KEY_A3: return key_page_up;
        case KEY_NPAGE: case KEY_C3: return key_page_down;
        case KEY_HOME: case KEY_A1: return key_home;
        case KEY_END: case KEY_C1: return key_end;
        case KEY_ENTER: return 13;
        default: return (c >= 0 && c <= 255) ? c : key_other;
        }
    }

    InputEvent m_pending;
    bool m_mouse = false;
    bool m_left_down = false;
    bool m_right_down = false;
};

void refuse(const char* line)
{
    console_write(line);
    console_line_end();
    console_flush();
}

} // namespace

bool open_full_screen()
{
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        refuse("Error: the menu needs a terminal.");
        return false;
    }
    winsize ws{};
    // A terminal that reports no width passes here and is judged by curses' own figures after
    // newterm.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0
        && (ws.ws_col < min_columns || ws.ws_row < min_rows)) {
        refuse(too_small_message);
        return false;
    }
    // Gathered console text goes out before curses takes over, and the mode is saved before
    // newterm can change it, so the signal handler restores the mode from before curses.
    console_flush();
    g_tty_saved = tcgetattr(STDIN_FILENO, &g_saved_tty) == 0;
    set_escdelay(escape_delay_ms);
    g_screen = newterm(nullptr, stdout, stdin);
    if (!g_screen) {
        refuse("Error: the menu does not know this terminal.");
        return false;
    }
    // The screen is ended before the refusal is written, so that the message lands on the normal
    // screen.
    if (COLS < min_columns || LINES < min_rows) {
        endwin();
        delscreen(g_screen);
        g_screen = nullptr;
        refuse(too_small_message);
        return false;
    }
    // In raw mode Ctrl-C and Ctrl-Z arrive as bytes 3 and 26 instead of as signals. With nonl,
    // Enter arrives as 13, the same value translate_key gives for KEY_ENTER.
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    if (has_colors())
        start_color();
    build_glyphs();
    // stdscr is drawn once, so that later key reads find it unchanged and
    // never paint it over the windows.
    wnoutrefresh(stdscr);
    doupdate();

    // Static, so that the references handed over below stay valid after this function returns.
    static CursesScreen screen;
    static CursesKeySource keys;
    keys.enable_mouse();
    use_text_screen(screen);
    use_key_source(keys);

    g_restore_sequence = terminfo_string("sgr0") + terminfo_string("cnorm")
        + (keys.has_mouse() ? "\033[?1000l\033[?1006l" : "") + terminfo_string("rmcup");
    // The handlers go in only once the restore sequence is complete; the old ones are kept for
    // closing.
    struct sigaction sa{};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_terminate_full_screen;
    sigaction(SIGTERM, &sa, &g_old_term);
    sigaction(SIGHUP, &sa, &g_old_hup);
    return true;
}

void close_full_screen()
{
    if (!g_screen)
        return;
    // The earlier handlers come back first, so that a signal during or after endwin does not send
    // the restore sequence of a closing screen.
    sigaction(SIGTERM, &g_old_term, nullptr);
    sigaction(SIGHUP, &g_old_hup, nullptr);
    curs_set(1);
    endwin();
    delscreen(g_screen);
    g_screen = nullptr;
    // A later opening gets a new curses screen without these pairs, so the styles must be made
    // again from pair 1.
    g_styles.clear();
    g_next_pair = 1;
}
