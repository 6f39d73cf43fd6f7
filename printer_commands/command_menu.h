// The command menu: the pick list of the entries' names, opened anew for
// every pick, each picked entry sent to the printer, until Esc.
#pragma once

#include "command_file.h"
#include "failure.h"
#include "text_screen.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// The name of an entry (its text before the first ':') centred in 39
/// columns; a name of 39 characters or more cut to 35 and "..." and a
/// blank, so that a cell's last column is always blank.
std::string command_item_text(std::string_view entry);

/// Takes over the terminal and runs the menu until Esc. On failure: the
/// error line for the caller to write, for an empty table ("Error: not
/// enough memory.") or a terminal that cannot serve.
std::optional<Failure> run_command_menu(const CommandTable& table, const WindowHeader& header,
                                        std::uint8_t port_number);

/// The menu's loop of pick and send on the text screen and key source in
/// use, from entry 1; returns at Esc or when the input has ended, with the
/// entry highlighted when the last pick ended (from 1). nullopt when the
/// pick list cannot open.
std::optional<int> command_menu_loop(const CommandTable& table, const WindowHeader& header,
                                     std::uint8_t port_number);
