/*
 * Opens a pseudo-terminal pair, forks, and runs a program on the slave side while the parent works
 * the master side. What the program shows passes through read_some() into out, and the waiting
 * methods call it in short slices until their condition is met or a Deadline has passed. running()
 * reaps the child and sets m_status, so a negative m_status means the child's end has not been
 * collected yet. The parent keeps the slave open as well, so the terminal's modes can still be
 * read after the program has ended.
 */
#include "terminal_program.h"

#include "deadline.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace {

std::chrono::steady_clock::duration seconds_of(double seconds)
{
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
}

} // namespace

TerminalProgram::TerminalProgram(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& cwd, const std::vector<std::string>& env,
                                 const TerminalSetup& setup)
{
    winsize size{};
    size.ws_row = setup.rows;
    size.ws_col = setup.columns;
    // Without rows no size is passed at all, so columns alone has no effect.
    if (openpty(&m_master, &m_slave, nullptr, nullptr, setup.rows ? &size : nullptr) != 0)
        throw std::runtime_error("openpty failed");
    if (setup.raw_output) {
        termios modes{};
        tcgetattr(m_slave, &modes);
        modes.c_oflag &= static_cast<tcflag_t>(~OPOST);
        tcsetattr(m_slave, TCSANOW, &modes);
    }
    // Taken after the raw_output change and before the fork, so modes_kept() counts that change as
    // part of the starting state and nothing the program did.
    tcgetattr(m_slave, &m_before);
    m_pid = fork();
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
    if (m_pid == 0) {
        // Only a session leader without a controlling terminal can take one, so setsid() must come
        // before TIOCSCTTY.
        setsid();
        ioctl(m_slave, TIOCSCTTY, 0);
        if (setup.keys_too)
            dup2(m_slave, 0);
        dup2(m_slave, 1);
        if (setup.errors_too)
            dup2(m_slave, 2);
        close(m_master);
        exec_in(cwd, program, args, env);
    }
}

TerminalProgram::~TerminalProgram()
{
    if (m_status < 0 && m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    close(m_master);
    close(m_slave);
}

bool TerminalProgram::wait_for(const std::string& text, double seconds)
{
    const Deadline deadline(seconds_of(seconds));
    while (out.find(text) == std::string::npos) {
        if (deadline.passed())
            return false;
        read_some(10);
    }
    return true;
}

bool TerminalProgram::wait_until(const std::function<bool()>& done, double seconds)
{
    const Deadline deadline(seconds_of(seconds));
    while (!done() && running()) {
        if (deadline.passed())
            return false;
        read_some(10);
    }
    return true;
}

bool TerminalProgram::running()
{
    if (m_status >= 0)
        return false;
    int wstatus = 0;
    if (waitpid(m_pid, &wstatus, WNOHANG) != m_pid)
        return true;
    // Output still waiting in the terminal is read before m_status is set, because later calls
    // return at once and wait() then reads no more.
    while (read_some(0)) {
    }
    // A program ended by signal 9 gives 128 + 9 = 137.
    m_status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return false;
}

void TerminalProgram::send(const std::string& keys)
{
    std::size_t done = 0;
    while (done < keys.size()) {
        const ssize_t n = write(m_master, keys.data() + done, keys.size() - done);
        if (n <= 0)
            throw std::runtime_error("cannot write to the terminal");
        done += static_cast<std::size_t>(n);
    }
}

void TerminalProgram::signal(int sig)
{
    kill(m_pid, sig);
}

int TerminalProgram::wait(double seconds)
{
    if (m_status >= 0)
        return m_status;
    const Deadline deadline(seconds_of(seconds));
    while (running()) {
        if (deadline.passed())
            return -1; // still running: the destructor ends it
        read_some(5);
    }
    return m_status;
}

bool TerminalProgram::modes_kept() const
{
    termios after{};
    tcgetattr(m_slave, &after);
    return same_modes(after, m_before);
}

bool TerminalProgram::normal_screen_back() const
{
    // The last leave sequence is compared with the last enter sequence: an enter at 10 and a leave
    // at 90 give true, a further enter at 120 gives false, and output with no enter at all gives
    // true.
    const std::size_t left = out.rfind("\x1B[?1049l"), entered = out.rfind("\x1B[?1049h");
    return entered == std::string::npos || (left != std::string::npos && left > entered);
}

bool TerminalProgram::read_some(int timeout_ms)
{
    pollfd p{m_master, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0)
        return false;
    char buf[65536];
    const ssize_t n = read(m_master, buf, sizeof buf);
    if (n <= 0)
        return false;
    out.append(buf, static_cast<std::size_t>(n));
    return true;
}

bool same_modes(const termios& a, const termios& b)
{
    return a.c_lflag == b.c_lflag && a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag
        && a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

void exec_in(const std::string& cwd, const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env)
{
    if (chdir(cwd.c_str()) != 0)
        _exit(126);
    // putenv() keeps the pointer instead of copying the text, so the strings of env must live
    // until execv().
    for (const std::string& e : env)
        putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}
