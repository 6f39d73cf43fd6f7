// Puts a picked command entry on the printer: its bytes one at a time, each
// after a 20 ms pause and the ready test, then BEL; a printer that is not
// ready stops the entry and raises the "Printer not ready." pop-up.
#pragma once

#include <cstdint>
#include <string_view>

constexpr std::uint8_t printer_ready_mask = 0xB9;
constexpr std::uint8_t printer_ready_value = 0x90;
constexpr unsigned byte_pause_ms = 20;
constexpr unsigned popup_steps = 999;
constexpr std::uint8_t popup_attribute = 0x4F;
constexpr char bell = 7;

/// True when the status says not busy, selected, paper in, no I/O error and
/// no time-out.
bool printer_ready(std::uint8_t status);

/// The port index of a port number, in 16 bits: port 1 is 0, port 0 is 65535.
std::uint16_t port_index(std::uint8_t port_number);

/// Sends the bytes after the entry's first ':' in order, then BEL, stopping
/// at the first byte that fails.
void send_command_entry(std::string_view entry, std::uint8_t port_number);

/// Waits 20 ms, tests that the printer is ready, prints the byte and tests
/// for a time-out; on a failure shows the pop-up and returns false.
bool send_printer_byte(char byte, std::uint8_t port_number);

/// Shows the message in a framed white-on-red window in the middle of rows 5
/// to 7 until a key is waiting (the key is left waiting) or 999 ms have gone.
void show_message_popup(std::string_view message);
