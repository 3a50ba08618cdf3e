/*
 * Implements the string array. Public methods clear the log, open a named context and log the
 * library version, then hand over to internal operations; each of these takes the object's lock,
 * and nested calls take it again. prepareString normalises strings in place when they are added,
 * read or joined, unless the array was switched to raw. The seen set is made lazily and
 * fingerprints every string added through addUnique, so uniqueness can be checked. Text loads
 * strip carriage returns, split on line feeds and pass each line through addUnique.
 */
#include "lib/runtime/ClsStringArray.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/VorlaneCritSec.h"

#include <new>

namespace vorlane {

ClsStringArray *ClsStringArray::createNew() { return new (std::nothrow) ClsStringArray(); }

ClsStringArray::~ClsStringArray()
{
    // Only an object whose validity word is intact frees its strings and seen set.
    if (isValidObject())
        removeAll();
}

// ---- public methods -----------------------------------------------------------------------------

bool ClsStringArray::Clear()
{
    CritSecExitor lock(this);
    // Each public call starts with an empty log, and the context object closes itself on return.
    m_log.clearLog(nullptr);
    LogContextExitor ctx(m_log, "Clear");
    logLibVersion(m_log);
    removeAll();
    return true;
}

bool ClsStringArray::GetString(int32_t index, XString &out)
{
    CritSecExitor lock(this);
    m_log.clearLog(nullptr);
    LogContextExitor ctx(m_log, "GetString");
    logLibVersion(m_log);
    return getStringXs(index, out);
}

// ---- internal operations ------------------------------------------------------------------------

void ClsStringArray::prepareString(StringBuffer &sb) const
{
    // Raw strings, those added through appendSbRaw, keep their content and only give up spare
    // capacity.
    if (!m_raw) {
        if (m_trim)
            sb.trimWhitespace();
        // This works in place, so a stored string changes each time it is read or joined with a
        // different crlf setting.
        if (m_crlf)
            sb.toCrlf();
        else
            sb.crlfToLf();
    }
    sb.shrinkToFit();
}

bool ClsStringArray::getStringXs(int32_t index, XString &out)
{
    CritSecExitor lock(this);
    out.clear();
    // Out of range the output stays empty and the answer is false.
    StringBuffer *sb = m_strings.sbAt(index);
    if (sb == nullptr)
        return false;
    // Normalising on read lets a later change of crlf reach strings that are already stored.
    prepareString(*sb);
    // The text passes through skipUtf8Bom on its way out, and the stored copy is left as it is.
    out.appendUtf8(skipUtf8Bom(sb->getString()));
    return true;
}

const char *ClsStringArray::getStringAt(int32_t index)
{
    CritSecExitor lock(this);
    StringBuffer *sb = m_strings.sbAt(index);
    // The pointer is the array's own un-normalised buffer, and it lives only as long as the string
    // stays in the array.
    return sb != nullptr ? sb->getString() : nullptr;
}

int32_t ClsStringArray::get_Count()
{
    CritSecExitor lock(this);
    return m_strings.getSize();
}

bool ClsStringArray::ensureSeen(uint32_t buckets)
{
    // The set is made only once, so the bucket count matters only on the first call.
    if (m_seen == nullptr)
        m_seen = StringSeen::create(buckets);
    return m_seen != nullptr;
}

bool ClsStringArray::addUnique(StringBuffer *sb)
{
    // Normalising before fingerprinting means that, with trim on, " a" and "a" count as the same
    // string.
    prepareString(*sb);
    if (!ensureSeen(kDefaultSeenBuckets)) {
        delete sb;
        return false;
    }
    // A duplicate is deleted yet answers true, so batch loads carry on past repeats.
    if (m_unique && m_seen->contains(*sb)) {
        delete sb;
        return true;
    }
    // Every string added here is fingerprinted even while unique is off, so switching unique on
    // later still sees earlier strings.
    m_seen->addString(*sb);
    // On success the array owns the string; on failure it is deleted here.
    if (!m_strings.appendSb(sb)) {
        delete sb;
        return false;
    }
    return true;
}

bool ClsStringArray::appendSbRaw(StringBuffer *sb)
{
    CritSecExitor lock(this);
    if (sb == nullptr)
        return false;
    // Both flags change even when the buffer is then rejected as invalid.
    m_raw = true;
    m_unique = false;
    if (!sb->isValid())
        return false;
    // Raw strings bypass both normalisation and the seen set.
    return m_strings.appendSb(sb);
}

bool ClsStringArray::appendFromArray(const ExtPtrArraySb &array)
{
    CritSecExitor lock(this);
    for (int32_t i = 0; i < array.getSize(); ++i) {
        StringBuffer *src = array.sbAt(i);
        // Null and invalid entries are skipped, and the others are cloned, so the caller keeps its
        // array.
        if (src == nullptr || !src->isValid())
            continue;
        StringBuffer *copy = src->clone();
        if (copy == nullptr)
            continue;
        // A failure in addUnique is ignored, and the method answers true in every case.
        addUnique(copy);
    }
    return true;
}

bool ClsStringArray::loadFromFileUtf8(const char *path, LogBase &log)
{
    CritSecExitor lock(this);
    StringBuffer text;
    if (!text.loadFromFile(path, &log))
        return false;
    return appendAnsiText(text, log);
}

bool ClsStringArray::appendAnsiText(const StringBuffer &text, LogBase &log)
{
    CritSecExitor lock(this);
    StringBuffer copy;
    copy.setFromSb(text);
    copy.removeChar('\r');
    XString xs;
    // The carriage-return-free bytes are read as ANSI text and converted to UTF-8 before being
    // split.
    xs.setFromAnsi(copy.getString());
    StringBuffer utf8;
    utf8.setFromSb(xs.getUtf8Sb());
    return appendLines(utf8, log);
}

bool ClsStringArray::appendLines(const StringBuffer &text, LogBase &log)
{
    CritSecExitor lock(this);
    StringBuffer copy;
    copy.setFromSb(text);
    copy.removeChar('\r');
    // One trailing newline is dropped, so "a\nb\n" gives two lines rather than a third empty one.
    if (copy.lastChar() == '\n')
        copy.shorten(1);
    ExtPtrArraySb lines;
    lines.setOwnsObjects(true);
    copy.split(lines, '\n', false, false);

    // For an empty array that receives more than 521 lines, the seen set is rebuilt to fit: for
    // example, 2000 lines give 2100 buckets.
    if (m_strings.getSize() == 0 && lines.getSize() > static_cast<int32_t>(kDefaultSeenBuckets)) {
        delete m_seen;
        m_seen = StringSeen::create(static_cast<uint32_t>(lines.getSize()) + 100);
        if (m_seen == nullptr) {
            log.logError("checkCreateSeen failed. (internal error)");
            return false;
        }
    }
    const int32_t n = lines.getSize();
    for (int32_t i = 0; i < n; ++i) {
        // The batch gives up each line to the array (or to deletion).
        StringBuffer *line = static_cast<StringBuffer *>(lines.elementAt(i));
        // Emptying the slot first stops the batch, which owns its objects, from deleting a line
        // that the array now owns or that addUnique already freed.
        lines.setAt(i, nullptr);
        if (line == nullptr)
            continue;
        // Processing stops at the first failure: lines already added stay, and the rest are freed
        // with the batch.
        if (!addUnique(line)) {
            log.logError("Failed to add string");
            return false;
        }
    }
    return true;
}

void ClsStringArray::put_Unique(bool on)
{
    CritSecExitor lock(this);
    m_unique = on;
}

bool ClsStringArray::get_Unique()
{
    CritSecExitor lock(this);
    return m_unique;
}

void ClsStringArray::put_Trim(bool on)
{
    CritSecExitor lock(this);
    // An unchanged value returns early and skips the pass over all the strings.
    if (on == m_trim)
        return;
    m_trim = on;
    // Turning trim on trims every stored string now; turning it off cannot bring back whitespace
    // already removed.
    for (int32_t i = 0; i < m_strings.getSize(); ++i) {
        if (StringBuffer *sb = m_strings.sbAt(i))
            prepareString(*sb);
    }
}

bool ClsStringArray::get_Trim()
{
    CritSecExitor lock(this);
    return m_trim;
}

void ClsStringArray::put_Crlf(bool on)
{
    CritSecExitor lock(this);
    // Nothing is re-normalised here; the setting reaches strings when they are read or joined.
    m_crlf = on;
}

bool ClsStringArray::get_Crlf()
{
    CritSecExitor lock(this);
    return m_crlf;
}

void ClsStringArray::removeAll()
{
    CritSecExitor lock(this);
    m_strings.removeAllObjects();
    // The seen set goes with the strings, so uniqueness starts again from nothing.
    delete m_seen;
    m_seen = nullptr;
}

bool ClsStringArray::getAsText(XString &out)
{
    CritSecExitor lock(this);
    out.clear();
    return joinLines(out);
}

bool ClsStringArray::joinLines(XString &out)
{
    CritSecExitor lock(this);
    StringBuffer joined;
    for (int32_t i = 0; i < m_strings.getSize(); ++i) {
        StringBuffer *sb = m_strings.sbAt(i);
        if (sb == nullptr)
            continue;
        prepareString(*sb);
        StringBuffer line;
        line.setFromSb(*sb);
        // Each line loses its own trailing CR or LF before the separator is added, so separators
        // do not double up.
        line.trimTrailingCrLf();
        joined.appendSb(line);
        joined.append(m_crlf ? "\r\n" : "\n");
    }
    out.appendSbUtf8(joined);
    // This removes the last separator and any whitespace at either end of the whole text: for
    // example, " a" and "b" with trim off give "a\nb".
    out.trimWhitespace();
    return true;
}

} // namespace vorlane
