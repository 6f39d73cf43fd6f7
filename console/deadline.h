// A time limit counted from its start on the steady clock (never the wall
// clock, which may be set back or forward while it runs).
#pragma once

#include <algorithm>
#include <chrono>

class Deadline {
public:
    using clock = std::chrono::steady_clock;

    explicit Deadline(clock::duration limit) : m_end(clock::now() + limit) {}

    /// The whole milliseconds left, rounded up (so a wait of that long
    /// reaches the limit); 0 once the limit has passed.
    int left_ms() const
    {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_end - clock::now()).count();
        return static_cast<int>(std::clamp<decltype(left)>(left, 0, 1 << 30));
    }
    bool passed() const { return clock::now() >= m_end; }

private:
    clock::time_point m_end;
};
