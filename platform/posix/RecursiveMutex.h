// Recursive mutual-exclusion lock: the stand-in for a Windows critical section.
#pragma once

#include <pthread.h>

namespace platform {

class RecursiveMutex {
public:
    RecursiveMutex();
    ~RecursiveMutex();
    RecursiveMutex(const RecursiveMutex &) = delete;
    RecursiveMutex &operator=(const RecursiveMutex &) = delete;

    // Blocks until the calling thread holds the lock; a holder may enter again.
    void enter();
    // Returns true when the lock was taken without waiting.
    bool tryEnter();
    void leave();

private:
    pthread_mutex_t m_mutex;
};

} // namespace platform
