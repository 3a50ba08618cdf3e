/*
 * Wraps one pthread mutex made recursive at construction, so a thread that holds it may enter
 * again. Each enter, or each successful tryEnter, needs its own leave, and tryEnter never waits.
 */
#include "platform/posix/RecursiveMutex.h"

namespace platform {

RecursiveMutex::RecursiveMutex()
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

RecursiveMutex::~RecursiveMutex() { pthread_mutex_destroy(&m_mutex); }

void RecursiveMutex::enter() { pthread_mutex_lock(&m_mutex); }

bool RecursiveMutex::tryEnter() { return pthread_mutex_trylock(&m_mutex) == 0; }

void RecursiveMutex::leave() { pthread_mutex_unlock(&m_mutex); }

} // namespace platform
