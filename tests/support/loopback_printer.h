// A network printer's raw port for the tests: a listener on 127.0.0.1, on a
// port the system picks, that takes one connection at a time and reads the
// bytes sent to it.
#pragma once

#include <cstddef>
#include <string>

class LoopbackPrinter {
public:
    LoopbackPrinter();
    ~LoopbackPrinter();
    LoopbackPrinter(const LoopbackPrinter&) = delete;
    LoopbackPrinter& operator=(const LoopbackPrinter&) = delete;

    int port() const { return m_port; }
    /// socket://127.0.0.1:PORT
    std::string address() const;
    /// Waits up to 20 s for the next connection and keeps it as the current
    /// one (the one before is closed); its descriptor, or -1 when none came.
    int accept_connection();
    /// `count` bytes of the current connection (the next one is waited for
    /// when there is none), fewer when it ends or 20 s pass between bytes;
    /// "(no connection)" when none came.
    std::string receive(std::size_t count);
    /// True when a connection waits to be accepted within `timeout_ms`.
    bool connection_waiting(int timeout_ms);
    /// The printer closes the current connection.
    void drop();
    /// The printer is switched off: connections are refused.
    void stop_listening();

private:
    int m_listener = -1;
    int m_connection = -1;
    int m_port = 0;
};
