// The counted semaphore, the object queue and the Windows version test.
#include "lib/core/LogBase.h"
#include "lib/core/ObjectQueue.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/VorlaneSemaphore.h"
#include "platform/posix/Semaphore.h"

#include <gtest/gtest.h>

#include <thread>

using namespace vorlane;

TEST(VoSemaphore, AtMostNineSignalsOutstanding)
{
    LogNull log;
    _voSemaphore *sem = _voSemaphore::create(false, log);
    ASSERT_NE(sem, nullptr);
    // Ten releases all report success, yet the count stops at nine, both in the wrapper and in the
    // handle it returns.
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(sem->release(log));
    EXPECT_EQ(sem->getSignalCount(), 9);
    EXPECT_EQ(sem->getHandle()->count(), 9);
    delete sem;
}

TEST(VoSemaphore, ReleaseWakesAWaiterOnAnotherThread)
{
    LogNull log;
    _voSemaphore *sem = _voSemaphore::create(false, log);
    bool woke = false;
    // The reader may start waiting before or after release runs. Either way the signal is kept in
    // the count, so the wait succeeds.
    std::thread reader([&] { woke = sem->getHandle()->wait(10000); });
    sem->release(log);
    reader.join();
    EXPECT_TRUE(woke);
    // The one signal was taken by the reader, so an immediate wait now fails.
    EXPECT_FALSE(sem->getHandle()->wait(0));
    delete sem;
}

TEST(VoQueue, FirstInFirstOutWithoutOwnership)
{
    _voQueue queue;
    // Popping an empty queue gives null.
    EXPECT_EQ(queue.pop(), nullptr);
    StringBuffer a, b, c;
    queue.push(&a);
    queue.push(&b);
    queue.push(&c);
    EXPECT_EQ(queue.pop(), &a);
    EXPECT_EQ(queue.pop(), &b);
    EXPECT_EQ(queue.pop(), &c);
    EXPECT_TRUE(queue.isEmpty());
    {
        // Destroying a queue that still holds a pointer leaves the pointed-to object alone.
        _voQueue left;
        left.push(&a);
    }
    EXPECT_TRUE(a.isValid()); // the carried object outlives the queue
}

TEST(WindowsVersion, ReleasesBeforeSixTwo)
{
    struct {
        uint32_t major, minor;
        bool old;
    } cases[] = {{6, 1, true}, {5, 2, true}, {6, 2, false}, {10, 0, false}};
    // Versions below 6.2 count as old, while 6.2 and later do not. A default-constructed version
    // is not old.
    for (const auto &c : cases)
        EXPECT_EQ(WindowsVersion(c.major, c.minor).isWin7OrOlder(), c.old) << c.major << "." << c.minor;
    EXPECT_FALSE(WindowsVersion().isWin7OrOlder());
}
