// The parallel printer ports LPT1 to LPT4 as the printer service gives them:
// a status byte with the BIOS bit meanings, and one byte printed at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

/// Status bits of the printer service.
constexpr std::uint8_t printer_time_out = 0x01;
constexpr std::uint8_t printer_io_error = 0x08;
constexpr std::uint8_t printer_selected = 0x10;
constexpr std::uint8_t printer_out_of_paper = 0x20;
constexpr std::uint8_t printer_acknowledge = 0x40;
constexpr std::uint8_t printer_not_busy = 0x80;

/// Where the printer operations go: the ports of this machine, or a script.
class PrinterPort {
public:
    virtual ~PrinterPort() = default;
    virtual std::uint8_t status(std::uint16_t port_index) = 0;
    virtual std::uint8_t print(std::uint16_t port_index, std::uint8_t byte) = 0;
};

/// The ports of this machine: index 0 to 3 is /dev/lp0 to /dev/lp3, or the
/// path in MOLVEN_LPT1 to MOLVEN_LPT4. Each is opened for writing at its first
/// use and kept open; one that cannot be opened is tried again at the next use.
class SystemPrinterPort final : public PrinterPort {
public:
    ~SystemPrinterPort() override;
    /// A device that answers LPGETSTATUS gives its status register in the BIOS
    /// bit meanings; a regular file, a FIFO or another device is ready (0x90);
    /// a path that cannot be opened, and every other index, is not ready.
    std::uint8_t status(std::uint16_t port_index) override;
    /// One write of one byte, given up after a few seconds: time-out (bit 0)
    /// when it fails or does not complete.
    std::uint8_t print(std::uint16_t port_index, std::uint8_t byte) override;

private:
    int open_port(std::uint16_t port_index);
    int m_fds[4] = {-1, -1, -1, -1};
};

/// A printer for tests: gives the scripted status bytes in turn (then the
/// last one again) and records what it is handed.
class ScriptedPrinterPort final : public PrinterPort {
public:
    struct Printed {
        std::uint16_t port_index;
        std::uint8_t byte;
    };
    std::uint8_t status(std::uint16_t port_index) override;
    std::uint8_t print(std::uint16_t port_index, std::uint8_t byte) override;

    std::deque<std::uint8_t> statuses{0x90};       // answers of status()
    std::deque<std::uint8_t> print_results{0x90};  // answers of print()
    std::vector<Printed> printed;                  // every byte handed over
    std::vector<std::uint16_t> status_calls;       // the index of each status()
};

/// Routes printer_status and printer_print to `port` (the system's ports
/// until this is called).
void use_printer_port(PrinterPort& port);

/// The printer service's status (function 02h) for a port index (LPT1 is 0).
std::uint8_t printer_status(std::uint16_t port_index);
/// The printer service's print (function 00h): the status after the byte.
std::uint8_t printer_print(std::uint16_t port_index, std::uint8_t byte);
