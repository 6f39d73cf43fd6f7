#include "printer_output.h"

#include "console.h"
#include "delay.h"
#include "key_source.h"
#include "printer_port.h"
#include "text_screen.h"

#include <string>

namespace {

constexpr std::string_view not_ready_message = "Printer not ready.";
constexpr int popup_top = 5, popup_bottom = 7;
constexpr int screen_middle_column = 40;
constexpr std::uint8_t status_row_attribute = 0x07;
constexpr int escape = 27;

// Why the last byte failed, for the status row once the menu is back.
std::string g_failure;

// What a status byte that fails the ready test says, its worst first.
std::string status_reason(std::uint8_t status)
{
    if (status & printer_time_out)
        return "time-out";
    if (status & printer_io_error)
        return "I/O error";
    if (status & printer_out_of_paper)
        return "out of paper";
    if (!(status & printer_selected))
        return "off line";
    if (!(status & printer_not_busy))
        return "busy";
    return "not ready";
}

// The status row while an entry goes out: what, where, and how far.
void show_sending(std::string_view name, std::uint16_t index, std::size_t sent, std::size_t total)
{
    write_status_row("Sending " + std::string(name) + " to " + printer_device_name(index) + ": "
                         + std::to_string(sent) + " of " + std::to_string(total) + " bytes",
                     status_row_attribute);
    update_screen();
    serve_screen();
}

} // namespace

bool printer_ready(std::uint8_t status)
{
    return (status & printer_ready_mask) == printer_ready_value;
}

std::uint16_t port_index(std::uint8_t port_number)
{
    return static_cast<std::uint16_t>(port_number - 1);
}

std::string port_with_device(std::uint8_t port_number)
{
    const std::string port = "LPT" + std::string(1, static_cast<char>('0' + port_number % 10));
    const std::string device = printer_device_name(port_index(port_number));
    return device == port ? port : port + " " + device;
}

std::string not_ready_reason(std::uint8_t port_number, std::uint8_t status)
{
    std::string reason = printer_last_error(port_index(port_number));
    if (reason.empty())
        reason = status_reason(status);
    return port_with_device(port_number) + ": " + reason;
}

SendOutcome send_command_entry(std::string_view entry, std::uint8_t port_number)
{
    const auto colon = entry.find(':');
    const std::string_view bytes = colon == std::string_view::npos ? std::string_view() : entry.substr(colon + 1);
    const std::string_view name = entry.substr(0, colon);
    const std::uint16_t index = port_index(port_number);
    g_failure.clear();
    printer_begin_send(index);
    SendOutcome outcome{{}, 0, bytes.size()};
    // Once a byte has gone, an Esc stops the entry before the next one (an
    // Esc that comes with the pick itself is left for a pop-up to close),
    // and drops the keys typed behind it: they were meant for a send that
    // the user has just called off. Without an Esc, the keys typed stay for
    // the menu. A Ctrl-C from outside stops it too, and the run ends.
    const auto stopped = [&](std::size_t sent) {
        if (console_break_requested())
            return true;
        if (sent == 0 || !take_key(escape))
            return false;
        drop_typed_keys();
        return true;
    };
    const auto stop = [&](std::size_t sent) {
        outcome.notice = "Stopped: " + std::to_string(sent) + " of " + std::to_string(bytes.size())
            + " bytes of " + std::string(name) + " sent";
        return outcome;
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        show_sending(name, index, i, bytes.size());
        if (stopped(i))
            return stop(i);
        if (!send_printer_byte(bytes[i], port_number)) {
            outcome.notice = g_failure; // no further byte of the entry, and no BEL
            return outcome;
        }
        outcome.sent = i + 1;
    }
    show_sending(name, index, bytes.size(), bytes.size());
    if (stopped(bytes.size()))
        return stop(bytes.size());
    send_printer_byte(bell, port_number);
    outcome.notice = g_failure;
    return outcome;
}

bool send_printer_byte(char byte, std::uint8_t port_number)
{
    delay_ms(byte_pause_ms);
    const std::uint16_t index = port_index(port_number);
    std::uint8_t status = printer_status(index);
    bool sent = printer_ready(status);
    if (sent) {
        status = printer_print(index, static_cast<std::uint8_t>(byte));
        sent = !(status & printer_time_out);
    }
    // A byte given up for a Ctrl-C from outside ends the run, and a signal
    // held during the send ends it now: no pop-up holds either up.
    if (!sent && !console_break_requested() && console_held_signal() == 0) {
        g_failure = not_ready_reason(port_number, status);
        // The pop-up says it at once; the status row keeps saying why.
        write_status_row(g_failure, status_row_attribute);
        show_message_popup(not_ready_message);
    }
    return sent;
}

void show_message_popup(std::string_view message)
{
    // Keys typed before the pop-up is there are no answer to it.
    drop_typed_keys();
    set_cursor(Cursor::hidden);
    const int length = static_cast<int>(message.size());
    const int popup_left = screen_middle_column - length / 2;
    const int window = open_framed_window({popup_left, popup_top, popup_left + length + 3, popup_bottom,
                                           double_frame, popup_attribute, "", popup_attribute});
    write_text(window, popup_top + 1, popup_left + 2, message, popup_attribute);
    update_screen();
    InputEvent e = read_input();
    while (is_mouse_key(e.key))
        e = read_input();
    remove_window(window);
    update_screen();
    set_cursor(Cursor::shown);
}
