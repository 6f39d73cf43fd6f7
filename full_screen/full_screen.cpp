#include "full_screen.h"

#include "console.h"
#include "key_source.h"
#include "signal_default.h"
#include "text_screen.h"

#include <iconv.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <deque>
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
// How long after an Esc the rest of a key's sequence may come, unless
// ESCDELAY says otherwise: long enough for a slow link, short enough that a
// lone Esc ends the menu at once to the eye.
constexpr int default_escape_delay_ms = 300;
// The longest escape sequence that is read to its end; a longer one is
// dropped where this many bytes have come.
constexpr int max_sequence_bytes = 32;
constexpr int ctrl_l = 12;
constexpr int line_feed = 10;
constexpr int escape = 27;
constexpr int enter = 13;
// The marks around pasted text in bracketed paste mode (ESC [ 200 ~ and
// ESC [ 201 ~): codes of this module only, never handed on.
constexpr int key_paste_start = 0x1F0;
constexpr int key_paste_end = 0x1F1;
// How long pasted text may pause before its end mark counts as lost.
constexpr int paste_pause_ms = 1000;
// Text pasted where the terminal gives no marks: more than this many bytes
// of text, each within burst_gap_ms of the one before, is a paste (nobody
// types 100 keys a second); it ends at a pause of paste_quiet_ms.
constexpr std::size_t max_typed_burst = 8;
constexpr int burst_gap_ms = 10;
constexpr int paste_quiet_ms = 100;
constexpr const char* paste_marks_on = "\033[?2004h";
constexpr const char* paste_marks_off = "\033[?2004l";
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
// What each byte looks like: the program's own (frame, arrows, slider) in
// code page 437, the text of the command file in its DOS code page.
cchar_t g_glyphs[256];
cchar_t g_data_glyphs[256];
std::map<std::uint8_t, std::pair<attr_t, short>> g_styles;
short g_next_pair = 1;

// What the stop handler below reads. The flags are volatile sig_atomic_t;
// the terminal modes and the sequences that give the terminal back and take
// it again after a stop are made while SIGTSTP is held in open_full_screen,
// and are not changed while the handler is in place: it never meets them
// half written. The console's handler of the ending signals gets its own
// copy of the restore bytes (console_set_screen_restore).
termios g_saved_tty{};
volatile sig_atomic_t g_tty_saved = 0;
termios g_program_tty{};
std::string g_restore_sequence;
std::string g_resume_sequence;
std::string g_hide_cursor_sequence;
volatile sig_atomic_t g_cursor_hidden = 0;
volatile sig_atomic_t g_resumed = 0;

// The stop of job control, as it was before the full screen opened.
struct sigaction g_old_stop{};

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
    const int fg = attribute & 0x0F, bg = (attribute >> 4) & 0x07;
    std::pair<attr_t, short> style{A_NORMAL, 0};
    if (!has_colors()) {
        if (bg != 0)
            style.first |= A_REVERSE;
        if (fg & 8)
            style.first |= A_BOLD;
    } else if (g_next_pair < COLOR_PAIRS) {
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
    g_styles[attribute] = style;
    return style;
}

// The character a byte of a DOS code page stands for (cd converts from it).
wchar_t unicode_of_dos_byte(unsigned char byte, iconv_t cd)
{
    if (byte < 32)
        return low_glyphs[byte];
    if (byte == 127)
        return house_glyph;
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

// The line-drawing stand-ins serve the program's own code page 437 bytes
// only: in another code page the same byte may be a letter.
void build_glyphs(cchar_t (&glyphs)[256], const char* code_page, bool line_drawing)
{
    iconv_t cd = iconv_open("WCHAR_T", code_page);
    for (int b = 0; b < 256; ++b) {
        wchar_t wc[2] = {unicode_of_dos_byte(static_cast<unsigned char>(b), cd), 0};
        char mb[MB_LEN_MAX];
        std::mbstate_t state{};
        bool fits = std::iswprint(static_cast<wint_t>(wc[0]))
            && std::wcrtomb(mb, wc[0], &state) != static_cast<size_t>(-1);
        if (!fits) {
            const cchar_t* stand_in = line_drawing ? line_drawing_stand_in(static_cast<unsigned char>(b)) : nullptr;
            if (stand_in) {
                glyphs[b] = *stand_in;
                continue;
            }
            wc[0] = L'?';
        }
        setcchar(&glyphs[b], wc, A_NORMAL, 0, nullptr);
    }
    if (cd != reinterpret_cast<iconv_t>(-1))
        iconv_close(cd);
}

// The DOS code page of the command file's text: LT_DOS_CODEPAGE when it
// names a code page iconv knows in which every byte is at most one
// character, otherwise code page 437, the PC's own.
std::string data_code_page()
{
    const char* named = std::getenv("LT_DOS_CODEPAGE");
    if (!named || !*named)
        return "CP437";
    iconv_t cd = iconv_open("WCHAR_T", named);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return "CP437";
    bool single_byte = true;
    for (int b = 0; b < 256 && single_byte; ++b) {
        char in[1] = {static_cast<char>(b)};
        wchar_t out[4] = {};
        char* inp = in;
        char* outp = reinterpret_cast<char*>(out);
        size_t in_left = 1, out_left = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &inp, &in_left, &outp, &out_left) == static_cast<size_t>(-1))
            single_byte = errno == EILSEQ; // a byte without a character shows as '?'
        else
            single_byte = out_left == sizeof out - sizeof(wchar_t);
    }
    iconv_close(cd);
    return single_byte ? named : "CP437";
}

std::string terminfo_string(const char* name)
{
    const char* s = tigetstr(const_cast<char*>(name));
    return (s && s != reinterpret_cast<const char*>(-1)) ? s : "";
}

void write_raw(const std::string& bytes)
{
    if (bytes.empty())
        return;
    ssize_t ignored = write(STDOUT_FILENO, bytes.data(), bytes.size());
    (void)ignored;
}

// A stop (SIGTSTP from outside; Ctrl-Z is a key here): the terminal is
// given back while the program is stopped and taken again when it goes on;
// the screen is drawn anew at the next key wait.
void on_stop(int)
{
    const int saved_errno = errno;
    write_raw(g_restore_sequence);
    if (g_tty_saved)
        tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_tty);
    raise_with_default_action(SIGTSTP);
    // Continued.
    struct sigaction sa{};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_stop;
    sigaction(SIGTSTP, &sa, nullptr);
    tcsetattr(STDIN_FILENO, TCSANOW, &g_program_tty);
    write_raw(g_resume_sequence);
    if (g_cursor_hidden)
        write_raw(g_hide_cursor_sequence);
    g_resumed = 1;
    errno = saved_errno;
}

// Holds SIGTSTP for its lifetime: one that comes meanwhile is taken when
// the hold ends.
class StopHeld {
public:
    StopHeld()
    {
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGTSTP);
        sigprocmask(SIG_BLOCK, &stop, &m_before);
    }
    ~StopHeld() { sigprocmask(SIG_SETMASK, &m_before, nullptr); }
    StopHeld(const StopHeld&) = delete;
    StopHeld& operator=(const StopHeld&) = delete;

private:
    sigset_t m_before{};
};

bool too_small()
{
    return COLS < min_columns || LINES < min_rows;
}

// The screen of curses panels, one per window, over a bottom panel that
// holds the status row. Every window keeps its cells, so that after a
// change of the terminal's size the windows are made anew and drawn whole.
class CursesScreen final : public TextScreen {
public:
    int open_window(int left, int top, int right, int bottom) override
    {
        Layer layer{left, top, right, bottom, {}, nullptr};
        layer.cells.assign(static_cast<size_t>((right - left + 1) * (bottom - top + 1)), blank_cell());
        if (!m_too_small && !make_panel(layer))
            return -1;
        m_windows.push_back(std::move(layer));
        return static_cast<int>(m_windows.size() - 1);
    }

    void write_text(int window, int row, int column, std::string_view cp437,
                    std::uint8_t attribute) override
    {
        put_text(window, row, column, cp437, attribute, g_glyphs);
    }

    void write_data_text(int window, int row, int column, std::string_view dos,
                         std::uint8_t attribute) override
    {
        put_text(window, row, column, dos, attribute, g_data_glyphs);
    }

    void write_system_text(int window, int row, int column, std::string_view text, std::uint8_t attribute) override
    {
        const auto [attrs, pair] = style_of(attribute);
        std::vector<cchar_t> cells;
        for (wchar_t wc : system_characters(text)) {
            wchar_t shown[2] = {wc, 0};
            cchar_t cell;
            setcchar(&cell, shown, attrs, pair, nullptr);
            cells.push_back(cell);
        }
        put_cells(window, row, column, cells);
    }

    int system_text_width(std::string_view text) override
    {
        return static_cast<int>(system_characters(text).size());
    }

    // The characters of text in the locale's character set, each to take
    // one column: a byte that makes no character, and a character that is
    // not one column wide, shows as '?'.
    static std::vector<wchar_t> system_characters(std::string_view text)
    {
        std::vector<wchar_t> characters;
        std::mbstate_t state{};
        while (!text.empty()) {
            wchar_t wc = 0;
            const size_t got = std::mbrtowc(&wc, text.data(), text.size(), &state);
            if (got == static_cast<size_t>(-1) || got == static_cast<size_t>(-2) || got == 0) {
                state = {};
                characters.push_back(L'?');
                text.remove_prefix(1);
                continue;
            }
            characters.push_back(wcwidth(wc) == 1 ? wc : L'?');
            text.remove_prefix(got);
        }
        return characters;
    }

    void put_text(int window, int row, int column, std::string_view cp437, std::uint8_t attribute,
                  const cchar_t (&glyphs)[256])
    {
        const auto [attrs, pair] = style_of(attribute);
        std::vector<cchar_t> cells;
        for (char c : cp437)
            cells.push_back(cell_of(static_cast<unsigned char>(c), attrs, pair, glyphs));
        put_cells(window, row, column, cells);
    }

    // Cells written into the window at a row and column, cut at its edges.
    void put_cells(int window, int row, int column, std::vector<cchar_t> cells)
    {
        Layer* layer = layer_of(window);
        if (!layer || row < layer->top || row > layer->bottom)
            return;
        const int width = layer->right - layer->left + 1;
        if (column < layer->left) {
            cells.erase(cells.begin(), cells.begin()
                            + static_cast<std::ptrdiff_t>(std::min(cells.size(), static_cast<size_t>(layer->left - column))));
            column = layer->left;
        }
        if (column > layer->right)
            return;
        cells.resize(std::min(cells.size(), static_cast<size_t>(layer->right - column + 1)));
        const size_t first = static_cast<size_t>((row - layer->top) * width + (column - layer->left));
        for (size_t i = 0; i < cells.size(); ++i)
            layer->cells[first + i] = cells[i];
        if (layer->panel)
            draw_row(*layer, row);
    }

    char32_t data_character(unsigned char byte) override
    {
        wchar_t wc[CCHARW_MAX + 1] = {};
        attr_t attrs;
        short pair;
        getcchar(&g_data_glyphs[byte], wc, &attrs, &pair, nullptr);
        return static_cast<char32_t>(wc[0]);
    }

    void remove_window(int window) override
    {
        Layer* layer = layer_of(window);
        if (!layer)
            return;
        delete_panel(*layer);
        layer->cells.clear();
        while (!m_windows.empty() && m_windows.back().cells.empty())
            m_windows.pop_back();
        update_panels();
    }

    void set_cursor(Cursor cursor) override
    {
        g_cursor_hidden = cursor == Cursor::hidden;
        curs_set(cursor == Cursor::shown ? 1 : 0);
    }

    void write_status_row(std::string_view cp437, std::uint8_t attribute) override
    {
        m_status_text = cp437.substr(0, min_columns);
        m_status_attribute = attribute;
        draw_status_row();
    }

    void update() override
    {
        update_panels();
        doupdate();
    }

    /// After a change of the terminal's size: every window made anew at its
    /// place and drawn whole, or, while the terminal is below 80 x 24, a
    /// line that says so in place of them all.
    void refit()
    {
        for (Layer& layer : m_windows)
            delete_panel(layer);
        if (m_status_panel) {
            WINDOW* w = panel_window(m_status_panel);
            del_panel(m_status_panel);
            delwin(w);
            m_status_panel = nullptr;
        }
        werase(stdscr);
        m_too_small = too_small();
        if (m_too_small) {
            const auto [attrs, pair] = style_of(0x07);
            wattr_set(stdscr, attrs, pair, nullptr);
            mvwaddstr(stdscr, 0, 0, "The terminal is too small: the menu needs 80 columns and 24 rows.");
            wattr_set(stdscr, A_NORMAL, 0, nullptr);
        } else {
            draw_status_row();
            for (Layer& layer : m_windows)
                if (!layer.cells.empty())
                    make_panel(layer);
        }
        repaint();
    }

    /// Draws the whole screen again, as after Ctrl-L.
    void repaint()
    {
        clearok(curscr, TRUE);
        wnoutrefresh(stdscr);
        update_panels();
        doupdate();
    }

    bool is_too_small() const { return m_too_small; }

private:
    struct Layer {
        int left, top, right, bottom;
        std::vector<cchar_t> cells; // empty once removed
        PANEL* panel;
    };

    static cchar_t blank_cell() { return cell_of(' ', A_NORMAL, 0); }

    static cchar_t cell_of(unsigned char byte, attr_t attrs, short pair, const cchar_t (&glyphs)[256] = g_glyphs)
    {
        wchar_t wc[CCHARW_MAX + 1] = {};
        attr_t glyph_attrs;
        short glyph_pair;
        getcchar(&glyphs[byte], wc, &glyph_attrs, &glyph_pair, nullptr);
        cchar_t cell;
        setcchar(&cell, wc, glyph_attrs | attrs, pair, nullptr);
        return cell;
    }

    Layer* layer_of(int window)
    {
        if (window < 0 || window >= static_cast<int>(m_windows.size()))
            return nullptr;
        Layer& layer = m_windows[static_cast<size_t>(window)];
        return layer.cells.empty() ? nullptr : &layer;
    }

    bool make_panel(Layer& layer)
    {
        WINDOW* w = newwin(layer.bottom - layer.top + 1, layer.right - layer.left + 1, layer.top - 1,
                           layer.left - 1);
        if (!w)
            return false;
        layer.panel = new_panel(w);
        if (!layer.panel) {
            delwin(w);
            return false;
        }
        for (int row = layer.top; row <= layer.bottom; ++row)
            draw_row(layer, row);
        return true;
    }

    static void delete_panel(Layer& layer)
    {
        if (!layer.panel)
            return;
        WINDOW* w = panel_window(layer.panel);
        del_panel(layer.panel);
        delwin(w);
        layer.panel = nullptr;
    }

    // Written without moving the cursor, so the last cell of a window takes
    // its character like any other.
    static void draw_row(const Layer& layer, int row)
    {
        const int width = layer.right - layer.left + 1;
        const size_t first = static_cast<size_t>((row - layer.top) * width);
        mvwadd_wchnstr(panel_window(layer.panel), row - layer.top, 0, &layer.cells[first], width);
    }

    // The status row: a panel of one row at the foot of the terminal,
    // beneath every other panel.
    void draw_status_row()
    {
        if (m_too_small)
            return;
        if (!m_status_panel) {
            WINDOW* w = newwin(1, min_columns, LINES - 1, 0);
            if (!w)
                return;
            m_status_panel = new_panel(w);
            if (!m_status_panel) {
                delwin(w);
                return;
            }
        }
        bottom_panel(m_status_panel);
        WINDOW* w = panel_window(m_status_panel);
        const auto [attrs, pair] = style_of(m_status_attribute);
        std::vector<cchar_t> cells;
        std::string text = m_status_text;
        text.resize(min_columns, ' ');
        for (char c : text)
            cells.push_back(cell_of(static_cast<unsigned char>(c), m_status_text.empty() ? A_NORMAL : attrs,
                                    m_status_text.empty() ? 0 : pair));
        mvwadd_wchnstr(w, 0, 0, cells.data(), static_cast<int>(cells.size()));
    }

    std::vector<Layer> m_windows;
    PANEL* m_status_panel = nullptr;
    std::string m_status_text;
    std::uint8_t m_status_attribute = 0x07;
    bool m_too_small = false;
};

CursesScreen* g_curses_screen = nullptr;

// The keys of a CSI sequence (Esc [ parameters final) that this program
// knows whatever the terminfo says, as terminals send them for the cursor
// and editing keys (Find and Select, ESC [ 1 ~ and ESC [ 4 ~, are Home and
// End), F1 and F10 and the paste marks: without a modifier only.
int key_of_csi(const std::string& parameters, int final_byte)
{
    if (final_byte == '~') {
        if (parameters == "1" || parameters == "7")
            return key_home;
        if (parameters == "4" || parameters == "8")
            return key_end;
        if (parameters == "5")
            return key_page_up;
        if (parameters == "6")
            return key_page_down;
        if (parameters == "11")
            return key_f1;
        if (parameters == "21")
            return key_f10;
        if (parameters == "200")
            return key_paste_start;
        if (parameters == "201")
            return key_paste_end;
        return key_other;
    }
    if (!parameters.empty() && parameters != "1")
        return key_other;
    switch (final_byte) {
    case 'A': return key_up;
    case 'B': return key_down;
    case 'C': return key_right;
    case 'D': return key_left;
    case 'H': return key_home;
    case 'F': return key_end;
    default: return key_other;
    }
}

// The keys of an SS3 sequence (Esc O final): the cursor keys in the
// keypad's application mode, the keypad's digits as the navigation keys
// printed on them (8 Up, 2 Down, 4 Left, 6 Right, 7 Home, 1 End, 9 PgUp,
// 3 PgDn), its Enter, and F1 (PF1).
int key_of_ss3(int final_byte)
{
    switch (final_byte) {
    case 'M': return enter;
    case 'P': return key_f1;
    case 'x': return key_up;
    case 'r': return key_down;
    case 't': return key_left;
    case 'v': return key_right;
    case 'w': return key_home;
    case 'q': return key_end;
    case 'y': return key_page_up;
    case 's': return key_page_down;
    default: return key_of_csi("", final_byte);
    }
}

// A byte typed as a key: LF (Ctrl-J, and the Enter of some terminals) is
// Enter.
int key_of_byte(int c)
{
    return c == line_feed ? enter : c;
}

// The key that a whole sequence of bytes stands for, by this program's own
// reading of it; key_other when it knows none.
int key_of_sequence(const std::string& bytes)
{
    if (bytes.size() == 1)
        return key_of_byte(static_cast<unsigned char>(bytes[0]));
    if (bytes.size() == 3 && bytes.starts_with("\033O"))
        return key_of_ss3(static_cast<unsigned char>(bytes[2]));
    if (bytes.size() >= 3 && bytes.starts_with("\033[")) {
        const std::string parameters = bytes.substr(2, bytes.size() - 3);
        if (parameters.find_first_not_of("0123456789;") != std::string::npos)
            return key_other;
        return key_of_csi(parameters, static_cast<unsigned char>(bytes.back()));
    }
    return key_other;
}

class CursesKeySource final : public KeySource {
public:
    // Keys only: a click met here is dropped, as the pop-up that asks heeds
    // the keyboard alone.
    bool key_waiting() override
    {
        for (;;) {
            while (!m_pending.empty() && is_mouse_key(m_pending.front().key))
                m_pending.pop_front();
            if (!m_pending.empty())
                return true;
            const InputEvent e = next_event(false);
            if (e.key == key_none)
                return false;
            m_pending.push_back(e);
        }
    }

    InputEvent read_input() override
    {
        if (m_pending.empty())
            return next_event(true);
        const InputEvent e = m_pending.front();
        m_pending.pop_front();
        return e;
    }

    bool has_mouse() override { return m_mouse; }

    bool take_key(int key) override
    {
        serve_screen();
        for (auto e = m_pending.begin(); e != m_pending.end(); ++e) {
            if (e->key == key) {
                m_pending.erase(e);
                return true;
            }
        }
        return false;
    }

    void serve_screen() override
    {
        for (InputEvent e = next_event(false); e.key != key_none; e = next_event(false))
            m_pending.push_back(e);
    }

    void drop_typed_keys() override
    {
        serve_screen();
        m_pending.clear();
        m_typed.clear();
    }

    void enable_mouse()
    {
        // GNU screen (which sets STY) holds a lone Esc back while the
        // program asks for mouse reports, waiting for the rest of a report
        // that never comes: there the menu goes without the mouse, and Esc
        // arrives after screen's own short wait for a key's sequence.
        if (const char* sty = std::getenv("STY"); sty && *sty) {
            m_mouse = false;
            return;
        }
        const mmask_t wanted = BUTTON1_PRESSED | BUTTON1_RELEASED | BUTTON3_PRESSED | BUTTON3_RELEASED
            | BUTTON4_PRESSED | BUTTON5_PRESSED;
        m_mouse = mousemask(wanted, nullptr) != 0 && ::has_mouse();
        mouseinterval(0);
    }

    void set_escape_delay(int ms) { m_escape_delay_ms = ms; }

private:
    // The next event that counts as a key: releases of mouse buttons,
    // changes of the terminal's size, Ctrl-L and the tails of escape
    // sequences are dealt with here; while the terminal is too small only
    // Esc counts.
    InputEvent next_event(bool wait)
    {
        for (;;) {
            // A Ctrl-C, or a signal held during a send, ends every wait.
            if (console_break_requested() || console_held_signal() != 0)
                return {};
            if (g_resumed)
                refit_after_resume();
            const int c = next_input(wait ? -1 : 0);
            if (c == ERR) {
                if (wait && (errno == EINTR || g_resumed))
                    continue;
                return {};
            }
            if (served_by_screen(c))
                continue;
            const InputEvent e = event_of_input(c);
            if (e.key != key_none)
                return e;
        }
    }

    // What wgetch gives (a byte, or a key the terminfo knows), those read
    // ahead first; ERR when nothing comes within `timeout_ms` (-1: no limit).
    int read_input_byte(int timeout_ms)
    {
        if (!m_typed.empty()) {
            const int c = m_typed.front();
            m_typed.pop_front();
            return c;
        }
        wtimeout(stdscr, timeout_ms);
        return wgetch(stdscr);
    }

    // A byte that pasted text is made of: a printable one (ASCII or a byte
    // of a character beyond it), a tab or a line end.
    static bool pasted_byte(int c)
    {
        return (c >= 0x20 && c <= 0x7E) || (c >= 0x80 && c <= 0xFF) || c == '\t' || c == enter || c == line_feed;
    }

    // The next input, with pasted text left out where the terminal does not
    // mark it: more than 8 such bytes one within 10 ms of the other, faster
    // than anyone types, and no key among them. Those are read up to a pause
    // and dropped; fewer are keys, kept in turn.
    int next_input(int timeout_ms)
    {
        for (;;) {
            const int c = read_input_byte(timeout_ms);
            if (!m_typed.empty() || !pasted_byte(c))
                return c;
            std::vector<int> burst{c};
            int next = ERR;
            while (burst.size() <= max_typed_burst) {
                next = read_input_byte(burst_gap_ms);
                if (!pasted_byte(next))
                    break;
                burst.push_back(next);
                next = ERR;
            }
            if (burst.size() <= max_typed_burst) {
                m_typed.insert(m_typed.end(), burst.begin() + 1, burst.end());
                if (next != ERR)
                    m_typed.push_back(next);
                return c;
            }
            skip_unmarked_paste();
        }
    }

    // The rest of text pasted without marks, up to a pause or a byte that
    // is no text (kept for next).
    void skip_unmarked_paste()
    {
        for (;;) {
            const int c = read_input_byte(paste_quiet_ms);
            if (c == ERR)
                return;
            if (!pasted_byte(c)) {
                m_typed.push_back(c);
                return;
            }
        }
    }

    // The terminal may have changed its size while the program was stopped
    // and heard nothing of it.
    static void refit_after_resume()
    {
        g_resumed = 0;
        winsize ws{};
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0
            && (ws.ws_row != LINES || ws.ws_col != COLS))
            resize_term(ws.ws_row, ws.ws_col);
        g_curses_screen->refit();
    }

    // What the screen itself answers: a change of size, Ctrl-L. True when
    // `c` was one of them.
    static bool served_by_screen(int c)
    {
        if (c == KEY_RESIZE) {
            g_curses_screen->refit();
            return true;
        }
        if (c == ctrl_l) {
            g_curses_screen->repaint();
            return true;
        }
        return false;
    }

    // The event of what wgetch gave, read on to the end of its sequence;
    // key_none when it counts as no key: pasted text (skipped to its end),
    // a key this program does not know, and every key but Esc while the
    // terminal is too small.
    InputEvent event_of_input(int c)
    {
        InputEvent e;
        if (c == KEY_MOUSE)
            e = mouse_event();
        else
            e.key = key_of_input(c);
        if (e.key == key_paste_start) {
            skip_pasted_text();
            return {};
        }
        if (e.key == key_other || e.key == key_paste_end)
            return {};
        if (g_curses_screen->is_too_small() && e.key != escape)
            return {};
        return e;
    }

    // The next byte of an escape sequence, or ERR when none comes in time;
    // a change of size met there is left for the next key wait.
    int next_sequence_byte()
    {
        const int b = read_input_byte(m_escape_delay_ms);
        if (b == KEY_RESIZE) {
            m_typed.push_front(b);
            return ERR;
        }
        return b;
    }

    // After an Esc that the terminfo made no key of: a lone Esc when nothing
    // follows at once; otherwise an escape sequence, read to its end: a CSI
    // sequence to its final byte, an SS3 sequence or an Alt pair to its
    // second byte.
    int escape_sequence_key()
    {
        const int c = read_input_byte(0);
        if (c == ERR)
            return escape;
        if (c == escape || c == KEY_RESIZE) {
            // Esc twice, or a change of size behind an Esc: a lone Esc, and
            // what came after it dealt with next.
            m_typed.push_front(c);
            return escape;
        }
        if (c == KEY_MOUSE)
            return escape;
        if (c == '[') {
            std::string parameters;
            for (int n = 0; n < max_sequence_bytes; ++n) {
                const int b = next_sequence_byte();
                if (b == ERR || b > 0xFF)
                    return key_other;
                if (b >= 0x40 && b <= 0x7E)
                    return key_of_csi(parameters, b);
                if (b < 0x20 || b > 0x3F)
                    return key_other;
                parameters.push_back(static_cast<char>(b));
            }
            return key_other;
        }
        if (c == 'O') {
            const int b = next_sequence_byte();
            return b == ERR ? key_other : key_of_ss3(b);
        }
        return key_other; // Alt and a key
    }

    // The key of what wgetch gave: an Esc read on to the end of its
    // sequence, a character of the terminal's set beyond ASCII read whole,
    // a byte, or a key the terminfo knows.
    int key_of_input(int c)
    {
        if (c == escape)
            return escape_sequence_key();
        if (c >= 0x80 && c <= 0xFF)
            return character_key(c);
        return translate_key(c);
    }

    // A character beyond ASCII, in the locale's character set: its first
    // byte given, the rest read as they come (a UTF-8 letter is two bytes or
    // more); key_other for bytes that make no character.
    int character_key(int first)
    {
        std::mbstate_t state{};
        char byte = static_cast<char>(first);
        for (int n = 0; n < static_cast<int>(MB_LEN_MAX); ++n) {
            wchar_t wc = 0;
            const size_t got = std::mbrtowc(&wc, &byte, 1, &state);
            if (got == static_cast<size_t>(-1))
                return key_other;
            if (got != static_cast<size_t>(-2))
                return wc > 0x7F ? key_character_base + static_cast<int>(wc) : key_other;
            const int next = next_sequence_byte();
            if (next < 0x80 || next > 0xFF)
                return key_other;
            byte = static_cast<char>(next);
        }
        return key_other;
    }

    // Pasted text is never keys: everything up to the paste's end mark is
    // read and dropped (up to a pause that says the mark is lost).
    void skip_pasted_text()
    {
        for (;;) {
            wtimeout(stdscr, std::max(paste_pause_ms, m_escape_delay_ms));
            const int c = wgetch(stdscr);
            if (c == ERR || console_break_requested())
                return;
            if (c == KEY_RESIZE) {
                g_curses_screen->refit();
                continue;
            }
            if (c == KEY_MOUSE) {
                MEVENT ignored;
                getmouse(&ignored);
                continue;
            }
            if (key_of_input(c) == key_paste_end)
                return;
        }
    }

    // A press of the left or right button, or a turn of the wheel; a
    // release counts as a press when its press has not been seen, for
    // ncurses folds a quick click's press into its release.
    InputEvent mouse_event()
    {
        MEVENT m;
        if (getmouse(&m) != OK)
            return {};
        InputEvent e{key_none, m.y + 1, m.x + 1};
        if (m.bstate & BUTTON4_PRESSED) {
            e.key = key_wheel_up;
            return e;
        }
        if (m.bstate & BUTTON5_PRESSED) {
            e.key = key_wheel_down;
            return e;
        }
        const bool left = (m.bstate & BUTTON1_PRESSED) || ((m.bstate & BUTTON1_RELEASED) && !m_left_down);
        const bool right = (m.bstate & BUTTON3_PRESSED) || ((m.bstate & BUTTON3_RELEASED) && !m_right_down);
        if ((left && (right || m_right_down)) || (right && m_left_down))
            e.key = key_mouse_both;
        else if (left)
            e.key = key_mouse_left;
        else if (right)
            e.key = key_mouse_right;
        m_left_down = (m.bstate & BUTTON1_PRESSED) || (m_left_down && !(m.bstate & BUTTON1_RELEASED));
        m_right_down = (m.bstate & BUTTON3_PRESSED) || (m_right_down && !(m.bstate & BUTTON3_RELEASED));
        return e;
    }

    // A key the terminfo names is taken by the bytes it is bound to where
    // this program knows them: so Ctrl-Z is Ctrl-Z where the terminfo calls
    // it the suspend key, Find and Select are Home and End, and a keypad
    // digit is the same key on every TERM (vt100's terminfo, for one, calls
    // keypad 8 F10 and keypad 1 the upper-left key).
    static int translate_key(int c)
    {
        if (c >= 0 && c <= 255)
            return key_of_byte(c);
        if (const char* bound = keybound(c, 0)) {
            const int key = key_of_sequence(bound);
            std::free(const_cast<char*>(bound));
            if (key != key_other)
                return key;
        }
        switch (c) {
        case KEY_UP: return key_up;
        case KEY_DOWN: return key_down;
        case KEY_LEFT: return key_left;
        case KEY_RIGHT: return key_right;
        case KEY_PPAGE: case KEY_A3: return key_page_up;
        case KEY_NPAGE: case KEY_C3: return key_page_down;
        case KEY_HOME: case KEY_A1: return key_home;
        case KEY_END: case KEY_C1: return key_end;
        case KEY_ENTER: return enter;
        case KEY_F(1): return key_f1;
        case KEY_F(10): return key_f10;
        default: return key_other;
        }
    }

    std::deque<InputEvent> m_pending;
    // What wgetch gave that was read ahead (a burst of bytes that turned out
    // to be typed, the byte after an escape sequence's end).
    std::deque<int> m_typed;
    bool m_mouse = false;
    bool m_left_down = false;
    bool m_right_down = false;
    int m_escape_delay_ms = default_escape_delay_ms;
};

// The line for a terminal the menu cannot serve, naming TERM as it is set
// (its control bytes visible).
std::string unknown_terminal_line()
{
    const char* term = std::getenv("TERM");
    return "Error: the menu does not know this terminal ("
        + (term ? "TERM=" + escaped_control_bytes(term) : std::string("TERM is not set")) + ").";
}

void end_curses()
{
    endwin();
    delscreen(g_screen);
    g_screen = nullptr;
}

} // namespace

std::optional<Failure> open_full_screen()
{
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        return Failure{"Error: the menu needs a terminal."};
    }
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0
        && (ws.ws_col < min_columns || ws.ws_row < min_rows)) {
        return Failure{std::string(too_small_message)};
    }
    console_flush();
    // Until everything the stop handler reads is made.
    const StopHeld held;
    g_tty_saved = tcgetattr(STDIN_FILENO, &g_saved_tty) == 0;
    // Our own stop handler, in place before ncurses would put its own.
    struct sigaction sa{};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_stop;
    sigaction(SIGTSTP, &sa, &g_old_stop);
    // The terminal's own size counts, not COLUMNS and LINES that a shell
    // exported long ago (ncurses would take them over it). They are
    // dropped rather than overruled with use_tioctl, whose settings
    // ncurses never frees when the terminal turns out unknown.
    unsetenv("COLUMNS");
    unsetenv("LINES");
    g_screen = newterm(nullptr, stdout, stdin);
    if (!g_screen) {
        sigaction(SIGTSTP, &g_old_stop, nullptr);
        return Failure{unknown_terminal_line()};
    }
    // A terminal that cannot place the cursor (TERM=dumb) cannot show the
    // menu.
    if (terminfo_string("cup").empty()) {
        end_curses();
        sigaction(SIGTSTP, &g_old_stop, nullptr);
        return Failure{unknown_terminal_line()};
    }
    if (too_small()) {
        end_curses();
        sigaction(SIGTSTP, &g_old_stop, nullptr);
        return Failure{std::string(too_small_message)};
    }
    const int delay = console_escape_delay_ms();
    set_escdelay(delay);
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    if (has_colors())
        start_color();
    build_glyphs(g_glyphs, "CP437", true);
    build_glyphs(g_data_glyphs, data_code_page().c_str(), false);
    // stdscr is drawn once, so that later key reads find it unchanged and
    // never paint it over the windows.
    wnoutrefresh(stdscr);
    doupdate();

    static CursesScreen screen;
    static CursesKeySource keys;
    screen = CursesScreen();
    g_curses_screen = &screen;
    keys.enable_mouse();
    keys.set_escape_delay(delay);
    use_text_screen(screen);
    use_key_source(keys);

    // The keypad's mode and the mouse, as ncurses sets them at its first
    // key wait, and as they are taken back.
    const std::string keypad_on = terminfo_string("smkx"), keypad_off = terminfo_string("rmkx");
    const bool sgr_mouse = terminfo_string("kmous") == "\033[<";
    const std::string mouse_on = keys.has_mouse() ? std::string("\033[?1000h") + (sgr_mouse ? "\033[?1006h" : "") : "";
    const std::string mouse_off = keys.has_mouse() ? std::string(sgr_mouse ? "\033[?1006l" : "") + "\033[?1000l" : "";
    // Pasted text comes between marks (bracketed paste), so that it is
    // never taken as keys.
    g_restore_sequence = terminfo_string("sgr0") + terminfo_string("cnorm") + mouse_off + keypad_off
        + paste_marks_off + terminfo_string("rmcup");
    g_resume_sequence = terminfo_string("smcup") + keypad_on + mouse_on + paste_marks_on;
    write_raw(paste_marks_on);
    g_hide_cursor_sequence = terminfo_string("civis");
    g_program_tty = g_saved_tty;
    tcgetattr(STDIN_FILENO, &g_program_tty);
    g_resumed = 0;
    // Every signal that ends the program gives the terminal back first: the
    // console's handlers write these bytes.
    console_set_screen_restore(g_restore_sequence, g_tty_saved ? &g_saved_tty : nullptr);
    // An early end through the console gives the terminal back first.
    console_set_screen_closer(close_full_screen);
    return std::nullopt;
}

void close_full_screen()
{
    if (!g_screen)
        return;
    console_set_screen_closer(nullptr);
    console_set_screen_restore({}, nullptr);
    curs_set(1);
    const std::string keypad_off = terminfo_string("rmkx");
    end_curses();
    // endwin leaves the keypad in the mode the menu set, and knows nothing
    // of the paste marks.
    write_raw(keypad_off + paste_marks_off);
    sigaction(SIGTSTP, &g_old_stop, nullptr);
    g_curses_screen = nullptr;
    g_styles.clear();
    g_next_pair = 1;
}
