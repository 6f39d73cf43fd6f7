// The signals that end a program and that it can catch: the ones it ends by
// when asked (SIGTERM, SIGHUP ...), those the system sends on an event
// (SIGPWR, SIGIO, the real-time signals), and those of a fault (SIGSEGV,
// SIGBUS ...), which may also be sent from outside. One list, so that the
// terminal is given back, and a change in place held, for every one of them.
#pragma once

#include <signal.h>

#include <vector>

/// Every catchable signal whose default action ends the program: the
/// ending signals, SIGABRT, SIGILL, SIGTRAP, SIGBUS, SIGFPE, SIGSEGV,
/// SIGSYS, SIGIO, SIGPWR, SIGSTKFLT and the real-time signals. SIGPIPE and
/// SIGXFSZ are not among them (the programs ignore both, so that a write
/// fails instead).
const std::vector<int>& fatal_signals();

/// True for a signal that a fault of the program raises (SIGILL, SIGTRAP,
/// SIGABRT, SIGBUS, SIGFPE, SIGSEGV).
bool is_fault_signal(int sig);

/// True when the signal was sent by another process (kill, sigqueue),
/// not raised by the program itself or by a fault.
inline bool sent_from_outside(const siginfo_t* info)
{
    return info && (info->si_code == SI_USER || info->si_code == SI_QUEUE);
}
