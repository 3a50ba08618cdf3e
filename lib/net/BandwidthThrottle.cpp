/*
 * Holds a transfer rate below maxBytesPerSec by charging bytes to five buckets. A bucket stays the
 * charged one for up to one tick-second after it opens. throttle sums the bytes of buckets younger
 * than 5000 ticks and sleeps until that total, spread over the time since the oldest bucket
 * opened, fits the limit. Ticks are in milliseconds, as the factor of 1000 in the rate formula
 * takes them. adjust later corrects the bucket charged last, through currentBucket.
 */
#include "lib/net/BandwidthThrottle.h"

#include "lib/core/LogBase.h"
#include "lib/net/NetClock.h"
#include "lib/runtime/ProgressMonitor.h"

namespace vorlane {

void BandwidthThrottle::emptyAll()
{
    for (BandwidthBucket &b : buckets)
        b.empty();
}

bool BandwidthThrottle::throttle(uint32_t n, ProgressMonitor *monitor, LogBase &log)
{
    // A limit of 0 means no throttling.
    if (maxBytesPerSec == 0 || n == 0)
        return false;
    uint32_t now = netTickCount();
    int64_t recent = 0;
    uint32_t oldest = 0;
    // Before tick 5000, now - 5000 would wrap, so no history is summed and oldest stays 0.
    if (now >= 5000) {
        bool first = true;
        for (BandwidthBucket &b : buckets) {
            // A bucket with bytes opened more than 5000 ms ago no longer counts and is emptied.
            if (b.bytes != 0 && b.tick < now - 5000) {
                b.empty();
                continue;
            }
            if (b.tick == 0)
                continue;
            recent += b.bytes;
            if (first || b.tick < oldest)
                oldest = b.tick;
            first = false;
        }
    }
    now = netTickCount();
    if (now < oldest) {
        // The tick count wrapped: start afresh rather than compute a negative time.
        emptyAll();
        return false;
    }
    int chosen = -1;
    // Reuses the first bucket opened within the last 1000 ms. A bucket whose tick lies in the
    // future is emptied.
    for (int i = 0; i < kBuckets && chosen < 0; ++i) {
        BandwidthBucket &b = buckets[i];
        if (b.tick == 0)
            continue;
        if (b.tick > now)
            b.empty();
        else if (now - b.tick <= 1000)
            chosen = i;
    }
    // Otherwise opens the first empty bucket at now.
    for (int i = 0; i < kBuckets && chosen < 0; ++i) {
        if (buckets[i].tick == 0) {
            buckets[i].tick = now;
            buckets[i].bytes = 0;
            chosen = i;
        }
    }
    // All five buckets are in use and none is recent: the history is reset and no wait is made.
    if (chosen < 0) {
        emptyAll();
        return false;
    }
    buckets[chosen].bytes += n;
    currentBucket = static_cast<uint32_t>(chosen);

    // Example: a limit of 1000 B/s, 3000 recent bytes and n = 1000 need 4000 ms. If the oldest
    // bucket opened 2000 ms ago, the wait is 2000 ms.
    const int64_t need = (recent + n) * 1000 / maxBytesPerSec;
    const int64_t passed = static_cast<int64_t>(now - oldest);
    if (need <= passed)
        return false;
    int64_t wait = need - passed;
    if (wait > kMaxWaitMs)
        wait = kMaxWaitMs;
    const uint32_t heartbeat = monitor != nullptr ? monitor->getHeartbeatMs() : 0;
    // The sleep is cut into heartbeat-sized slices, with an abort check after each slice. A single
    // sleep has no abort check.
    if (heartbeat != 0 && wait >= heartbeat) {
        while (wait > 0) {
            const uint32_t piece = wait < heartbeat ? static_cast<uint32_t>(wait) : heartbeat;
            netSleepMs(piece);
            wait -= piece;
            if (monitor->abortCheck(log))
                return true;
        }
        return false;
    }
    netSleepMs(static_cast<uint32_t>(wait));
    return false;
}

void BandwidthThrottle::adjust(int64_t delta)
{
    // Does nothing when no valid bucket is current; the bytes are then floored at zero.
    if (currentBucket >= kBuckets)
        return;
    int64_t &bytes = buckets[currentBucket].bytes;
    bytes += delta;
    if (bytes < 0)
        bytes = 0;
}

} // namespace vorlane
