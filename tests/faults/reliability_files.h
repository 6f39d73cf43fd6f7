// The reliability tests' view of the I/O fault injector: its place, its
// report and the sweep over the calls it counts.
#pragma once

#include "recoder_files.h"
#include "terminal_program.h"
#include "test_support.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace reliability {

/// The fault injector built beside the tests.
inline std::string fault_library()
{
    return program_path("../tests/libio_faults.so");
}

/// The recoders' test build of `program` ("sorvel" or "timbel") that splits
/// large files into the count of ranges given as its first argument,
/// whatever the processors: PROGRAM_ranges COUNT ARGUMENTS...
inline std::string ranges_program(const std::string& program)
{
    return program_path("../bench/" + program + "_ranges");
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

/// A recoder's console output with each percent display reduced to its
/// shape: "   0%" and its backspace, then only the last of its updates (the
/// value shown before the line's end). The updates must rise; when they do
/// not, all of them are kept behind a "[not rising]" mark, so that a
/// comparison shows them. The display of a file recoded in ranges is
/// sampled on a timer: which values it passes over differs from run to
/// run, its shape does not.
inline std::string percent_shape(const std::string& out)
{
    static const std::string begun = "   0%\b", back = "\b\b\b";
    std::string shaped;
    std::size_t at = 0;
    for (std::size_t found; (found = out.find(begun, at)) != std::string::npos;) {
        shaped.append(out, at, found + begun.size() - at);
        at = found + begun.size();
        const std::size_t first = at;
        int last = 0;
        bool rising = true;
        // An update is three backspaces and a value in three columns; the
        // line's end is three backspaces and four blanks.
        while (at + 6 <= out.size() && out.compare(at, 3, back) == 0 && out.compare(at + 3, 3, "   ") != 0) {
            const int value = std::atoi(out.substr(at + 3, 3).c_str());
            rising = rising && value > last;
            last = value;
            at += 6;
        }
        if (!rising)
            shaped += "[not rising]" + out.substr(first, at - first);
        else if (at > first)
            shaped.append(out, at - 6, 6);
    }
    shaped.append(out, at, std::string::npos);
    return shaped;
}

} // namespace reliability
