// The catchable signals whose default action ends a program, and how a
// program catches them without undoing what its parent asked: a signal the
// program was started with ignored (`nohup`, a background job) stays
// ignored.
#pragma once

#include <signal.h>

#include <span>

/// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
/// SIGPROF and SIGXCPU. SIGPIPE and SIGXFSZ are not among them: the
/// programs ignore both, so that a write fails with an error instead.
std::span<const int> end_signals();

/// Sets `handler` for `sig`, without SA_RESTART (a blocked read or wait
/// sees the signal), unless `sig` is ignored: true when it was set.
bool catch_unless_ignored(int sig, void (*handler)(int));
