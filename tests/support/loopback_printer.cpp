/*
 * Plays the printer's end of a TCP connection for a test. The constructor opens the listener, the
 * code under test connects to address(), and receive() collects what it sends, accepting a
 * connection first when none is held. The state is two descriptors, the listener and the current
 * connection, each -1 while closed, so drop() and stop_listening() may be called repeatedly.
 */
#include "loopback_printer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A loaded machine may be slow to connect or to send; a lost byte still
// fails the test, only later.
constexpr int wait_ms = 20000;

bool readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, wait_ms) > 0;
}

} // namespace

LoopbackPrinter::LoopbackPrinter()
{
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    // sin_port is still 0 here, which makes bind pick a free port; getsockname then writes the
    // chosen one back into a.
    if (bind(m_listener, reinterpret_cast<sockaddr*>(&a), size) != 0 || listen(m_listener, 4) != 0
        || getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &size) != 0)
        ADD_FAILURE() << "no listener on 127.0.0.1";
    m_port = ntohs(a.sin_port);
}

LoopbackPrinter::~LoopbackPrinter()
{
    drop();
    stop_listening();
}

std::string LoopbackPrinter::address() const
{
    return "socket://127.0.0.1:" + std::to_string(m_port);
}

int LoopbackPrinter::accept_connection()
{
    drop();
    if (m_listener >= 0 && readable(m_listener))
        m_connection = accept(m_listener, nullptr, nullptr);
    return m_connection;
}

std::string LoopbackPrinter::receive(std::size_t count)
{
    if (m_connection < 0 && accept_connection() < 0)
        return "(no connection)";
    std::string got;
    char buf[256];
    // count is where reading stops, not a cap: with count 10 and 12 bytes ready, all 12 are
    // returned.
    while (got.size() < count && readable(m_connection)) {
        const ssize_t n = read(m_connection, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

bool LoopbackPrinter::connection_waiting(int timeout_ms)
{
    // Polling takes nothing from the queue, so accept_connection() still finds the connection.
    pollfd p{m_listener, POLLIN, 0};
    return m_listener >= 0 && poll(&p, 1, timeout_ms) == 1;
}

void LoopbackPrinter::drop()
{
    if (m_connection >= 0)
        close(m_connection);
    m_connection = -1;
}

void LoopbackPrinter::stop_listening()
{
    if (m_listener >= 0)
        close(m_listener);
    m_listener = -1;
}
