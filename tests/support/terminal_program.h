// A built program on a pseudo-terminal of its own, driven from the
// terminal's other side: what it shows, keys sent in, signals, its end, and
// whether it left the terminal's modes as they were.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>
#include <vector>

struct TerminalSetup {
    unsigned short rows = 0, columns = 0; // the window size; 0: the system's default
    bool raw_output = false;   // output processing off: the program's bytes as written
    bool keys_too = true;      // standard input is the terminal too
    bool errors_too = false;   // standard error is the terminal too
};

class TerminalProgram {
public:
    /// Starts `program` (a full path) with `args` in `cwd`, the NAME=VALUE
    /// entries of `env` added to the test's environment.
    TerminalProgram(const std::string& program, const std::vector<std::string>& args,
                    const std::string& cwd, const std::vector<std::string>& env,
                    const TerminalSetup& setup = {});
    ~TerminalProgram(); // a program still running is killed
    TerminalProgram(const TerminalProgram&) = delete;
    TerminalProgram& operator=(const TerminalProgram&) = delete;

    /// Reads what the program shows until `text` has appeared (true) or
    /// `seconds` have passed; the bound is generous, as a busy machine may
    /// take long to start a program.
    bool wait_for(const std::string& text, double seconds = 60);
    /// Reads what the program shows until `done()` is true (true), the
    /// program has ended (true) or `seconds` have passed (false): a wait for
    /// a state, not for a time.
    bool wait_until(const std::function<bool()>& done, double seconds = 60);
    /// True while the program runs; once it has ended, wait() gives its status.
    bool running();
    /// The program's process.
    pid_t pid() const { return m_pid; }
    /// Writes keys to the terminal.
    void send(const std::string& keys);
    void signal(int sig);
    /// Waits for the end, `seconds` at most, reading all the program shows:
    /// its exit status, 128 + the signal that ended it, or -1 when it goes on.
    int wait(double seconds = 60);
    /// True when the terminal's modes are those it had before the program
    /// (false while a program that sets its own modes is in them).
    bool modes_kept() const;
    /// True when the screen the program last switched to is the normal one.
    bool normal_screen_back() const;

    std::string out; // all the program has shown so far

private:
    bool read_some(int timeout_ms);
    int m_master = -1, m_slave = -1;
    pid_t m_pid = -1;
    int m_status = -1;
    termios m_before{};
};

/// True when the terminal modes a program may change are the same.
bool same_modes(const termios& a, const termios& b);

/// In a child of fork: runs program with args in cwd, the NAME=VALUE entries
/// of env added; never returns (status 126 when cwd cannot be entered, 127
/// when the program cannot be run).
[[noreturn]] void exec_in(const std::string& cwd, const std::string& program,
                          const std::vector<std::string>& args, const std::vector<std::string>& env);
