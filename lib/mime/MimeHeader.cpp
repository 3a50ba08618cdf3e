/*
 * Keeps a header's fields as an ordered array of MimeField objects and offers name-based editing,
 * lookup and rendering over that array. Names match case-insensitively, and single-field lookups
 * take the first match. Removal and collapsing walk the whole array, advancing the index only when
 * nothing was removed. Edits pass the header's MimeControl into each field, so new and updated
 * fields take its HTTP or email flags. Rendering resolves the code page once, lets each field
 * render itself and ends lines with CRLF. The HTTP variants place well-known request fields first
 * in a fixed order and mask credential values in the log.
 */
#include "lib/mime/MimeHeader.h"

#include "lib/core/ExtPtrArraySb.h"
#include "lib/core/LogBase.h"

#include <cstring>
#include <strings.h>

namespace vorlane {

// The array is marked as owning its fields, and the code below still deletes each field it takes
// out with removeAt itself.
MimeHeader::MimeHeader() { m_fields.setOwnsObjects(true); }

MimeHeader::~MimeHeader() = default;

MimeField *MimeHeader::getFieldAt(int32_t index) const
{
    // A field whose validity stamp has been cleared is reported as null, just like an empty slot,
    // so every caller tests for null.
    MimeField *f = static_cast<MimeField *>(m_fields.elementAt(index));
    return f != nullptr && f->isValidField() ? f : nullptr;
}

MimeField *MimeHeader::findField(const char *name) const
{
    // An empty name never matches, even though a field could have an empty name.
    if (name == nullptr || *name == '\0')
        return nullptr;
    for (int32_t i = 0; i < m_fields.getSize(); ++i) {
        MimeField *f = getFieldAt(i);
        if (f != nullptr && f->nameEquals(name))
            return f;
    }
    return nullptr;
}

bool carriesCredentials(const StringBuffer &fieldName)
{
    return fieldName.equalsIgnoreCase("Authorization") || fieldName.equalsIgnoreCase("Proxy-Authorization") ||
           fieldName.equalsIgnoreCase("Cookie");
}

// Worked examples: Authorization "Basic dXNlcg==" becomes "Basic ***"; a value with no blank, such
// as "token", becomes "***"; Cookie "a=b; c=d" is always "***". Proxy-Authorization keeps its
// scheme word the same way Authorization does.
void maskCredentialValue(const StringBuffer &fieldName, const StringBuffer &value, StringBuffer &out)
{
    out.clear();
    // The scheme word of an Authorization value is kept: it tells which login was tried.
    if (!fieldName.equalsIgnoreCase("Cookie")) {
        const char *v = value.getString();
        const char *blank = std::strchr(v, ' ');
        if (blank != nullptr) {
            out.appendN(v, static_cast<uint32_t>(blank - v));
            out.append(" ");
        }
    }
    out.append("***");
}

void MimeHeader::loadMimeHeaderText(const char *text, LogBase &log)
{
    if (text == nullptr)
        return;
    StringBuffer pending;
    auto flush = [&]() {
        if (pending.isEmpty())
            return;
        MimeField *f = MimeField::create();
        if (f != nullptr && f->mfSetContentsSb(pending, m_control, log))
            m_fields.appendObject(f);
        else
            delete f;
        pending.clear();
    };
    // The text is cut at each LF, and a CR just before the LF is dropped. For "Subject: a\r\n
    // b\r\n\r\nbody" the loop builds pending "Subject: a\r\n b", stops at the blank line and
    // flushes that single field.
    const char *p = text;
    while (*p != '\0') {
        const char *lf = std::strchr(p, '\n');
        const char *end = lf != nullptr ? lf : p + std::strlen(p);
        const char *lineEnd = end > p && end[-1] == '\r' ? end - 1 : end;
        if (lineEnd == p)
            break; // the blank line that ends the header
        // A folded line joins the field before it, with CRLF kept in between. If there is no
        // earlier field, the folded line starts a new pending field, which is dropped at flush
        // unless it has a colon.
        if ((*p == ' ' || *p == '\t') && !pending.isEmpty()) {
            pending.append("\r\n");
            pending.appendN(p, static_cast<uint32_t>(lineEnd - p));
        } else {
            // The previous field must be flushed before this line starts a new one, or the two
            // would merge.
            flush();
            pending.appendN(p, static_cast<uint32_t>(lineEnd - p));
        }
        // Text without a final LF ends at its terminator, and the last pending field is still
        // flushed below.
        if (lf == nullptr)
            break;
        p = lf + 1;
    }
    flush();
}

void MimeHeader::addMimeField(const char *name, const char *value, bool atFront, LogBase &log)
{
    // A null value or a name that is not a valid header field name adds nothing, without any log
    // message.
    if (value == nullptr || !isHeaderFieldName(name))
        return;
    MimeField *f = MimeField::create();
    if (f == nullptr)
        return;
    f->mfSetContents(name, value, m_control, log);
    // If the insert or append fails, the new field is deleted here because the array did not take
    // it.
    if (!(atFront ? m_fields.insertAt(0, f) : m_fields.appendObject(f)))
        delete f;
}

void MimeHeader::setMimeField(const char *name, const char *value, bool atFront, bool keepEmpty, LogBase &log)
{
    if (name == nullptr || *name == '\0')
        return;
    // A null value, or a value that is only whitespace when keepEmpty is false, removes every
    // field with this name instead of setting it.
    bool remove = value == nullptr;
    if (!remove && !keepEmpty) {
        StringBuffer trimmed(value);
        trimmed.trimWhitespace();
        remove = trimmed.isEmpty();
    }
    if (remove) {
        removeMimeField(name, true);
        return;
    }
    MimeField *first = nullptr;
    // Later duplicates are deleted, so afterwards at most one field has this name. The index is
    // not advanced after removeAt because the next field has shifted into slot i.
    for (int32_t i = 0; i < m_fields.getSize();) {
        MimeField *f = getFieldAt(i);
        if (f != nullptr && f->nameEquals(name)) {
            if (first == nullptr) {
                first = f;
            } else {
                delete static_cast<MimeField *>(m_fields.removeAt(i));
                continue;
            }
        }
        ++i;
    }
    if (first != nullptr) {
        // An existing field is updated in place and keeps its position, so atFront only matters
        // when the field is new.
        first->mfSetContents(name, value, m_control, log);
        return;
    }
    addMimeField(name, value, atFront, log);
}

void MimeHeader::removeMimeField(const char *name, bool all)
{
    if (name == nullptr || *name == '\0')
        return;
    // The index stays put after a removal because later fields shift down one slot.
    for (int32_t i = 0; i < m_fields.getSize();) {
        MimeField *f = getFieldAt(i);
        if (f != nullptr && f->nameEquals(name)) {
            delete static_cast<MimeField *>(m_fields.removeAt(i));
            if (!all)
                return;
            continue;
        }
        ++i;
    }
}

void MimeHeader::mergeFields(const MimeHeader &other, LogBase &log)
{
    // Each field goes through setMimeField, so a name repeated in other ends with its last value.
    // Values that are only whitespace remove the matching field here instead of copying it.
    for (int32_t i = 0; i < other.numFields(); ++i) {
        const MimeField *f = other.getFieldAt(i);
        if (f != nullptr)
            setMimeField(f->m_mfName.getString(), f->m_value.getString(), false, false, log);
    }
}

void MimeHeader::clear()
{
    m_fields.removeAllObjects();
    // Folding and control flags survive clear. Only the fields and the code page are reset.
    m_codePage = 0;
}

void MimeHeader::copyFrom(const MimeHeader &other)
{
    if (&other == this)
        return;
    // clear also zeroes m_codePage, so copyFrom leaves it at 0. copyAllFrom copies it afterwards.
    clear();
    for (int32_t i = 0; i < other.numFields(); ++i) {
        const MimeField *f = other.getFieldAt(i);
        MimeField *c = f != nullptr ? f->clone() : nullptr;
        if (c != nullptr && !m_fields.appendObject(c))
            delete c;
    }
}

void MimeHeader::copyAllFrom(const MimeHeader &other)
{
    copyFrom(other);
    m_codePage = other.m_codePage;
    m_foldingAllowed = other.m_foldingAllowed;
    // Only the two flags are copied. The linked charset and content type pointers of this header's
    // control stay as they were.
    m_control.m_httpHeader = other.m_control.m_httpHeader;
    m_control.m_emailHeader = other.m_control.m_emailHeader;
}

void MimeHeader::collapseMultiple(const char *name, LogBase &log)
{
    if (name == nullptr || *name == '\0')
        return;
    MimeField *first = nullptr;
    StringBuffer joined;
    int32_t count = 0;
    // Values are joined with ',' in header order into the first field, and the later fields are
    // deleted. For "Accept: a", "Accept: b" the result is one "Accept: a,b". With a single match
    // nothing changes.
    for (int32_t i = 0; i < m_fields.getSize();) {
        MimeField *f = getFieldAt(i);
        if (f != nullptr && f->nameEquals(name)) {
            if (count++ != 0)
                joined.appendChar(',');
            joined.appendSb(f->m_value);
            if (first == nullptr) {
                first = f;
            } else {
                delete static_cast<MimeField *>(m_fields.removeAt(i));
                continue;
            }
        }
        ++i;
    }
    if (count >= 2) {
        if (log.isVerbose()) {
            log.logInfo("Updating MIME field...");
            // This logs the first field before its value is replaced, so the log shows the old
            // value.
            first->logNameValue(log);
        }
        first->m_value.takeSb(joined);
    }
}

void MimeHeader::replaceInValues(const char *pattern, const char *replacement, LogBase &log)
{
    if (pattern == nullptr || *pattern == '\0')
        return;
    for (int32_t i = 0; i < numFields(); ++i) {
        MimeField *f = getFieldAt(i);
        if (f == nullptr)
            continue;
        // replaceAll returns how many replacements it made, and only fields that actually changed
        // are logged.
        if (f->m_value.replaceAll(pattern, replacement != nullptr ? replacement : "") != 0 && log.isVerbose()) {
            StringBuffer line("updated ");
            line.append3(f->m_mfName.getString(), " to [", f->m_value.getString());
            line.append("]");
            log.logInfo(line.getString());
        }
    }
}

bool MimeHeader::getFieldNameAt(int32_t index, StringBuffer &out) const
{
    const MimeField *f = getFieldAt(index);
    return f != nullptr && out.appendSb(f->m_mfName);
}

bool MimeHeader::getFieldValueAt(int32_t index, StringBuffer &out) const
{
    const MimeField *f = getFieldAt(index);
    return f != nullptr && out.appendSb(f->m_value);
}

bool MimeHeader::getFieldValue(const char *name, StringBuffer &out) const
{
    const MimeField *f = findField(name);
    return f != nullptr && out.appendSb(f->m_value);
}

// The name need not be null-terminated. The lengths must be equal before strncasecmp runs, so
// "Content" of length 7 does not match "Content-Type".
bool MimeHeader::getFieldValueN(const char *name, uint32_t nameLength, StringBuffer &out) const
{
    if (name == nullptr || nameLength == 0)
        return false;
    for (int32_t i = 0; i < numFields(); ++i) {
        const MimeField *f = getFieldAt(i);
        if (f != nullptr && f->m_mfName.getSize() == nameLength && strncasecmp(f->m_mfName.getString(), name, nameLength) == 0)
            return out.appendSb(f->m_value);
    }
    return false;
}

bool MimeHeader::hasFieldWithValue(const char *name, const char *value) const
{
    if (name == nullptr || value == nullptr)
        return false;
    for (int32_t i = 0; i < numFields(); ++i) {
        const MimeField *f = getFieldAt(i);
        // The whole value must equal the given value, ignoring case; a substring is not enough.
        // Every field with the name is tried, not only the first.
        if (f != nullptr && f->nameEquals(name) && f->m_value.equalsIgnoreCase(value))
            return true;
    }
    return false;
}

bool MimeHeader::fieldContains(const char *name, const char *pattern, bool ignoreCase) const
{
    if (name == nullptr || pattern == nullptr)
        return false;
    for (int32_t i = 0; i < numFields(); ++i) {
        const MimeField *f = getFieldAt(i);
        // Every field with the name is tried. The second argument passed to matches is the inverse
        // of ignoreCase.
        if (f != nullptr && f->nameEquals(name) && f->m_value.matches(pattern, !ignoreCase))
            return true;
    }
    return false;
}

bool MimeHeader::getFieldAttribute(const char *fieldName, const char *attrName, StringBuffer &out) const
{
    // out is cleared first, so it is empty on every false return.
    out.clear();
    if (fieldName == nullptr || attrName == nullptr)
        return false;
    const MimeField *f = findField(fieldName);
    // A quick substring check skips splitting when the attribute name cannot be present.
    if (f == nullptr || !f->m_value.containsSubstringIgnoreCase(attrName))
        return false;
    ExtPtrArraySb parts;
    parts.setOwnsObjects(true);
    f->m_value.split(parts, ';', true, true);
    for (int32_t i = 0; i < parts.getSize(); ++i) {
        StringBuffer name, value;
        const StringBuffer *part = parts.sbAt(i);
        const char *eq = part != nullptr ? part->findFirstChar('=') : nullptr;
        // Pieces without '=' are skipped, such as the leading "text/plain" of a Content-Type.
        if (eq == nullptr)
            continue;
        name.appendN(part->getString(), static_cast<uint32_t>(eq - part->getString()));
        name.trimWhitespace();
        value.append(eq + 1);
        value.trimWhitespace();
        // One pair of surrounding quotes is stripped: charset="utf-8" gives utf-8. A lone '"' has
        // size 1 and is kept as it is.
        if (value.charAt(0) == '"' && value.getSize() >= 2 && value.lastChar() == '"') {
            value.shorten(1);
            value.removeRange(0, 1);
        }
        if (name.equalsIgnoreCase(attrName)) {
            out.takeSb(value);
            return true;
        }
    }
    return false;
}

uint32_t MimeHeader::totalFieldBytes() const
{
    uint32_t total = 0;
    for (int32_t i = 0; i < numFields(); ++i) {
        const MimeField *f = getFieldAt(i);
        // Each field counts as its name and value lengths plus 4. The raw values are used, without
        // folding or encoding.
        if (f != nullptr)
            total += f->renderedSize();
    }
    return total;
}

int32_t MimeHeader::resolveCodePage(int32_t codePage) const
{
    if (codePage == 0)
        codePage = m_codePage;
    // Worked numbers: 0 with m_codePage 0 gives 65001; 65000 also gives 65001; 1252 stays 1252; 0
    // with m_codePage 1252 gives 1252.
    return codePage == 0 || codePage == 65000 ? 65001 : codePage;
}

namespace {

bool hasSkippedPrefix(const StringBuffer &name, const char *const *prefixes)
{
    if (prefixes == nullptr)
        return false;
    for (; *prefixes != nullptr; ++prefixes) {
        // Empty prefixes are ignored, because every name begins with the empty string and would
        // otherwise be skipped.
        if (**prefixes != '\0' && name.beginsWithIgnoreCase(*prefixes))
            return true;
    }
    return false;
}

} // namespace

void MimeHeader::getMimeHeader(StringBuffer &out, const char *const *skipPrefixes, int32_t codePage,
                               bool onlyContentFields, LogBase &log)
{
    codePage = resolveCodePage(codePage);
    StringBuffer scratch;
    for (int32_t i = 0; i < numFields(); ++i) {
        MimeField *f = getFieldAt(i);
        if (f == nullptr || hasSkippedPrefix(f->m_mfName, skipPrefixes))
            continue;
        // With onlyContentFields set, only Content-Type, Content-Transfer-Encoding and
        // Content-Disposition are written.
        if (onlyContentFields && !f->nameEquals("Content-Type") && !f->nameEquals("Content-Transfer-Encoding") &&
            !f->nameEquals("Content-Disposition"))
            continue;
        f->emitMfEncoded(scratch, codePage, m_control, log);
        out.appendSb(scratch);
        out.append("\r\n");
    }
    // Each field was written with a CRLF after it. This strips the trailing line end so the text
    // ends without one, as the declaration states.
    while (out.lastChar() == '\n')
        out.shorten(2);
}

void MimeHeader::appendRenderedField(MimeField &f, StringBuffer &out, int32_t codePage, bool logIt, LogBase &log)
{
    // Switching folding off changes the field itself, so it stays off for later renderings of that
    // field as well.
    if (!m_foldingAllowed)
        f.m_allowFolding = false;
    StringBuffer line;
    f.emitMfEncoded(line, codePage, m_control, log);
    if (logIt && log.isVerbose()) {
        if (carriesCredentials(f.m_mfName)) {
            StringBuffer masked;
            maskCredentialValue(f.m_mfName, f.m_value, masked);
            line.clear();
            // The masked text is built only for the log. The line is then rendered again so out
            // receives the real value.
            line.append3(f.m_mfName.getString(), ": ", masked.getString());
            log.logData("headerField", line.getString());
            line.clear();
            f.emitMfEncoded(line, codePage, m_control, log);
        } else {
            log.logData("headerField", line.getString());
        }
    }
    out.appendSb(line);
    out.append("\r\n");
}

bool MimeHeader::emitMimeField(const char *name, StringBuffer &out, int32_t codePage, LogBase &log)
{
    MimeField *f = findField(name);
    if (f == nullptr)
        return false;
    // Only the first field with the name is written. A false result for an absent name lets the
    // fixed-order lists below skip names the header does not have.
    if (!m_foldingAllowed)
        f->m_allowFolding = false;
    StringBuffer line;
    f->emitMfEncoded(line, resolveCodePage(codePage), m_control, log);
    if (log.isVerbose())
        log.logData("headerField", line.getString());
    out.appendSb(line);
    out.append("\r\n");
    return true;
}

namespace {

bool nameIn(const MimeField &f, const char *const *names)
{
    for (; *names != nullptr; ++names) {
        if (f.nameEquals(*names))
            return true;
    }
    return false;
}

} // namespace

void MimeHeader::getMimeHeaderHttp2(StringBuffer &out, int32_t codePage, bool omitContentType, bool omitContentLength,
                                    bool omitExpect, bool omitTransferEncoding, bool omitContentEncoding,
                                    bool omitContentTransferEncoding, LogBase &log)
{
    static const char *const kLeading[] = {"User-Agent", "Accept", "Accept-Language", "Accept-Encoding", "Connection",
                                           "Upgrade-Insecure-Requests", "DNT", nullptr};
    codePage = resolveCodePage(codePage);
    // Leading fields are written first in this fixed order, whatever their stored position.
    for (const char *const *n = kLeading; *n != nullptr; ++n)
        emitMimeField(*n, out, codePage, log);
    for (int32_t i = 0; i < numFields(); ++i) {
        MimeField *f = getFieldAt(i);
        // Leading names are skipped here because they were already written; later duplicates of
        // those names are therefore left out altogether. An empty Content-Disposition is always
        // dropped.
        if (f == nullptr || nameIn(*f, kLeading) || (omitContentType && f->nameEquals("Content-Type")) ||
            (omitContentLength && f->nameEquals("Content-Length")) ||
            (omitContentEncoding && f->nameEquals("Content-Encoding")) ||
            (omitTransferEncoding && f->nameEquals("Transfer-Encoding")) ||
            (omitContentTransferEncoding && f->nameEquals("Content-Transfer-Encoding")) ||
            (omitExpect && f->nameEquals("Expect")) ||
            (f->nameEquals("Content-Disposition") && f->m_value.isEmpty()))
            continue;
        appendRenderedField(*f, out, codePage, true, log);
    }
}

void MimeHeader::getMimeHeaderHttp3(StringBuffer &out, int32_t codePage, const StringBuffer &cookieLines,
                                    const StringBuffer &contentTypeLine, const StringBuffer &contentLengthLine,
                                    bool addExpect, LogBase &log)
{
    static const char *const kFirst[] = {"User-Agent", "Accept", "Accept-Language", "Accept-Encoding", "Referer",
                                         nullptr};
    static const char *const kSecond[] = {"Cookie", "DNT", "Connection", "Upgrade-Insecure-Requests", nullptr};
    static const char *const kSkipped[] = {"User-Agent", "Accept", "Accept-Language", "Accept-Encoding", "Referer",
                                           "Cookie", "DNT", "Connection", "Upgrade-Insecure-Requests",
                                           "Content-Type", "Content-Length", "Transfer-Encoding", nullptr};
    codePage = resolveCodePage(codePage);
    for (const char *const *n = kFirst; *n != nullptr; ++n)
        emitMimeField(*n, out, codePage, log);
    // These caller-made lines are appended as given, so they must carry their own CRLF. An empty
    // buffer adds nothing.
    out.appendSb(contentTypeLine);
    out.appendSb(contentLengthLine);
    out.appendSb(cookieLines);
    for (const char *const *n = kSecond; *n != nullptr; ++n)
        emitMimeField(*n, out, codePage, log);
    // A stored Expect field is skipped below when this line is added, so Expect never appears
    // twice.
    if (addExpect)
        out.append("Expect: 100-continue\r\n");
    for (int32_t i = 0; i < numFields(); ++i) {
        MimeField *f = getFieldAt(i);
        // Fields already written above are skipped. Stored Content-Type, Content-Length and
        // Transfer-Encoding are always left out, because the caller supplies those lines.
        if (f == nullptr || nameIn(*f, kSkipped) || (addExpect && f->nameEquals("Expect")))
            continue;
        appendRenderedField(*f, out, codePage, true, log);
    }
}

void MimeHeader::logMimeHeader(LogBase &log) const
{
    // The context object groups the field entries under "mimeHeader" in the log for this scope.
    LogContextExitor ctx(log, "mimeHeader");
    for (int32_t i = 0; i < numFields(); ++i) {
        const MimeField *f = getFieldAt(i);
        if (f == nullptr)
            continue;
        // Credential fields are logged in masked form; every other field is logged with its full
        // stored value.
        if (carriesCredentials(f->m_mfName)) {
            StringBuffer masked;
            maskCredentialValue(f->m_mfName, f->m_value, masked);
            log.logData(f->m_mfName.getString(), masked.getString());
        } else {
            log.logData(f->m_mfName.getString(), f->m_value.getString());
        }
    }
}

} // namespace vorlane
