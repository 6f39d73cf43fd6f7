// The catchable signals whose default action ends a program, and how a
// program catches them without undoing what its parent asked: a signal the
// program was started with ignored (`nohup`, a background job) stays
// ignored, and one that a host of the code already handles keeps its
// handler.
#pragma once

#include <signal.h>

#include <span>

/// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
/// SIGPROF and SIGXCPU. SIGPIPE and SIGXFSZ are not among them: the
/// programs ignore both, so that a write fails with an error instead.
std::span<const int> end_signals();

/// Sets `handler` for `sig`, without SA_RESTART (a blocked read or wait
/// sees the signal), when `sig` has its default action: true when it was
/// set.
bool catch_if_default(int sig, void (*handler)(int));
