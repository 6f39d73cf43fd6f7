// Millisecond waits: the clock of this machine, or a scripted one for tests.
#pragma once

class Delay {
public:
    virtual ~Delay() = default;
    virtual void wait_ms(unsigned ms) = 0;
};

/// Sleeps at least the time asked for.
class SystemDelay final : public Delay {
public:
    void wait_ms(unsigned ms) override;
};

/// Waits no time; adds up what was asked for.
class ScriptedDelay final : public Delay {
public:
    void wait_ms(unsigned ms) override { total_ms += ms; ++calls; }
    unsigned long total_ms = 0;
    unsigned long calls = 0;
};

/// Routes delay_ms to `delay` (the system's clock until this is called);
/// gives the delay routed to before.
Delay& use_delay(Delay& delay);

/// Waits at least `ms` milliseconds.
void delay_ms(unsigned ms);
