// Puts a picked command entry on the printer: its bytes one at a time, each
// after a 20 ms pause and the ready test, then BEL; a printer that is not
// ready stops the entry and raises the "Printer not ready." pop-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr std::uint8_t printer_ready_mask = 0xB9;
constexpr std::uint8_t printer_ready_value = 0x90;
constexpr unsigned byte_pause_ms = 20;
constexpr std::uint8_t popup_attribute = 0x4F;
constexpr char bell = 7;

/// True when the status says not busy, selected, paper in, no I/O error and
/// no time-out.
bool printer_ready(std::uint8_t status);

/// The port index of a port number, in 16 bits: port 1 is 0, port 0 is 65535.
std::uint16_t port_index(std::uint8_t port_number);

/// What became of a send.
struct SendOutcome {
    /// The line for the status row: why the printer was not ready ("LPT1
    /// /dev/usb/lp0: Permission denied"), or how many bytes went before
    /// Esc; empty when the whole entry went out.
    std::string notice;
    std::size_t sent = 0;  // bytes of the entry that went out (BEL apart)
    std::size_t total = 0; // bytes of the entry
};

/// Sends the bytes after the entry's first ':' in order, then BEL, as one
/// send of the port, stopping at the first byte that fails, at an Esc typed
/// meanwhile (after the byte in progress; the keys typed behind it are
/// dropped) and at a Ctrl-C from outside.
SendOutcome send_command_entry(std::string_view entry, std::uint8_t port_number);

/// Waits 20 ms, tests that the printer is ready, prints the byte and tests
/// for a time-out; on a failure shows the pop-up and returns false.
bool send_printer_byte(char byte, std::uint8_t port_number);

/// Why the port is not ready: the port, its device or address, and the
/// system's reason, or what the status says (off line, out of paper ...).
std::string not_ready_reason(std::uint8_t port_number, std::uint8_t status);

/// "LPT1" and the device or address it stands for ("LPT1 /dev/usb/lp0"),
/// or "LPT1" alone when the port has no other name.
std::string port_with_device(std::uint8_t port_number);

/// Shows the message in a framed white-on-red window in the middle of rows 5
/// to 7 until the user presses a key (which closes it and is taken): the
/// keys typed before it appeared are dropped, clicks do not close it.
void show_message_popup(std::string_view message);
