/*
 * Supplies the fixed signal list and installs a handler only over a default action.
 */
#include "end_signals.h"

namespace {

constexpr int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1,
                           SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};

} // namespace

std::span<const int> end_signals()
{
    return signals;
}

bool catch_if_default(int sig, void (*handler)(int))
{
    struct sigaction old{};
    // With a null new action this call only reads. SA_SIGINFO is tested first because sa_handler
    // is meaningful only without it.
    if (sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL)
        return false;
    struct sigaction sa{};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = handler;
    return sigaction(sig, &sa, nullptr) == 0;
}
