#include "fatal_signals.h"

#include "end_signals.h"

namespace {

constexpr int fault_signals[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV};
// Sent by the system on an event, or by a person with kill: each ends the
// program by default.
constexpr int event_signals[] = {SIGSYS, SIGIO, SIGPWR, SIGSTKFLT};

std::vector<int> make_list()
{
    std::vector<int> list(end_signals().begin(), end_signals().end());
    list.insert(list.end(), std::begin(fault_signals), std::end(fault_signals));
    list.insert(list.end(), std::begin(event_signals), std::end(event_signals));
    // SIGRTMIN is a call: the C library keeps the lowest ones for itself.
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        list.push_back(sig);
    return list;
}

} // namespace

const std::vector<int>& fatal_signals()
{
    static const std::vector<int> list = make_list();
    return list;
}

bool is_fault_signal(int sig)
{
    for (int fault : fault_signals)
        if (fault == sig)
            return true;
    return false;
}
