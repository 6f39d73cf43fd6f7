// The printer ports as the printer service gives them: a status byte with
// the BIOS bit meanings, and one byte printed at a time. A port is a
// parallel or USB printer device, a file, or a network printer's raw port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
    /// The device or address a port index stands for, as the user knows it.
    virtual std::string device_name(std::uint16_t port_index) = 0;
    /// Why the last status or print of the port failed, in the system's
    /// words ("Permission denied"); empty when the port itself met no error
    /// (a status that only says not ready).
    virtual std::string last_error(std::uint16_t port_index) = 0;
    /// The bytes printed from here on are one send: they count as sent only
    /// when all of them go out on one connection to the printer.
    virtual void begin_send(std::uint16_t port_index) { (void)port_index; }
};

/// The prefix of a network printer's raw port, socket://HOST[:PORT].
constexpr std::string_view socket_prefix = "socket://";
constexpr std::uint16_t raw_printer_tcp_port = 9100;

/// Where a socket:// address points.
struct SocketAddress {
    std::string host;
    std::string port;
};

/// The host and port of socket://HOST[:PORT] (HOST may be an IPv6 address in
/// brackets; the port is 9100 when absent); nullopt for any other text.
std::optional<SocketAddress> parse_socket_address(std::string_view text);

/// The ports of this machine: index 0 to 3 is the device named for it, else
/// the path in MOLVEN_LPT1 to MOLVEN_LPT4, else /dev/lp0 to /dev/lp3, or
/// /dev/usb/lp0 to /dev/usb/lp3 where the first does not exist. Each is
/// opened for writing at its first use and kept open; one that cannot be
/// opened is tried again at the next use. A socket:// port's host name is
/// looked up once, at its first use, within a few seconds and without
/// holding up the screen (keys are read meanwhile); it is connected then,
/// and once more when the printer has closed the connection before the
/// first byte of a send. A connection that the printer closes after a byte
/// of the send has gone fails the send: the rest never goes out on a new
/// connection, where the printer would take it as a job of its own.
class SystemPrinterPort final : public PrinterPort {
public:
    ~SystemPrinterPort() override;
    /// Makes the port index stand for a device path or a socket:// address.
    void name_device(std::uint16_t port_index, std::string device);
    /// A device that answers LPGETSTATUS gives its status register in the BIOS
    /// bit meanings; a regular file, a FIFO or another device is ready (0x90);
    /// a path that cannot be opened, and every other index, is not ready.
    std::uint8_t status(std::uint16_t port_index) override;
    /// One write of one byte, given up after a few seconds: time-out (bit 0)
    /// when it fails or does not complete.
    std::uint8_t print(std::uint16_t port_index, std::uint8_t byte) override;
    std::string device_name(std::uint16_t port_index) override;
    std::string last_error(std::uint16_t port_index) override;
    void begin_send(std::uint16_t port_index) override;

private:
    int open_port(std::uint16_t port_index);
    int connect_port(std::uint16_t port_index, const SocketAddress& address);
    void drop_port(std::uint16_t port_index);
    std::uint8_t socket_status(std::uint16_t port_index);
    int m_fds[4] = {-1, -1, -1, -1};
    bool m_sockets[4] = {};
    // Bytes of the current send that went out on the open connection.
    std::size_t m_sent_in_send[4] = {};
    std::string m_devices[4];
    std::string m_errors[4];
    struct addrinfo* m_addresses[4] = {};
};

/// Routes printer_status, printer_print and printer_device_name to `port`
/// (the system's ports until this is called); gives the port routed to before.
PrinterPort& use_printer_port(PrinterPort& port);

/// Makes the system's port index stand for a device path or socket:// address.
void name_printer_device(std::uint16_t port_index, std::string device);

/// The printer service's status (function 02h) for a port index (LPT1 is 0).
std::uint8_t printer_status(std::uint16_t port_index);
/// The printer service's print (function 00h): the status after the byte.
std::uint8_t printer_print(std::uint16_t port_index, std::uint8_t byte);
/// The device or address that the port index stands for.
std::string printer_device_name(std::uint16_t port_index);
/// Why the port's last status or print failed, in the system's words.
std::string printer_last_error(std::uint16_t port_index);
/// Begins a send on the port: see PrinterPort::begin_send.
void printer_begin_send(std::uint16_t port_index);
