/*
 * Implements the progress sinks: decimal InfoNotice helpers, a locked name/value history, and the
 * forwarding sinks whose event bodies are generated from the header's event lists. Every call into
 * a target is wrapped in guarded, which swallows any exception. Each call is also made only after
 * liveTarget confirms that the target's validity word is intact. AsyncProgressEvent owns its
 * target and combines its cancel flag with the target's answer. EventHistorian borrows its target,
 * records the common events while recording is on, and answers with setAnswer's value when no
 * target is set.
 */
#include "lib/runtime/ProgressEvent.h"

#include "lib/core/StringBuffer.h"
#include "lib/core/StringPair.h"
#include "lib/runtime/ClsBase.h"

namespace vorlane {

namespace {

// Application callbacks may throw; nothing of that may enter the library.
template <typename F>
void guarded(F &&f)
{
    // The catch-all means an exception thrown by an application callback ends at this point, and
    // the event is treated as delivered.
    try {
        f();
    } catch (...) {
    }
}

} // namespace

// ---- ProgressEvent ----------------------------------------------------------------------------

void ProgressEvent::infoInt64(const char *name, int64_t n)
{
    // For example, n = -42 becomes the text "-42", which is fired on this sink.
    StringBuffer sb;
    sb.appendInt64(n);
    fireProgressInfo(this, name, sb.getString());
}

void ProgressEvent::infoUInt(const char *name, uint32_t n)
{
    StringBuffer sb;
    sb.appendUint(n);
    fireProgressInfo(this, name, sb.getString());
}

void ProgressEvent::fireProgressInfo(ProgressEvent *sink, const char *name, const char *value)
{
    if (name == nullptr || value == nullptr || !isValidEvent(sink))
        return;
    guarded([&] { sink->InfoNotice(name, value); });
}

// ---- EventHistory -------------------------------------------------------------------------------

void EventHistory::add(const char *name, const char *value)
{
    CritSecExitor lock(this);
    // A failed createFrom records nothing. A pair that fails to append is deleted here, because
    // the array owns only the objects it holds.
    StringPair *pair = StringPair::createFrom(name, value);
    if (pair != nullptr && !m_entries.appendObject(pair))
        delete pair;
}

int32_t EventHistory::size()
{
    CritSecExitor lock(this);
    return m_entries.getSize();
}

bool EventHistory::getEntry(int32_t index, StringBuffer &name, StringBuffer &value)
{
    CritSecExitor lock(this);
    // A null element makes the copy fail and leaves name and value untouched.
    auto *pair = static_cast<StringPair *>(m_entries.elementAt(index));
    if (pair == nullptr)
        return false;
    name.setString(pair->getKeyStr());
    value.setString(pair->getValueStr());
    return true;
}

void EventHistory::clear()
{
    CritSecExitor lock(this);
    m_entries.removeAllObjects();
}

// ---- ForwardingProgressEvent ------------------------------------------------------------------

#define VO_FORWARD_PROGRESS_EVENT(name, params, args)                                                          \
    void ForwardingProgressEvent::name params                                                                  \
    {                                                                                                          \
        if (ProgressEvent *t = liveTarget())                                                                   \
            guarded([&] { t->name args; });                                                                    \
    }
// With forwarding off, the ProgressEvent default runs instead. It sets any out argument to false,
// so EventHistorian, built with false, answers every archive query itself.
#define VO_FORWARD_ARCHIVE_EVENT(name, params, args)                                                           \
    void ForwardingProgressEvent::name params                                                                  \
    {                                                                                                          \
        if (!m_forwardArchive) {                                                                               \
            ProgressEvent::name args;                                                                          \
            return;                                                                                            \
        }                                                                                                      \
        if (ProgressEvent *t = liveTarget())                                                                   \
            guarded([&] { t->name args; });                                                                    \
    }

// These expansions define a forwarding body for every event in all three lists.
VO_COMMON_PROGRESS_EVENTS(VO_FORWARD_PROGRESS_EVENT)
VO_PLAIN_PROGRESS_EVENTS(VO_FORWARD_PROGRESS_EVENT)
VO_ARCHIVE_PROGRESS_EVENTS(VO_FORWARD_ARCHIVE_EVENT)

#undef VO_FORWARD_PROGRESS_EVENT
#undef VO_FORWARD_ARCHIVE_EVENT

// ---- AsyncProgressEvent -----------------------------------------------------------------------

AsyncProgressEvent::~AsyncProgressEvent()
{
    // The target is owned, so it is deleted with this sink.
    delete m_target;
    m_target = nullptr;
}

void AsyncProgressEvent::setTarget(ProgressEvent *target)
{
    // Re-installing the current target must not delete the object being installed.
    if (target == m_target)
        return;
    delete m_target;
    m_target = target;
}

void AsyncProgressEvent::PercentDone(uint32_t percent, bool &abort)
{
    // The abort value starts at this sink's cancel flag. The target answers into a fresh false
    // variable, so it can only add an abort, never clear a cancel. For example, cancel false with
    // target true gives true, and cancel true with target false still gives true.
    m_lastPercent = percent;
    abort = m_cancel;
    if (ProgressEvent *t = liveTarget()) {
        bool answer = false;
        guarded([&] { t->PercentDone(percent, answer); });
        if (answer)
            abort = true;
    }
}

void AsyncProgressEvent::AbortQuery(bool &abort)
{
    abort = m_cancel;
    if (ProgressEvent *t = liveTarget()) {
        bool answer = false;
        guarded([&] { t->AbortQuery(answer); });
        if (answer)
            abort = true;
    }
}

void AsyncProgressEvent::InfoNotice(const char *name, const char *value)
{
    // The entry is recorded even when no live target exists to receive the event.
    if (m_record)
        m_history.add(name, value);
    ForwardingProgressEvent::InfoNotice(name, value);
}

void AsyncProgressEvent::TaskFinished(ClsBase *task)
{
    // A task that fails its own validity check is dropped before forwarding.
    if (task == nullptr || !task->isValidObject())
        return;
    ForwardingProgressEvent::TaskFinished(task);
}

// ---- EventHistorian ---------------------------------------------------------------------------

void EventHistorian::PercentDone(uint32_t percent, bool &abort)
{
    // The percent is recorded as decimal text; 37 is stored as "37".
    if (m_record) {
        StringBuffer sb;
        sb.appendUint(percent);
        m_history.add("PercentDone", sb.getString());
    }
    m_lastPercent = percent;
    // Only a null target yields m_answer. A target that is set but no longer valid goes down the
    // forwarding path, which leaves abort as the caller set it.
    if (m_target == nullptr) {
        abort = m_answer;
        return;
    }
    ForwardingProgressEvent::PercentDone(percent, abort);
}

void EventHistorian::AbortQuery(bool &abort)
{
    if (m_target == nullptr) {
        abort = m_answer;
        return;
    }
    ForwardingProgressEvent::AbortQuery(abort);
}

void EventHistorian::InfoNotice(const char *name, const char *value)
{
    if (m_record)
        m_history.add(name, value);
    ForwardingProgressEvent::InfoNotice(name, value);
}

void EventHistorian::SendRate(int64_t n, uint32_t rate)
{
    // Each rate event records two entries, the byte count and then the rate, both in decimal.
    if (m_record) {
        StringBuffer a, b;
        a.appendInt64(n);
        b.appendUint(rate);
        m_history.add("SendByteCount", a.getString());
        m_history.add("SendBytesPerSec", b.getString());
    }
    ForwardingProgressEvent::SendRate(n, rate);
}

void EventHistorian::ReceiveRate(int64_t n, uint32_t rate)
{
    if (m_record) {
        StringBuffer a, b;
        a.appendInt64(n);
        b.appendUint(rate);
        m_history.add("RecvByteCount", a.getString());
        m_history.add("RecvBytesPerSec", b.getString());
    }
    ForwardingProgressEvent::ReceiveRate(n, rate);
}

void EventHistorian::TaskFinished(ClsBase *task)
{
    // Null arguments are filtered out here, before they can reach the target.
    if (task == nullptr)
        return;
    ForwardingProgressEvent::TaskFinished(task);
}

void EventHistorian::TextNotice(const char *text)
{
    if (text == nullptr)
        return;
    ForwardingProgressEvent::TextNotice(text);
}

void EventHistorian::BytesNotice(const unsigned char *bytes, uint32_t n)
{
    if (bytes == nullptr)
        return;
    ForwardingProgressEvent::BytesNotice(bytes, n);
}

} // namespace vorlane
