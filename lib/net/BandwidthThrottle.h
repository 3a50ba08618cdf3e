// Keeps a byte rate below a limit by sleeping before a transfer, over five buckets of about
// one second each.
#pragma once

#include <cstdint>

namespace vorlane {

class LogBase;
class ProgressMonitor;

class BandwidthBucket {
public:
    virtual ~BandwidthBucket() = default;
    void empty()
    {
        tick = 0;
        bytes = 0;
    }
    uint32_t tick = 0; // when the bucket was opened; 0 = empty
    int64_t bytes = 0;
};

class BandwidthThrottle {
public:
    static constexpr int kBuckets = 5;
    static constexpr uint32_t kMaxWaitMs = 10000;

    BandwidthThrottle() = default;
    virtual ~BandwidthThrottle() = default;

    // Charges n bytes and sleeps as long as the limit needs; true when the application aborted
    // during the sleep.
    bool throttle(uint32_t n, ProgressMonitor *monitor, LogBase &log);
    // Adds delta (may be negative) to the bucket charged last, never below 0.
    void adjust(int64_t delta);

    void setLimit(int64_t bytesPerSecond) { maxBytesPerSec = bytesPerSecond < 0 ? 0 : bytesPerSecond; }
    int64_t getLimit() const { return maxBytesPerSec; }
    int64_t bucketBytes(int i) const { return i >= 0 && i < kBuckets ? buckets[i].bytes : 0; }

private:
    void emptyAll();

    BandwidthBucket buckets[kBuckets];
    uint32_t currentBucket = 0;
    int64_t maxBytesPerSec = 0;
};

} // namespace vorlane
