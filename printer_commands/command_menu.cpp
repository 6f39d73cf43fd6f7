#include "command_menu.h"

#include "console.h"
#include "full_screen.h"
#include "menu_screen.h"
#include "printer_output.h"
#include "text_screen.h"

#include <signal.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

namespace {

constexpr std::string_view no_memory_message = "Error: not enough memory.";

// A signal that came during a send ends the run once the send is over: the
// screen given back, then what the printer got, on standard error and,
// where the terminal is gone (a hang-up, or standard error cannot be
// written), in the system log too. Then the signal acts.
[[noreturn]] void end_after_send(int sig, std::string_view name, const SendOutcome& outcome,
                                 std::uint8_t port_number)
{
    close_full_screen();
    const char* signal_name = sigabbrev_np(sig);
    const std::string line = std::string("molven: ended by SIG") + (signal_name ? signal_name : "?") + ": "
        + std::to_string(outcome.sent) + " of " + std::to_string(outcome.total) + " bytes of "
        + escaped_control_bytes(name) + " went to " + escaped_control_bytes(port_with_device(port_number));
    const std::string text = line + "\n";
    const bool written = write(STDERR_FILENO, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (!written || sig == SIGHUP) {
        openlog("molven", LOG_PID, LOG_USER);
        syslog(LOG_WARNING, "%s", line.c_str() + std::string_view("molven: ").size());
        closelog();
    }
    console_release_signals();
    console_exit(exit_failure); // not met: the held signal ends the run
}

// One pick sent as a unit: every signal that would end the run waits until
// the entry is out or the printer's time-out ends it.
std::string send_picked_entry(std::string_view entry, std::uint8_t port_number)
{
    console_hold_signals();
    const SendOutcome outcome = send_command_entry(entry, port_number);
    if (const int sig = console_held_signal())
        end_after_send(sig, entry.substr(0, entry.find(':')), outcome, port_number);
    console_release_signals();
    return outcome.notice;
}

} // namespace

std::string command_item_text(std::string_view entry)
{
    // At least the cell's last column stays blank, so that the two columns
    // never touch: a longer name is cut, with a mark that says so.
    static constexpr std::string_view cut_mark = "...";
    constexpr std::size_t widest = pick_cell_width - 1;
    const std::string_view name = entry.substr(0, entry.find(':'));
    if (name.size() > widest)
        return std::string(name.substr(0, widest - cut_mark.size())) + std::string(cut_mark) + ' ';
    const std::size_t before = (pick_cell_width - name.size()) / 2;
    return std::string(before, ' ') + std::string(name) + std::string(pick_cell_width - before - name.size(), ' ');
}

std::optional<int> command_menu_loop(const CommandTable& table, const WindowHeader& header,
                                     std::uint8_t port_number)
{
    const auto entry = [&](int n) -> const std::string& { return table.entries[static_cast<std::size_t>(n - 1)]; };
    const PickItems items{
        [&](int n) { return command_item_text(entry(n)); },
        [&](int n) {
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
        notice = send_picked_entry(entry(end.choice), port_number);
    }
}

std::optional<Failure> run_command_menu(const CommandTable& table, const WindowHeader& header,
                                        std::uint8_t port_number)
{
    // A pick list over no entries cannot open.
    if (table.count == 0)
        return Failure{std::string(no_memory_message)};
    if (auto refused = open_full_screen())
        return refused;
    const bool opened = command_menu_loop(table, header, port_number).has_value();
    close_full_screen();
    // A Ctrl-C from outside (the terminal's own is a key here) ends the run
    // only now, with the terminal given back.
    console_check_break();
    if (!opened)
        return Failure{std::string(no_memory_message)};
    return std::nullopt;
}
