// Ending or stopping the program the way a signal would without its handler:
// shared by the handlers of the line console and of the full screen, once
// each has given the terminal back.
#pragma once

#include <signal.h>

/// Raises `sig` again with its default action, unblocked, so it ends (or
/// stops) the program right here. Safe to call from a signal handler.
inline void raise_with_default_action(int sig)
{
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}
