// Tasks: typed arguments and results, status, cancellation, and runs on a worker thread.
#include "lib/core/LogBase.h"
#include "lib/runtime/ClsTask.h"
#include "lib/runtime/tests/RuntimeTestUtil.h"
#include "platform/posix/Semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <string>

using namespace vorlane;

namespace {

using vorlane::test::kLimitMs;

struct Counters {
    // Counts calls to storeSum across all tests, so a test can tell whether the function ran.
    std::atomic<int> calls{0};
};
Counters g_counters;

class FinishedRecorder : public ProgressEvent {
public:
    // Counts the TaskFinished notifications the task's progress event passes on.
    void TaskFinished(ClsBase *) override { ++finished; }
    int finished = 0;
};

// Caller objects and tasks released at the end of a test.
struct Fixture {
    // The caller comes from new and the task from createNewCls. setCaller links them, and the
    // destructor drops the task before the caller.
    Fixture() : caller(new ClsBase()), task(ClsTask::createNewCls()) { task->setCaller(caller); }
    ~Fixture()
    {
        task->decRefCount();
        caller->decRefCount();
    }
    ClsBase *caller;
    ClsTask *task;
};

bool storeSum(ClsBase *, ClsTask *task)
{
    ++g_counters.calls;
    // Sums int arguments 0 and 1 and stores the total as the task's int result.
    task->setIntResult(task->getIntArg(0) + task->getIntArg(1));
    return true;
}

bool failStatus(ClsBase *, ClsTask *task)
{
    // The function itself reports success but sets a false status result, which separates a
    // successful run from a successful task.
    task->setBoolStatusResult(false);
    return true;
}

bool cancelDuringRun(ClsBase *, ClsTask *task)
{
    // Sets the cancel flag from inside the run, which ends the task as aborted.
    task->getProgressEvent()->setCancel(true);
    return true;
}

} // namespace

TEST(Task, ArgumentsByKindAndIndex)
{
    Fixture f;
    f.task->pushIntArg(7);
    f.task->pushStringArg("text");
    f.task->pushBinaryArg("ab", 2);
    f.task->pushBoolArg(true);
    f.task->pushObjectArg(f.caller);
    EXPECT_EQ(f.task->getIntArg(0), 7);
    // getIntArg answers 0 both for an argument of another kind and for an index past the end.
    // getStringArg fails on an int argument.
    EXPECT_EQ(f.task->getIntArg(1), 0);
    EXPECT_EQ(f.task->getIntArg(9), 0);
    XString s;
    EXPECT_TRUE(f.task->getStringArg(1, s));
    EXPECT_STREQ(s.getUtf8(), "text");
    EXPECT_FALSE(f.task->getStringArg(0, s));
    DataBuffer db;
    EXPECT_TRUE(f.task->getBinaryArg(2, db));
    EXPECT_EQ(db.getSize(), 2u);
    EXPECT_TRUE(f.task->getBoolArg(3));
    EXPECT_EQ(f.task->getObjectArg(4), f.caller);
    EXPECT_EQ(f.caller->getRefCount(), 3); // own, task's caller, object argument
}

TEST(Task, ResultsAndStatusAfterARun)
{
    Fixture f;
    XString text;
    text.setFromUtf8("t");
    // With false as its first argument, the result becomes string-kind but holds no string, and
    // the status result reads false.
    f.task->setStringResult(false, text);
    EXPECT_EQ(f.task->getResult().m_kind, _voTaskArg::kString);
    EXPECT_EQ(f.task->getResult().m_string, nullptr);
    EXPECT_FALSE(f.task->getStatusResult());

    FinishedRecorder *recorder = new FinishedRecorder();
    f.task->getProgressEvent()->setTarget(recorder);
    f.task->setTaskFunction(storeSum);
    f.task->pushIntArg(2);
    f.task->pushIntArg(3);
    LogNull log;
    EXPECT_TRUE(f.task->runTask(log));
    EXPECT_EQ(f.task->getResult().m_int, 5);
    EXPECT_EQ(f.task->getStatusInt(), ClsTask::kCompleted);
    EXPECT_TRUE(f.task->getTaskSuccess());
    // The recorder hears exactly one TaskFinished for the one run.
    EXPECT_EQ(recorder->finished, 1);

    Fixture g;
    g.task->setTaskFunction(failStatus);
    EXPECT_TRUE(g.task->runTask(log));
    // runTask and the caller's LastMethodSuccess both report true, while getTaskSuccess follows
    // the false status result the function set.
    EXPECT_TRUE(g.caller->get_LastMethodSuccess());
    EXPECT_FALSE(g.task->getTaskSuccess());

    Fixture h;
    h.task->setTaskFunction(cancelDuringRun);
    h.task->runTask(log);
    EXPECT_EQ(h.task->getStatusInt(), ClsTask::kAborted);
    XString status;
    h.task->getStatus(status);
    EXPECT_STREQ(status.getUtf8(), "aborted");
}

TEST(Task, CancelledBeforeItRunsAndMissingParts)
{
    Fixture f;
    f.task->setTaskFunction(storeSum);
    int before = g_counters.calls.load();
    // Cancelled before it starts, the run still returns true, but storeSum is never called (the
    // counter is unchanged) and the status stays kEmpty.
    f.task->cancel();
    LogNull log;
    EXPECT_TRUE(f.task->runTask(log));
    EXPECT_EQ(g_counters.calls.load(), before);
    EXPECT_EQ(f.task->getStatusInt(), ClsTask::kEmpty);

    Fixture noFunction;
    // A task with no function fails to run, and so does a task with a function but no caller.
    EXPECT_FALSE(noFunction.task->runTask(log));
    ClsTask *orphan = ClsTask::createNewCls();
    orphan->setTaskFunction(storeSum);
    EXPECT_FALSE(orphan->runTask(log));
    orphan->decRefCount();
}

namespace {

// The task function receives only the caller and the task, so the semaphores reach it through
// these globals.
platform::Semaphore *g_started;
platform::Semaphore *g_go;

// Waits for the test's go-ahead, then reports whether a cancel arrived meanwhile.
bool waitForGoAhead(ClsBase *, ClsTask *task)
{
    // Signals first, so the test can check the running state while the function blocks on the
    // go-ahead.
    g_started->release();
    bool go = g_go->wait(kLimitMs);
    task->setBoolValueResult(go);
    return go;
}

} // namespace

TEST(Task, RunsOnAWorkerThreadAndCanBeCancelled)
{
    platform::Semaphore started(0, 10);
    platform::Semaphore go(0, 10);
    g_started = &started;
    g_go = &go;
    for (bool cancelIt : {false, true}) {
        Fixture f;
        f.task->setTaskFunction(waitForGoAhead);
        ASSERT_TRUE(f.task->runInBackground());
        // A second background start while the first run is still going is refused.
        EXPECT_FALSE(f.task->runInBackground());
        ASSERT_TRUE(started.wait(kLimitMs));
        EXPECT_EQ(f.task->getStatusInt(), ClsTask::kRunning);
        EXPECT_FALSE(f.task->isFinished());
        if (cancelIt)
            f.task->cancel();
        go.release();
        ASSERT_TRUE(f.task->waitForCompletion(kLimitMs));
        // On a finished task, waitForCompletion with a zero limit returns true at once.
        EXPECT_TRUE(f.task->waitForCompletion(0));
        EXPECT_EQ(f.task->getStatusInt(), cancelIt ? ClsTask::kAborted : ClsTask::kCompleted);
        // The function returns true and sets a value result in both rounds, and getTaskSuccess is
        // true even after a cancel.
        EXPECT_TRUE(f.task->getTaskSuccess());
    }
    // The worker keeps the task alive when the owner lets go first.
    ClsBase *caller = new ClsBase();
    ClsTask *task = ClsTask::createNewCls();
    task->setCaller(caller);
    task->setTaskFunction(waitForGoAhead);
    int live = ClsTask::liveTaskCount();
    ASSERT_TRUE(task->runInBackground());
    ASSERT_TRUE(started.wait(kLimitMs));
    // The owner drops its reference while the worker runs. The live count does not fall, so the
    // worker holds its own reference.
    task->decRefCount();
    EXPECT_EQ(ClsTask::liveTaskCount(), live);
    go.release();
    // The worker drops the last reference when it is done: wait for that, with a limit.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
    // The worker gives up its reference asynchronously, so the test yields until the count drops
    // by one or the time limit passes.
    while (ClsTask::liveTaskCount() != live - 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(ClsTask::liveTaskCount(), live - 1);
    caller->decRefCount();
}

TEST(Task, WrappersHoldOneTask)
{
    VoTask wrapper;
    ASSERT_NE(wrapper.getTask(), nullptr);
    ClsTask *other = ClsTask::createNewCls();
    wrapper.setImpl(other);
    EXPECT_EQ(wrapper.getTask(), other);
    wrapper.setImpl(other);
    // Setting the same task a second time adds no reference; the count stays at the one from
    // createNewCls.
    EXPECT_EQ(other->getRefCount(), 1);
    VoTaskW wide;
    VoTaskU utf16;
    EXPECT_NE(wide.getTask(), nullptr);
    EXPECT_NE(utf16.getTask(), nullptr);
}
