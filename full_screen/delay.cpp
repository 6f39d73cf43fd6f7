/*
 * Sends millisecond waits through one replaceable pointer, which starts at the system's sleeper.
 */
#include "delay.h"

#include <time.h>

#include <cerrno>

namespace {
SystemDelay g_system_delay;
Delay* g_delay = &g_system_delay;
} // namespace

void SystemDelay::wait_ms(unsigned ms)
{
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000L};
    // A signal leaves the unslept time in left, so the retry sleeps only that.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

Delay& use_delay(Delay& delay)
{
    Delay& before = *g_delay;
    g_delay = &delay;
    return before;
}

void delay_ms(unsigned ms)
{
    g_delay->wait_ms(ms);
}
