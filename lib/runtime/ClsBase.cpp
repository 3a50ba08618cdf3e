/*
 * Base for the library's public objects. Each one holds its own log, and the accessors take the
 * object's critical section before using it. Most accessors return an empty or false result
 * without locking when isValidObject fails. enterMethodWithLog resets a log and records build
 * details when a method starts. _clsBaseHolder keeps one counted reference to a ClsBase: assign
 * adds a reference, while takeClsBase adopts the caller's.
 */
#include "lib/runtime/ClsBase.h"

#include "lib/core/VorlaneCritSec.h"
#include "lib/runtime/ProgressMonitor.h"

#include <new>

namespace vorlane {

// ---- ClsBase ------------------------------------------------------------------------------

ClsBase::ClsBase() { incRefCount(); }

ClsBase::~ClsBase() { m_clsValidity = 0; }

bool ClsBase::getAsText(XString &out)
{
    out.clear();
    return false;
}

void ClsBase::logSuccessFailureCtx(const char *name, bool success)
{
    LogContextExitor ctx(*this, name);
    logSuccessFailure(success);
}

void ClsBase::logErrorCtx(const char *name, const char *text)
{
    LogContextExitor ctx(*this, name);
    m_log.logError(text);
}

void ClsBase::put_UncommonOptions(const char *utf8Text)
{
    // SingleThreaded is checked first, so it wins when both words appear. VerboseProgress can only
    // switch verbose progress on; leaving the word out never switches it off.
    CritSecExitor lock(this);
    m_log.setOptions(utf8Text);
    // These words switch process-wide state, whichever object receives them.
    if (m_log.hasOption("SingleThreaded"))
        setSingleThreadedMode(true);
    else if (m_log.hasOption("MultiThreaded"))
        setSingleThreadedMode(false);
    if (m_log.hasOption("VerboseProgress"))
        setVerboseProgress(true);
}

void ClsBase::get_UncommonOptions(XString &out)
{
    CritSecExitor lock(this);
    out.setFromSbUtf8(m_log.getOptions());
}

bool ClsBase::get_VerboseLogging()
{
    // On an invalid object, this returns false without taking the lock.
    if (!isValidObject())
        return false;
    CritSecExitor lock(this);
    return m_log.isVerbose();
}

void ClsBase::put_VerboseLogging(bool on)
{
    if (!isValidObject())
        return;
    CritSecExitor lock(this);
    m_log.setVerbose(on);
}

void ClsBase::clearContents() {}

void ClsBase::get_DebugLogFilePath(XString &out)
{
    if (!isValidObject()) {
        out.clear();
        return;
    }
    CritSecExitor lock(this);
    m_log.getDebugLogFilePath(out);
}

void ClsBase::put_DebugLogFilePath(const XString &path)
{
    if (!isValidObject())
        return;
    CritSecExitor lock(this);
    m_log.setDebugLogFilePath(const_cast<XString &>(path).getUtf8());
}

void ClsBase::enterMethodWithLog(const char *name, LogBase &log)
{
    // The log is cleared before the context opens, so the new method's log starts with the build
    // details and verbose flag. Resetting the pending abort keeps an earlier abort from carrying
    // into this method.
    log.clearLog(nullptr);
    log.enterContext(name, true);
    log.logData("DllDate", LibraryInfo::kBuildDate);
    log.logData("VorlaneVersion", LibraryInfo::kVersion);
    log.logData("Architecture", LibraryInfo::kArchitecture);
    log.logData("Language", LibraryInfo::kLanguage);
    log.logData("VerboseLogging", log.isVerbose() ? "1" : "0");
    log.releaseResultJson();
    log.setPendingAbort(false);
}

void ClsBase::logSuccessFailure(bool success, LogBase &log)
{
    if (success)
        log.logInfo("Success.");
    else
        log.logError("Failed.");
}

void logSuccessFailure(bool success, LogBase &log) { ClsBase::logSuccessFailure(success, log); }

void ClsBase::logLibVersion(LogBase &log) { log.logData("VorlaneVersion", LibraryInfo::kVersion); }

void ClsBase::get_LastErrorText(XString &out)
{
    if (!isValidObject()) {
        out.clear();
        return;
    }
    CritSecExitor lock(this);
    // The text is gathered as UTF-8 in a StringBuffer, then converted into the XString.
    StringBuffer sb;
    m_log.getLogText(sb);
    out.setFromSbUtf8(sb);
}

void ClsBase::get_LastErrorXml(StringBuffer &out)
{
    out.clear();
    if (!isValidObject())
        return;
    CritSecExitor lock(this);
    m_log.getLogXml(out);
}

void ClsBase::get_LastErrorHtml(StringBuffer &out)
{
    out.clear();
    if (!isValidObject())
        return;
    CritSecExitor lock(this);
    m_log.getLogHtml(out);
}

bool ClsBase::checkObjectArg(LogBase &log) const
{
    if (isValidObject())
        return true;
    // On failure, this also closes the current log context before returning false.
    log.logError("Invalid Vorlane object arg.");
    log.leaveContext();
    return false;
}

void ClsBase::decRefCount()
{
    // Invalid objects are ignored entirely.
    if (!isValidObject())
        return;
    RefCountedObject::decRefCount();
}

// ---- method entry on an implementation object -------------------------------------------------

// ---- _clsBaseHolder ---------------------------------------------------------------------------

_clsBaseHolder::~_clsBaseHolder()
{
    if (m_object != nullptr)
        m_object->decRefCount();
    m_object = nullptr;
}

// Returns null when allocation fails.
_clsBaseHolder *_clsBaseHolder::create() { return new (std::nothrow) _clsBaseHolder(); }

void _clsBaseHolder::assign(ClsBase *object)
{
    // A null object, or the one already held, changes nothing. The new reference is taken before
    // the old one is released.
    if (object == nullptr || object == m_object)
        return;
    object->incRefCount();
    if (m_object != nullptr)
        m_object->decRefCount();
    m_object = object;
}

void _clsBaseHolder::takeClsBase(ClsBase *object)
{
    // Adopts the caller's reference without incrementing it; the previous object is released only
    // if it still passes isValidObject.
    if (object == nullptr || object == m_object)
        return;
    if (m_object != nullptr && m_object->isValidObject())
        m_object->decRefCount();
    m_object = object;
}

} // namespace vorlane
