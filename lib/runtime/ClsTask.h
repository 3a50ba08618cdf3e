// A task packages one call of a public method: the caller object, the task function that runs
// the method, typed arguments, a typed result, a status and the event through which the method
// reports progress. A task runs on the caller's thread (runTask) or on a worker thread of its
// own (runInBackground), where a cancel request reaches it through the event's cancel byte.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/XString.h"
#include "lib/runtime/ClsBase.h"
#include "lib/runtime/ProgressEvent.h"
#include "lib/runtime/PublicWrappers.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace platform {
class Semaphore;
class WorkerThread;
}

namespace vorlane {

class ClsTask;

// One argument or the result of a task.
class _voTaskArg : public VorlaneObject {
public:
    enum Kind : int32_t { kNone = 0, kInt = 1, kUInt = 3, kBool = 4, kString = 5, kBinary = 6, kObject = 7 };

    _voTaskArg() = default;
    ~_voTaskArg() override { clearValue(); }
    _voTaskArg(const _voTaskArg &) = delete;
    _voTaskArg &operator=(const _voTaskArg &) = delete;

    // Deletes an owned value; the kind becomes kNone.
    void clearValue();

    int32_t m_kind = kNone;
    int32_t m_int = 0;
    uint32_t m_uint = 0;
    bool m_bool = false;
    XString *m_string = nullptr;
    DataBuffer *m_binary = nullptr;
    _clsBaseHolder *m_object = nullptr;
};

class _clsTaskBase : public ClsBase {
public:
    static constexpr uint32_t kTaskValidity = 0xB92A11CE;

    _clsTaskBase();
    ~_clsTaskBase() override;

    virtual bool runTask(LogBase &log);

    bool isValidTask() const { return isValidObject() && m_taskValidity == kTaskValidity; }
    int32_t getTaskId() const { return m_taskId; }
    // Under the task's lock, so another thread may read it during a run.
    void setStatus(const char *text, int32_t number);
    void getStatus(XString &text);
    int32_t getStatusInt();

protected:
    uint32_t m_taskValidity = kTaskValidity;
    int32_t m_taskId;
    XString m_text;
    XString m_statusText;
    int32_t m_statusInt = 1;
    std::atomic<bool> m_cancelled{false};
};

class ClsTask : public _clsTaskBase {
public:
    using TaskFunction = bool (*)(ClsBase *caller, ClsTask *task);

    enum Status : int32_t { kEmpty = 1, kRunning = 4, kAborted = 6, kCompleted = 7 };

    // Reference count 1; null when memory runs out.
    static ClsTask *createNewCls();
    ~ClsTask() override;

    // Takes a new reference to the caller object (releasing any earlier one).
    void setCaller(ClsBase *caller);
    void setTaskFunction(TaskFunction fn) { m_function = fn; }

    // ---- arguments, in the order pushed ----
    bool pushIntArg(int32_t n);
    bool pushUIntArg(uint32_t n);
    bool pushBoolArg(bool b);
    bool pushStringArg(const char *utf8);
    bool pushBinaryArg(const void *bytes, uint32_t n);
    bool pushObjectArg(ClsBase *object);
    int32_t getIntArg(int32_t index);
    bool getBoolArg(int32_t index);
    bool getStringArg(int32_t index, XString &out);
    bool getBinaryArg(int32_t index, DataBuffer &out);
    ClsBase *getObjectArg(int32_t index);

    // ---- results ----
    void setIntResult(int32_t n);
    void setUIntResult(uint32_t n);
    void setBoolValueResult(bool b);
    void setBoolStatusResult(bool b);
    void setStringResult(bool success, const XString &text);
    void setBinaryResult(bool success, const DataBuffer &bytes);
    void setObjectResult(ClsBase *object);
    const _voTaskArg &getResult() const { return m_result; }
    bool getTaskSuccess() const { return m_taskSuccess; }
    bool getStatusResult() const { return m_statusResult; }
    bool resultCarriesStatus() const { return m_resultCarriesStatus; }
    void getResultLog(XString &out);

    AsyncProgressEvent *getProgressEvent() { return &m_event; }

    bool runTask(LogBase &log) override;

    // ---- background runs ----
    // Starts runTask on a worker thread that holds a reference to the task; false when the task
    // already ran or was started, or no thread could be had.
    bool runInBackground();
    // True when the background run has finished within the time limit.
    bool waitForCompletion(uint32_t timeoutMs);
    // Before the run: the task will not run. During it: the event's cancel byte asks the
    // method to stop, and the status becomes "aborted".
    void cancel();
    bool isFinished() const { return m_finished.load(); }

    // Tasks alive in the process.
    static int32_t liveTaskCount();

private:
    ClsTask();
    _voTaskArg *argAt(int32_t index, int32_t kind);
    _voTaskArg *pushArg(int32_t kind);
    void setResultKind(int32_t kind, bool carriesStatus);

    _clsBaseHolder m_caller;
    TaskFunction m_function = nullptr;
    ExtPtrArray m_args;
    _voTaskArg m_result;
    XString m_resultLog;
    bool m_taskSuccess = false;
    AsyncProgressEvent m_event;
    bool m_inCallback = false;
    bool m_resultCarriesStatus = false;
    bool m_statusResult = true;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_finished{false};
    std::shared_ptr<platform::Semaphore> m_done;
    std::unique_ptr<platform::WorkerThread> m_worker;
};

// What the HTTP object keeps for background work: its own logger and event record beside the
// state of the running call. The list is emptied before the rest is destroyed.
class _clsBgTask {
public:
    _clsBgTask() { m_items.setOwnsObjects(true); }
    virtual ~_clsBgTask() { m_items.removeAllObjects(); }
    _clsBgTask(const _clsBgTask &) = delete;
    _clsBgTask &operator=(const _clsBgTask &) = delete;

    bool m_bgFlag1 = false;
    bool m_bgFlag2 = true;
    bool m_bgFlag3 = false;
    ExtPtrArray m_items;
    int32_t m_bgNumber1 = 0;
    bool m_bgFlag4 = false;
    XString m_bgText;
    DataBuffer m_bgData;
    int32_t m_bgNumber2 = 0;
    _voLogger m_bgLog;
    EventHistorian m_bgEvents;
};

// The public wrappers of a task for the three character forms.
class VoTask : public VoMultiByteBase {
public:
    VoTask();
    ~VoTask() override = default;
    // Adopts a task whose reference the caller hands over; null and the task held are ignored.
    void setImpl(ClsTask *task);
    ClsTask *getTask() const { return static_cast<ClsTask *>(getImpl()); }
};

class VoTaskW : public VoWideCharBase {
public:
    VoTaskW();
    ~VoTaskW() override = default;
    void setImpl(ClsTask *task);
    ClsTask *getTask() const { return static_cast<ClsTask *>(getImpl()); }
};

class VoTaskU : public VoUtf16Base {
public:
    VoTaskU();
    ~VoTaskU() override = default;
    void setImpl(ClsTask *task);
    ClsTask *getTask() const { return static_cast<ClsTask *>(getImpl()); }
};

} // namespace vorlane
