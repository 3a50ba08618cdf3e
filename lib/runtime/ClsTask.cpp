/*
 * Implements tasks. Arguments are pushed as heap records owned by the task; the task function
 * reads them back by index and kind and writes one typed result. runTask holds references to the
 * task and its caller while it calls the function, sets the status, works out success, copies the
 * caller's error text and fires TaskFinished. runInBackground runs runTask on a worker thread, and
 * waitForCompletion waits on a semaphore shared with that thread. Task ids and the live-task count
 * are process-wide atomics, and each wrapper creates its task when it is constructed.
 */
#include "lib/runtime/ClsTask.h"

#include "lib/core/LogBase.h"
#include "platform/posix/Semaphore.h"
#include "platform/posix/Thread.h"

#include <new>

namespace vorlane {

namespace {

// Rises in the constructor and falls in the destructor; liveTaskCount reads it.
std::atomic<int32_t> g_liveTasks{0};
// Task ids: process-wide, unique, non-negative.
std::atomic<uint32_t> g_nextTaskId{1};

} // namespace

// ---- arguments ----------------------------------------------------------------------------------

void _voTaskArg::clearValue()
{
    delete m_string;
    m_string = nullptr;
    delete m_binary;
    m_binary = nullptr;
    delete m_object;
    m_object = nullptr;
    m_kind = kNone;
}

// ---- task base ----------------------------------------------------------------------------------

_clsTaskBase::_clsTaskBase() : m_taskId(static_cast<int32_t>(g_nextTaskId.fetch_add(1) & 0x7FFFFFFF))
{
    // The constructor's initialiser keeps only the low 31 bits of the counter, so after 2^31 tasks
    // the ids come round to 0 again. The status text matches m_statusInt 1, which is kEmpty.
    m_statusText.setFromUtf8("empty");
}

// Once destruction begins, isValidTask answers false.
_clsTaskBase::~_clsTaskBase() { m_taskValidity = 0; }

// The base does no work and reports failure.
bool _clsTaskBase::runTask(LogBase & /*log*/) { return false; }

void _clsTaskBase::setStatus(const char *text, int32_t number)
{
    CritSecExitor guard(this);
    m_statusText.setFromUtf8(text);
    m_statusInt = number;
}

void _clsTaskBase::getStatus(XString &text)
{
    CritSecExitor guard(this);
    // The copy is made under the lock, so a reader never sees a half-written status.
    text.setFromUtf8(const_cast<XString &>(m_statusText).getUtf8());
}

int32_t _clsTaskBase::getStatusInt()
{
    CritSecExitor guard(this);
    return m_statusInt;
}

// ---- task ---------------------------------------------------------------------------------------

ClsTask::ClsTask()
{
    m_args.setOwnsObjects(true);
    ++g_liveTasks;
}

ClsTask *ClsTask::createNewCls() { return new (std::nothrow) ClsTask(); }

ClsTask::~ClsTask()
{
    // The worker holds a reference while it runs, so it is finished (or is this very thread).
    m_worker.reset();
    int32_t live = g_liveTasks.load();
    // The count is lowered but never below zero, and the exchange is retried on contention or
    // spurious failure.
    while (live > 0 && !g_liveTasks.compare_exchange_weak(live, live - 1)) {
    }
}

int32_t ClsTask::liveTaskCount() { return g_liveTasks.load(); }

void ClsTask::setCaller(ClsBase *caller) { m_caller.assign(caller); }

_voTaskArg *ClsTask::pushArg(int32_t kind)
{
    _voTaskArg *arg = new (std::nothrow) _voTaskArg();
    if (arg == nullptr)
        return nullptr;
    arg->m_kind = kind;
    // If the append fails, the record is freed and the push answers false.
    if (!m_args.appendObject(arg)) {
        delete arg;
        return nullptr;
    }
    return arg;
}

bool ClsTask::pushIntArg(int32_t n)
{
    _voTaskArg *arg = pushArg(_voTaskArg::kInt);
    // The comma expression stores the value and gives true only when a record was made.
    return arg != nullptr && (arg->m_int = n, true);
}

bool ClsTask::pushUIntArg(uint32_t n)
{
    _voTaskArg *arg = pushArg(_voTaskArg::kUInt);
    return arg != nullptr && (arg->m_uint = n, true);
}

bool ClsTask::pushBoolArg(bool b)
{
    _voTaskArg *arg = pushArg(_voTaskArg::kBool);
    return arg != nullptr && (arg->m_bool = b, true);
}

bool ClsTask::pushStringArg(const char *utf8)
{
    _voTaskArg *arg = pushArg(_voTaskArg::kString);
    if (arg == nullptr)
        return false;
    arg->m_string = XString::create();
    // Null text is pushed as the empty string; if the string cannot be allocated, the kString
    // record holds no value and getStringArg answers false for it.
    return arg->m_string != nullptr && arg->m_string->setFromUtf8(utf8 != nullptr ? utf8 : "");
}

bool ClsTask::pushBinaryArg(const void *bytes, uint32_t n)
{
    _voTaskArg *arg = pushArg(_voTaskArg::kBinary);
    if (arg == nullptr)
        return false;
    arg->m_binary = new (std::nothrow) DataBuffer();
    // Zero-length data skips the append and still succeeds, leaving an empty buffer.
    return arg->m_binary != nullptr && (n == 0 || arg->m_binary->append(bytes, n));
}

bool ClsTask::pushObjectArg(ClsBase *object)
{
    _voTaskArg *arg = pushArg(_voTaskArg::kObject);
    if (arg == nullptr)
        return false;
    arg->m_object = _clsBaseHolder::create();
    if (arg->m_object == nullptr)
        return false;
    // The holder takes its own reference, so the caller keeps the one it had.
    arg->m_object->assign(object);
    return true;
}

_voTaskArg *ClsTask::argAt(int32_t index, int32_t kind)
{
    if (!isValidObject())
        return nullptr;
    _voTaskArg *arg = static_cast<_voTaskArg *>(m_args.elementAt(index));
    // A kind mismatch is treated like a missing index: getIntArg on a pushed bool gives 0.
    return arg != nullptr && arg->m_kind == kind ? arg : nullptr;
}

int32_t ClsTask::getIntArg(int32_t index)
{
    _voTaskArg *arg = argAt(index, _voTaskArg::kInt);
    return arg != nullptr ? arg->m_int : 0;
}

bool ClsTask::getBoolArg(int32_t index)
{
    _voTaskArg *arg = argAt(index, _voTaskArg::kBool);
    return arg != nullptr && arg->m_bool;
}

bool ClsTask::getStringArg(int32_t index, XString &out)
{
    out.clear();
    _voTaskArg *arg = argAt(index, _voTaskArg::kString);
    return arg != nullptr && arg->m_string != nullptr && out.setFromUtf8(arg->m_string->getUtf8());
}

bool ClsTask::getBinaryArg(int32_t index, DataBuffer &out)
{
    out.clear();
    _voTaskArg *arg = argAt(index, _voTaskArg::kBinary);
    // A record of the right kind answers true even when its buffer was never allocated, and out
    // then stays empty.
    if (arg == nullptr)
        return false;
    if (arg->m_binary != nullptr)
        out.appendDb(*arg->m_binary);
    return true;
}

ClsBase *ClsTask::getObjectArg(int32_t index)
{
    _voTaskArg *arg = argAt(index, _voTaskArg::kObject);
    // The pointer is borrowed, and the holder keeps the reference.
    return arg != nullptr && arg->m_object != nullptr ? arg->m_object->getClsBase() : nullptr;
}

// ---- results ------------------------------------------------------------------------------------

void ClsTask::setResultKind(int32_t kind, bool carriesStatus)
{
    // The earlier value is deleted first, so only the last result set remains.
    m_result.clearValue();
    m_result.m_kind = kind;
    m_resultCarriesStatus = carriesStatus;
}

void ClsTask::setIntResult(int32_t n)
{
    if (!isValidObject())
        return;
    setResultKind(_voTaskArg::kInt, false);
    m_result.m_int = n;
}

void ClsTask::setUIntResult(uint32_t n)
{
    if (!isValidObject())
        return;
    setResultKind(_voTaskArg::kUInt, false);
    m_result.m_uint = n;
}

void ClsTask::setBoolValueResult(bool b)
{
    if (!isValidObject())
        return;
    setResultKind(_voTaskArg::kBool, false);
    m_result.m_bool = b;
}

void ClsTask::setBoolStatusResult(bool b)
{
    if (!isValidObject())
        return;
    setResultKind(_voTaskArg::kBool, true);
    m_result.m_bool = b;
    // For a status result, the same bool is both the value and the status.
    m_statusResult = b;
}

void ClsTask::setStringResult(bool success, const XString &text)
{
    if (!isValidObject())
        return;
    setResultKind(_voTaskArg::kString, true);
    // On failure no text is stored, although the kind is still kString.
    if (success) {
        m_result.m_string = XString::create();
        if (m_result.m_string != nullptr)
            m_result.m_string->setFromUtf8(const_cast<XString &>(text).getUtf8());
    }
    m_statusResult = success;
}

void ClsTask::setBinaryResult(bool success, const DataBuffer &bytes)
{
    if (!isValidObject())
        return;
    setResultKind(_voTaskArg::kBinary, true);
    // The bytes are copied whatever success says.
    m_result.m_binary = new (std::nothrow) DataBuffer();
    if (m_result.m_binary != nullptr)
        m_result.m_binary->appendDb(bytes);
    m_statusResult = success;
}

void ClsTask::setObjectResult(ClsBase *object)
{
    if (!isValidObject())
        return;
    setResultKind(_voTaskArg::kObject, true);
    // The status stays false when the object is null or the holder cannot be allocated.
    m_statusResult = false;
    if (object == nullptr)
        return;
    m_result.m_object = _clsBaseHolder::create();
    if (m_result.m_object == nullptr)
        return;
    m_result.m_object->assign(object);
    // A fresh object handed over by the method: the holder becomes its only owner.
    if (object->getRefCount() == 2)
        object->decRefCount();
    m_statusResult = true;
}

// The text was copied from the caller when the run ended.
void ClsTask::getResultLog(XString &out) { out.setFromUtf8(m_resultLog.getUtf8()); }

// ---- running ------------------------------------------------------------------------------------

bool ClsTask::runTask(LogBase &log)
{
    ClsBase *caller = m_caller.getClsBase();
    // Nothing runs without a valid task and a valid caller.
    if (!isValidTask() || caller == nullptr || !caller->isValidObject())
        return false;
    // These references keep the task and the caller alive through the function and the callback,
    // even if their owners release them meanwhile.
    incRefCount();
    caller->incRefCount();
    bool result = false;
    if (log.isVerbose())
        log.logInfo("About to call task function...");
    m_taskSuccess = false;
    // A task cancelled before it starts answers true without calling the function or changing its
    // status.
    if (m_cancelled.load()) {
        log.logInfo("Task already canceled.");
        result = true;
    } else if (m_function == nullptr) {
        log.logError("Internal error -- missing caller object or async function.");
    } else {
        setStatus("running", kRunning);
        // runTask returns the function's answer; the task's success is worked out separately
        // below.
        result = m_function(caller, this);
        // A cancel that arrives during the run chooses "aborted" over "completed".
        if (m_event.isCancelled())
            setStatus("aborted", kAborted);
        else
            setStatus("completed", kCompleted);
        // A bool result decides success. For example, a bool result of false fails the task even
        // when the caller's LastMethodSuccess is true; any other result kind takes the caller's
        // flag.
        m_taskSuccess = m_result.m_kind == _voTaskArg::kBool ? m_result.m_bool : caller->get_LastMethodSuccess();
        caller->get_LastErrorText(m_resultLog);
        // The flag is set only while TaskFinished runs.
        m_inCallback = true;
        m_event.TaskFinished(this);
        m_inCallback = false;
    }
    caller->decRefCount();
    decRefCount();
    return result;
}

bool ClsTask::runInBackground()
{
    bool expected = false;
    // The exchange lets only one call start the task; every later call sees true and fails.
    if (!isValidTask() || !m_started.compare_exchange_strong(expected, true))
        return false;
    m_done.reset(new (std::nothrow) platform::Semaphore(0, 1), std::default_delete<platform::Semaphore>());
    m_worker.reset(new (std::nothrow) platform::WorkerThread());
    // Clearing m_started when an allocation fails lets a later call try again.
    if (m_done == nullptr || m_worker == nullptr) {
        m_started = false;
        return false;
    }
    // The reference is taken before the thread exists, so the task cannot disappear before the
    // thread runs.
    incRefCount();
    // The worker drops its reference before it signals, so a waiter that returns knows the
    // task is held by its owners only; the semaphore outlives the task if need be.
    std::shared_ptr<platform::Semaphore> done = m_done;
    bool started = m_worker->start([this, done] {
        // The run logs to the task's own logger.
        runTask(m_log);
        // The flag is set before the signal, so isFinished is already true when a waiter wakes.
        m_finished = true;
        decRefCount();
        done->release();
    });
    if (!started) {
        m_started = false;
        // When the thread does not start, the reference taken for it is given back.
        decRefCount();
    }
    return started;
}

bool ClsTask::waitForCompletion(uint32_t timeoutMs)
{
    // A task that was never started has no semaphore, so this answers false; so does a timeout.
    if (m_done == nullptr || !m_done->wait(timeoutMs))
        return false;
    // Leave the signal for later waiters.
    m_done->release();
    return true;
}

void ClsTask::cancel()
{
    // Before the start, or while not yet running, this flag makes runTask skip the function.
    if (!m_started.load() || getStatusInt() != kRunning)
        m_cancelled = true;
    // The event's cancel flag is set in every case, and it is what a running method sees.
    m_event.setCancel(true);
}

// ---- public wrappers ----------------------------------------------------------------------------

VoTask::VoTask()
{
    // When memory is short, the task, and so the wrapper's implementation, is null.
    ClsTask *task = ClsTask::createNewCls();
    VoMultiByteBase::setImpl(task, task);
}

void VoTask::setImpl(ClsTask *task)
{
    // The reference to the task already held is released, and the caller's reference passes to the
    // wrapper.
    if (task == nullptr || task == getImpl())
        return;
    if (m_base != nullptr)
        m_base->decRefCount();
    VoMultiByteBase::setImpl(task, task);
}

VoTaskW::VoTaskW()
{
    ClsTask *task = ClsTask::createNewCls();
    _voWideWrapperBase::setImpl(task, task);
}

void VoTaskW::setImpl(ClsTask *task)
{
    // Only null is ignored here; the held task's reference is released before the new task is
    // adopted.
    if (task == nullptr)
        return;
    if (m_base != nullptr)
        m_base->decRefCount();
    _voWideWrapperBase::setImpl(task, task);
}

VoTaskU::VoTaskU()
{
    ClsTask *task = ClsTask::createNewCls();
    _voWideWrapperBase::setImpl(task, task);
}

void VoTaskU::setImpl(ClsTask *task)
{
    // The same rule as the wide form: only null is ignored before the held reference is released.
    if (task == nullptr)
        return;
    if (m_base != nullptr)
        m_base->decRefCount();
    _voWideWrapperBase::setImpl(task, task);
}

} // namespace vorlane
