// A counted semaphore with a maximum count, as the library's stream buffers signal one: release
// adds one unless the maximum is reached, wait takes one with a time limit.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

class Semaphore {
public:
    Semaphore(int32_t initialCount, int32_t maximumCount);
    Semaphore(const Semaphore &) = delete;
    Semaphore &operator=(const Semaphore &) = delete;

    // False (count unchanged) when the count is already at its maximum.
    bool release();
    // True when a count was taken within the time limit.
    bool wait(uint32_t timeoutMs);
    int32_t count();

private:
    std::mutex m_mutex;
    std::condition_variable m_signal;
    int32_t m_count;
    int32_t m_maximum;
};

// The version record the library reads to pick behaviour by Windows release. Linux stands in
// as the current release (10.0), so the library takes its modern paths.
struct OsVersionInfo {
    uint32_t majorVersion = 10;
    uint32_t minorVersion = 0;
    uint32_t buildNumber = 19045;
    uint32_t platformId = 2;
    char servicePack[128] = {0};
};

bool getOsVersion(OsVersionInfo &info);

} // namespace platform
