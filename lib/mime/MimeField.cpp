/*
 * Parses, normalises and renders single MIME or HTTP header fields. mfSetContents or
 * mfSetContentsSb store the raw name and value and then setMfPostProcess, which decodes encoded
 * words, unfolds, cleans the name and classifies the value as text, addresses or attributes. On
 * output, emitMfEncoded or emitMfEncodedValue pick a code page and Q or B encoding and hand off to
 * emitMfData. emitMfData routes by that classification to the address list emitter,
 * emitMfAttributes or emitMfText, and plain text is folded by appendWithFolding. The stored value
 * is treated as UTF-8 throughout.
 */
#include "lib/mime/MimeField.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/LogBase.h"
#include "lib/mime/EmailAddress.h"
#include "lib/core/Charset.h"
#include "lib/core/ContentCoding.h"
#include "lib/core/EncodingConvert.h"

#include <cstring>
#include <new>
#include <strings.h>
#include <vector>

namespace vorlane {

namespace {

// An empty range counts as 7-bit.
bool is7bitBytes(const char *bytes, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        if (static_cast<unsigned char>(bytes[i]) >= 0x80)
            return false;
    }
    return true;
}

// names must end with a nullptr entry, and the comparison ignores case.
bool nameIsOneOf(const StringBuffer &name, const char *const *names)
{
    for (; *names != nullptr; ++names) {
        if (name.equalsIgnoreCase(*names))
            return true;
    }
    return false;
}

// Converts UTF-8 text to a code page; false (out empty) when a character does not fit.
bool convertFromUtf8(const StringBuffer &text, int32_t codePage, DataBuffer &out)
{
    out.clear();
    EncodingConvert conv;
    LogNull quiet;
    // LogNull swallows the converter's messages: failing to convert is an expected outcome here,
    // and callers answer it by falling back to other code pages.
    if (conv.EncConvert(65001, codePage, reinterpret_cast<const unsigned char *>(text.getString()), text.getSize(),
                        out, quiet))
        return true;
    out.clear();
    return false;
}

const char *charsetOf(int32_t codePage, StringBuffer &scratch)
{
    // An unknown code page is labelled "utf-8". The returned pointer lives in scratch, so scratch
    // must outlive every use of it.
    if (!codePageToCharsetName(codePage, scratch))
        scratch.setString("utf-8");
    return scratch.getString();
}

// Drops the backslash of every escape in a quoted-string's content.
void unescapeQuoted(StringBuffer &value)
{
    // Example: a\"b\\c becomes a"b\c. A backslash at the very end has nothing to escape, so it is
    // kept.
    StringBuffer plain;
    for (uint32_t i = 0; i < value.getSize(); ++i) {
        char c = value.charAt(i);
        if (c == '\\' && i + 1 < value.getSize())
            c = value.charAt(++i);
        plain.appendChar(c);
    }
    value.takeSb(plain);
}

// Bytes of the character that starts at bytes[i] in the code page: a segment of an extended
// parameter must end on a character boundary, since readers decode each segment on its own.
uint32_t characterLength(int32_t codePage, const unsigned char *bytes, uint32_t i, uint32_t n)
{
    const unsigned char c = bytes[i];
    uint32_t len = 1;
    if (c >= 0x80) {
        switch (codePage) {
        case 65001:
            // A lead byte of 0xF0 or more gives 4 bytes, 0xE0 or more gives 3, and 0xC0 or more
            // gives 2. A stray continuation byte (0x80–0xBF) counts as a single byte.
            len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            break;
        case 932:
        case 10001:
            len = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC) ? 2 : 1;
            break;
        case 936: case 949: case 950: case 1361: case 20936: case 51936: case 51949:
            len = c >= 0x81 && c <= 0xFE ? 2 : 1;
            break;
        case 54936:
            // A lead byte in 0x81–0xFE is followed by a digit byte (0x30–0x39) in the four-byte
            // form, and by anything else in the two-byte form.
            len = c >= 0x81 && c <= 0xFE ? (i + 1 < n && bytes[i + 1] >= 0x30 && bytes[i + 1] <= 0x39 ? 4 : 2) : 1;
            break;
        case 20932:
        case 51932:
            len = c == 0x8F ? 3 : (c == 0x8E || (c >= 0xA1 && c <= 0xFE)) ? 2 : 1;
            break;
        default:
            break;
        }
    }
    // Trailing bytes of a malformed character are taken one by one.
    for (uint32_t k = 1; k < len; ++k) {
        // Running out of data ends the character early for any code page. For code page 65001 each
        // trailing byte must also be 10xxxxxx. Example: E2 82 41 returns 2, so 0x41 starts the
        // next character.
        if (i + k >= n || (codePage == 65001 && (bytes[i + k] & 0xC0) != 0x80))
            return k;
    }
    return len;
}

// name*=charset''percent-encoded, or numbered segments of about 60 characters when long, each
// ending on a character boundary. The caller has written the attribute name; this writes the
// rest of the parameter.
void appendExtendedParameter(StringBuffer &out, const StringBuffer &attrName, const StringBuffer &value,
                             int32_t codePage, const char *charset)
{
    // Letters, digits and the listed punctuation are kept, and every other byte becomes %XX with
    // upper-case hex. Example: bytes C3 A9 with charset cs encode to "cs''%C3%A9".
    static const char kHex[] = "0123456789ABCDEF";
    constexpr uint32_t kSegment = 60;
    const auto *bytes = reinterpret_cast<const unsigned char *>(value.getString());
    const uint32_t n = value.getSize();
    StringBuffer encoded(charset);
    encoded.append("''");
    // Where each character's encoded form ends in encoded.
    std::vector<uint32_t> ends;
    for (uint32_t i = 0; i < n;) {
        const uint32_t len = characterLength(codePage, bytes, i, n);
        for (uint32_t k = 0; k < len; ++k, ++i) {
            const unsigned char c = bytes[i];
            if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                strchr("!#$&+-.^_`|~", c) != nullptr)
                encoded.appendChar(static_cast<char>(c));
            else
                encoded.appendChar3('%', kHex[c >> 4], kHex[c & 15]);
        }
        // ends records the offset just past each character's encoded form, and the first offset
        // includes the charset prefix.
        ends.push_back(encoded.getSize());
    }
    // The 60-byte limit counts the charset prefix. Short values are written in one piece, e.g.
    // "*=cs''%C3%A9".
    if (encoded.getSize() <= kSegment) {
        out.append("*=");
        out.appendSb(encoded);
        return;
    }
    uint32_t start = 0;
    size_t next = 0;
    // Each segment grows while the span from start to the end of the next character stays at or
    // under 60 bytes. A single character longer than that still gets a segment of its own.
    // Segments after the first start on a folded line with the attribute name again, e.g.
    // "name*0*=cs''..;\r\n name*1*=...".
    for (int32_t k = 0; next < ends.size(); ++k) {
        // A segment takes at least one character, so the first carries the charset and one.
        size_t last = next;
        while (last + 1 < ends.size() && ends[last + 1] - start <= kSegment)
            ++last;
        if (k != 0) {
            out.append(";\r\n ");
            out.appendSb(attrName);
        }
        out.appendChar('*');
        out.appendInt(k);
        out.append("*=");
        out.appendN(encoded.getString() + start, ends[last] - start);
        start = ends[last];
        next = last + 1;
    }
}

} // namespace

// A name must be non-empty, made only of bytes 33–126, and free of ':'. Spaces, control bytes and
// high bytes all reject it.
bool isHeaderFieldName(const char *name)
{
    if (name == nullptr || *name == '\0')
        return false;
    for (const char *p = name; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c <= 32 || c >= 127 || c == ':')
            return false;
    }
    return true;
}

// Code pages for which true is returned are rendered with B encoding by emitMfEncodedValue.
bool codePageUsesBWords(int32_t codePage)
{
    switch (codePage) {
    case 874: case 932: case 936: case 949: case 950: case 1200: case 1201: case 1256: case 1361:
    case 20866: case 21866: case 28596:
        return true;
    default:
        return codePage >= 50001 && codePage <= 64999;
    }
}

bool hasEncodedWordMarker(const char *bytes, uint32_t n)
{
    if (bytes == nullptr || n <= 3)
        return false;
    for (uint32_t i = 0; i + 3 < n; ++i) {
        // strchr also matches the string's terminator, so the explicit '\0' test keeps a zero byte
        // from passing as the letter. A marker needs at least one byte after its second '?'.
        if (bytes[i] == '?' && strchr("BQbq", bytes[i + 1]) != nullptr && bytes[i + 1] != '\0' && bytes[i + 2] == '?')
            return true;
    }
    return false;
}

// Returns null instead of throwing when memory runs out.
MimeField *MimeField::create() { return new (std::nothrow) MimeField(); }

// Copies the flags and kind directly rather than rerunning setMfPostProcess, so the copy keeps the
// source's classification.
MimeField *MimeField::clone() const
{
    if (!isValidField())
        return nullptr;
    MimeField *f = create();
    if (f == nullptr)
        return nullptr;
    f->m_allowFolding = m_allowFolding;
    f->m_encodable = m_encodable;
    f->m_valueKind = m_valueKind;
    f->m_mfName.setFromSb(m_mfName);
    f->m_value.setFromSb(m_value);
    return f;
}

void MimeField::mfSetContents(const char *name, const char *value, const MimeControl &control, LogBase &log)
{
    // Null inputs become empty strings. The value is trimmed later, at the end of
    // setMfPostProcess.
    m_mfName.setString(name != nullptr ? name : "");
    m_mfName.trimWhitespace();
    m_value.setString(value != nullptr ? value : "");
    setMfPostProcess(control, log);
}

bool MimeField::mfSetContentsSb(const StringBuffer &line, const MimeControl &control, LogBase &log)
{
    // Splits at the first ':', so "Subject: a: b" gives the name "Subject" and the value "a: b".
    // With no colon the field is left unchanged.
    const char *colon = line.findFirstChar(':');
    if (colon == nullptr)
        return false;
    m_mfName.clear();
    m_mfName.appendN(line.getString(), static_cast<uint32_t>(colon - line.getString()));
    m_mfName.trimWhitespace();
    const char *v = colon + 1;
    // Only one blank after the colon is skipped here; the rest goes in the final trim.
    if (*v == ' ' || *v == '\t')
        ++v;
    m_value.setString(v);
    setMfPostProcess(control, log);
    return true;
}

void MimeField::setMfPostProcess(const MimeControl &control, LogBase &log)
{
    // All three settings are reset on each call, so a reused field keeps nothing from its previous
    // contents.
    m_allowFolding = true;
    m_encodable = true;
    m_valueKind = kText;
    if (control.m_httpHeader) {
        m_allowFolding = false;
        m_encodable = false;
    }
    static const char *const kAddressFields[] = {"to", "cc", "bcc", "from", "sender", "reply-to", "return-path",
                                                 "resent-from", "resent-to", "resent-cc", "resent-bcc",
                                                 "VOX-Bounce-Address", nullptr};
    // Tested on the name before the character replacement below. The match ignores case, so
    // "vox-bounce-address" also matches.
    const bool addressField = !control.m_httpHeader && nameIsOneOf(m_mfName, kAddressFields);

    // Segmented name parameters carrying encoded words are joined before decoding. "filename" is
    // chosen when present, because "name*0=" also occurs inside "filename*0=".
    if (m_value.containsSubstring("name*0=") &&
        (m_value.containsSubstring("?B?") || m_value.containsSubstring("?Q?")))
        combineStarQB(m_value.containsSubstring("filename*0=") ? "filename" : "name", log);

    bool skipUnfold = false;
    // Encoded words in non-address fields are decoded to UTF-8 now. Address fields keep their
    // encoded words and line breaks untouched, for the address parser.
    if (m_value.containsChar('?') &&
        (m_value.containsSubstring("?Q?") || m_value.containsSubstring("?B?") || m_value.containsSubstring("?q?") ||
         m_value.containsSubstring("?b?"))) {
        m_encodable = true;
        if (!addressField) {
            ContentCoding cc;
            cc.qbDecodeToUtf8(m_value, log);
        } else {
            skipUnfold = true;
        }
    }
    // Unfolding deletes the CR and LF bytes but keeps the blank that followed them, so "a\r\n b"
    // becomes "a b".
    if (!skipUnfold && (m_value.containsChar('\r') || m_value.containsChar('\n'))) {
        m_value.removeChar('\r');
        m_value.removeChar('\n');
        if (log.isVerbose())
            log.logData("unfoldedMimeHeader", m_value.getString());
    }
    // Characters that may not appear in a name become '-', so "X Mailer" becomes "X-Mailer".
    m_mfName.replaceChar(' ', '-');
    m_mfName.replaceChar('<', '-');
    m_mfName.replaceChar('>', '-');
    m_mfName.replaceChar('"', '-');
    m_mfName.replaceChar('\'', '-');

    if (control.m_emailHeader) {
        static const char *const kCollapsed[] = {"received", "dkim-signature", "domainkey-signature", nullptr};
        if (nameIsOneOf(m_mfName, kCollapsed)) {
            m_value.replaceChar('\t', ' ');
            m_value.replaceChar('\r', ' ');
            m_value.replaceChar('\n', ' ');
            // Repeated until nothing changes, because one pass only halves a run: four spaces
            // become two, then one.
            while (m_value.replaceAll("  ", " ") != 0) {
            }
        }
    }
    if (!control.m_httpHeader) {
        static const char *const kAttributeFields[] = {"content-type", "content-location", "content-disposition",
                                                       nullptr};
        if (addressField) {
            m_valueKind = kAddresses;
        } else if (nameIsOneOf(m_mfName, kAttributeFields)) {
            m_valueKind = kAttributes;
            m_value.replaceChar('\t', ' ');
        }
    }
    // These two fields are never folded or encoded, and their tabs become spaces.
    if (m_encodable && (m_mfName.equalsIgnoreCase("received") || m_mfName.equalsIgnoreCase("content-transfer-encoding"))) {
        m_allowFolding = false;
        m_encodable = false;
        m_value.replaceChar('\t', ' ');
    }
    if (m_allowFolding && m_mfName.equalsIgnoreCase("user-agent"))
        m_allowFolding = false;
    m_value.trimWhitespace();
}

// Each segment paramName*i= is looked up in the unchanged copy after its first ';'
// (case-sensitive, at most 100 segments). The first segment is replaced by a placeholder, later
// ones are erased, and the quoted texts are joined into one paramName="...". Joining stops at the
// first missing or unquoted index. Example: name*0="p1"; name*1="p2" becomes name="p1p2", and the
// separator of an erased segment may remain.
void MimeField::combineStarQB(const char *paramName, LogBase &log)
{
    (void)log;
    StringBuffer copy;
    copy.setFromSb(m_value);
    const char *firstSemi = copy.findFirstChar(';');
    if (firstSemi == nullptr)
        return;
    StringBuffer joined;
    joined.append2(paramName, "=\"");
    for (int i = 0; i < 100; ++i) {
        StringBuffer segName;
        segName.append2(paramName, "*");
        segName.appendInt(i);
        segName.appendChar('=');
        const char *seg = strstr(firstSemi, segName.getString());
        if (seg == nullptr)
            break;
        const char *q1 = strchr(seg, '"');
        const char *q2 = q1 != nullptr ? strchr(q1 + 1, '"') : nullptr;
        if (q2 == nullptr)
            break;
        StringBuffer segmentText;
        segmentText.appendN(seg, static_cast<uint32_t>(q2 + 1 - seg));
        m_value.replaceFirst(segmentText.getString(), i == 0 ? "NAME_RESULT" : "", false);
        m_value.replaceFirst("NAME_RESULT ;", "NAME_RESULT;", false);
        joined.appendN(q1 + 1, static_cast<uint32_t>(q2 - q1 - 1));
    }
    joined.appendChar('"');
    m_value.replaceFirst("NAME_RESULT", joined.getString(), false);
}

bool MimeField::needsEncoding(const char *bytes, uint32_t n, int32_t codePage, LogBase &log) const
{
    if (!isValidField() || bytes == nullptr || n == 0 || !m_encodable)
        return false;
    // For code pages 50220–50230, a "(B" or "$)" pair means the bytes need encoding unless an
    // encoded-word marker is already present.
    if (codePage >= 50220 && codePage <= 50230) {
        for (uint32_t i = 0; i + 1 < n; ++i) {
            if ((bytes[i] == '(' && bytes[i + 1] == 'B') || (bytes[i] == '$' && bytes[i + 1] == ')')) {
                if (hasEncodedWordMarker(bytes, n)) {
                    if (log.isVerbose())
                        log.logInfo("Not encoding because the data is already Q/B encoded.");
                    return false;
                }
                return true;
            }
        }
    }
    // Otherwise any high byte, CR or LF calls for encoding, again unless the text already holds an
    // encoded-word marker.
    for (uint32_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x80 || c == '\r' || c == '\n')
            return !hasEncodedWordMarker(bytes, n);
    }
    if (log.isVerbose())
        log.logInfo("Not encoding because the data is 7bit.");
    return false;
}

void MimeField::appendWithFolding(StringBuffer &out, const char *bytes, uint32_t n, int32_t codePage, LogBase &log)
{
    // out's current size is taken as the starting column, so out must hold only the current line,
    // e.g. "Subject: " as written by emitMfEncoded.
    if (!m_allowFolding || out.getSize() + n <= 78) {
        out.appendN(bytes, n);
        return;
    }
    // A run of 900 columns without a fold point is too long for any line.
    uint32_t column = out.getSize();
    uint32_t run = column;
    bool inQuotes = false;
    bool longRun = false;
    // A dry run of the folding rule below. It measures the longest stretch without a fold point
    // and stops once 900 columns is reached.
    for (uint32_t i = 0; i < n; ++i) {
        const char c = bytes[i];
        if (c == '"')
            inQuotes = !inQuotes;
        const bool foldPoint = !inQuotes && run > 32 && i + 1 < n && bytes[i + 1] != '>' &&
                               ((c == ' ' && run > 68) || (m_valueKind != kText && (c == ';' || c == ',') && bytes[i + 1] == ' '));
        run = (foldPoint || c == '\n') ? 0 : run + 1;
        if (run >= 900) {
            longRun = true;
            break;
        }
    }
    // Overlong stretches are B-encoded only when the log carries that option and the field is not
    // a credential field named here. Otherwise they are folded like any other value.
    if (longRun && log.hasOption("B_ENCODE_FOLD_LONG_HEADERS") && !m_mfName.equalsIgnoreCase("Authorization") &&
        !m_mfName.equalsIgnoreCase("idToken") && !m_mfName.equalsIgnoreCase("Cookie")) {
        StringBuffer charset;
        ContentCoding cc;
        cc.bEncodeIfNeeded(bytes, n, true, codePage, charsetOf(codePage, charset), out, log);
        return;
    }
    inQuotes = false;
    for (uint32_t i = 0; i < n; ++i) {
        const char c = bytes[i];
        if (c == '"')
            inQuotes = !inQuotes;
        // Folds happen only outside quotes, past column 32 and never just before '>'. A blank past
        // column 68 is replaced by CRLF plus a blank. For non-text values, "; " or ", " becomes
        // ";\r\n " or ",\r\n " and the following blank is dropped. Example: "a@x, b@y" at column
        // 40 gives "a@x,\r\n b@y".
        if (!inQuotes && column > 32 && i + 1 < n && bytes[i + 1] != '>') {
            if (c == ' ' && column > 68) {
                out.append("\r\n ");
                column = 0;
                continue;
            }
            if (m_valueKind != kText && (c == ';' || c == ',') && bytes[i + 1] == ' ') {
                out.appendChar(c);
                out.append("\r\n ");
                ++i;
                column = 0;
                continue;
            }
        }
        out.appendChar(c);
        column = c == '\n' ? 0 : column + 1;
    }
}

void MimeField::emitMfText(StringBuffer &out, bool useQ, const char *bytes, uint32_t n, int32_t codePage,
                           const MimeControl &control, LogBase &log)
{
    (void)control;
    // Code page 65000 is handled as 65001.
    if (codePage == 65000)
        codePage = 65001;
    if (needsEncoding(bytes, n, codePage, log)) {
        StringBuffer charset;
        charsetOf(codePage, charset);
        ContentCoding cc;
        // Encoded words are folded only for text values that allow folding, and address values set
        // the coder's comma/colon escaping before Q encoding.
        const bool fold = m_valueKind == kText && m_allowFolding;
        if (useQ) {
            cc.m_escapeCommaColon = m_valueKind == kAddresses;
            cc.qEncodeFolded(bytes, n, fold, codePage, charset.getString(), out);
        } else {
            cc.bEncodeIfNeeded(bytes, n, fold, codePage, charset.getString(), out, log);
        }
        return;
    }
    if (log.isVerbose()) {
        log.logInfo("Does not need encoding...");
        log.logDataBool("m_allowFolding", m_allowFolding);
    }
    if (m_allowFolding)
        appendWithFolding(out, bytes, n, codePage, log);
    else
        out.appendN(bytes, n);
}

void MimeField::emitMfAttributes(StringBuffer &out, const char *bytes, uint32_t n, int32_t codePage,
                                 const MimeControl &control, LogBase &log)
{
    // Oversized input is logged and nothing is written.
    if (n > 999000000) {
        log.logError("invalid dataSize detected.");
        return;
    }
    // Example: attachment; filename="a b.txt" writes "attachment" and ';', then " filename". The
    // value loses its quotes, and its blank forces them back, giving attachment; filename="a
    // b.txt".
    uint32_t pos = 0;
    while (pos < n) {
        uint32_t d = pos;
        while (d < n && bytes[d] != ';' && bytes[d] != '=')
            ++d;
        // A trailing piece with neither ';' nor '=' is written as text.
        if (d >= n) {
            emitMfText(out, true, bytes + pos, n - pos, codePage, control, log);
            return;
        }
        // Blanks between a parameter's name and its "=" are dropped: "filename =" or
        // "filename *0*=" is misread by strict readers.
        uint32_t nameEnd = d;
        if (bytes[d] == '=')
            while (nameEnd > pos && (bytes[nameEnd - 1] == ' ' || bytes[nameEnd - 1] == '\t'))
                --nameEnd;
        // The parameter name, including its leading blanks, goes through emitMfText and so may
        // fold.
        if (nameEnd > pos)
            emitMfText(out, true, bytes + pos, nameEnd - pos, codePage, control, log);
        if (bytes[d] == ';') {
            out.appendChar(';');
            pos = d + 1;
            continue;
        }
        StringBuffer attrName;
        {
            uint32_t s = pos;
            while (s < d && (bytes[s] == ' ' || bytes[s] == '\t'))
                ++s;
            attrName.appendN(bytes + s, d - s);
            attrName.trimWhitespace();
        }
        // The value runs to the first ';' outside double quotes (escapes kept together).
        uint32_t v = d + 1;
        uint32_t e = v;
        bool inQuotes = false;
        // A backslash inside quotes skips the next byte, so \" does not end the quotes, and a ';'
        // inside quotes stays in the value.
        while (e < n && (inQuotes || bytes[e] != ';')) {
            if (inQuotes && bytes[e] == '\\' && e + 1 < n) {
                e += 2;
                continue;
            }
            if (bytes[e] == '"')
                inQuotes = !inQuotes;
            ++e;
        }
        StringBuffer value;
        value.appendN(bytes + v, e - v);
        value.trimWhitespace();
        bool quoted = false;
        // One leading and one trailing quote are stripped independently. A trailing quote after a
        // backslash belongs to the value. Either quote alone still sets quoted.
        if (value.charAt(0) == '"') {
            value.removeRange(0, 1);
            quoted = true;
        }
        if (value.lastChar() == '"' && (value.getSize() < 2 || value.charAt(value.getSize() - 2) != '\\')) {
            value.shorten(1);
            quoted = true;
        }
        if (!value.isEmpty() && !control.m_httpHeader && !is7bitBytes(value.getString(), value.getSize()) &&
            needsEncoding(value.getString(), value.getSize(), codePage, log)) {
            // 8-bit parameter values travel as RFC 2231 extended values: an encoded word inside
            // a quoted string is not decoded by standard readers.
            if (quoted)
                unescapeQuoted(value);
            StringBuffer charset;
            appendExtendedParameter(out, attrName, value, codePage, charsetOf(codePage, charset));
        } else if (!value.isEmpty()) {
            out.appendChar('=');
            StringBuffer rendered;
            emitMfText(rendered, true, value.getString(), value.getSize(), codePage, control, log);
            bool bare;
            // HTTP values that were not quoted, and charset values, are always written bare.
            // Otherwise the specials list includes '-' and '.', so "a.txt" is written as "a.txt"
            // in quotes.
            if ((control.m_httpHeader && !quoted) || attrName.equalsIgnoreCase("charset")) {
                bare = true;
            } else {
                const char first = rendered.charAt(0);
                // Every MIME special forces quotes, so no parameter value can end early.
                bare = !(first == '-' || first == '.' || first == '=' ||
                         rendered.containsAnyChar("\t '()-./;=,:@<>[]?\"\\"));
            }
            if (bare) {
                out.appendSb(rendered);
            } else {
                out.appendChar('"');
                // Values that arrived quoted keep their existing escapes. Newly quoted values get
                // '"' and '\' escaped.
                if (quoted) {
                    out.appendSb(rendered); // already in its escaped form
                } else {
                    for (uint32_t i = 0; i < rendered.getSize(); ++i) {
                        const char c = rendered.charAt(i);
                        if (c == '"' || c == '\\')
                            out.appendChar('\\');
                        out.appendChar(c);
                    }
                }
                out.appendChar('"');
            }
        } else {
            // An empty value writes "=" alone, or ="" when it was quoted.
            out.appendChar('=');
            if (quoted)
                out.append("\"\"");
        }
        pos = e;
        if (pos < n && bytes[pos] == ';') {
            out.appendChar(';');
            ++pos;
            // A run of blanks after ';' is cut down to its last blank, which stays in front of the
            // next name.
            while (pos + 1 < n && (bytes[pos] == ' ' || bytes[pos] == '\t') &&
                   (bytes[pos + 1] == ' ' || bytes[pos + 1] == '\t'))
                ++pos;
        }
    }
}

void MimeField::emitMfData(StringBuffer &out, bool useQ, const char *bytes, uint32_t n, int32_t codePage,
                           const MimeControl &control, LogBase &log)
{
    if (bytes == nullptr || n == 0)
        return;
    if (m_valueKind == kAttributes) {
        emitMfAttributes(out, bytes, n, codePage, control, log);
        return;
    }
    // Address fields in e-mail headers, other than From, are re-rendered address by address.
    // Values mentioning undisclosed-recipients, or holding no '@', fall through to plain text.
    if (m_valueKind == kAddresses && control.m_emailHeader && !m_mfName.equalsIgnoreCase("From")) {
        StringBuffer probe;
        probe.appendN(bytes, n);
        if (!probe.containsSubstringIgnoreCase("undisclosed-recipients") && m_value.containsChar('@')) {
            LogContextExitor ctx(log, "emitMfAddressList");
            ExtPtrArray list;
            list.setOwnsObjects(true);
            // The list is parsed from m_value, the stored UTF-8 text, not from bytes. codePage
            // goes to the emitter.
            _voEmailAddress::parseEmailAddressList(m_value.getString(), list, 0, log);
            // Names stored as encoded words are encoded afresh for this rendering, never twice.
            for (int32_t i = 0; i < list.getSize(); ++i) {
                _voEmailAddress *a = static_cast<_voEmailAddress *>(list.elementAt(i));
                if (a != nullptr && a->m_name.containsSubstringUtf8("=?")) {
                    ContentCoding cc;
                    cc.qbDecodeToUtf8(a->m_name.getUtf8SbForUpdate(), log);
                }
            }
            if (log.isVerbose()) {
                log.logData("m_mfName", m_mfName.getString());
                log.logData("m_value", m_value.getString());
                log.logDataInt("numAddrs", list.getSize());
            }
            _voEmailAddress::emitAsMimeField(list, codePage, true, true, useQ, out, log);
            return;
        }
    }
    emitMfText(out, useQ, bytes, n, codePage, control, log);
}

void MimeField::emitMfEncodedValue(StringBuffer &out, int32_t codePage, const MimeControl &control, LogBase &log)
{
    if (!isValidField())
        return;
    const bool b7 = is7bitBytes(m_value.getString(), m_value.getSize());
    // For code page 20127, 7-bit values are folded as they are, and anything else is B-encoded as
    // UTF-8.
    if (codePage == 20127) {
        if (b7)
            appendWithFolding(out, m_value.getString(), m_value.getSize(), 20127, log);
        else
            emitMfData(out, false, m_value.getString(), m_value.getSize(), 65001, control, log);
        return;
    }
    // For code pages 50220–50225, 7-bit values are written unchanged and unfolded.
    if (codePage >= 50220 && codePage <= 50225 && b7) {
        out.appendSb(m_value);
        return;
    }
    // These code pages use B encoding. The value is converted first, except for 1200 and 1201, and
    // it stays as UTF-8 when the conversion fails.
    if (codePage != 65001 && codePageUsesBWords(codePage)) {
        DataBuffer converted;
        if (codePage != 1200 && codePage != 1201 && convertFromUtf8(m_value, codePage, converted))
            emitMfData(out, false, reinterpret_cast<const char *>(converted.getData()), converted.getSize(), codePage,
                       control, log);
        else
            emitMfData(out, false, m_value.getString(), m_value.getSize(), 65001, control, log);
        return;
    }
    if (codePage == 65001) {
        // useQ is b7: 8-bit values get B encoding. 7-bit ones only reach Q encoding when they hold
        // CR or LF, since needsEncoding passes other 7-bit text through.
        emitMfData(out, b7, m_value.getString(), m_value.getSize(), 65001, control, log);
        return;
    }
    DataBuffer converted;
    // Any other code page uses Q encoding of the converted bytes. For 28591 and 1252 there is a
    // second try with 28592, and the last resort is UTF-8.
    if (convertFromUtf8(m_value, codePage, converted)) {
        emitMfData(out, true, reinterpret_cast<const char *>(converted.getData()), converted.getSize(), codePage,
                   control, log);
        return;
    }
    if ((codePage == 28591 || codePage == 1252) && convertFromUtf8(m_value, 28592, converted)) {
        emitMfData(out, true, reinterpret_cast<const char *>(converted.getData()), converted.getSize(), 28592, control,
                   log);
        return;
    }
    emitMfData(out, true, m_value.getString(), m_value.getSize(), 65001, control, log);
}

void MimeField::emitMfEncoded(StringBuffer &out, int32_t codePage, const MimeControl &control, LogBase &log)
{
    // out is cleared, so it ends up as exactly "Name: value", or empty for an invalid field.
    // Because out already holds the name and ": ", folding counts them in the first line's column.
    out.clear();
    if (!isValidField())
        return;
    out.appendSb(m_mfName);
    out.append(": ");
    emitMfEncodedValue(out, codePage, control, log);
}

void MimeField::logValue(LogBase &log) const { log.logData("mimeFieldValue", m_value.getString()); }

void MimeField::logNameValue(LogBase &log) const
{
    log.logData("mimeFieldName", m_mfName.getString());
    logValue(log);
}

} // namespace vorlane
