/*
 * Routes the network layer's tick count and sleep through two atomically swapped function
 * pointers. A null pointer falls back to the platform's own call. setNetClockHooks replaces both
 * pointers and returns the pair it displaced.
 */
#include "lib/net/NetClock.h"

#include "platform/posix/System.h"

#include <atomic>

namespace vorlane {

namespace {
std::atomic<uint32_t (*)()> g_tick{nullptr};
std::atomic<void (*)(uint32_t)> g_sleep{nullptr};
} // namespace

uint32_t netTickCount()
{
    auto t = g_tick.load(std::memory_order_relaxed);
    return t != nullptr ? t() : platform::tickCount32();
}

void netSleepMs(uint32_t ms)
{
    auto s = g_sleep.load(std::memory_order_relaxed);
    if (s != nullptr)
        s(ms);
    else
        platform::sleepMs(ms);
}

NetClockHooks setNetClockHooks(const NetClockHooks &hooks)
{
    NetClockHooks before;
    // Each pointer is exchanged on its own, so the pair is not replaced as one unit.
    before.tick = g_tick.exchange(hooks.tick);
    before.sleep = g_sleep.exchange(hooks.sleep);
    return before;
}

} // namespace vorlane
