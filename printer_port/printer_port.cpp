#include "printer_port.h"

#include "console.h"
#include "deadline.h"
#include "key_source.h"

#include <fcntl.h>
#include <linux/lp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace {

constexpr std::uint8_t ready_status = printer_not_busy | printer_selected;
// What a port that is absent or cannot be opened reports: busy, not
// selected, so the ready test fails without any device being touched.
constexpr std::uint8_t absent_status = 0x00;
constexpr int port_count = 4;
constexpr std::chrono::seconds write_time_limit{3};
constexpr std::chrono::seconds connect_time_limit{3};
constexpr std::chrono::seconds lookup_time_limit{3};
// How often a wait for the network looks at the keys and the screen.
constexpr int serve_step_ms = 20;

SystemPrinterPort g_system_port;
PrinterPort* g_port = &g_system_port;

bool path_exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Waits for `events` on fd until the deadline, the screen served and the
// keys read meanwhile; the events that came (0 when none came in time, or
// when Ctrl-C came from outside).
short wait_for_events(int fd, short events, const Deadline& deadline)
{
    for (;;) {
        const int left = deadline.left_ms();
        if (left <= 0 || console_break_requested())
            return 0;
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, std::min(left, serve_step_ms));
        if (n > 0)
            return p.revents;
        if (n < 0 && errno != EINTR)
            return POLLERR;
        serve_screen();
    }
}

// A host name lookup on a thread of its own, which may outlive its caller
// when the name service never answers.
struct Lookup {
    std::mutex lock;
    bool done = false;
    bool abandoned = false;
    int error = 0;
    int system_error = 0;
    addrinfo* found = nullptr;
};

// The addresses of the printer's host, looked up within a few seconds while
// the screen is served and the keys are read; nullptr, with the reason, when
// there are none in time.
addrinfo* look_up_address(const SocketAddress& address, std::string& reason)
{
    auto lookup = std::make_shared<Lookup>();
    // The lookup's thread takes no signal: they are the main thread's.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
        std::thread([lookup, host = address.host, port = address.port] {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* found = nullptr;
            const int error = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
            const int system_error = errno;
            std::lock_guard hold(lookup->lock);
            lookup->done = true;
            lookup->error = error;
            lookup->system_error = system_error;
            if (lookup->abandoned && found)
                freeaddrinfo(found);
            else
                lookup->found = found;
        }).detach();
    } catch (const std::system_error& e) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        reason = e.code().message();
        return nullptr;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    const Deadline deadline(lookup_time_limit);
    for (;;) {
        {
            std::lock_guard hold(lookup->lock);
            if (lookup->done) {
                if (lookup->error == EAI_SYSTEM)
                    reason = std::strerror(lookup->system_error);
                else if (lookup->error != 0)
                    reason = gai_strerror(lookup->error);
                return lookup->error == 0 ? lookup->found : nullptr;
            }
            if (deadline.passed() || console_break_requested()) {
                lookup->abandoned = true;
                reason = "the name service gave no answer within "
                    + std::to_string(lookup_time_limit.count()) + " s";
                return nullptr;
            }
        }
        serve_screen();
        std::this_thread::sleep_for(std::chrono::milliseconds(serve_step_ms));
    }
}

// A TCP connection to one of the addresses, made within a few seconds, with
// Nagle's delay off so that each byte goes out as it is printed; -1, with
// the reason, when none takes it.
int connect_socket(const addrinfo* found, std::string& reason)
{
    const Deadline deadline(connect_time_limit);
    int fd = -1;
    reason.clear();
    for (const addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            reason = std::strerror(errno);
            continue;
        }
        bool connected = connect(fd, a->ai_addr, a->ai_addrlen) == 0;
        int error = errno;
        if (!connected && error == EINPROGRESS) {
            if (wait_for_events(fd, POLLOUT, deadline) & (POLLOUT | POLLERR | POLLHUP)) {
                socklen_t size = sizeof error;
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                    error = errno;
                connected = error == 0;
            } else {
                error = ETIMEDOUT;
            }
        }
        if (!connected) {
            reason = std::strerror(error);
            close(fd);
            fd = -1;
        }
    }
    if (fd >= 0) {
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return fd;
}

// The parallel port's status register has the acknowledge and error lines
// active low; the BIOS reports them inverted, and has no use for bits 0-2.
std::uint8_t bios_status_from_register(int reg)
{
    return static_cast<std::uint8_t>((reg & 0xF8) ^ (LP_PACK | LP_PERRORP));
}

} // namespace

std::optional<SocketAddress> parse_socket_address(std::string_view text)
{
    if (!text.starts_with(socket_prefix))
        return std::nullopt;
    text.remove_prefix(socket_prefix.size());
    SocketAddress address;
    std::string_view rest;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        address.host = text.substr(1, close - 1);
        rest = text.substr(close + 1);
    } else {
        const auto colon = text.find(':');
        address.host = text.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
    }
    if (rest.starts_with(':'))
        rest.remove_prefix(1);
    else if (!rest.empty())
        return std::nullopt;
    address.port = rest.empty() ? std::to_string(raw_printer_tcp_port) : std::string(rest);
    const bool port_is_number = address.port.size() <= 5
        && address.port.find_first_not_of("0123456789") == std::string::npos
        && std::stoul(address.port) >= 1 && std::stoul(address.port) <= 65535;
    if (address.host.empty() || address.host.find_first_of("/ ") != std::string::npos || !port_is_number)
        return std::nullopt;
    return address;
}

SystemPrinterPort::~SystemPrinterPort()
{
    for (int& fd : m_fds) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    for (addrinfo*& found : m_addresses) {
        if (found)
            freeaddrinfo(found);
        found = nullptr;
    }
}

std::string SystemPrinterPort::last_error(std::uint16_t port_index)
{
    return port_index < port_count ? m_errors[port_index] : "no such port";
}

void SystemPrinterPort::name_device(std::uint16_t port_index, std::string device)
{
    if (port_index < port_count)
        m_devices[port_index] = std::move(device);
}

std::string SystemPrinterPort::device_name(std::uint16_t port_index)
{
    if (port_index >= port_count)
        return "LPT" + std::to_string(static_cast<std::uint16_t>(port_index + 1));
    if (!m_devices[port_index].empty())
        return m_devices[port_index];
    const std::string variable = "MOLVEN_LPT" + std::to_string(port_index + 1);
    if (const char* path = std::getenv(variable.c_str()); path && *path)
        return path;
    // A USB printer has no parallel port device beside it.
    const std::string parallel = "/dev/lp" + std::to_string(port_index);
    const std::string usb = "/dev/usb/lp" + std::to_string(port_index);
    return !path_exists(parallel) && path_exists(usb) ? usb : parallel;
}

int SystemPrinterPort::open_port(std::uint16_t port_index)
{
    if (port_index >= port_count)
        return -1;
    int& fd = m_fds[port_index];
    if (fd < 0) {
        const std::string device = device_name(port_index);
        m_sockets[port_index] = device.starts_with(socket_prefix);
        if (m_sockets[port_index]) {
            const auto address = parse_socket_address(device);
            if (address)
                fd = connect_port(port_index, *address);
            else
                m_errors[port_index] = "not a network printer's address";
        } else {
            // Non-blocking, so that neither a FIFO without a reader nor a
            // stuck printer can hang the program.
            fd = open(device.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                m_errors[port_index] = std::strerror(errno);
        }
    }
    return fd;
}

int SystemPrinterPort::connect_port(std::uint16_t port_index, const SocketAddress& address)
{
    // The name is looked up once for the run; a lookup that failed is made
    // again at the next use.
    addrinfo*& found = m_addresses[port_index];
    if (!found)
        found = look_up_address(address, m_errors[port_index]);
    return found ? connect_socket(found, m_errors[port_index]) : -1;
}

void SystemPrinterPort::drop_port(std::uint16_t port_index)
{
    close(m_fds[port_index]);
    m_fds[port_index] = -1;
}

// Ready while the connection is up and takes a byte. A printer that
// closed the connection while it was idle (before the first byte of the
// send) is connected to once more before the port counts as not ready; one
// that closed it during the send has lost the send.
std::uint8_t SystemPrinterPort::socket_status(std::uint16_t port_index)
{
    const bool sending = m_sent_in_send[port_index] > 0;
    if (sending && m_fds[port_index] < 0) {
        m_errors[port_index] = "the printer closed the connection";
        return absent_status;
    }
    for (int attempt = 0; attempt < (sending ? 1 : 2); ++attempt) {
        const int fd = open_port(port_index);
        if (fd < 0)
            return absent_status;
        pollfd p{fd, POLLOUT | POLLRDHUP, 0};
        if (poll(&p, 1, 0) < 0) {
            m_errors[port_index] = std::strerror(errno);
            return absent_status;
        }
        if (!(p.revents & (POLLERR | POLLHUP | POLLRDHUP))) {
            if (p.revents & POLLOUT)
                return ready_status;
            m_errors[port_index] = "the printer takes no more bytes";
            return printer_selected;
        }
        drop_port(port_index);
        m_errors[port_index] = "the printer closed the connection";
    }
    return absent_status;
}

std::uint8_t SystemPrinterPort::status(std::uint16_t port_index)
{
    if (port_index >= port_count)
        return absent_status;
    m_errors[port_index].clear();
    if (device_name(port_index).starts_with(socket_prefix))
        return socket_status(port_index);
    int fd = open_port(port_index);
    if (fd < 0)
        return absent_status;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISCHR(st.st_mode)) {
        int reg = 0;
        if (ioctl(fd, LPGETSTATUS, &reg) == 0)
            return bios_status_from_register(reg);
    }
    return ready_status;
}

std::uint8_t SystemPrinterPort::print(std::uint16_t port_index, std::uint8_t byte)
{
    int fd = open_port(port_index);
    if (fd < 0)
        return absent_status | printer_time_out;
    const Deadline deadline(write_time_limit);
    const bool socket = m_sockets[port_index];
    for (;;) {
        const ssize_t n = socket ? send(fd, &byte, 1, MSG_NOSIGNAL) : write(fd, &byte, 1);
        if (n == 1) {
            ++m_sent_in_send[port_index];
            return ready_status;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            m_errors[port_index] = std::strerror(errno);
            if (socket)
                drop_port(port_index);
            return ready_status | printer_time_out;
        }
        if (wait_for_events(fd, POLLOUT, deadline) == 0) {
            m_errors[port_index] = console_break_requested()
                ? "interrupted"
                : "the printer took no byte within " + std::to_string(write_time_limit.count()) + " s";
            return ready_status | printer_time_out;
        }
    }
}

void SystemPrinterPort::begin_send(std::uint16_t port_index)
{
    if (port_index < port_count)
        m_sent_in_send[port_index] = 0;
}

PrinterPort& use_printer_port(PrinterPort& port)
{
    PrinterPort& before = *g_port;
    g_port = &port;
    return before;
}

void name_printer_device(std::uint16_t port_index, std::string device)
{
    g_system_port.name_device(port_index, std::move(device));
}

std::uint8_t printer_status(std::uint16_t port_index)
{
    return g_port->status(port_index);
}

std::uint8_t printer_print(std::uint16_t port_index, std::uint8_t byte)
{
    return g_port->print(port_index, byte);
}

std::string printer_device_name(std::uint16_t port_index)
{
    return g_port->device_name(port_index);
}

std::string printer_last_error(std::uint16_t port_index)
{
    return g_port->last_error(port_index);
}

void printer_begin_send(std::uint16_t port_index)
{
    g_port->begin_send(port_index);
}
