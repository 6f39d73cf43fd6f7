// The pick list on the text screen: the framed window over rows 1 to V + 2
// with the header on its top frame row, the cells of both columns, the
// scroll hint or the scroll bar; and the loop of keys and clicks.
#pragma once

#include "pick_list.h"

#include <cstdint>
#include <string>
#include <string_view>

constexpr std::uint8_t menu_attribute = 0x0B;
constexpr std::uint8_t menu_header_attribute = 0x0A;
constexpr std::uint8_t menu_highlight_attribute = 0x30;
constexpr int scroll_hint_column = 65;

/// The text of entry n (from 1) for its cell.
using ItemText = std::string (*)(int n);

/// How a pick ended.
struct PickEnd {
    enum class Kind { picked, escaped, input_ended, no_window } kind;
    int choice; // the highlighted entry, from 1
};

/// Draws the cells, and the hint or the scroll bar, into the open window.
void draw_pick_list(int window, const PickState& state, ItemText item_text, bool scroll_bar);

/// Opens the pick list over count entries with the highlight on `choice`,
/// lets the user move it and end the pick, and removes the window again.
/// Over no entries it does not open (no_window).
PickEnd run_pick_list(int count, ItemText item_text, std::string_view header, int choice);
