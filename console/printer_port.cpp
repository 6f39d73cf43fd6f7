/*
 * Sends bytes to a printer port and reports its state as BIOS-style status bytes. The free
 * functions pass each call to the current port object: the system one, which opens devices on
 * first use and keeps them open, or another put in its place, such as the scripted one that
 * records calls and replays prepared answers.
 */
#include "printer_port.h"

#include <fcntl.h>
#include <linux/lp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

constexpr std::uint8_t ready_status = printer_not_busy | printer_selected;
// What a port that is absent or cannot be opened reports: busy, not
// selected, so the ready test fails without any device being touched.
constexpr std::uint8_t absent_status = 0x00;
constexpr int port_count = 4;
constexpr int write_time_limit_ms = 3000;

SystemPrinterPort g_system_port;
// Held as a bare pointer, so a port given to use_printer_port must outlive its use.
PrinterPort* g_port = &g_system_port;

std::string port_path(std::uint16_t port_index)
{
    // Index 0 looks at MOLVEN_LPT1 and falls back to /dev/lp0; an empty variable counts as unset.
    std::string variable = "MOLVEN_LPT" + std::to_string(port_index + 1);
    if (const char* path = std::getenv(variable.c_str()); path && *path)
        return path;
    return "/dev/lp" + std::to_string(port_index);
}

long elapsed_ms(const timespec& since)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative and still adds up: from 1.9 s to 2.1 s is 1000 - 800 =
    // 200 ms.
    return (now.tv_sec - since.tv_sec) * 1000L + (now.tv_nsec - since.tv_nsec) / 1'000'000L;
}

// The parallel port's status register has the acknowledge and error lines
// active low; the BIOS reports them inverted, and has no use for bits 0-2.
std::uint8_t bios_status_from_register(int reg)
{
    // A register of 0xDF keeps 0xD8 and, with 0x40 and 0x08 flipped, gives 0x90.
    return static_cast<std::uint8_t>((reg & 0xF8) ^ (LP_PACK | LP_PERRORP));
}

} // namespace

SystemPrinterPort::~SystemPrinterPort()
{
    for (int& fd : m_fds) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

int SystemPrinterPort::open_port(std::uint16_t port_index)
{
    if (port_index >= port_count)
        return -1;
    int& fd = m_fds[port_index];
    // A failed open leaves the slot negative, so the next call tries again.
    if (fd < 0) {
        // Non-blocking, so that neither a FIFO without a reader nor a stuck
        // printer can hang the program.
        fd = open(port_path(port_index).c_str(),
                  O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    return fd;
}

std::uint8_t SystemPrinterPort::status(std::uint16_t port_index)
{
    int fd = open_port(port_index);
    if (fd < 0)
        return absent_status;
    struct stat st;
    // Only a character device is asked for its register. A plain file or FIFO that opened, or a
    // device that does not answer the request, counts as ready.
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
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        ssize_t n = write(fd, &byte, 1);
        if (n == 1)
            return ready_status;
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return ready_status | printer_time_out;
        // The limit covers the whole byte, not each wait, so repeated interruptions cannot stretch
        // it past three seconds.
        long left = write_time_limit_ms - elapsed_ms(start);
        if (left <= 0)
            return ready_status | printer_time_out;
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, static_cast<int>(left));
    }
}

std::uint8_t ScriptedPrinterPort::status(std::uint16_t port_index)
{
    status_calls.push_back(port_index);
    // The last answer stays in the queue and repeats: statuses a, b give a, b, b. The queue must
    // hold at least one entry, as front() on an empty one is undefined.
    std::uint8_t s = statuses.front();
    if (statuses.size() > 1)
        statuses.pop_front();
    return s;
}

std::uint8_t ScriptedPrinterPort::print(std::uint16_t port_index, std::uint8_t byte)
{
    printed.push_back({port_index, byte});
    std::uint8_t s = print_results.front();
    if (print_results.size() > 1)
        print_results.pop_front();
    return s;
}

void use_printer_port(PrinterPort& port)
{
    g_port = &port;
}

std::uint8_t printer_status(std::uint16_t port_index)
{
    return g_port->status(port_index);
}

std::uint8_t printer_print(std::uint16_t port_index, std::uint8_t byte)
{
    return g_port->print(port_index, byte);
}
