// Progress sinks: the interface long operations report to (one virtual operation per
// event), and the built-in sinks: the forwarding event of tasks and progress monitors, the
// recording historian, and the router that delivers events to the application's callback
// object.
#pragma once

#include "lib/core/ExtPtrArray.h"
#include "lib/core/RefCountedObject.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/core/VorlaneObject.h"

#include <cstdint>

namespace vorlane {

class ClsBase;
class StringBuffer;
class StringPair;

// Texts in events are UTF-8. An out argument is set to true by the sink to ask for abort,
// skip or exclusion; every caller sets it false first.
class ProgressEvent : public NonRefCountedObj {
public:
    static constexpr uint32_t kValidity = 0x77109ACD;

    ProgressEvent() = default;
    ~ProgressEvent() override { m_eventValidity = 0; }
    ProgressEvent(const ProgressEvent &) = delete;
    ProgressEvent &operator=(const ProgressEvent &) = delete;

    // Events common to every callback family.
    virtual void PercentDone(uint32_t /*percent*/, bool &abort) { abort = false; }
    virtual void AbortQuery(bool &abort) { abort = false; }
    virtual void InfoNotice(const char * /*name*/, const char * /*value*/) {}
    virtual void TaskFinished(ClsBase * /*task*/) {}
    virtual void TextNotice(const char * /*text*/) {}
    virtual void BytesNotice(const unsigned char * /*bytes*/, uint32_t /*n*/) {}
    virtual void SendRate(int64_t /*bytesSoFar*/, uint32_t /*bytesPerSec*/) {}
    virtual void ReceiveRate(int64_t /*bytesSoFar*/, uint32_t /*bytesPerSec*/) {}
    // Transfer family; nothing in this system fires them.
    virtual void TransferQuery1(const char * /*text*/, bool &out) { out = false; }
    virtual void TransferCount1(const char * /*text*/, int64_t /*n*/) {}
    virtual void TransferQuery2(const char * /*text*/, bool &out) { out = false; }
    virtual void TransferQuery3(const char * /*text*/, bool &out) { out = false; }
    virtual void TransferCount2(const char * /*text*/, int64_t /*n*/) {}
    virtual void TransferQuery4(const char * /*text*/, bool &out) { out = false; }
    virtual void TransferQuery5(const char * /*text*/, bool &out) { out = false; }
    virtual void TransferQuery6(const char * /*text*/, bool &out) { out = false; }
    // HTTP family.
    virtual void ChunkedBodyStart() {}
    virtual void ResponseReadStart() {}
    virtual void ResponseHeaderRead(bool /*success*/) {}
    virtual void RequestSendStart() {}
    virtual void RequestSendEnd(bool /*success*/) {}
    // An answer of true refuses the redirect.
    virtual void RedirectQuery(const char * /*requestedUrl*/, const char * /*redirectUrl*/, bool &abort)
    {
        abort = false;
    }
    // Fifth family; not fired in this system.
    virtual void ItemNotice(const char * /*text*/, int64_t /*n*/, uint32_t /*m*/, bool & /*out*/) {}
    // Mail family.
    virtual void MailFetched(const char * /*subject*/, const char * /*fromAddr*/, const char * /*fromName*/,
                             const char * /*returnPath*/, const char * /*date*/, const char * /*uidl*/,
                             uint32_t /*size*/)
    {
    }
    // Archive family.
    virtual void AddFileQuery(const char * /*path*/, int64_t /*size*/, bool &skip) { skip = false; }
    virtual void AddDirQuery(const char * /*path*/, bool &out) { out = false; }
    virtual void AddFileDone(const char * /*path*/, int64_t /*size*/, bool &abort) { abort = false; }
    virtual void AddFileProgress(const char * /*path*/, int64_t /*n*/, bool &out) { out = false; }
    virtual void ExtractProgress(const char * /*path*/, int64_t /*a*/, int64_t /*b*/, bool &out) { out = false; }
    virtual void ExtractEntryQuery(const char * /*path*/, int64_t /*compressed*/, int64_t /*size*/, bool /*isDir*/,
                                   bool &exclude)
    {
        exclude = false;
    }
    virtual void ExtractEntrySkipped(const char * /*path*/, int64_t /*compressed*/, int64_t /*size*/,
                                     bool /*isDir*/)
    {
    }
    virtual void ExtractEntryDone(const char * /*path*/, int64_t /*compressed*/, int64_t /*size*/, bool /*isDir*/,
                                  bool &abort)
    {
        abort = false;
    }
    virtual void AppendFilesStart() {}
    virtual void AppendFilesEnd() {}
    virtual void ArchiveWriteStart() {}
    virtual void ArchiveWriteEnd() {}
    virtual void ExtractStart() {}
    virtual void ExtractEnd() {}

    bool isValidEvent() const { return m_eventValidity == kValidity; }
    static bool isValidEvent(const ProgressEvent *e) { return e != nullptr && e->isValidEvent(); }
    bool isAsync() const { return m_async; }
    bool isCancelled() const { return m_cancel; }
    void setCancel(bool on) { m_cancel = on; }

    // InfoNotice with n in decimal.
    void infoInt64(const char *name, int64_t n);
    void infoUInt(const char *name, uint32_t n);
    // InfoNotice on a sink, only when sink, name and value are all present and the sink is
    // valid; exceptions of the sink are swallowed.
    static void fireProgressInfo(ProgressEvent *sink, const char *name, const char *value);

protected:
    uint32_t m_eventValidity = kValidity;
    bool m_async = false;
    bool m_cancel = false;
};

// Name/value history of events, appended under its own lock.
class EventHistory : public VorlaneCritSec {
public:
    EventHistory() { m_entries.setOwnsObjects(true); }
    ~EventHistory() override = default;

    void add(const char *name, const char *value);
    int32_t size();
    // Copies one entry; false out of range.
    bool getEntry(int32_t index, StringBuffer &name, StringBuffer &value);
    void clear();

private:
    ExtPtrArray m_entries;
};

// The events a forwarding sink passes on unchanged, as X(name, parameters, arguments). A new
// event is added here (and to ProgressEvent with its default); every forwarding sink and the
// callback router then declare it from this one list.
#define VO_PLAIN_PROGRESS_EVENTS(X)                                                                            \
    X(TransferQuery1, (const char *text, bool &out), (text, out))                                             \
    X(TransferCount1, (const char *text, int64_t n), (text, n))                                               \
    X(TransferQuery2, (const char *text, bool &out), (text, out))                                             \
    X(TransferQuery3, (const char *text, bool &out), (text, out))                                             \
    X(TransferCount2, (const char *text, int64_t n), (text, n))                                               \
    X(TransferQuery4, (const char *text, bool &out), (text, out))                                             \
    X(TransferQuery5, (const char *text, bool &out), (text, out))                                             \
    X(TransferQuery6, (const char *text, bool &out), (text, out))                                             \
    X(ChunkedBodyStart, (), ())                                                                               \
    X(ResponseReadStart, (), ())                                                                              \
    X(ResponseHeaderRead, (bool success), (success))                                                          \
    X(RequestSendStart, (), ())                                                                               \
    X(RequestSendEnd, (bool success), (success))                                                              \
    X(RedirectQuery, (const char *requestedUrl, const char *redirectUrl, bool &abort),                        \
      (requestedUrl, redirectUrl, abort))                                                                     \
    X(ItemNotice, (const char *text, int64_t n, uint32_t m, bool &out), (text, n, m, out))                    \
    X(MailFetched,                                                                                            \
      (const char *subject, const char *fromAddr, const char *fromName, const char *returnPath,               \
       const char *date, const char *uidl, uint32_t size),                                                    \
      (subject, fromAddr, fromName, returnPath, date, uidl, size))

// The archive family, which the historian keeps to itself.
#define VO_ARCHIVE_PROGRESS_EVENTS(X)                                                                          \
    X(AddFileQuery, (const char *path, int64_t size, bool &skip), (path, size, skip))                         \
    X(AddDirQuery, (const char *path, bool &out), (path, out))                                                \
    X(AddFileDone, (const char *path, int64_t size, bool &abort), (path, size, abort))                        \
    X(AddFileProgress, (const char *path, int64_t n, bool &out), (path, n, out))                              \
    X(ExtractProgress, (const char *path, int64_t a, int64_t b, bool &out), (path, a, b, out))                \
    X(ExtractEntryQuery, (const char *path, int64_t c, int64_t s, bool isDir, bool &exclude),                 \
      (path, c, s, isDir, exclude))                                                                           \
    X(ExtractEntrySkipped, (const char *path, int64_t c, int64_t s, bool isDir), (path, c, s, isDir))         \
    X(ExtractEntryDone, (const char *path, int64_t c, int64_t s, bool isDir, bool &abort),                    \
      (path, c, s, isDir, abort))                                                                             \
    X(AppendFilesStart, (), ())                                                                               \
    X(AppendFilesEnd, (), ())                                                                                 \
    X(ArchiveWriteStart, (), ())                                                                              \
    X(ArchiveWriteEnd, (), ())                                                                                \
    X(ExtractStart, (), ())                                                                                   \
    X(ExtractEnd, (), ())

// The common events whose handling differs from one sink to another.
#define VO_COMMON_PROGRESS_EVENTS(X)                                                                           \
    X(PercentDone, (uint32_t percent, bool &abort), (percent, abort))                                         \
    X(AbortQuery, (bool &abort), (abort))                                                                     \
    X(InfoNotice, (const char *name, const char *value), (name, value))                                       \
    X(TaskFinished, (ClsBase * task), (task))                                                                 \
    X(TextNotice, (const char *text), (text))                                                                 \
    X(BytesNotice, (const unsigned char *bytes, uint32_t n), (bytes, n))                                      \
    X(SendRate, (int64_t n, uint32_t rate), (n, rate))                                                        \
    X(ReceiveRate, (int64_t n, uint32_t rate), (n, rate))

#define VO_DECLARE_PROGRESS_EVENT_OVERRIDE(name, params, args) void name params override;

// Passes every event on to the live target that the derived sink names (nothing without
// one), swallowing the target's exceptions. Derived sinks override only the events they
// handle otherwise.
class ForwardingProgressEvent : public ProgressEvent {
public:
    // forwardArchive off keeps the archive family to this sink (the ProgressEvent defaults).
    explicit ForwardingProgressEvent(bool forwardArchive) : m_forwardArchive(forwardArchive) {}
    ~ForwardingProgressEvent() override = default;

    VO_COMMON_PROGRESS_EVENTS(VO_DECLARE_PROGRESS_EVENT_OVERRIDE)
    VO_PLAIN_PROGRESS_EVENTS(VO_DECLARE_PROGRESS_EVENT_OVERRIDE)
    VO_ARCHIVE_PROGRESS_EVENTS(VO_DECLARE_PROGRESS_EVENT_OVERRIDE)

protected:
    // The target as set, which may be null or no longer valid.
    virtual ProgressEvent *forwardTarget() const = 0;
    ProgressEvent *liveTarget() const
    {
        ProgressEvent *t = forwardTarget();
        return isValidEvent(t) ? t : nullptr;
    }

private:
    bool m_forwardArchive;
};

// The event object of a task and of every progress monitor: forwards to an owned target,
// keeps a cancel byte and can record InfoNotice events.
class AsyncProgressEvent : public ForwardingProgressEvent {
public:
    AsyncProgressEvent() : ForwardingProgressEvent(true) { m_async = true; }
    ~AsyncProgressEvent() override;

    // Takes ownership of the target (deleting any earlier one).
    void setTarget(ProgressEvent *target);
    ProgressEvent *getTarget() const { return m_target; }
    void setRecord(bool on) { m_record = on; }
    bool isRecording() const { return m_record; }
    EventHistory &history() { return m_history; }
    uint32_t lastPercent() const { return m_lastPercent; }

    void PercentDone(uint32_t percent, bool &abort) override;
    void AbortQuery(bool &abort) override;
    void InfoNotice(const char *name, const char *value) override;
    void TaskFinished(ClsBase *task) override;

protected:
    ProgressEvent *forwardTarget() const override { return m_target; }

private:
    EventHistory m_history;
    ProgressEvent *m_target = nullptr;
    bool m_record = false;
    uint32_t m_lastPercent = 0;
};

// Forwards to an optional target it does not own and records a history of the events.
class EventHistorian : public ForwardingProgressEvent {
public:
    EventHistorian() : ForwardingProgressEvent(false) {}
    ~EventHistorian() override = default;

    void setTarget(ProgressEvent *target) { m_target = target; }
    ProgressEvent *getTarget() const { return m_target; }
    void setRecord(bool on) { m_record = on; }
    // The out value given when there is no target.
    void setAnswer(bool on) { m_answer = on; }
    EventHistory &history() { return m_history; }
    uint32_t lastPercent() const { return m_lastPercent; }

    void PercentDone(uint32_t percent, bool &abort) override;
    void AbortQuery(bool &abort) override;
    void InfoNotice(const char *name, const char *value) override;
    void TaskFinished(ClsBase *task) override;
    void TextNotice(const char *text) override;
    void BytesNotice(const unsigned char *bytes, uint32_t n) override;
    void SendRate(int64_t n, uint32_t rate) override;
    void ReceiveRate(int64_t n, uint32_t rate) override;

protected:
    ProgressEvent *forwardTarget() const override { return m_target; }

private:
    EventHistory m_history;
    bool m_record = false;
    bool m_answer = false;
    ProgressEvent *m_target = nullptr;
    uint32_t m_lastPercent = 0;
};

} // namespace vorlane
