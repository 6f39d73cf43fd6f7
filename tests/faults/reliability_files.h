// Files for the reliability tests: a code table that moves every lower-case
// letter one on, tables and documents of any size built from the formats'
// layout rules, the I/O fault injector's place and report, and the pieces
// of running a program on a terminal of its own.
#pragma once

#include "test_support.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace reliability {

/// a -> b, ..., z -> a: a byte recoded twice, or not at all, shows.
inline std::string shift_table()
{
    std::string t;
    for (int c = 'a'; c <= 'z'; ++c)
        t += std::to_string(c) + " " + std::to_string(c == 'z' ? 'a' : c + 1) + "\r\n";
    return t;
}

inline std::string shifted(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = c == 'z' ? 'a' : static_cast<char>(c + 1);
    return s;
}

inline void put_le(std::string& s, std::size_t at, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        s[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

/// A dBASE III table of `records` records, each of `fields` character fields
/// of `length` bytes of lower-case text, and its 0x1A; `recoded` gives the
/// table as sorvel leaves it with the shift table.
inline std::string make_dbf(int records, int fields, int length, bool recoded = false)
{
    std::string t(32, '\0');
    t[0] = 0x03;
    put_le(t, 4, static_cast<std::uint64_t>(records), 4);
    put_le(t, 8, 32 + 32 * static_cast<std::uint64_t>(fields) + 1, 2);
    put_le(t, 10, 1 + static_cast<std::uint64_t>(fields) * static_cast<std::uint64_t>(length), 2);
    for (int f = 0; f < fields; ++f) {
        std::string d(32, '\0');
        d[0] = static_cast<char>('A' + f % 26);
        d[11] = 'C';
        d[16] = static_cast<char>(length);
        t += d;
    }
    t += '\r';
    for (int r = 0; r < records; ++r) {
        std::string text(static_cast<std::size_t>(fields * length), ' ');
        for (std::size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<char>('a' + (i * 7 + static_cast<std::size_t>(r)) % 26);
        t += ' ' + (recoded ? shifted(text) : text);
    }
    return t + '\x1A';
}

/// A Word-for-DOS document: its header (0x31 0xBE, end of text 128 + text
/// size), the lower-case text (recoded or not) and `tail` bytes behind it.
inline std::string make_doc(std::size_t text_size, bool recoded = false, std::size_t tail = 0)
{
    std::string d(128, '\0');
    d[0] = 0x31;
    d[1] = static_cast<char>(0xBE);
    put_le(d, 14, 128 + text_size, 4);
    std::string text(text_size, ' ');
    for (std::size_t i = 0; i < text_size; ++i)
        text[i] = static_cast<char>('a' + (i * 5) % 26);
    d += recoded ? shifted(text) : text;
    return d + std::string(tail, '\x01');
}

/// The fault injector built beside the tests.
inline std::string fault_library()
{
    return program_path("../tests/libio_faults.so");
}

/// The calls the injector counts, as its report names them.
using CallCounts = std::map<std::string, long>;

/// What the injector reported of one run.
struct InjectorReport {
    CallCounts counts;      // every counted call (none when a signal ended the run)
    std::string fault;      // its "fault ..." or "signal ..." line, "" when none was made
    bool unreached = false; // the run ended without making the call asked for
};

inline InjectorReport read_report(const std::string& report)
{
    InjectorReport r;
    std::string text = read_file(report);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        if (line.starts_with("count ")) {
            std::size_t space = line.rfind(' ');
            r.counts[line.substr(6, space - 6)] = std::stol(line.substr(space + 1));
        } else if (line.starts_with("fault ") || line.starts_with("signal ")) {
            r.fault = line;
        } else if (line.starts_with("unreached ")) {
            r.unreached = true;
        }
        at = end + 1;
    }
    return r;
}

/// The counts of a report and its fault or signal line ("" when none was made).
inline CallCounts read_counts(const std::string& report, std::string* fault = nullptr)
{
    InjectorReport r = read_report(report);
    if (fault)
        *fault = r.fault;
    return r.counts;
}

/// The sweep over the counted calls of a run: for each call that `clean` (the
/// counts of the run without a fault) made, run(call, nth) for nth = 1, 2, ...
/// until a run reports that its call nth never came, which must be exactly
/// after the clean run's count. A run that neither made its fault nor
/// reports it unreached fails the test, as does a count that differs, so a
/// sweep never passes on runs that were not hit. `run` gives the run's
/// report and judges the run itself when its fault was made. Gives the
/// number of runs with their fault made.
template <typename Run>
long sweep_calls(const CallCounts& clean, Run run)
{
    long made = 0;
    for (const auto& [call, count] : clean) {
        if (count == 0)
            continue;
        long nth = 1;
        for (;; ++nth) {
            SCOPED_TRACE(call + " #" + std::to_string(nth));
            const InjectorReport r = run(call, nth);
            if (r.unreached)
                break;
            if (r.fault.empty()) {
                ADD_FAILURE() << "the run reported neither its fault nor that the call never came";
                break;
            }
            ++made;
            if (nth > count) {
                ADD_FAILURE() << "more calls than the clean run's " << count;
                break;
            }
        }
        EXPECT_EQ(nth - 1, count) << call << ": the runs made " << nth - 1
                                  << " calls, the clean run " << count;
    }
    return made;
}

/// Every byte of `now` is the byte of `from` or of `done` at its place: a
/// file neither shortened nor recoded twice.
inline bool each_byte_before_or_after(const std::string& now, const std::string& from,
                                      const std::string& done)
{
    if (now.size() != done.size() || from.size() != done.size())
        return false;
    for (std::size_t i = 0; i < now.size(); ++i)
        if (now[i] != from[i] && now[i] != done[i])
            return false;
    return true;
}

/// In a child of fork: the terminal `slave` becomes its controlling terminal
/// and its standard input and output (and error, when `error_too`).
inline void take_terminal(int slave, bool error_too)
{
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    if (error_too)
        dup2(slave, 2);
}

/// In a child of fork: runs program with args in cwd, the NAME=VALUE
/// entries of env added; never returns.
[[noreturn]] inline void exec_in(const std::string& cwd, const std::string& program,
                                 const std::vector<std::string>& args, const std::vector<std::string>& env)
{
    if (chdir(cwd.c_str()) != 0)
        _exit(126);
    for (const std::string& e : env)
        putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

/// True when the terminal modes a program may change are the same.
inline bool same_modes(const termios& a, const termios& b)
{
    return a.c_lflag == b.c_lflag && a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag
        && a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

} // namespace reliability
