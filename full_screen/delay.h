// Millisecond waits: the clock of this machine, or one the tests script.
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

/// Routes delay_ms to `delay` (the system's clock until this is called);
/// gives the delay routed to before.
Delay& use_delay(Delay& delay);

/// Waits at least `ms` milliseconds.
void delay_ms(unsigned ms);
