// The clock of the network layer: the 32-bit tick count and the sleep that time-outs,
// throttles and resolver polls use. Tests install their own so that waits of seconds run
// without waiting.
#pragma once

#include <cstdint>

namespace vorlane {

uint32_t netTickCount();
void netSleepMs(uint32_t ms);

struct NetClockHooks {
    uint32_t (*tick)() = nullptr;
    void (*sleep)(uint32_t ms) = nullptr;
};
// Null members restore the platform's; returns the hooks in place before.
NetClockHooks setNetClockHooks(const NetClockHooks &hooks);

} // namespace vorlane
