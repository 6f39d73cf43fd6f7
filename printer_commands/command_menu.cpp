/*
 * Shows the command table as a pick list and sends each picked entry to the printer until the user
 * leaves. run_command_menu opens the full screen, runs command_menu_loop and closes the screen
 * again. Entry numbers count from 1 throughout. Each round passes the last choice and the notice
 * of the last send to the next list, so the user finds the same place and sees how the send went.
 */
#include "command_menu.h"

#include "console.h"
#include "full_screen.h"
#include "menu_screen.h"
#include "printer_output.h"
#include "text_screen.h"

namespace {

constexpr std::string_view no_memory_message = "Error: not enough memory.";

} // namespace

std::string command_item_text(std::string_view entry)
{
    const std::string_view name = entry.substr(0, entry.find(':'));
    if (name.size() >= pick_cell_width)
        return std::string(name);
    // An odd blank goes behind the name: in 39 columns a name of 4 characters gets 17 blanks
    // before it and 18 after.
    const std::size_t before = (pick_cell_width - name.size()) / 2;
    return std::string(before, ' ') + std::string(name) + std::string(pick_cell_width - before - name.size(), ' ');
}

std::optional<int> command_menu_loop(const CommandTable& table, std::string_view header,
                                     std::uint8_t port_number)
{
    const auto entry = [&](int n) -> const std::string& { return table.entries[static_cast<std::size_t>(n - 1)]; };
    const PickItems items{
        [&](int n) { return command_item_text(entry(n)); },
        [&](int n) {
            // The first colon ends the name, so later colons belong to the bytes.
            const std::string& e = entry(n);
            const auto colon = e.find(':');
            return colon == std::string::npos ? std::string() : e.substr(colon + 1);
        },
    };
    int current_choice = 0;
    std::string notice;
    for (;;) {
        const PickEnd end = run_pick_list(table.count, items, header, current_choice, notice);
        if (end.kind == PickEnd::Kind::no_window)
            return std::nullopt;
        current_choice = end.choice;
        if (end.kind != PickEnd::Kind::picked)
            return current_choice;
        notice = send_command_entry(entry(end.choice), port_number);
    }
}

std::optional<Failure> run_command_menu(const CommandTable& table, std::string_view header,
                                        std::uint8_t port_number)
{
    // A pick list over no entries cannot open.
    if (table.count == 0)
        return Failure{std::string(no_memory_message)};
    if (auto refused = open_full_screen())
        return refused;
    // The outcome is kept and not returned at once, so the screen is closed whether or not the
    // list could open.
    const bool opened = command_menu_loop(table, header, port_number).has_value();
    close_full_screen();
    // A Ctrl-C from outside (the terminal's own is a key here) ends the run
    // only now, with the terminal given back.
    console_check_break();
    if (!opened)
        return Failure{std::string(no_memory_message)};
    return std::nullopt;
}
