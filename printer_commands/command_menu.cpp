#include "command_menu.h"

#include "console.h"
#include "full_screen.h"
#include "menu_screen.h"
#include "printer_output.h"
#include "text_screen.h"

namespace {

constexpr std::string_view no_memory_message = "Error: not enough memory.";

const CommandTable* g_table = nullptr;
int g_current_choice = 0;

void write_no_memory()
{
    console_write(no_memory_message);
    console_line_end();
}

} // namespace

std::string command_item_text(int n)
{
    const std::string& entry = g_table->entries[static_cast<std::size_t>(n - 1)];
    const std::string name = entry.substr(0, entry.find(':'));
    if (name.size() >= pick_cell_width)
        return name;
    const std::size_t before = (pick_cell_width - name.size()) / 2;
    return std::string(before, ' ') + name + std::string(pick_cell_width - before - name.size(), ' ');
}

int current_choice()
{
    return g_current_choice;
}

bool command_menu_loop(const CommandTable& table, std::string_view header, std::uint8_t port_number)
{
    g_table = &table;
    g_current_choice = 0;
    set_frame_chars(double_frame);
    for (;;) {
        const PickEnd end = run_pick_list(table.count, command_item_text, header, g_current_choice);
        if (end.kind == PickEnd::Kind::no_window)
            return false;
        g_current_choice = end.choice;
        if (end.kind != PickEnd::Kind::picked)
            return true;
        send_command_entry(table.entries[static_cast<std::size_t>(end.choice - 1)], port_number);
    }
}

bool run_command_menu(const CommandTable& table, std::string_view header, std::uint8_t port_number)
{
    // A pick list over no entries cannot open.
    if (table.count == 0) {
        write_no_memory();
        return false;
    }
    if (!open_full_screen())
        return false;
    const bool opened = command_menu_loop(table, header, port_number);
    close_full_screen();
    // A Ctrl-C from outside (the terminal's own is a key here) ends the run
    // only now, with the terminal given back.
    console_check_break();
    if (!opened)
        write_no_memory();
    return opened;
}
