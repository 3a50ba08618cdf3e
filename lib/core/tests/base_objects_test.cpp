/*
 * Unit tests for the core base classes: validity-checked deletion, owner guards, object ids, the
 * recursive critical section and its process-wide single-threaded mode, reference and use counts,
 * and the weak pointer holder. Small helper subclasses expose the protected validity words, so a
 * test can overwrite them and check that deletion, locking and counting refuse an object whose
 * word is wrong. Counted and CountedRef count destructions in static fields, and each test resets
 * the field before reading it. SingleThreadedGuard saves the mode when it is built and puts it
 * back when it is destroyed, so a failed expectation cannot leave the mode switched for later
 * tests.
 */
#include "lib/core/RefCountedObject.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/core/VorlaneObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace vorlane;

namespace {

// Counts destructions so the tests can see exactly when an object is deleted.
struct Counted : VorlaneObject {
    // static inline lets the counter live in the class, and it keeps its value across tests in the
    // same process, so each test sets it to 0 first.
    static inline int destroyed = 0;
    ~Counted() override { ++destroyed; }
    // Any value other than kValidity makes deleteObject treat the object as foreign.
    void corrupt() { m_objectValidity = 0x12345678; }
    // Puts the proper word back, so the same object can then be deleted normally.
    void restore() { m_objectValidity = kValidity; }
};

struct CountedRef : RefCountedObject {
    static inline int destroyed = 0;
    ~CountedRef() override { ++destroyed; }
    // With the reference validity word overwritten, decRefCount is expected to return 0 and delete
    // nothing.
    void corrupt() { m_refValidity = 1; }
};

// Exposes the lock's validity word so a test can make enterCriticalSection refuse, and restore the
// word before the lock is destroyed.
struct CorruptibleLock : VorlaneCritSec {
    void corrupt() { m_critSecValidity = 0; }
    void restore() { m_critSecValidity = kValidity; }
};

// Restores the process-wide mode whatever a test does.
struct SingleThreadedGuard {
    // The default member initializer reads the mode when the guard is constructed, which is at the
    // start of the test body.
    bool saved = isSingleThreadedMode();
    ~SingleThreadedGuard() { setSingleThreadedMode(saved); }
};

} // namespace

TEST(VorlaneObject, DeleteObjectIgnoresNullAndForeignObjects)
{
    // A null pointer must simply be ignored.
    VorlaneObject::deleteObject(nullptr);
    Counted::destroyed = 0;
    auto *c = new Counted;
    c->corrupt();
    VorlaneObject::deleteObject(c); // wrong word: left alone
    EXPECT_EQ(Counted::destroyed, 0);
    c->restore();
    // Once the word is restored, the same call deletes the object and the count goes from 0 to 1.
    VorlaneObject::deleteObject(c);
    EXPECT_EQ(Counted::destroyed, 1);
}

TEST(VorlaneObject, OwnersFreeWhatTheyHoldAndResetToFalseRestores)
{
    Counted::destroyed = 0;
    {
        ObjectOwner owner;
        owner.set(new Counted);
        ObjectOwner released(new Counted);
        // release hands the pointer back and the owner forgets it, so it is deleted here by hand.
        // The total of 2 is this object plus the one freed by owner's destructor.
        delete static_cast<Counted *>(released.release());
    }
    EXPECT_EQ(Counted::destroyed, 2);

    bool busy = true;
    {
        // The flag stays true while r is alive and is set to false when r is destroyed; a null
        // pointer is accepted and changes nothing.
        ResetToFalse r(&busy);
        EXPECT_TRUE(busy);
    }
    EXPECT_FALSE(busy);
    { ResetToFalse nothing(nullptr); }

    ByteArrayOwner bytes(new unsigned char[16]);
    EXPECT_NE(bytes.get(), nullptr);
}

TEST(VorlaneObject, IdsAreDistinctAndIncreasing)
{
    VorlaneObjectWithId a, b, c;
    // Ids are at least 100, and consecutive constructions on one thread get consecutive ids.
    EXPECT_GE(a.getObjectId(), 100);
    EXPECT_EQ(b.getObjectId(), a.getObjectId() + 1);
    EXPECT_EQ(c.getObjectId(), a.getObjectId() + 2);

    // 4 threads × 1000 objects each write to their own slots t*1000+i, so the vector needs no
    // lock.
    std::vector<int64_t> ids(4000);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 1000; ++i) {
                VorlaneObjectWithId o;
                ids[t * 1000 + i] = o.getObjectId();
            }
        });
    for (auto &t : threads)
        t.join();
    // After sorting, adjacent_find returns end only if no id was handed out twice across the
    // threads.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());

    // create keeps a negative value as given: -7 in, -7 out.
    VorlaneInt *v = VorlaneInt::create(-7);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->value(), -7);
    VorlaneObject::deleteObject(v);
}

TEST(VorlaneCritSec, RecursiveEntryAndExclusion)
{
    VorlaneCritSec lock;
    ASSERT_TRUE(lock.enterCriticalSection());
    // A second enter by the same thread succeeds because the lock is recursive. One leave then
    // leaves it held once.
    ASSERT_TRUE(lock.enterCriticalSection());
    lock.leaveCriticalSection();

    std::atomic<bool> entered{false};
    std::thread other([&] {
        // CritSecExitor enters in its constructor and leaves in its destructor, so this thread
        // blocks here until the main thread gives up its last hold.
        CritSecExitor g(lock);
        entered = true;
    });
    // 30 ms gives the other thread time to reach the lock; if exclusion failed, entered would
    // already be true.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(entered.load()); // still held once by this thread
    lock.leaveCriticalSection();
    // join waits until the guard has been taken and released, so entered must be true afterwards.
    other.join();
    EXPECT_TRUE(entered.load());
}

TEST(VorlaneCritSec, WrongWordNeverLocksAndSingleThreadedModeSkipsLocks)
{
    SingleThreadedGuard restore;
    CorruptibleLock lock;
    lock.corrupt();
    setSingleThreadedMode(false);
    // With a wrong validity word, enter returns false in multi-threaded mode.
    EXPECT_FALSE(lock.enterCriticalSection());
    lock.leaveCriticalSection(); // must not unlock anything
    { CritSecExitor g(lock); }
    setSingleThreadedMode(true);
    // In single-threaded mode enter reports success even for the corrupted lock.
    EXPECT_TRUE(lock.enterCriticalSection());
    setSingleThreadedMode(false);
    // The word is restored before the lock's destructor runs.
    lock.restore();

    // A null lock is ignored by the guard.
    { CritSecExitor g(static_cast<VorlaneCritSec *>(nullptr)); }

    // A lock made while the mode was on works once the mode is off.
    setSingleThreadedMode(true);
    // The lock is created while the mode is on, and must still lock properly once the mode is
    // turned off.
    VorlaneCritSec *made = VorlaneCritSec::create();
    setSingleThreadedMode(false);
    ASSERT_TRUE(made->enterCriticalSection());
    made->leaveCriticalSection();
    delete made;
}

TEST(VorlaneCritSec, ModeSwitchWhileHeldLeavesLocksFree)
{
    SingleThreadedGuard restore;
    // OptProbe only widens access to OptThreadSafe's protected enterOptLock and leaveOptLock.
    struct OptProbe : OptThreadSafe {
        bool enter() { return enterOptLock(); }
        void leave(bool entered) { leaveOptLock(entered); }
    };
    // On the heap: when the test fails, a thread stays blocked on them and they are left to it.
    auto *guarded = new VorlaneCritSec;
    auto *opt = new OptProbe;
    VorlaneCritSec *optLock = VorlaneCritSec::create();
    // The test keeps its own pointer to the attached lock so another thread can take it later.
    opt->attachLock(optLock);
    setSingleThreadedMode(false);
    {
        CritSecExitor g(guarded);
        // entered records whether enterOptLock really locked, and is handed back to leaveOptLock.
        const bool entered = opt->enter();
        EXPECT_TRUE(entered);
        // The mode is switched on while both locks are held, so the leave on the next line and the
        // guard's destructor run in single-threaded mode and must still release the locks.
        setSingleThreadedMode(true);
        opt->leave(entered);
    }
    setSingleThreadedMode(false);
    // Another thread gets both locks (the process would hang here before).
    static std::atomic<bool> done;
    done = false;
    // Captures the pointers by value, so a detached thread never refers to this frame's locals.
    std::thread other([guarded, optLock] {
        guarded->enterCriticalSection();
        guarded->leaveCriticalSection();
        optLock->enterCriticalSection();
        optLock->leaveCriticalSection();
        done = true;
    });
    // Polls for at most 10 seconds instead of joining at once, so a lock left held fails the test
    // instead of hanging it.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    if (!done) {
        // detach lets FAIL return from the test while the thread is still blocked on a lock.
        other.detach();
        FAIL() << "a lock stayed held";
    }
    other.join();
    delete opt;
    delete guarded;
}

TEST(VorlaneCritSec, DestructorWaitsForHolder)
{
    auto *lock = new VorlaneCritSec;
    std::atomic<bool> holding{false};
    std::atomic<bool> released{false};
    std::thread holder([&] {
        lock->enterCriticalSection();
        holding = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        released = true;
        lock->leaveCriticalSection();
    });
    // Spin until the holder owns the lock, so that delete starts while the lock is held.
    while (!holding)
        std::this_thread::yield();
    // delete runs during the holder's 40 ms sleep. Because the destructor waits for the leave,
    // released is already true when delete returns.
    delete lock;
    EXPECT_TRUE(released.load());
    holder.join();
}

TEST(RefCountedObject, CountsAndDeletesOnLastRelease)
{
    CountedRef::destroyed = 0;
    auto *o = new CountedRef;
    // On a fresh object the count is 0. decRefCount returns 0, does not go negative and deletes
    // nothing.
    EXPECT_EQ(o->decRefCount(), 0); // count 0: nothing happens
    EXPECT_EQ(CountedRef::destroyed, 0);
    o->incRefCount();
    o->incRefCount();
    o->incRefCount();
    // Three increments then one decrement: 3 → 2, and the return value is the new count.
    EXPECT_EQ(o->decRefCount(), 2);
    EXPECT_EQ(o->getRefCount(), 2);
    o->decRefCount();
    // The step from 1 to 0 deletes the object and returns 0, so o dangles after this line.
    EXPECT_EQ(o->decRefCount(), 0);
    EXPECT_EQ(CountedRef::destroyed, 1);

    auto *bad = new CountedRef;
    bad->incRefCount();
    bad->corrupt();
    // With the word overwritten, decRefCount returns 0 and deletes nothing, and getRefCount
    // reports 0 although one reference was taken.
    EXPECT_EQ(bad->decRefCount(), 0);
    EXPECT_EQ(bad->getRefCount(), 0);
    EXPECT_EQ(CountedRef::destroyed, 1);
    // A plain delete is used because the counting path refuses this object.
    delete bad;
}

TEST(RefCountedObject, OwnerReleasesItsReference)
{
    CountedRef::destroyed = 0;
    auto *o = new CountedRef;
    o->incRefCount();
    // createFor wraps an object that already holds one reference. Deleting the owner through
    // deleteObject drops it, 1 → 0, which deletes o.
    RefCountedObjectOwner *owner = RefCountedObjectOwner::createFor(o);
    ASSERT_NE(owner, nullptr);
    VorlaneObject::deleteObject(owner);
    EXPECT_EQ(CountedRef::destroyed, 1);
}

TEST(RefCountedObject, AtomicCountsAcrossThreads)
{
    CountedRef::destroyed = 0;
    auto *o = new CountedRef;
    // The initial reference keeps the count at 1 or more throughout the loops, so no inc/dec pair
    // can reach 0 and delete the object while it is in use.
    o->incRefCount();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([o] {
            for (int i = 0; i < 10000; ++i) {
                o->incRefCount();
                o->decRefCount();
            }
        });
    for (auto &t : threads)
        t.join();
    // 4 threads × 10000 balanced pairs leave only the initial 1, which holds only if both
    // operations are atomic.
    EXPECT_EQ(o->getRefCount(), 1);
    o->decRefCount();
    EXPECT_EQ(CountedRef::destroyed, 1);
}

TEST(UseCountedObject, NeverBelowZero)
{
    UseCountedObject u;
    // A decrement at zero is ignored: 0 stays 0. Then two increments and one decrement give 1.
    u.decUseCount();
    EXPECT_EQ(u.getUseCount(), 0);
    u.incUseCount();
    u.incUseCount();
    u.decUseCount();
    EXPECT_EQ(u.getUseCount(), 1);
}

TEST(WeakPtr, HolderSeesTargetUntilItClearsItself)
{
    int target = 5;
    // create starts the count at 1, which the test treats as the target's reference. The increment
    // that follows stands for a user of the pointer.
    _voWeakPtr *weak = _voWeakPtr::create(&target);
    ASSERT_NE(weak, nullptr);
    EXPECT_EQ(weak->getRefCount(), 1);
    weak->incRefCount(); // a holder

    // lockPointer returns the stored pointer, and unlockPointer must pair with it while a pointer
    // is returned.
    void *p = weak->lockPointer();
    EXPECT_EQ(p, &target);
    weak->unlockPointer();

    // The target goes away: lock, clear, unlock, drop its reference.
    weak->lockPointer();
    weak->setPointer(nullptr);
    weak->unlockPointer();
    weak->decRefCount();

    EXPECT_EQ(weak->lockPointer(), nullptr);
    // The lock was left: another thread can take it.
    bool taken = false;
    // A separate thread is needed because the lock is recursive: the same thread would get in even
    // if the lock were still held.
    std::thread([&] {
        taken = weak->enterCriticalSection();
        weak->leaveCriticalSection();
    }).join();
    EXPECT_TRUE(taken);
    // The count goes from 1 to 0, so weak dangles after this call.
    EXPECT_EQ(weak->decRefCount(), 0); // last holder deletes it
}
