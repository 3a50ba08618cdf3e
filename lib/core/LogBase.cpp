/*
 * Implements the non-virtual parts of LogBase and the helpers around it. The typed data-line
 * methods turn a value into text and pass it to the virtual logData, whose base version does
 * nothing, so their output shows only in a derived logger; while muted they return true without
 * formatting. The log keeps a bounded stack of saved muted flags and holds one reference to the
 * per-call result object. It also owns a _voCngHandles, closed through a process-wide callback.
 * Secret-tag tests are static, and LogContextExitor pairs enterContext with leaveContext over its
 * lifetime.
 */
#include "lib/core/LogBase.h"

#include "lib/core/BoundedFormat.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/NumberText.h"
#include "lib/core/RefCountedObject.h"
#include "lib/core/SysTime.h"
#include "lib/core/WindowsErrorCodes.h"
#include "lib/core/XString.h"
#include "platform/posix/System.h"

#include <ctime>

namespace vorlane {

namespace {

// Process-wide and shared by every handle holder; while it is null, closeAll clears the handles
// without closing them.
_voCngHandles::CloseFn g_cngClose = nullptr;

// Words that mark a data tag as holding a secret; compared ignoring ASCII case.
const char *const kSecretTagWords[] = {"password", "passwd", "passphrase", "secret", "token",
                                       "privatekey", "private_key", "apikey", "api_key"};

} // namespace

// ---- provider handles ---------------------------------------------------------------------

void _voCngHandles::setCloseFunction(CloseFn fn) { g_cngClose = fn; }

_voCngHandles::~_voCngHandles() { closeAll(); }

void _voCngHandles::closeAll()
{
    // Fixed closing order. Each slot is cleared after closing, so the second call, made by the
    // member's destructor after the LogBase destructor, closes nothing again.
    static const int32_t kOrder[4] = {1, 0, 2, 3};
    for (int32_t slot : kOrder) {
        if (m_handles[slot] == nullptr)
            continue;
        if (g_cngClose != nullptr)
            g_cngClose(slot, m_handles[slot]);
        m_handles[slot] = nullptr;
    }
}

// ---- LogBase ---------------------------------------------------------------------------------

LogBase::~LogBase()
{
    // Drops the log's reference to the result object before the handles are closed.
    releaseResultJson();
    m_cngHandles.closeAll();
}

bool LogBase::hasOption(const char *word) const
{
    // A null word answers false. As a substring test, a word also matches inside a longer option
    // word.
    return word != nullptr && m_options.containsSubstringIgnoreCase(word);
}

void LogBase::pushSuppress(bool muted)
{
    // Pushes past 64 are dropped and leave the flag unchanged.
    if (m_suppressDepth >= kMaxSuppressDepth)
        return;
    m_suppressStack[m_suppressDepth++] = m_muted ? 1 : 0;
    m_muted = muted;
}

void LogBase::popSuppress()
{
    // Guards against popping more than was pushed.
    if (m_suppressDepth == 0 || m_suppressDepth > kMaxSuppressDepth)
        return;
    --m_suppressDepth;
    m_muted = m_suppressStack[m_suppressDepth] != 0;
}

void LogBase::setResultJsonObject(RefCountedObject *json)
{
    // Setting the object already held does nothing; releasing first would drop the reference being
    // handed over.
    if (json == m_resultJson)
        return;
    releaseResultJson();
    m_resultJson = json;
}

void LogBase::releaseResultJson()
{
    if (m_resultJson != nullptr) {
        // Gives back the one reference the log holds and forgets the pointer.
        m_resultJson->decRefCount();
        m_resultJson = nullptr;
    }
}

// ---- typed data lines ----------------------------------------------------------------------

bool LogBase::logDataBool(const char *tag, bool value)
{
    if (m_muted)
        return true;
    return logData(tag, value ? "True" : "False");
}

bool LogBase::logDataInt(const char *tag, int32_t value)
{
    if (m_muted)
        return true;
    char buf[16];
    // 16 bytes hold the longest int32 text, "-2147483648", with its terminator.
    fmtPrint1(buf, sizeof buf, "%d", &value);
    return logData(tag, buf);
}

bool LogBase::logDataUInt32(const char *tag, uint32_t value)
{
    if (m_muted)
        return true;
    char buf[16];
    fmtPrint1(buf, sizeof buf, "%u", &value);
    return logData(tag, buf);
}

bool LogBase::logDataInt64(const char *tag, int64_t value)
{
    if (m_muted)
        return true;
    StringBuffer sb;
    sb.appendInt64(value);
    return logData(tag, sb.getString());
}

bool LogBase::logDataHexInt(const char *tag, uint32_t value)
{
    if (m_muted)
        return true;
    char buf[16];
    // "0xffffffff" is the longest value, within the 16 bytes.
    fmtPrint1(buf, sizeof buf, "0x%x", &value);
    return logData(tag, buf);
}

bool LogBase::logDataSb(const char *tag, const StringBuffer &value)
{
    if (m_muted)
        return true;
    return logData(tag, value.getString());
}

bool LogBase::logDataXs(const char *tag, const XString &value)
{
    if (m_muted)
        return true;
    if (!value.isValid())
        return false;
    // getUtf8 may fill in the UTF-8 form; that changes no text.
    return logData(tag, const_cast<XString &>(value).getUtf8());
}

bool LogBase::logDataAnsi(const char *tag, const char *ansiText)
{
    if (m_muted)
        return true;
    XString xs;
    // A null text logs an empty value.
    xs.setFromAnsi(ansiText != nullptr ? ansiText : "");
    return logData(tag, xs.getUtf8());
}

bool LogBase::logDataSbTrimmed(const char *tag, const StringBuffer &value)
{
    if (m_muted)
        return true;
    StringBuffer copy;
    // Trims a copy, leaving the caller's buffer as it was.
    copy.setFromSb(value);
    copy.trimWhitespace();
    return logData(tag, copy.getString());
}

bool LogBase::logDataSbMax(const char *tag, const StringBuffer &value, uint32_t limit)
{
    if (m_muted)
        return true;
    // Strictly shorter: with limit 5 the 5-byte text "hello" is logged as "hello...".
    if (value.getSize() < limit)
        return logData(tag, value.getString());
    StringBuffer cut;
    cut.appendN(value.getString(), limit);
    cut.append("...");
    return logData(tag, cut.getString());
}

bool LogBase::logDataBracketed(const char *tag, const char *text)
{
    if (m_muted)
        return true;
    StringBuffer sb;
    sb.append3("[", text != nullptr ? text : "", "]");
    return logData(tag, sb.getString());
}

bool LogBase::logDataHex(const char *tag, const void *bytes, uint32_t n)
{
    if (m_muted)
        return true;
    if (n == 0 || bytes == nullptr)
        return logData(tag, "(empty)");
    StringBuffer sb;
    // Reserves two characters per byte; if that fails, nothing is logged and false is returned.
    if (!sb.ensureRoom(n * 2))
        return false;
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    char hex[3];
    for (uint32_t i = 0; i < n; ++i) {
        // Each byte becomes two upper-case hex digits, so 0x0A gives "0A".
        byteToHexUpper(p[i], hex);
        sb.appendChar2(hex[0], hex[1]);
    }
    return logData(tag, sb.getString());
}

bool LogBase::logDataHexDb(const char *tag, const DataBuffer &db)
{
    return logDataHex(tag, db.getData(), db.getSize());
}

bool LogBase::logDataBase64(const char *tag, const void *bytes, uint32_t n)
{
    if (m_muted)
        return true;
    StringBuffer sb;
    // No bytes log an empty value; a failed encode returns false without logging.
    if (n != 0 && bytes != nullptr && !sb.appendBase64(bytes, n))
        return false;
    return logData(tag, sb.getString());
}

bool LogBase::logDataSysTime(const char *tag, const VorlaneSysTime &time)
{
    if (m_muted)
        return true;
    StringBuffer sb;
    // A copy, since getRfc822String is called on a non-const object.
    VorlaneSysTime copy(time);
    copy.getRfc822String(sb);
    return logData(tag, sb.getString());
}

bool LogBase::logWindowsError(uint32_t code)
{
    if (m_muted || code == 0)
        return true;
    StringBuffer sb;
    sb.appendWindowsError(code);
    return logData("WindowsError", sb.getString());
}

bool LogBase::logLastWindowsError()
{
    // Read before anything else can change it.
    const uint32_t code = lastWindowsErrorCode();
    if (m_muted)
        return true;
    StringBuffer sb;
    sb.appendWindowsError(code);
    // This line's result is not returned; only the code line's is.
    logData("WindowsError", sb.getString());
    return logDataHexInt("WindowsErrorCode", code);
}

bool LogBase::logDataSecret(const char *tag, const char *value)
{
    if (m_muted)
        return true;
    // A null or empty secret is logged as empty, so its absence stays visible.
    return logData(tag, value == nullptr || *value == '\0' ? "" : kRedacted);
}

bool LogBase::logTimestamp(int32_t n)
{
    if (m_muted)
        return true;
    struct timespec ts {};
    // Wall-clock time converted to UTC; milliseconds come from the nanoseconds, 123456789 ns
    // giving 123.
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm utc {};
    time_t secs = ts.tv_sec;
    gmtime_r(&secs, &utc);
    uint16_t hour = static_cast<uint16_t>(utc.tm_hour);
    uint16_t minute = static_cast<uint16_t>(utc.tm_min);
    uint16_t second = static_cast<uint16_t>(utc.tm_sec);
    uint16_t millis = static_cast<uint16_t>(ts.tv_nsec / 1000000);
    char tag[32];
    fmtPrint1(tag, sizeof tag, "Timestamp-%d", &n);
    char value[32];
    fmtPrint4(value, sizeof value, "%w:%02w:%02w.%03w", &hour, &minute, &second, &millis);
    return logData(tag, value);
}

bool LogBase::logElapsedMs(const char *tag, uint32_t startTick)
{
    if (m_muted)
        return true;
    uint32_t now = platform::tickCount32();
    // A tick count below startTick, as after the 32-bit counter wraps, logs nothing.
    if (now < startTick)
        return true;
    uint32_t elapsed = now - startTick;
    // Elapsed times of 900000000 ms or more are not logged either.
    if (elapsed >= 900000000u)
        return true;
    char value[48];
    fmtPrint1(value, sizeof value, "Elapsed time: %u millisec", &elapsed);
    return logData(tag, value);
}

bool LogBase::logAllocFailure(const char *failurePoint, uint32_t numBytes)
{
    if (m_muted)
        return true;
    // Three entries: the error, the failure point and the byte count.
    logError("Memory allocation failed.");
    logData("failurePoint", failurePoint);
    return logDataUInt32("numBytes", numBytes);
}

bool LogBase::isSecretTag(const char *tag)
{
    if (tag == nullptr)
        return false;
    // Each word is sought anywhere in the tag, ignoring case, so "userPassword" and "AccessToken"
    // match.
    StringBuffer sb(tag);
    for (const char *word : kSecretTagWords) {
        if (sb.containsSubstringIgnoreCase(word))
            return true;
    }
    // "pin", "userPin", "smartCardPin"; as a plain substring it would hit "mapping".
    return sb.endsWithIgnoreCase("pin");
}

const char *LogBase::redactedValue(const char *tag, const char *value)
{
    // Non-secret tags, null and empty values pass through unchanged.
    if (value == nullptr || *value == '\0' || !isSecretTag(tag))
        return value;
    StringBuffer v(value);
    if (v.equalsIgnoreCase("true") || v.equalsIgnoreCase("false"))
        return value;
    // The size of a secret ("secretKeySize", "passwordLen") is no secret.
    StringBuffer t(tag);
    bool isSize = t.endsWithIgnoreCase("size") || t.endsWithIgnoreCase("len") || t.endsWithIgnoreCase("length") ||
                  t.endsWithIgnoreCase("count") || t.endsWithIgnoreCase("bits");
    if (isSize) {
        bool digits = true;
        // A size is kept only when every character is a decimal digit. "passwordLen" with "12"
        // stays, while with "12a" it becomes "***".
        for (const char *p = value; *p != '\0'; ++p)
            digits = digits && *p >= '0' && *p <= '9';
        if (digits)
            return value;
    }
    // Returns the shared constant, never a copy of the value.
    return kRedacted;
}

// ---- LogContextExitor ------------------------------------------------------------------------

LogContextExitor::LogContextExitor(LogBase *log, const char *name) : m_log(log), m_validity(kValidity)
{
    // With a null log nothing is entered, and the destructor leaves nothing.
    if (m_log != nullptr)
        m_log->enterContext(name, true);
}

// With enabled false m_log is null, so neither enter nor leave happens.
LogContextExitor::LogContextExitor(LogBase *log, const char *name, bool enabled)
    : m_log(enabled ? log : nullptr), m_validity(kValidity)
{
    if (m_log != nullptr)
        m_log->enterContext(name, true);
}

LogContextExitor::~LogContextExitor()
{
    // Acts only while the marker set by a constructor is present; clearing it below keeps
    // leaveContext to one call per object.
    if (m_validity != kValidity)
        return;
    if (m_log != nullptr)
        m_log->leaveContext();
    m_log = nullptr;
    m_validity = 0;
}

} // namespace vorlane
