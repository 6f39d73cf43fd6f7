// The command menu's pick list without the screen: its layout (two columns
// filled column by column, at most 21 rows shown, so that the status row
// on the terminal's last row stays in view), the highlight moved by keys
// and mouse clicks, the scroll hint and the scroll bar's slider.
#pragma once

#include "key_source.h"

#include <functional>
#include <string>

constexpr int pick_columns = 2;
constexpr int pick_max_shown_rows = 21;
constexpr int pick_cell_width = 39;

// Where the pick list's window stands on the screen, and the code page 437
// characters of its scroll bar.
constexpr int menu_left_column = 1;
constexpr int menu_right_column = 80;
constexpr int menu_top_row = 1;
constexpr int first_item_row = menu_top_row + 1;
constexpr int left_cell_column = menu_left_column + 1;
constexpr int scroll_bar_column = menu_right_column;
constexpr unsigned char up_arrow = 24;
constexpr unsigned char down_arrow = 25;
constexpr unsigned char slider = 178;

/// What the right frame column of the window is.
enum class RightFrame { frame, scroll_bar };

/// Where the pick list stands: count entries, the highlighted one (from 0),
/// the first item row in view, and a Ctrl-Q that waits for its second key.
struct PickState {
    int count = 0;
    int choice = 0;
    int first_row = 0;
    bool after_ctrl_q = false;
};

/// What an input did to the pick.
enum class PickOutcome { goes_on, picked, escaped };

/// R: the rows the entries need (the count halved, rounded up).
int pick_rows(int count);
/// V: the item rows shown (R, at most 21).
int pick_shown_rows(int count);
/// True when the item rows scroll (more than 42 entries).
bool pick_scrolls(int count);

/// A pick list over count entries, highlighting `choice` (from 1; 0 or a
/// value above the count stands for 1), with the highlight in view.
/// Precondition: count is at least 1 (a pick list over no entries cannot
/// open). Below that it gives the state of no entries (count 0), which the
/// functions below must not be given.
PickState start_pick(int count, int choice);

/// Applies one key (a byte or a named key of key_source.h).
PickOutcome pick_key(PickState& state, int key);

/// What a byte of the names' code page stands for (its Unicode character).
using CharacterOf = std::function<char32_t(unsigned char byte)>;

/// A letter (either case, not the second key of Ctrl-Q; an ASCII key, or a
/// national letter typed as key_character_base plus its code point) moves
/// the highlight to the next entry after it, wrapping, whose name (`name`
/// of entry n, from 1, leading blanks skipped; its bytes read through
/// `character_of`) begins with that letter in either case; stays when none
/// does. True when the key was a letter.
bool pick_letter(PickState& state, int key, const std::function<std::string(int n)>& name,
                 const CharacterOf& character_of = {});

/// Applies one mouse event (a click at its screen row and column, or a turn
/// of the wheel, which moves the highlight like Up and Down).
PickOutcome pick_mouse(PickState& state, const InputEvent& event, RightFrame right_frame);

/// The entry (from 0) shown at item row `shown_row` (from 0) in column
/// `column` (0 left, 1 right), or -1 for a blank cell.
int entry_at(const PickState& state, int shown_row, int column);

/// The 13 bytes of the scroll hint: a blank, an up arrow when rows lie above
/// the first one shown, a down arrow when rows lie below the last one shown
/// (blanks otherwise), and " for more ".
std::string scroll_hint(const PickState& state);

/// The screen row of the scroll bar's slider, between the arrows on row 1
/// and row V + 2, matching the highlighted entry's row.
int slider_row(const PickState& state);

/// The pick list's layout for one draw, worked out once: what the drawing
/// reads instead of asking for each row again.
struct PickLayout {
    int rows = 0;       // R: the rows the entries need
    int shown_rows = 0; // V: the item rows shown
    int first_row = 0;  // the first item row in view
    bool scrolls = false;
    int bottom_row = 0; // the screen row of the frame's foot, V + 2
    int slider_row = 0; // the screen row of the scroll bar's slider
    /// The entry (from 0) shown at item row `shown_row` (from 0) of
    /// `column`, or -1 for a blank cell.
    int entry_at(int count, int shown_row, int column) const
    {
        const int entry = column * rows + first_row + shown_row;
        return entry < count ? entry : -1;
    }
};
PickLayout pick_layout(const PickState& state);
/// The scroll hint of a layout worked out already.
std::string scroll_hint(const PickLayout& layout);
