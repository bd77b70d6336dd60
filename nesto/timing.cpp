/*
 * Keeps one process-wide table of waits behind a mutex; readers get a whole copy, so a later
 * replacement does not change the values they already hold.
 */
#include "timing.h"

#include <mutex>

namespace nesto {

namespace {
std::mutex &timingMutex()
{
    static std::mutex m;
    return m;
}
Timing &current()
{
    static Timing t;
    return t;
}
} // namespace

Timing timing()
{
    std::lock_guard lock(timingMutex());
    return current();
}

namespace test {
void SetTiming(const Timing &timing)
{
    std::lock_guard lock(timingMutex());
    current() = timing;
}

Timing Scaled(int divisor)
{
    Timing t;
    auto scale = [divisor](Millis &m) {
        // Division truncates, so the 1 ms floor keeps short waits above 0: with divisor 10, poll
        // goes from 100 to 10 and eepromPoll stays 1.
        if (m.count() > 0)
            m = std::max(Millis(1), m / divisor);
    };
    for (Millis *m : {&t.firstPoll, &t.poll, &t.discoverySettle, &t.discoveryRetry, &t.bindSettle, &t.bindRetry,
                      &t.eepromSettle, &t.eepromPoll, &t.coreSpeedWindow})
        scale(*m);
    return t;
}

void ResetTiming()
{
    SetTiming(Timing{});
}
} // namespace test

} // namespace nesto
