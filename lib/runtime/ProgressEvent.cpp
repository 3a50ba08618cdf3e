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
    try {
        f();
    } catch (...) {
    }
}

} // namespace

// ---- ProgressEvent ----------------------------------------------------------------------------

void ProgressEvent::infoInt64(const char *name, int64_t n)
{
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

// ---- AsyncProgressEvent -----------------------------------------------------------------------

AsyncProgressEvent::~AsyncProgressEvent()
{
    delete m_target;
    m_target = nullptr;
}

void AsyncProgressEvent::setTarget(ProgressEvent *target)
{
    if (target == m_target)
        return;
    delete m_target;
    m_target = target;
}

void AsyncProgressEvent::PercentDone(uint32_t percent, bool &abort)
{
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
    if (m_record)
        m_history.add(name, value);
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->InfoNotice(name, value); });
}

void AsyncProgressEvent::TaskFinished(ClsBase *task)
{
    if (task == nullptr || !task->isValidObject())
        return;
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->TaskFinished(task); });
}

// ---- EventHistorian ---------------------------------------------------------------------------

void EventHistorian::PercentDone(uint32_t percent, bool &abort)
{
    if (m_record) {
        StringBuffer sb;
        sb.appendUint(percent);
        m_history.add("PercentDone", sb.getString());
    }
    m_lastPercent = percent;
    if (m_target == nullptr) {
        abort = m_answer;
        return;
    }
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->PercentDone(percent, abort); });
}

void EventHistorian::AbortQuery(bool &abort)
{
    if (m_target == nullptr) {
        abort = m_answer;
        return;
    }
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->AbortQuery(abort); });
}

void EventHistorian::InfoNotice(const char *name, const char *value)
{
    if (m_record)
        m_history.add(name, value);
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->InfoNotice(name, value); });
}

void EventHistorian::SendRate(int64_t n, uint32_t rate)
{
    if (m_record) {
        StringBuffer a, b;
        a.appendInt64(n);
        b.appendUint(rate);
        m_history.add("SendByteCount", a.getString());
        m_history.add("SendBytesPerSec", b.getString());
    }
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->SendRate(n, rate); });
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
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->ReceiveRate(n, rate); });
}

void EventHistorian::TaskFinished(ClsBase *task)
{
    if (task == nullptr)
        return;
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->TaskFinished(task); });
}

void EventHistorian::TextNotice(const char *text)
{
    if (text == nullptr)
        return;
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->TextNotice(text); });
}

void EventHistorian::BytesNotice(const unsigned char *bytes, uint32_t n)
{
    if (bytes == nullptr)
        return;
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->BytesNotice(bytes, n); });
}

// ---- plain forwarding -------------------------------------------------------------------------

void AsyncProgressEvent::TextNotice(const char *text)
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->TextNotice(text); });
}

void AsyncProgressEvent::BytesNotice(const unsigned char *bytes, uint32_t n)
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->BytesNotice(bytes, n); });
}

void AsyncProgressEvent::SendRate(int64_t n, uint32_t rate)
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->SendRate(n, rate); });
}

void AsyncProgressEvent::ReceiveRate(int64_t n, uint32_t rate)
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->ReceiveRate(n, rate); });
}

void AsyncProgressEvent::TransferQuery1(const char *text, bool &out)
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->TransferQuery1(text, out); });
}

void AsyncProgressEvent::TransferCount1(const char *text, int64_t n)
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->TransferCount1(text, n); });
}

void AsyncProgressEvent::TransferQuery2(const char *text, bool &out)
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->TransferQuery2(text, out); });
}

void AsyncProgressEvent::TransferQuery3(const char *text, bool &out)
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->TransferQuery3(text, out); });
}

void AsyncProgressEvent::TransferCount2(const char *text, int64_t n)
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->TransferCount2(text, n); });
}

void AsyncProgressEvent::TransferQuery4(const char *text, bool &out)
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->TransferQuery4(text, out); });
}

void AsyncProgressEvent::TransferQuery5(const char *text, bool &out)
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->TransferQuery5(text, out); });
}

void AsyncProgressEvent::TransferQuery6(const char *text, bool &out)
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->TransferQuery6(text, out); });
}

void AsyncProgressEvent::ChunkedBodyStart()
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->ChunkedBodyStart(); });
}

void AsyncProgressEvent::ResponseReadStart()
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->ResponseReadStart(); });
}

void AsyncProgressEvent::ResponseHeaderRead(bool success)
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->ResponseHeaderRead(success); });
}

void AsyncProgressEvent::RequestSendStart()
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->RequestSendStart(); });
}

void AsyncProgressEvent::RequestSendEnd(bool success)
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->RequestSendEnd(success); });
}

void AsyncProgressEvent::RedirectQuery(const char *requestedUrl, const char *redirectUrl, bool &abort)
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->RedirectQuery(requestedUrl, redirectUrl, abort); });
}

void AsyncProgressEvent::ItemNotice(const char *text, int64_t n, uint32_t m, bool &out)
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->ItemNotice(text, n, m, out); });
}

void AsyncProgressEvent::MailFetched(const char *subject, const char *fromAddr, const char *fromName, const char *returnPath, const char *date, const char *uidl, uint32_t size)
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->MailFetched(subject, fromAddr, fromName, returnPath, date, uidl, size); });
}

void AsyncProgressEvent::AddFileQuery(const char *path, int64_t size, bool &skip)
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->AddFileQuery(path, size, skip); });
}

void AsyncProgressEvent::AddDirQuery(const char *path, bool &out)
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->AddDirQuery(path, out); });
}

void AsyncProgressEvent::AddFileDone(const char *path, int64_t size, bool &abort)
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->AddFileDone(path, size, abort); });
}

void AsyncProgressEvent::AddFileProgress(const char *path, int64_t n, bool &out)
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->AddFileProgress(path, n, out); });
}

void AsyncProgressEvent::ExtractProgress(const char *path, int64_t a, int64_t b, bool &out)
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->ExtractProgress(path, a, b, out); });
}

void AsyncProgressEvent::ExtractEntryQuery(const char *path, int64_t c, int64_t s, bool isDir, bool &exclude)
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->ExtractEntryQuery(path, c, s, isDir, exclude); });
}

void AsyncProgressEvent::ExtractEntrySkipped(const char *path, int64_t c, int64_t s, bool isDir)
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->ExtractEntrySkipped(path, c, s, isDir); });
}

void AsyncProgressEvent::ExtractEntryDone(const char *path, int64_t c, int64_t s, bool isDir, bool &abort)
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->ExtractEntryDone(path, c, s, isDir, abort); });
}

void AsyncProgressEvent::AppendFilesStart()
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->AppendFilesStart(); });
}

void AsyncProgressEvent::AppendFilesEnd()
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->AppendFilesEnd(); });
}

void AsyncProgressEvent::ArchiveWriteStart()
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->ArchiveWriteStart(); });
}

void AsyncProgressEvent::ArchiveWriteEnd()
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->ArchiveWriteEnd(); });
}

void AsyncProgressEvent::ExtractStart()
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->ExtractStart(); });
}

void AsyncProgressEvent::ExtractEnd()
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->ExtractEnd(); });
}

void EventHistorian::TransferQuery1(const char *text, bool &out)
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->TransferQuery1(text, out); });
}

void EventHistorian::TransferCount1(const char *text, int64_t n)
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->TransferCount1(text, n); });
}

void EventHistorian::TransferQuery2(const char *text, bool &out)
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->TransferQuery2(text, out); });
}

void EventHistorian::TransferQuery3(const char *text, bool &out)
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->TransferQuery3(text, out); });
}

void EventHistorian::TransferCount2(const char *text, int64_t n)
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->TransferCount2(text, n); });
}

void EventHistorian::TransferQuery4(const char *text, bool &out)
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->TransferQuery4(text, out); });
}

void EventHistorian::TransferQuery5(const char *text, bool &out)
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->TransferQuery5(text, out); });
}

void EventHistorian::TransferQuery6(const char *text, bool &out)
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->TransferQuery6(text, out); });
}

void EventHistorian::ChunkedBodyStart()
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->ChunkedBodyStart(); });
}

void EventHistorian::ResponseReadStart()
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->ResponseReadStart(); });
}

void EventHistorian::ResponseHeaderRead(bool success)
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->ResponseHeaderRead(success); });
}

void EventHistorian::RequestSendStart()
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->RequestSendStart(); });
}

void EventHistorian::RequestSendEnd(bool success)
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->RequestSendEnd(success); });
}

void EventHistorian::RedirectQuery(const char *requestedUrl, const char *redirectUrl, bool &abort)
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->RedirectQuery(requestedUrl, redirectUrl, abort); });
}

void EventHistorian::ItemNotice(const char *text, int64_t n, uint32_t m, bool &out)
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->ItemNotice(text, n, m, out); });
}

void EventHistorian::MailFetched(const char *subject, const char *fromAddr, const char *fromName, const char *returnPath, const char *date, const char *uidl, uint32_t size)
{
    if (ProgressEvent *t = liveTarget())
        guarded([&] { t->MailFetched(subject, fromAddr, fromName, returnPath, date, uidl, size); });
}
} // namespace vorlane
