/*
 * Adds string views over ExtPtrArray's slots: ExtPtrArraySb for StringBuffer elements and
 * ExtPtrArrayXs for XString elements. Reads go through sbAt or xsAt, which call elementAt, apply a
 * dynamic_cast and then check the string's own validity. A slot holding another type or an invalid
 * string therefore reads as null, and every search, join, log and delete loop skips it. Helpers
 * that create a string themselves delete it again when the append fails.
 */
#include "lib/core/ExtPtrArraySb.h"

#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"

#include <cstring>
#include <new>

namespace vorlane {

bool ExtPtrArraySb::appendSb(StringBuffer *sb)
{
    if (sb != nullptr && !sb->isValid())
        return false;
    return appendObject(sb);
}

bool ExtPtrArraySb::appendString(const char *text)
{
    StringBuffer *sb = StringBuffer::createFrom(text);
    if (sb == nullptr)
        return false;
    if (!appendObject(sb)) {
        delete sb;
        return false;
    }
    return true;
}

StringBuffer *ExtPtrArraySb::sbAt(int32_t index) const
{
    auto *sb = dynamic_cast<StringBuffer *>(elementAt(index));
    return (sb != nullptr && sb->isValid()) ? sb : nullptr;
}

bool ExtPtrArraySb::getStringAt(int32_t index, StringBuffer &out) const
{
    // Cleared first, so out is empty whenever the index holds no valid buffer.
    out.clear();
    StringBuffer *sb = sbAt(index);
    if (sb == nullptr)
        return false;
    return out.appendSb(*sb);
}

bool ExtPtrArraySb::containsExact(const char *text) const
{
    if (text == nullptr)
        return false;
    for (int32_t i = 0; i < getSize(); ++i) {
        StringBuffer *sb = sbAt(i);
        if (sb != nullptr && sb->equals(text))
            return true;
    }
    return false;
}

bool ExtPtrArraySb::containsString(const char *text, bool ignoreCase) const
{
    if (text == nullptr)
        return false;
    const size_t length = std::strlen(text);
    for (int32_t i = 0; i < getSize(); ++i) {
        StringBuffer *sb = sbAt(i);
        // Comparing the byte length from strlen first skips the full comparison for buffers of a
        // different size.
        if (sb == nullptr || sb->getSize() != length)
            continue;
        if (ignoreCase ? sb->equalsIgnoreCase(text) : sb->equals(text))
            return true;
    }
    return false;
}

bool ExtPtrArraySb::containsSubstring(const char *text, bool ignoreCase) const
{
    if (text == nullptr)
        return false;
    for (int32_t i = 0; i < getSize(); ++i) {
        StringBuffer *sb = sbAt(i);
        if (sb == nullptr)
            continue;
        if (ignoreCase ? sb->containsSubstringIgnoreCase(text) : sb->containsSubstring(text))
            return true;
    }
    return false;
}

void ExtPtrArraySb::joinToXs(const char *separator, XString &out) const
{
    out.clear();
    bool first = true;
    for (int32_t i = 0; i < getSize(); ++i) {
        StringBuffer *sb = sbAt(i);
        if (sb == nullptr)
            continue;
        // Separators go only between buffers that were actually appended, so null slots leave no
        // gap: ["a", null, "b"] joined with "," gives "a,b"; separators are appended as ANSI,
        // buffers as UTF-8.
        if (!first)
            out.appendAnsi(separator);
        out.appendSbUtf8(*sb);
        first = false;
    }
}

void ExtPtrArraySb::logAll(LogBase &log, const char *tag) const
{
    for (int32_t i = 0; i < getSize(); ++i) {
        StringBuffer *sb = sbAt(i);
        if (sb != nullptr)
            log.logData(tag, sb->getString());
    }
}

void ExtPtrArraySb::removeAllSbs()
{
    for (int32_t i = 0; i < getSize(); ++i) {
        StringBuffer *sb = sbAt(i);
        // The slot is nulled before the delete; an element that does not read as a valid
        // StringBuffer is forgotten without being deleted.
        slots()[i] = nullptr;
        if (sb != nullptr)
            delete sb;
    }
    removeAllNoDelete();
}

void ExtPtrArraySb::sortStrings(bool ascending)
{
    VorlaneQSorter byteOrder;
    // Ascending passes mode 1 and descending mode 2; the comparison itself is left to a
    // default-constructed VorlaneQSorter.
    sortWith(ascending ? 1 : 2, &byteOrder);
}

bool ExtPtrArraySb::splitAndAppend(const char *text, const char *delimiter)
{
    // Null or empty text appends nothing and counts as success.
    if (text == nullptr || *text == '\0')
        return true;
    StringBuffer source(text);
    // A null delimiter becomes an empty separator string.
    StringBuffer separator(delimiter != nullptr ? delimiter : "");
    ExtPtrArraySb pieces;
    // pieces owns its buffers, so any that a failed takeAll leaves behind are deleted along with
    // it.
    pieces.setOwnsObjects(true);
    bool ok = source.splitOnSubstr(separator, pieces, 0);
    // takeAll runs even after a failed split, so the pieces produced are kept; the result is true
    // only when both steps succeed.
    return takeAll(pieces) && ok;
}

// ---------------------------------------------------------------------------------------

bool ExtPtrArrayXs::appendXs(XString *xs)
{
    if (xs != nullptr && !xs->isValid())
        return false;
    return appendObject(xs);
}

bool ExtPtrArrayXs::appendUtf8(const char *text)
{
    XString *xs = XString::create();
    if (xs == nullptr)
        return false;
    // A failed conversion skips the append, and either failure deletes the new string.
    if (!xs->setFromUtf8(text) || !appendObject(xs)) {
        delete xs;
        return false;
    }
    return true;
}

XString *ExtPtrArrayXs::xsAt(int32_t index) const
{
    auto *xs = dynamic_cast<XString *>(elementAt(index));
    return (xs != nullptr && xs->isValid()) ? xs : nullptr;
}

bool ExtPtrArrayXs::containsString(const char *text, bool ignoreCase) const
{
    if (text == nullptr)
        return false;
    for (int32_t i = 0; i < getSize(); ++i) {
        XString *xs = xsAt(i);
        if (xs == nullptr)
            continue;
        if (ignoreCase ? xs->equalsIgnoreCaseUtf8(text) : xs->equalsUtf8(text))
            return true;
    }
    return false;
}

} // namespace vorlane
