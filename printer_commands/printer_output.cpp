#include "printer_output.h"

#include "delay.h"
#include "key_source.h"
#include "printer_port.h"
#include "text_screen.h"

namespace {
constexpr std::string_view not_ready_message = "Printer not ready.";
constexpr int popup_top = 5, popup_bottom = 7;
} // namespace

bool printer_ready(std::uint8_t status)
{
    return (status & printer_ready_mask) == printer_ready_value;
}

std::uint16_t port_index(std::uint8_t port_number)
{
    return static_cast<std::uint16_t>(port_number - 1);
}

void send_command_entry(std::string_view entry, std::uint8_t port_number)
{
    const auto colon = entry.find(':');
    const std::string_view bytes = colon == std::string_view::npos ? std::string_view() : entry.substr(colon + 1);
    for (char byte : bytes) {
        if (!send_printer_byte(byte, port_number))
            return; // no further byte of the entry, and no BEL
    }
    send_printer_byte(bell, port_number);
}

bool send_printer_byte(char byte, std::uint8_t port_number)
{
    delay_ms(byte_pause_ms);
    const std::uint16_t index = port_index(port_number);
    const bool sent = printer_ready(printer_status(index))
        && !(printer_print(index, static_cast<std::uint8_t>(byte)) & printer_time_out);
    if (!sent)
        show_message_popup(not_ready_message);
    return sent;
}

void show_message_popup(std::string_view message)
{
    set_cursor_visible(false);
    const int length = static_cast<int>(message.size());
    const int a = 40 - length / 2;
    const int window = open_framed_window(a, popup_top, a + length + 3, popup_bottom,
                                          popup_attribute, "", popup_attribute);
    write_text(window, popup_top + 1, a + 2, message, popup_attribute);
    update_screen();
    for (unsigned step = 0; step < popup_steps && !key_waiting(); ++step)
        delay_ms(1);
    remove_window(window);
    update_screen();
    set_cursor_visible(true);
}
