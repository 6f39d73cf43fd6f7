// The pick list on the text screen: the framed window over rows 1 to V + 2
// with the header on its top frame row, the cells of both columns, the
// scroll hint or the scroll bar, the status row with the keys and the
// highlighted entry's bytes; and the loop of keys and clicks.
#pragma once

#include "pick_list.h"
#include "text_screen.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

constexpr std::uint8_t menu_attribute = 0x0B;
constexpr std::uint8_t menu_header_attribute = 0x0A;
constexpr std::uint8_t menu_highlight_attribute = 0x30;
constexpr std::uint8_t status_row_attribute = 0x07;
constexpr int scroll_hint_column = 65;

/// The keys, as the status row names them.
constexpr std::string_view keys_hint = "Enter send  Esc quit  F1 keys  arrows, PgUp/PgDn move";

/// What the pick list shows of entry n (from 1): its cell's text, and the
/// bytes a pick of it sends.
struct PickItems {
    std::function<std::string(int n)> text;
    std::function<std::string(int n)> bytes;
};

/// How a pick ended.
struct PickEnd {
    enum class Kind { picked, escaped, input_ended, no_window } kind;
    int choice; // the highlighted entry, from 1
};

/// The status row under the menu: the bytes of the highlighted entry by
/// name and number, then the keys, in 80 columns.
std::string menu_status_text(std::string_view bytes);

/// Draws the cells, and the hint or the scroll bar, into the open window.
void draw_pick_list(int window, const PickState& state, const PickItems& items, RightFrame right_frame);

/// Opens the pick list over count entries with the highlight on `choice`,
/// lets the user move it and end the pick, and removes the window again.
/// Over no entries it does not open (no_window). A `notice` (what became of
/// the last send) stands on the status row while the pick list is open,
/// until the next send.
/// F1 and '?' show the keys in a pop-up; a letter moves to the next entry
/// that begins with it.
PickEnd run_pick_list(int count, const PickItems& items, const WindowHeader& header, int choice,
                      std::string_view notice = {});
