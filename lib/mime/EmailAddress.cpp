/*
 * Parses address-list header text into name/address records and renders records back as header
 * values. nextToken splits the text into separators, angle brackets, encoded words, quoted strings
 * and plain words. parseEmailAddressList runs a small state machine over those tokens and appends
 * one heap record per address to the caller's list. loadSingleEmailAddr masks characters that
 * would mislead that machine (at signs and brackets in names, commas, quoted local parts), parses,
 * keeps the first record and unmasks it. The two parsers call each other, and a depth counter
 * checked against kMaxDepth bounds that recursion. emitAsMimeField renders each record through
 * renderOne and folds the joined list.
 */
#include "lib/mime/EmailAddress.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/Charset.h"
#include "lib/core/ContentCoding.h"
#include "lib/core/EncodingConvert.h"

#include <cstring>
#include <new>

namespace vorlane {

namespace {

// Word and Quoted are kept apart because only a Word is ever taken as an address; a quoted string
// always goes into the display name.
enum class Tok { End, Separator, Open, Close, Encoded, Bad, Quoted, Word };

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Used to keep an X.400 style quoted local part together with its domain as one word; only the
// start of the quoted text is compared.
bool isX400Prefix(const char *quoted)
{
    static const char *const kPrefixes[] = {"/PN=", "/C=", "/O=", "/OU=", "/G=", "/I=", "/S=", "/ADMD=", "/PRMD="};
    for (const char *p : kPrefixes) {
        if (strncmp(quoted, p, strlen(p)) == 0)
            return true;
    }
    return false;
}

// Appends the characters of a word (up to end, TAB, blank, quote, ',', ';', '<' or '>').
const char *readWord(const char *p, StringBuffer &token)
{
    // CR and LF do not end a word here, although nextToken skips them as blanks before a token
    // starts.
    const char *start = p;
    while (*p != '\0' && *p != '\t' && *p != ' ' && *p != '"' && *p != ',' && *p != ';' && *p != '<' && *p != '>')
        ++p;
    token.appendN(start, static_cast<uint32_t>(p - start));
    return p;
}

// Clears token, reads one token and leaves p just past it, so every call except End moves p
// forward and the caller's loop always ends.
Tok nextToken(const char *&p, StringBuffer &token)
{
    token.clear();
    while (isBlank(*p))
        ++p;
    if (*p == '\0')
        return Tok::End;
    if (*p == ',' || *p == ';') {
        ++p;
        return Tok::Separator;
    }
    if (*p == '<') {
        ++p;
        return Tok::Open;
    }
    if (*p == '>') {
        ++p;
        return Tok::Close;
    }
    if (p[0] == '=' && p[1] == '?') {
        const char *start = p;
        const char *q = strchr(p + 2, '?');
        // strchr also matches the terminating NUL when q[1] is '\0', so that case needs its own
        // test; "=?utf-8?B?" passes, "=?utf-8?X?" does not.
        if (q == nullptr || strchr("BQbq", q[1]) == nullptr || q[1] == '\0' || q[2] != '?') {
            // A malformed encoded word resumes at its second '?' (or at the end), so its remaining
            // characters are read again as ordinary tokens.
            p = q != nullptr ? q : p + strlen(p);
            return Tok::Bad;
        }
        const char *end = strstr(q + 3, "?=");
        if (end == nullptr) {
            p = q + 3;
            return Tok::Bad;
        }
        // For "=?utf-8?Q?abc?= x" the token is the whole "=?utf-8?Q?abc?=" with its delimiters,
        // and p stops before " x"; decoding happens later.
        p = end + 2;
        token.appendN(start, static_cast<uint32_t>(p - start));
        return Tok::Encoded;
    }
    if (*p == '"') {
        const char *q = p + 1;
        StringBuffer raw;
        while (*q != '\0' && *q != '"') {
            // A backslash makes the next character literal; a backslash right before the end is
            // kept as is.
            if (*q == '\\' && q[1] != '\0')
                ++q;
            raw.appendChar(*q++);
        }
        // An unterminated quote runs to the end of the text.
        const char *after = *q == '"' ? q + 1 : q;
        // "/C=US/O=x"@host becomes a single Word with its quotes restored, so isAddressLike sees
        // the '@' and treats it as an address.
        if (*after == '@' && raw.charAt(0) == '/' && isX400Prefix(raw.getString())) {
            token.appendChar('"');
            token.appendSb(raw);
            token.appendChar('"');
            p = readWord(after, token);
            return Tok::Word;
        }
        token.appendSb(raw);
        p = after;
        return Tok::Quoted;
    }
    p = readWord(p, token);
    return Tok::Word;
}

// "CN=" and "PN=" let X.400 and directory-style addresses count as addresses even without an '@'.
bool isAddressLike(const StringBuffer &word)
{
    return word.containsChar('@') || word.containsSubstring("CN=") || word.containsSubstring("PN=");
}

// AfterClose waits for the '>' that ends a bracketed address; AfterAddress waits for a separator.
// Any other token is handled as in Start.
enum class State { Start, InName, InBrackets, AfterClose, AfterAddress };

// The caller asks for the blank only between consecutive words, so "John" "Doe" gives "John Doe".
void appendName(_voEmailAddress &rec, const StringBuffer &text, bool blankFirst)
{
    StringBuffer &name = rec.m_name.getUtf8SbForUpdate();
    if (blankFirst && !name.isEmpty())
        name.appendChar(' ');
    name.appendSb(text);
}

} // namespace

_voEmailAddress::~_voEmailAddress() = default;

// Returns null instead of throwing when memory runs out.
_voEmailAddress *_voEmailAddress::create() { return new (std::nothrow) _voEmailAddress(); }

void _voEmailAddress::clear()
{
    m_name.clear();
    m_addr.clear();
}

void _voEmailAddress::copyFrom(const _voEmailAddress &other)
{
    m_name.copyFromXs(other.m_name);
    m_addr.copyFromXs(other.m_addr);
}

bool _voEmailAddress::parseEmailAddressList(const char *text, ExtPtrArray &list, int32_t depth, LogBase &log)
{
    // The depth check comes first because loadSingleEmailAddr and this function recurse into each
    // other.
    if (depth > kMaxDepth || text == nullptr)
        return false;
    LogContextExitor ctx(log, "parseEmailAddressList", log.isVerbose());
    StringBuffer decoded;
    // A value made of one encoded word is decoded whole before tokenizing, but only when it still
    // ends with "?=" after trimming.
    if (text[0] == '=' && text[1] == '?') {
        StringBuffer trimmed(text);
        trimmed.trimWhitespace();
        if (trimmed.endsWith("?=")) {
            ContentCoding cc;
            cc.qbDecodeToUtf8(trimmed, log);
            decoded.takeSb(trimmed);
            text = decoded.getString();
        }
    }

    _voEmailAddress *rec = create();
    if (rec == nullptr)
        return false;
    State state = State::Start;
    Tok previous = Tok::End;
    StringBuffer token;
    const char *p = text;
    bool ok = true;
    // On success the list owns rec and a fresh empty record takes its place. On failure rec is
    // deleted and set to null, which ends the loop and makes the function return false.
    auto appendRecord = [&]() -> bool {
        if (!list.appendObject(rec)) {
            delete rec;
            rec = nullptr;
            return false;
        }
        rec = create();
        return rec != nullptr;
    };
    // A name without an address: the name is the address (or, when it holds an encoded word,
    // the decoded text parsed as one address).
    auto completeNameOnly = [&]() -> bool {
        StringBuffer &name = rec->m_name.getUtf8SbForUpdate();
        // The group's name is dropped and nothing is appended; rec stays in use for the next
        // address.
        if (name.lastChar() == ':') {
            // A group without members ("undisclosed-recipients:;") names no recipient.
            rec->clear();
            return true;
        }
        // An encoded word left in the name is decoded and parsed as one address through
        // loadSingleEmailAddr, which bounds the depth.
        if (name.containsSubstring("?B?") || name.containsSubstring("?Q?")) {
            StringBuffer dec;
            dec.setFromSb(name);
            ContentCoding cc;
            cc.qbDecodeToUtf8(dec, log);
            rec->loadSingleEmailAddr(dec.getString(), depth, log);
        } else {
            rec->m_addr.getUtf8SbForUpdate().setFromSb(name);
            rec->m_name.clear();
        }
        return appendRecord();
    };
    while (ok) {
        const Tok kind = nextToken(p, token);
        if (kind == Tok::End)
            break;
        bool handled = true;
        switch (state) {
        case State::Start:
        case State::InName:
            if (kind == Tok::Word && isAddressLike(token)) {
                rec->m_addr.getUtf8SbForUpdate().setFromSb(token);
                ok = appendRecord();
                state = State::AfterAddress;
            } else if (kind == Tok::Word || kind == Tok::Quoted || kind == Tok::Encoded) {
                appendName(*rec, token, state == State::InName && previous == Tok::Word);
                state = State::InName;
            } else if (kind == Tok::Open) {
                state = State::InBrackets;
            } else if (kind == Tok::Separator && state == State::InName) {
                if (!rec->m_name.isEmpty() && rec->m_addr.isEmpty())
                    ok = completeNameOnly();
                state = State::Start;
            } else {
                state = State::Start;
            }
            break;
        case State::InBrackets:
            if (kind == Tok::Word) {
                // For "<John Smith>" the first word "John" is not address-like, so the raw text up
                // to '>' is added to it and "John Smith" becomes the address.
                if (!isAddressLike(token)) {
                    const char *close = strchr(p, '>');
                    if (close == nullptr) {
                        // Handled as in the start state.
                        if (isAddressLike(token)) {
                            rec->m_addr.getUtf8SbForUpdate().setFromSb(token);
                            ok = appendRecord();
                            state = State::AfterAddress;
                        } else {
                            appendName(*rec, token, false);
                            state = State::InName;
                        }
                        break;
                    }
                    // Blanks are kept, and p is left on '>' so that the next token is Close.
                    token.appendN(p, static_cast<uint32_t>(close - p));
                    p = close;
                }
                rec->m_addr.getUtf8SbForUpdate().setFromSb(token);
                ok = appendRecord();
                state = State::AfterClose;
            } else if (kind == Tok::Quoted || kind == Tok::Encoded) {
                appendName(*rec, token, false);
                state = State::InName;
            } else if (kind == Tok::Open) {
                state = State::InBrackets;
            } else {
                state = State::Start;
            }
            break;
        case State::AfterClose:
        case State::AfterAddress:
            if (state == State::AfterClose && kind == Tok::Close) {
                state = State::AfterAddress;
            } else if (state == State::AfterAddress && kind == Tok::Separator) {
                state = State::Start;
            } else {
                // Any other token falls through to the Start handling below, so an unexpected
                // token is never lost.
                handled = false;
            }
            break;
        }
        if (!handled) {
            // Handled as in the start state.
            if (kind == Tok::Word && isAddressLike(token)) {
                rec->m_addr.getUtf8SbForUpdate().setFromSb(token);
                ok = appendRecord();
                state = State::AfterAddress;
            } else if (kind == Tok::Word || kind == Tok::Quoted || kind == Tok::Encoded) {
                appendName(*rec, token, false);
                state = State::InName;
            } else if (kind == Tok::Open) {
                state = State::InBrackets;
            } else {
                state = State::Start;
            }
        }
        previous = kind;
    }
    // Null here means an allocation failed or the list refused a record.
    if (rec == nullptr)
        return false;
    // A name still waiting at the end of the text is completed as at a separator.
    if (ok && !rec->m_name.isEmpty() && rec->m_addr.isEmpty())
        ok = completeNameOnly();
    // Appended records belong to the list; the one deleted here holds only unfinished or cleared
    // data.
    delete rec;
    return ok;
}

bool _voEmailAddress::refuseLineBreak(const char *text, LogBase &log)
{
    // Null or single-line text is accepted without logging.
    if (text == nullptr || std::strpbrk(text, "\r\n") == nullptr)
        return false;
    log.logError("An address cannot hold a line break.");
    return true;
}

bool _voEmailAddress::refuseSeveral(const char *address, LogBase &log)
{
    if (address == nullptr)
        return false;
    ExtPtrArray found;
    found.setOwnsObjects(true);
    LogNull quiet;
    // Parse problems are logged to a discarding log; only the number of records found matters.
    parseEmailAddressList(address, found, 0, quiet);
    if (found.getSize() <= 1)
        return false;
    log.logError("An address cannot hold more than one address.");
    return true;
}

bool _voEmailAddress::loadSingleEmailAddr(const char *text, int32_t depth, LogBase &log)
{
    // Both texts are emptied first, so every false return leaves this record empty.
    clear();
    if (text == nullptr || depth > kMaxDepth)
        return false;
    StringBuffer t(text);

    // 1. Quoted names holding angle brackets.
    bool protectedQuotedName = false;
    // For "\"A <x> B\" <a@b>" the quoted name holds brackets that would open a bracketed address,
    // so its '@', '<' and '>' are replaced with placeholders.
    if (t.countChar('<') >= 2 && t.charAt(0) == '"') {
        const char *close = strchr(t.getString() + 1, '"');
        if (close != nullptr && strchr(close, '<') != nullptr) {
            const uint32_t end = static_cast<uint32_t>(close - t.getString());
            StringBuffer name;
            // end - 1 is the length of the text between the two quotes.
            name.appendN(t.getString() + 1, end - 1);
            name.replaceAll("@", "_ATSYM_");
            name.replaceAll("<", "_LT9201344_");
            name.replaceAll(">", "_GT9201344_");
            StringBuffer rebuilt("\"");
            rebuilt.appendSb(name);
            // The rest is appended from the closing quote on, so the rebuilt text keeps both
            // quotes.
            rebuilt.append(t.getString() + end);
            t.takeSb(rebuilt);
            // '@' was masked too, so the '@' restore in step 6 must run as well.
            protectedQuotedName = true;
        }
    }
    // 2. Names holding "@".
    bool protectedAt = protectedQuotedName;
    // For "a@b <c@d>" the name becomes "a_ATSYM_b <" and is read as a name, while "c@d" inside the
    // brackets stays the address.
    if (t.containsChar('<') && t.containsChar('>') && t.countChar('@') > 1) {
        const char *lt = t.findFirstChar('<');
        const char *gt = strchr(lt, '>');
        if (gt != nullptr) {
            const uint32_t a = static_cast<uint32_t>(lt - t.getString());
            const uint32_t b = static_cast<uint32_t>(gt - t.getString());
            StringBuffer before, addr, after;
            // a + 1 keeps the '<' in the part before the address.
            before.appendN(t.getString(), a + 1);
            addr.appendN(t.getString() + a + 1, b - a - 1);
            after.append(t.getString() + b);
            before.replaceAll("@", "_ATSYM_");
            after.replaceAll("@", "_ATSYM_");
            t.setFromSb(before);
            t.appendSb(addr);
            t.appendSb(after);
            protectedAt = true;
        }
    }
    // 3. Quoted local parts ("a b"@example.com).
    bool quotedLocal = false;
    if (const char *qa = t.findSubstr("\"@"); qa != nullptr) {
        const uint32_t i = static_cast<uint32_t>(qa - t.getString());
        StringBuffer rebuilt;
        rebuilt.appendN(t.getString(), i);
        const char *open = rebuilt.findLastChar('"');
        if (open != nullptr)
            const_cast<char *>(open)[0] = ' ';
        rebuilt.appendChar('@');
        rebuilt.append(t.getString() + i + 1);
        rebuilt.replaceFirst("@@", "@", false);
        t.takeSb(rebuilt);
        quotedLocal = true;
    }
    // 4. Names holding commas.
    bool commaInAddr = false;
    if (t.containsChar(',') && t.containsChar('<')) {
        const char *lt = t.findFirstChar('<');
        StringBuffer name, rest;
        name.appendN(t.getString(), static_cast<uint32_t>(lt - t.getString()));
        rest.append(lt);
        name.trimWhitespace();
        // Escaped quotes are set aside while bare quotes are removed, then restored.
        name.replaceAll("\\\"", "_ESCAPED_DQUOTE_");
        name.removeChar('"');
        name.replaceAll("_ESCAPED_DQUOTE_", "\\\"");
        // Leaves no blank between '<' and the address, so the address stays one word after the
        // bracket.
        rest.replaceAll("< ", "<");
        // Commas after the '<' are masked too, so none of them can split the bracketed part.
        rest.replaceAll(",", "_COMMA_IN_ADDR_");
        t.setString("\"");
        t.appendSb(name);
        t.append("\" ");
        t.appendSb(rest);
        commaInAddr = true;
    }
    // 5. Parse and take the first address.
    ExtPtrArray list;
    list.setOwnsObjects(true);
    parseEmailAddressList(t.getString(), list, depth + 1, log);
    // elementAt(0) is null when nothing was parsed; the record is copied while the list still owns
    // it.
    _voEmailAddress *first = static_cast<_voEmailAddress *>(list.elementAt(0));
    if (first == nullptr)
        return false;
    copyFrom(*first);
    // 6. Undo the protections.
    if (protectedAt) {
        m_name.getUtf8SbForUpdate().replaceAll("_ATSYM_", "@");
        m_addr.getUtf8SbForUpdate().replaceAll("_ATSYM_", "@");
    }
    if (protectedQuotedName) {
        m_name.getUtf8SbForUpdate().replaceAll("_LT9201344_", "<");
        m_name.getUtf8SbForUpdate().replaceAll("_GT9201344_", ">");
    }
    if (quotedLocal) {
        StringBuffer &addr = m_addr.getUtf8SbForUpdate();
        addr.trimWhitespace();
        addr.prepend("\"");
        addr.replaceFirst("@", "\"@", false);
    }
    // 7. An address that still holds brackets is parsed on its own.
    if (m_name.isEmpty() && m_addr.containsSubstringUtf8("<") && m_addr.containsSubstringUtf8(">")) {
        StringBuffer again;
        again.setFromSb(m_addr.getUtf8Sb());
        ExtPtrArray second;
        second.setOwnsObjects(true);
        parseEmailAddressList(again.getString(), second, depth + 1, log);
        if (_voEmailAddress *a = static_cast<_voEmailAddress *>(second.elementAt(0)); a != nullptr)
            copyFrom(*a);
    }
    // 8.
    if (commaInAddr)
        m_addr.getUtf8SbForUpdate().replaceAll("_COMMA_IN_ADDR_", ",");
    return true;
}

void appendQuotedString(const char *text, StringBuffer &out)
{
    // Say "hi" becomes "Say \"hi\"" including the outer quotes.
    out.appendChar('"');
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p == '"' || *p == '\\')
            out.appendChar('\\');
        out.appendChar(*p);
    }
    out.appendChar('"');
}

void _voEmailAddress::renderOne(int32_t codePage, bool quoteSpecials, bool encodeNames, bool useQ, StringBuffer &out,
                                LogBase &log) const
{
    const StringBuffer &name = const_cast<XString &>(m_name).getUtf8Sb();
    const StringBuffer &addr = const_cast<XString &>(m_addr).getUtf8Sb();
    // Without a name the address is written bare, with no brackets.
    if (name.isEmpty()) {
        out.appendSb(addr);
        return;
    }
    bool needsEncoding = false;
    bool needsQuoting = false;
    // The name is scanned only when one of the options can use the result.
    if (quoteSpecials || encodeNames) {
        for (uint32_t i = 0; i < name.getSize(); ++i) {
            const unsigned char c = static_cast<unsigned char>(name.charAt(i));
            if (c >= 0x80 || c == '\t' || c == '\r' || c == '\n')
                needsEncoding = true;
        }
        // Quoting is considered only when no encoding is needed; a name that needs encoding while
        // encodeNames is off is written as it stands.
        if (!needsEncoding && quoteSpecials)
            needsQuoting = name.containsAnyChar(" ()<>@,;:\\\".[]");
    }
    if (needsEncoding && encodeNames) {
        DataBuffer converted;
        const char *charset = nullptr;
        StringBuffer charsetName;
        // The name is held as UTF-8 (code page 65001), so no conversion is needed for that code
        // page.
        if (codePage != 65001) {
            EncodingConvert conv;
            LogNull quiet;
            if (conv.EncConvert(65001, codePage, reinterpret_cast<const unsigned char *>(name.getString()),
                                name.getSize(), converted, quiet) &&
                codePageToCharsetName(codePage, charsetName))
                charset = charsetName.getString();
        }
        // A failed conversion or an unknown charset name falls back to the UTF-8 bytes labelled
        // "utf-8".
        if (charset == nullptr) {
            converted.clear();
            converted.append(name.getString(), name.getSize());
            charset = "utf-8";
        }
        ContentCoding cc;
        cc.m_escapeCommaColon = true;
        cc.m_phraseSafe = true;
        if (useQ)
            cc.encodeQWord(converted.getData(), converted.getSize(), charset, out);
        else
            cc.encodeBWord(converted.getData(), converted.getSize(), charset, out);
        if (!addr.isEmpty()) {
            out.append(" <");
            out.appendSb(addr);
            out.appendChar('>');
        }
        (void)log;
        return;
    }
    if (needsQuoting) {
        // Without an address the name is written unquoted.
        if (addr.isEmpty()) {
            out.appendSb(name);
            return;
        }
        // Quotes and backslashes inside the name are escaped so the name cannot end early.
        appendQuotedString(name.getString(), out);
        out.append(" <");
        out.appendSb(addr);
        out.appendChar('>');
        return;
    }
    out.appendSb(name);
    if (!addr.isEmpty()) {
        out.append(" <");
        out.appendSb(addr);
        out.appendChar('>');
    }
}

void _voEmailAddress::emitAsMimeField(const ExtPtrArray &list, int32_t codePage, bool quoteSpecials,
                                      bool encodeNames, bool useQ, StringBuffer &out, LogBase &log)
{
    // 0 selects UTF-8.
    if (codePage == 0)
        codePage = 65001;
    const int32_t n = list.getSize();
    uint32_t running = 0;
    StringBuffer scratch;
    bool first = true;
    for (int32_t i = 0; i < n; ++i) {
        const _voEmailAddress *a = static_cast<const _voEmailAddress *>(list.elementAt(i));
        if (a == nullptr)
            continue;
        scratch.clear();
        a->renderOne(codePage, quoteSpecials, encodeNames, useQ, scratch, log);
        const uint32_t len = scratch.getSize();
        // The first address is never folded. With running at 42 after a 40-character address, a
        // 30-character one gives 72 > 68, so it moves to a new line and running becomes 32.
        if (!first && running + len > 68) {
            // Removes the blank after the comma so the folded line ends in ",".
            if (out.endsWith(", "))
                out.shorten(1);
            out.append("\r\n ");
            running = len + 2;
        } else {
            running += len + 2;
        }
        out.appendSb(scratch);
        if (i + 1 < n)
            out.append(", ");
        first = false;
    }
}

void _voEmailAddress::emitSelf(int32_t codePage, bool quoteSpecials, bool encodeNames, bool useQ, StringBuffer &out,
                               LogBase &log) const
{
    // Reuses the list renderer for one record by wrapping this object in a temporary array.
    ExtPtrArray one;
    one.appendObject(const_cast<_voEmailAddress *>(this));
    emitAsMimeField(one, codePage, quoteSpecials, encodeNames, useQ, out, log);
    // Takes the pointer back out without deleting it before the temporary array goes away.
    one.removeAllNoDelete();
}

void _voEmailAddress::copyAddressList(const ExtPtrArray &list, ExtPtrArraySb &out)
{
    // Only the address texts are copied; names and null entries are skipped.
    for (int32_t i = 0; i < list.getSize(); ++i) {
        const _voEmailAddress *a = static_cast<const _voEmailAddress *>(list.elementAt(i));
        if (a != nullptr)
            out.appendString(const_cast<XString &>(a->m_addr).getUtf8());
    }
}

bool _voEmailAddress::replaceInBoth(const char *pattern, const char *replacement)
{
    // An empty pattern is refused and changes nothing.
    if (pattern == nullptr || *pattern == '\0')
        return false;
    // A null replacement deletes the pattern. Both texts are always processed, and the counts are
    // added.
    const uint32_t a = m_addr.replaceAllUtf8(pattern, replacement != nullptr ? replacement : "", false);
    const uint32_t b = m_name.replaceAllUtf8(pattern, replacement != nullptr ? replacement : "", false);
    return a + b != 0;
}

} // namespace vorlane
