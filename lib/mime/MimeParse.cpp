// The MIME parser: header end and line-end repairs, multipart splitting with its boundary
// variants, and body decoding with the charset rules for text.
#include "lib/mime/MimeMessage2.h"

#include "lib/core/ContentCoding.h"
#include "lib/core/EncodingConvert.h"
#include "lib/core/LogBase.h"
#include "lib/core/Uu.h"
#include "lib/mime/MimeBytes.h"
#include "lib/text/HtmlCharset.h"
#include "platform/posix/CodePage.h"

#include <cstring>
#include <strings.h>
#include <string>

namespace vorlane {

namespace mb = mimebytes;

namespace {

// Set by the quoted-printable decoder when an iso-8859-1 text held windows-1252 bytes; read
// right after by the leaf reader. Process-wide and unlocked, as the decoder has always had it.
bool g_really1252 = false;

// Upper bound on a text that is loaded as a header alone, with no body; loadAt refuses anything
// longer on that path and clears the part.
constexpr size_t kMaxHeaderOnly = 20000000;

// True only when both bytes of a CRLF fit before n, so a probe at the last byte never reads past
// the text.
bool isCrlfAt(const char *t, size_t n, size_t i) { return i + 1 < n && t[i] == '\r' && t[i + 1] == '\n'; }

// Converts a text body in place from codePage to UTF-8 (65001); a zero code page, a body that is
// already UTF-8 or an empty body is left untouched.
void convertBody(DataBuffer &body, int32_t codePage, LogBase &log)
{
    if (codePage == 0 || codePage == 65001 || body.getSize() == 0)
        return;
    EncodingConvert conv;
    DataBuffer out;
    conv.EncConvert(codePage, 65001, body.getData(), body.getSize(), out, log);
    // A byte-order mark says nothing once the text is UTF-8.
    if (out.getSize() >= 3 && out.byteAt(0) == 0xEF && out.byteAt(1) == 0xBB && out.byteAt(2) == 0xBF &&
        (codePage == 1200 || codePage == 1201 || codePage == 12000 || codePage == 12001))
        out.removeRange(0, 3);
    body.takeDb(out);
}

// Runs the conversion into a scratch buffer with a silent log, only to learn whether the bytes are
// valid in codePage; the output is thrown away.
bool trialConverts(const DataBuffer &body, int32_t codePage)
{
    EncodingConvert conv;
    DataBuffer out;
    LogNull quiet;
    return conv.EncConvert(codePage, 65001, body.getData(), body.getSize(), out, quiet);
}

// Wraps the byte helper for a DataBuffer; setMimeBodyPlain and setMimeBodyBase64 pass 8192, so
// only the start of a body is judged.
bool is7bitStart(const DataBuffer &b, uint32_t limit)
{
    return mb::is7bitPrefix(reinterpret_cast<const char *>(b.getData()), b.getSize(), limit);
}

bool looksUtf8(const DataBuffer &b) { return mb::looksUtf8(reinterpret_cast<const char *>(b.getData()), b.getSize()); }

// A delimiter counts only at the start of a line.
size_t findAtLineStart(const char *t, size_t n, const std::string &needle, size_t from)
{
    // A hit that has no CR or LF before it is skipped by searching again one byte later; e.g. in
    // "x--b\n--b" the search for "--b" rejects offset 1 and returns 5.
    for (;;) {
        const size_t at = mb::find(t, n, needle.data(), needle.size(), from);
        if (at == mb::kNone || at == 0 || t[at - 1] == '\n' || t[at - 1] == '\r')
            return at;
        from = at + 1;
    }
}

// Finds, at a line start from position from, the text dash ("--" and the boundary) followed by
// any run of blanks and tabs and then lineEnd: a delimiter line may carry trailing white space.
// lineLength receives the length of the whole line, its line end included.
size_t findDelimiterLine(const char *t, size_t n, const std::string &dash, const std::string &lineEnd, size_t from,
                         size_t &lineLength)
{
    // Example: with dash "--b" and lineEnd "\r\n", the line "--b \t\r\n" gives lineLength 3 + 2 +
    // 2 = 7; "--b--\r\n" is rejected here because a dash follows the boundary, so closing
    // delimiters are found only through findAtLineStart.
    for (;;) {
        const size_t at = findAtLineStart(t, n, dash, from);
        if (at == mb::kNone)
            return at;
        size_t e = at + dash.size();
        while (e < n && (t[e] == ' ' || t[e] == '\t'))
            ++e;
        if (n - e >= lineEnd.size() && std::memcmp(t + e, lineEnd.data(), lineEnd.size()) == 0) {
            lineLength = e + lineEnd.size() - at;
            return at;
        }
        from = at + 1;
    }
}

// The start of the line break that ends the text before position at (at itself when none).
size_t beforeLineBreak(const char *t, size_t start, size_t at)
{
    // CRLF is checked first so that both of its bytes are dropped: for "abc\r\n--b" with at 5 the
    // part ends at 3; start keeps the step from reaching back before the part.
    if (at >= start + 2 && t[at - 2] == '\r' && t[at - 1] == '\n')
        return at - 2;
    if (at >= start + 1 && (t[at - 1] == '\n' || t[at - 1] == '\r'))
        return at - 1;
    return at;
}

} // namespace

// One state is shared by every part of a load: depth counts multipart nesting on the way down,
// decoded sums output bytes across all parts, and loadMimeComplete reads the flags on the root.
// The limits are copied once, when the load starts.
struct MimeMessage2::LoadState {
    MimeLoadLimits limits = mimeLoadLimits();
    uint32_t depth = 0;
    uint64_t decoded = 0;
    bool truncated = false;
    bool refused = false;

    // Counts bytes a load produced (decoded bodies, repaired copies) against the limit.
    bool charge(uint64_t n, LogBase &log)
    {
        // After the first refusal, every later charge returns false without logging again, so a
        // refused load unwinds with a single error. Example: with a limit of 100 and 60 bytes
        // already charged, a charge of 50 brings decoded to 110 and refuses.
        decoded += n;
        if (decoded <= limits.maxDecodedBytes || refused)
            return !refused;
        refused = true;
        StringBuffer msg("The decoded MIME output exceeds the limit of ");
        msg.appendUint64(limits.maxDecodedBytes);
        msg.append(" bytes; the message is not loaded.");
        log.logError(msg.getString());
        return false;
    }
    void markTruncated(const char *what, LogBase &log)
    {
        // Only sets the flag and logs; parsing goes on, and loadMimeComplete copies the flag to
        // the root part.
        truncated = true;
        StringBuffer msg("Warning: the MIME text is truncated: ");
        msg.append(what);
        log.logError(msg.getString());
    }
};

bool MimeMessage2::loadMimeComplete(const char *text, uint32_t n, bool textMode, StringBuffer &charsetClue,
                                    LogBase &log, bool utf8)
{
    // Each top-level call gets a fresh state; sub-parts reuse it through loadAt and never come
    // through this method.
    LoadState state;
    const bool ok = loadAt(text, n, textMode, charsetClue, log, utf8, state);
    // A refused load drops everything parsed so far and reports false even when loadAt returned
    // true; truncation is recorded only when the load was not refused.
    if (state.refused) {
        clear();
        m_refused = true;
        return false;
    }
    m_truncated = state.truncated;
    return ok;
}

bool MimeMessage2::loadMimeCompleteSb(const StringBuffer &text, LogBase &log, bool utf8)
{
    // textMode is true, so line ends may be repaired as text; each call starts with an empty
    // charset clue.
    if (!text.isValid())
        return false;
    StringBuffer clue;
    return loadMimeComplete(text.getString(), text.getSize(), true, clue, log, utf8);
}

bool MimeMessage2::loadMimeDb(const DataBuffer &bytes, LogBase &log)
{
    StringBuffer clue;
    // Raw bytes are parsed in binary mode, so their line ends are not rewritten once a CRLFCRLF is
    // found, and the UTF-8 hint is off.
    return loadMimeComplete(reinterpret_cast<const char *>(bytes.getData()), bytes.getSize(), false, clue, log, false);
}

// Loads one part; splitMultipart recurses into it for each sub-part with the same state and
// charset clue. Returns false on empty text, an invalid part, a refusal or a header-only text over
// kMaxHeaderOnly, among other cases.
bool MimeMessage2::loadAt(const char *text, size_t n, bool textMode, StringBuffer &charsetClue, LogBase &log,
                          bool utf8, LoadState &state)
{
    LogContextExitor ctx(log, "loadMimeComplete", log.isVerbose());
    if (!isValidPart())
        return false;
    // The previous header, body and parts are wiped before each load, so a part never mixes two
    // loads.
    clear();
    if (text == nullptr || n == 0)
        return false;

    // An MBOX separator line before the header.
    if (n >= 5 && memcmp(text, "From ", 5) == 0) {
        // The separator line ends at whichever of CR or LF comes first, and every CR and LF after
        // it is skipped as well; when nothing follows the line, the text is kept whole.
        const void *cr = memchr(text, '\r', n);
        const void *lf = memchr(text, '\n', n);
        const char *eol = cr == nullptr ? static_cast<const char *>(lf)
                          : lf == nullptr ? static_cast<const char *>(cr)
                                          : (cr < lf ? static_cast<const char *>(cr) : static_cast<const char *>(lf));
        if (eol != nullptr) {
            size_t skip = static_cast<size_t>(eol - text);
            while (skip < n && (text[skip] == '\r' || text[skip] == '\n'))
                ++skip;
            if (skip < n) {
                log.logInfo("Skipping MBOX leading From line...");
                text += skip;
                n -= skip;
            }
        }
    }

    // pattern tells the header loader which separator ended the header; findEndOfHeader2 may
    // change it, along with text and n.
    size_t end = mb::kNone;
    const char *pattern = "\r\n\r\n";
    if (!findEndOfHeader2(text, n, textMode, end, pattern, state, log))
        return false;
    // When the whole text is known to be UTF-8 the header is read as 65001; otherwise 0 leaves the
    // header's code page open.
    const int32_t headerCodePage = utf8 ? 65001 : 0;

    if (end != mb::kNone) {
        log.logInfo("Found end-of-header.");
        // end 0 means the text starts with the blank line, so there is no header to load and the
        // part keeps its cleared header.
        if (end != 0) {
            m_header.loadMimeHeaderTextN(text, n, pattern, headerCodePage, charsetClue, log);
            refreshFromHeader(log);
        }
        // end points at the separator itself, so up to two line ends are stepped over: for "A:
        // b\r\n\r\nX" end is 4 and the body starts at 8; for "A: b\n\nX" it starts at 6.
        size_t bodyStart = end;
        for (int i = 0; i < 2 && bodyStart < n; ++i) {
            if (isCrlfAt(text, n, bodyStart))
                bodyStart += 2;
            else if (text[bodyStart] == '\n')
                bodyStart += 1;
            else
                break;
        }
        if (bodyStart < n)
            return parseMimeBody(text + bodyStart, n - bodyStart, textMode, charsetClue, log, utf8, state);
        // An empty body leaves no raw text behind, including any repaired copy adopted while the
        // header end was found.
        m_rawText.clear();
        return true;
    }

    log.logInfo("End-of-header not found.");
    // No blank line was found; a text that starts with CRLF is then read as a body under an
    // assumed text/plain header.
    if (isCrlfAt(text, n, 0)) {
        log.logInfo("Parsing MIME assuming an empty header.  The default content-type is text/plain.");
        m_header.loadMimeHeaderText("Content-Type: text/plain", nullptr, headerCodePage, charsetClue, log);
        refreshFromHeader(log);
        setMimeBodyPlain(text, static_cast<uint32_t>(n), m_charset, true, log);
        m_rawText.clear();
        return state.charge(m_body.getSize(), log);
    }
    log.logInfo("Assuming the entire MIME message is a header with no body.");
    // A header-only text is kept as a header with no body and is flagged truncated, unless it is
    // larger than kMaxHeaderOnly.
    if (n > kMaxHeaderOnly) {
        log.logError("Header larger than 20MB?  This cannot be MIME...");
        clear();
        return false;
    }
    m_header.loadMimeHeaderTextN(text, n, nullptr, headerCodePage, charsetClue, log);
    refreshFromHeader(log);
    m_rawText.clear();
    state.markTruncated("the header has no blank line after it.", log);
    return true;
}

// The end of the header, repairing the text's line ends where that finds it; text and n may
// then point at the repaired copy.
bool MimeMessage2::findEndOfHeader2(const char *&text, size_t &n, bool textMode, size_t &end, const char *&pattern,
                                    LoadState &state, LogBase &log)
{
    LogContextExitor ctx(log, "findEndOfHeader2", log.isVerbose());
    // The repaired copy must outlive this call: it is kept in the part's raw-text buffer while
    // the part loads, then dropped unless the part needs its raw text.
    auto adopt = [&](std::string copy) -> bool {
        if (!state.charge(copy.size(), log))
            return false;
        m_rawText.clear();
        m_rawText.append(copy.data(), static_cast<uint32_t>(copy.size()));
        text = reinterpret_cast<const char *>(m_rawText.getData());
        n = m_rawText.getSize();
        return true;
    };
    pattern = "\r\n\r\n";
    end = mb::kNone;
    // A text that starts with CRLF has an empty header, so end is 0 and loadAt skips the header
    // loader.
    if (n > 1 && isCrlfAt(text, n, 0)) {
        log.logInfo("MIME is missing initial header because it begins with CRLF");
        end = 0;
    } else {
        end = mb::find(text, n, "\r\n\r\n");
    }
    bool haveR = false, haveS = false;
    // In text mode, a double CR before the first CRLFCRLF wins; a double LF is taken only when
    // there is no CRLFCRLF and a CRLF comes before it, which shows mixed line ends.
    if (textMode) {
        const size_t r = mb::find(text, n, "\r\r");
        if (r != mb::kNone && (end == mb::kNone || r < end)) {
            log.logInfo("Using double CR for end of MIME header");
            end = r;
            haveR = true;
        }
        const size_t s = mb::find(text, n, "\n\n");
        haveS = s != mb::kNone;
        if (end == mb::kNone && haveS) {
            log.logInfo("Double CRLF not found, but found double-LF");
            if (mb::find(text, s, "\r\n") != mb::kNone) {
                log.logInfo("Also found CRLF.  The MIME contains a mixture of bare-LF's and CRLF's");
                end = s;
            }
        }
    }
    if (end != mb::kNone) {
        // Binary mode never rewrites the bytes: an earlier LFLF simply becomes the separator, with
        // pattern "\n\n".
        if (!textMode) {
            const size_t lflf = mb::find(text, n, "\n\n");
            if (lflf != mb::kNone && lflf < end) {
                log.logInfo("Found LFLF prior to first double CRLF!");
                end = lflf;
                pattern = "\n\n";
            }
        } else if (haveR || haveS) {
            log.logInfo("Converting all line endings to CRLF.");
            if (!adopt(mb::normaliseLineEnds(text, n)))
                return false;
            end = mb::find(text, n, "\r\n\r\n");
            if (end == mb::kNone && n > 1 && isCrlfAt(text, n, 0))
                end = 0;
        }
        return true;
    }
    // CRLFCRCRLF is tried before CRLFCR because the shorter pattern also matches at the same spot;
    // both keep the text as it is and only record their pattern.
    if ((end = mb::find(text, n, "\r\n\r\r\n")) != mb::kNone) {
        log.logInfo("Found CRLFCRCRLF.");
        pattern = "\r\n\r\r\n";
        return true;
    }
    if ((end = mb::find(text, n, "\r\n\r")) != mb::kNone) {
        log.logInfo("Found CRLFCR.");
        pattern = "\r\n\r";
        return true;
    }
    // An LFCRLF hit does not return yet, so an earlier LFLF can still take its place.
    if ((end = mb::find(text, n, "\n\r\n")) != mb::kNone) {
        log.logInfo("Found LFCRLF.");
        pattern = "\n\r\n";
    }
    const size_t lflf = mb::find(text, n, "\n\n");
    if (end != mb::kNone) {
        if (lflf != mb::kNone && lflf < end) {
            log.logInfo("Using LFLF instead..");
            end = lflf;
            pattern = "\n\n";
        }
        return true;
    }
    // The text as given is kept, because the CRCR repair below must work on it and not on a copy
    // that found nothing.
    const char *original = text;
    const size_t originalLength = n;
    if (lflf != mb::kNone) {
        log.logInfo("Found LFLF, converting to CRLF");
        std::string copy = mb::normaliseLineEnds(text, n);
        if (mb::find(copy.data(), copy.size(), "\r\n\r\n") != mb::kNone) {
            if (!adopt(std::move(copy)))
                return false;
            end = mb::find(text, n, "\r\n\r\n");
            return true;
        }
    } else {
        std::string copy;
        // The triple form is replaced first: the second rule alone would turn "\r\r\r\n" into
        // "\r\r\n", while the first rule makes it one CRLF.
        if (mb::find(text, n, "\r\r\n") != mb::kNone) {
            log.logInfo("Found CRCRLF. Fixing..");
            StringBuffer sb;
            sb.appendN(text, static_cast<uint32_t>(n));
            sb.replaceAll("\r\r\r\n", "\r\n");
            sb.replaceAll("\r\r\n", "\r\n");
            copy.assign(sb.getString(), sb.getSize());
        } else {
            copy = mb::normaliseLineEnds(text, n);
        }
        // A repaired copy is adopted only when it contains a blank line; otherwise it is dropped
        // and the original text is used.
        if (mb::find(copy.data(), copy.size(), "\r\n\r\n") != mb::kNone) {
            if (!adopt(std::move(copy)))
                return false;
            end = mb::find(text, n, "\r\n\r\n");
            return true;
        }
    }
    // Each CR gets an LF after it, so "A: b\r\rX" becomes "A: b\r\n\r\nX" with the end at 4; when
    // there is still no blank line, true is returned with end kNone and loadAt takes its no-header
    // paths.
    if (mb::find(original, originalLength, "\r\r") != mb::kNone) {
        log.logInfo("Found CRCR.");
        std::string copy;
        copy.reserve(originalLength * 2);
        for (size_t i = 0; i < originalLength; ++i) {
            copy += original[i];
            if (original[i] == '\r')
                copy += '\n';
        }
        const size_t e = mb::find(copy.data(), copy.size(), "\r\n\r\n");
        if (e != mb::kNone) {
            if (!adopt(std::move(copy)))
                return false;
            end = e;
        }
    }
    return true;
}

// Handles the body once the header is loaded: a multipart with a boundary is split into sub-parts,
// and anything else becomes this part's decoded body.
bool MimeMessage2::parseMimeBody(const char *body, size_t n, bool textMode, StringBuffer &charsetClue, LogBase &log,
                                 bool utf8, LoadState &state)
{
    LogContextExitor ctx(log, "parseMimeBody", log.isVerbose());
    // The multipart/signed test is made on the header before the body is read; splitMultipart uses
    // it to keep the raw bytes of each part.
    const bool signedNotPgp = isMultipartSignedNotPgp();
    StringBuffer contentTypeValue;
    // The raw value of the first field whose name begins with "content-type", in any case, drives
    // the text and binary checks in readLeaf.
    for (int32_t i = 0; i < m_header.numFields(); ++i) {
        const MimeField *f = m_header.getFieldAt(i);
        if (f != nullptr && f->m_mfName.beginsWithIgnoreCaseN("content-type", 12)) {
            contentTypeValue.setFromSb(f->m_value);
            break;
        }
    }
    if (log.isVerbose())
        log.logDataSb("contentType", contentTypeValue);
    // The body may point into the raw-text buffer, which the leaf and the split replace.
    DataBuffer holder;
    // holder takes over the buffer's bytes when body points into them, so they stay valid while
    // the body is parsed; m_rawText is left empty.
    if (body >= reinterpret_cast<const char *>(m_rawText.getData()) &&
        body < reinterpret_cast<const char *>(m_rawText.getData()) + m_rawText.getSize()) {
        holder.takeDb(m_rawText);
    }
    // A multipart without a boundary parameter is read as a single body.
    if (isMultipart() && !m_contentType.m_boundary.isEmpty()) {
        // At the depth limit the multipart is not split, and its whole body, delimiters included,
        // is read as one leaf.
        if (state.depth < state.limits.maxNestingDepth)
            return splitMultipart(body, n, textMode, charsetClue, log, utf8, signedNotPgp, state);
        StringBuffer msg("Warning: multiparts are nested deeper than ");
        msg.appendUint(state.limits.maxNestingDepth);
        msg.append(" levels; the deeper ones are kept as one body.");
        log.logError(msg.getString());
    }
    readLeaf(body, n, contentTypeValue, charsetClue, log, utf8, state);
    return !state.refused;
}

bool MimeMessage2::splitMultipart(const char *body, size_t n, bool textMode, StringBuffer &charsetClue, LogBase &log,
                                  bool utf8, bool signedNotPgp, LoadState &state)
{
    // dash opens each part and close ends the last one; lineEnd is fixed by the first delimiter
    // found and is used for all later ones.
    std::string b(m_contentType.m_boundary.getString());
    std::string dash = "--" + b;
    std::string lineEnd = "\r\n";
    std::string close = "--" + b + "--";
    size_t delimiterLength = 0;
    if (log.isVerbose())
        log.logData("findBoundary", (dash + lineEnd).c_str());
    // CRLF, LF and CR endings are tried in that order, so a body with mixed endings is split by
    // the ending of its first delimiter line.
    size_t first = findDelimiterLine(body, n, dash, lineEnd, 0, delimiterLength);
    if (first == mb::kNone) {
        log.logInfo("Did not find boundary ending in CRLF, re-checking for bare-LF...");
        lineEnd = "\n";
        first = findDelimiterLine(body, n, dash, lineEnd, 0, delimiterLength);
    }
    if (first == mb::kNone) {
        log.logInfo("Did not find boundary ending in CRLF or LF, re-checking for bare-CR...");
        lineEnd = "\r";
        first = findDelimiterLine(body, n, dash, lineEnd, 0, delimiterLength);
    }
    bool ansiCase = false;
    if (first == mb::kNone) {
        log.logError("Still did not find boundary...");
        lineEnd = "\r\n";
        // Retries with a space after "=_alternative", which is 13 characters long:
        // "a=_alternativeb" is searched as "a=_alternative b", and on a hit the stored boundary
        // takes that form.
        const size_t alt = b.find("=_alternative");
        if (alt != std::string::npos) {
            std::string b2 = b;
            b2.insert(alt + 13, " ");
            first = findDelimiterLine(body, n, "--" + b2, lineEnd, 0, delimiterLength);
            if (first != mb::kNone) {
                b = b2;
                dash = "--" + b2;
                close = "--" + b2 + "--";
                m_contentType.m_boundary.setString(b2.c_str());
            }
        }
    }
    // A boundary holding 8-bit bytes is also searched for in the platform's ANSI code page; on a
    // hit the boundary is rewritten to 7-bit after the split.
    if (first == mb::kNone && mb::has8bit(b.data(), b.size())) {
        log.logInfo("Still looking for the boundary: Searching using ANSI instead...");
        StringBuffer ansi(b.c_str());
        if (ansi.convertToAnsi(static_cast<int32_t>(platform::ansiCodePage()))) {
            const std::string d2 = std::string("--") + ansi.getString();
            first = findDelimiterLine(body, n, d2, lineEnd, 0, delimiterLength);
            if (first != mb::kNone) {
                dash = d2;
                close = std::string("--") + ansi.getString() + "--";
                ansiCase = true;
            }
        }
    }
    // With no delimiter line at all, the whole body is kept as one text body in the part's charset
    // and its size is charged.
    if (first == mb::kNone) {
        log.logInfo("No boundary found -- loading the body with all that follows.");
        setMimeBodyPlain(body, static_cast<uint32_t>(n), m_charset, true, log);
        return state.charge(m_body.getSize(), log);
    }
    log.logInfo("The boundary string was found, continuing to parse MIME...");

    // The preamble before the first delimiter is never stored; start is the first byte after the
    // first delimiter line.
    size_t start = first + delimiterLength;
    bool closed = false;
    // Each round takes whichever comes first, the next delimiter line or the closing delimiter;
    // with neither, the part runs to the end of the body and the loop stops. Text after the
    // closing delimiter is not stored.
    while (start <= n) {
        const size_t nextD = findDelimiterLine(body, n, dash, lineEnd, start, delimiterLength);
        const size_t nextC = findAtLineStart(body, n, close, start);
        size_t partEnd;
        size_t next = mb::kNone;
        if (nextD != mb::kNone && (nextC == mb::kNone || nextD < nextC)) {
            partEnd = beforeLineBreak(body, start, nextD);
            next = nextD + delimiterLength;
        } else if (nextC != mb::kNone) {
            partEnd = beforeLineBreak(body, start, nextC);
            closed = true;
        } else {
            partEnd = n;
        }
        // Spans of four bytes or fewer are skipped, such as the empty span between two delimiter
        // lines.
        if (partEnd > start + 4) {
            MimeMessage2 *part = createNew();
            if (part == nullptr) {
                log.logError("Out of memory for a MIME sub-part.");
                return false;
            }
            // depth is raised only around the child's load, so siblings see the same depth, and
            // parseMimeBody compares it with the nesting limit.
            ++state.depth;
            // A child that loads badly is still added as a part; only a refusal, checked after the
            // append, ends the split.
            part->loadAt(body + start, partEnd - start, textMode, charsetClue, log, utf8, state);
            --state.depth;
            // A signature may come before or after the content it signs, so both parts of a
            // multipart/signed keep their bytes as received.
            if (signedNotPgp) {
                part->m_rawText.clear();
                part->m_rawText.append(body + start, static_cast<uint32_t>(partEnd - start));
            } else {
                part->m_rawText.clear();
            }
            // When the append fails the part is deleted here, since the array did not take it.
            if (!m_parts.appendObject(part)) {
                delete part;
                return false;
            }
            if (state.refused)
                return false;
        }
        if (next == mb::kNone)
            break;
        start = next;
    }
    // A missing closing delimiter marks the whole load truncated, but the parts already found are
    // kept.
    if (!closed)
        state.markTruncated("a multipart has no closing boundary.", log);
    if (ansiCase) {
        // Each boundary byte from 0x81 to 0xAF becomes '0', bytes from 0xB0 to 0xFA lose 0x80
        // (0xB5 becomes '5'), and bytes from 0xFB up become 'z'; all other bytes stay. The new
        // boundary is written back into the Content-Type field.
        std::string seven;
        for (unsigned char c : b) {
            if (c >= 0x81 && c <= 0xAF)
                seven += '0';
            else if (c >= 0xB0 && c <= 0xFA)
                seven += static_cast<char>(c - 0x80);
            else if (c >= 0xFB)
                seven += 'z';
            else
                seven += static_cast<char>(c);
        }
        m_contentType.m_boundary.setString(seven.c_str());
        emitContentType(log);
    }
    return true;
}

// Decides whether the leaf body is text and under which charset, then decodes it into m_body and
// charges its size.
void MimeMessage2::readLeaf(const char *body, size_t n, const StringBuffer &contentTypeValue,
                            StringBuffer &charsetClue, LogBase &log, bool utf8, LoadState &state)
{
    // The first part with a declared charset other than 0, 20127 or 65001 sets the clue, and the
    // clue then stays for every later part of the load.
    const int32_t cp = m_charset.getCodePage();
    if (charsetClue.isEmpty() && cp != 0 && cp != 20127 && cp != 65001) {
        charsetClue.setString(m_charset.getName());
        if (log.isVerbose())
            log.logDataSb("charsetClue", charsetClue);
    }
    // Image, audio, video and application types, found anywhere in the raw value, lose their
    // charset, so their bodies are not converted.
    if (contentTypeValue.containsSubstringIgnoreCase("image/") || contentTypeValue.containsSubstringIgnoreCase("audio/") ||
        contentTypeValue.containsSubstringIgnoreCase("video/") ||
        contentTypeValue.containsSubstringIgnoreCase("application/")) {
        if (log.isVerbose()) {
            log.logInfo("clearing charset based on content-type.");
            log.logInfo("treating body as binary (non-character) data.");
        }
        m_charset.clear();
    }
    const bool attachment = m_disposition.equalsIgnoreCase("attachment");
    if (attachment) {
        if (log.isVerbose())
            log.logInfo("treating body as binary data because of attachment status.");
        m_charset.clear();
    }
    if (log.isVerbose())
        log.logDataBool("bIsAttachment", attachment);
    const bool hasZero = mb::hasByte(body, n, 0);
    const int32_t cpNow = m_charset.getCodePage();
    bool isText = false;
    // Attachments are never text. A part with no Content-Type is text unless its body holds a zero
    // byte; text/ and application/xml parts are text when the charset is 1200 or 1201 or when
    // there is no zero byte; every other type is binary.
    if (!attachment) {
        if (contentTypeValue.isEmpty())
            isText = !hasZero;
        else if (contentTypeValue.containsSubstringIgnoreCase("text/") ||
                 contentTypeValue.containsSubstringIgnoreCase("application/xml"))
            isText = cpNow == 1200 || cpNow == 1201 || !hasZero;
    }
    // A 20127 charset is decoded as 28591, while m_charset itself keeps 20127.
    _voCharset decodeCharset(m_charset);
    if (decodeCharset.getCodePage() == 20127)
        decodeCharset.setByCodePage(28591);
    // The flag is reset before decoding, so only the quoted-printable decoder run for this part
    // can set it.
    g_really1252 = false;

    // An HTML body with no charset is decoded once to read a META charset, then decoded again
    // below under that charset; only the second result is kept and charged.
    if (!attachment && contentTypeValue.containsSubstringIgnoreCase("text/html") && cpNow == 0) {
        log.logInfo("No charset specified.  Trying to get HTML charset via META tag..");
        setMimeBodyByEncoding(body, n, decodeCharset, isText, utf8, log);
        StringBuffer html, name;
        html.appendN(m_body.getData(), m_body.getSize());
        _voHtmlHelp::getCharsetFromHtml(html, name, log);
        if (!name.isEmpty()) {
            if (log.isVerbose())
                log.logDataSb("charsetFromMetaTag", name);
            // A META claim of "unicode" or "utf-16" becomes windows-1252 when the first 1000
            // decoded bytes hold no zero byte.
            if ((name.equalsIgnoreCase("unicode") || name.equalsIgnoreCase("utf-16")) &&
                !mb::hasByte(reinterpret_cast<const char *>(m_body.getData()),
                             m_body.getSize() < 1000 ? m_body.getSize() : 1000, 0)) {
                log.logInfo("Must not really be unicode HTML, no zero bytes found...");
                name.setString("windows-1252");
            }
            // decodeCharset follows the new name only when setCharsetByName accepts it.
            if (setCharsetByName(name.getString(), log))
                decodeCharset.copyFrom(m_charset);
        }
    }
    if (log.isVerbose()) {
        log.logDataSb("encoding", m_transferEncoding);
        log.logDataUInt32("entireBodyLen", static_cast<uint32_t>(n));
        log.logData("charset", decodeCharset.getName());
        log.logDataBool("isText", isText);
    }
    setMimeBodyByEncoding(body, n, decodeCharset, isText, utf8, log);
    // A refused charge ends the leaf at once; the caller reports the refusal through state.
    if (!state.charge(m_body.getSize(), log))
        return;
    // The decoder has already converted the body as 1252; this records that charset on the part.
    if (g_really1252) {
        if (log.isVerbose())
            log.logDataBool("wasReally1252", true);
        setCharsetByName("windows-1252", log);
    }
    size_t lead = 0;
    while (lead < n && (body[lead] == ' ' || body[lead] == '\t' || body[lead] == '\r' || body[lead] == '\n'))
        ++lead;
    // A body that starts, after white space, with "<x-html>" in any case is marked text/html, and
    // the content type is written to the header.
    if (n - lead >= 8 && strncasecmp(body + lead, "<x-html>", 8) == 0 &&
        !m_contentType.m_mediaType.equals("text/html"))
        setContentType("text/html", true, log);
}

void MimeMessage2::setMimeBodyByEncoding(const char *body, size_t n, const _voCharset &decodeCharset, bool isText,
                                         bool utf8, LogBase &log)
{
    LogContextExitor ctx(log, "setMimeBodyByEncoding", log.isVerbose());
    if (log.isVerbose()) {
        log.logDataSb("encoding", m_transferEncoding);
        log.logDataBool("isText", isText);
        log.logDataBool("bIsUtf8", utf8);
        log.logData("charset", decodeCharset.getName());
        log.logDataUInt32("dataLen", static_cast<uint32_t>(n));
    }
    const uint32_t length = static_cast<uint32_t>(n);
    // The transfer encoding is matched without regard to case; anything other than base64,
    // quoted-printable or uuencode, an empty value included, is stored as raw bytes.
    if (m_transferEncoding.equalsIgnoreCase("base64")) {
        setMimeBodyBase64(body, n, decodeCharset, isText, log);
    } else if (m_transferEncoding.equalsIgnoreCase("quoted-printable")) {
        setMimeBodyQP(body, n, decodeCharset, isText, log);
    } else if (m_transferEncoding.equalsIgnoreCase("uuencode")) {
        // The body is copied into a std::string so the decoder gets a terminated string; after
        // decoding, the part records base64 as its transfer encoding.
        Uu uu;
        DataBuffer decoded;
        std::string text(body, n);
        uu.decode(text.c_str(), false, decoded);
        setMimeBodyPlain(reinterpret_cast<const char *>(decoded.getData()), decoded.getSize(), decodeCharset, isText,
                         log);
        setTransferEncoding("base64", log);
    } else {
        // The utf8 hint overrides the charset only for bodies without a transfer coding; base64
        // and quoted-printable bodies keep decodeCharset.
        _voCharset cs(decodeCharset);
        if (utf8)
            cs.setByCodePage(65001);
        setMimeBodyPlain(body, length, cs, isText, log);
        // Only on this path is a message/rfc822 part with binary transfer encoding relabelled
        // 8bit.
        if (m_transferEncoding.equalsIgnoreCase("binary") && m_contentType.m_mediaType.equalsIgnoreCase("message/rfc822"))
            setTransferEncoding("8bit", log);
    }
}

void MimeMessage2::setMimeBodyPlain(const char *bytes, uint32_t n, const _voCharset &charset, bool isText,
                                    LogBase &log)
{
    // The body is replaced, not appended to; bytes that are not text are stored unchanged.
    if (!isValidPart())
        return;
    m_body.clear();
    m_body.append(bytes, n);
    if (!isText)
        return;
    int32_t cp = charset.getCodePage();
    if (cp == 65001)
        return;
    // With no charset, a body whose first 8192 bytes are 7-bit, or that looks like UTF-8, is kept
    // as it is; any other body is read as 28591.
    if (cp == 0) {
        if (is7bitStart(m_body, 8192) || looksUtf8(m_body))
            return;
        cp = 28591;
    }
    // For the listed single-byte charsets, a body that is not 7-bit at its start and looks like
    // UTF-8 is kept as it is when converting it from the declared charset fails; otherwise it is
    // converted.
    if (cp == 20127 || (cp >= 1250 && cp <= 1258) || (cp >= 28591 && cp <= 28605)) {
        if (!is7bitStart(m_body, 8192) && looksUtf8(m_body) && !trialConverts(m_body, cp))
            return;
    }
    convertBody(m_body, cp, log);
}

void MimeMessage2::setMimeBodyBase64(const char *body, size_t n, const _voCharset &charset, bool isText, LogBase &log)
{
    LogContextExitor ctx(log, "setMimeBodyBase64", log.isVerbose());
    // The base64 output goes straight into m_body; non-text bodies, and text in charset 0 or
    // 65001, stay as decoded.
    ContentCoding::decodeBase64ToDb(body, static_cast<uint32_t>(n), m_body);
    if (!isText)
        return;
    const int32_t cp = charset.getCodePage();
    if (cp == 0 || cp == 65001)
        return;
    // A 1200 body whose start is 7-bit and that has no zero byte anywhere is kept as it is instead
    // of being converted.
    if (cp == 1200 && is7bitStart(m_body, 8192) && !m_body.containsByte(0))
        return;
    convertBody(m_body, cp, log);
}

void MimeMessage2::setMimeBodyQP(const char *body, size_t n, const _voCharset &charset, bool isText, LogBase &log)
{
    LogContextExitor ctx(log, "setMimeBodyQP", log.isVerbose());
    int32_t cp = charset.getCodePage();
    if (log.isVerbose())
        log.logDataInt("cp", cp);
    // The body is cleared, then the decoder writes the decoded bytes into it.
    m_body.clear();
    ContentCoding cc;
    cc.decodeQuotedPrintable(body, static_cast<uint32_t>(n), m_body);
    if (!isText) {
        if (log.isVerbose())
            log.logInfo("Set quoted-printable non-text MIME body.");
        return;
    }
    const DataBuffer &b = m_body;
    // A UTF-8, UTF-16 or UTF-32BE byte-order mark at the start leaves the decoded bytes
    // unconverted, whatever charset is declared.
    if (b.getSize() >= 3 && b.byteAt(0) == 0xEF && b.byteAt(1) == 0xBB && b.byteAt(2) == 0xBF)
        return;
    if (b.getSize() >= 3 && b.byteAt(0) == 0xFF && b.byteAt(1) == 0xFE) {
        log.logInfo("MIME body is UTF16LE.");
        return;
    }
    if (b.getSize() >= 3 && b.byteAt(0) == 0xFE && b.byteAt(1) == 0xFF) {
        log.logInfo("MIME body is UTF16BE.");
        return;
    }
    if (b.getSize() >= 4 && b.byteAt(0) == 0 && b.byteAt(1) == 0 && b.byteAt(2) == 0xFE && b.byteAt(3) == 0xFF) {
        log.logInfo("MIME body is UTF32BE.");
        return;
    }
    // These charsets need no scan: 0 and the Unicode code pages keep the bytes, and the charsets
    // in the second list are converted directly.
    switch (cp) {
    case 0: case 65001: case 1200: case 1201: case 12000: case 12001:
        return;
    case 932: case 936: case 949: case 950: case 28595: case 51932: case 51949: case 52936:
        convertBody(m_body, cp, log);
        return;
    default:
        break;
    }
    // The scan stops at the first 0xC2 or 0xC3 followed by a byte of 0x80 or more; if "utf-8" also
    // appears within the first 8000 bytes, the text is taken as UTF-8 and left as it is. Bytes
    // from 0x82 to 0x9F before that point set not88591.
    bool not88591 = false;
    const unsigned char *p = b.getData();
    for (uint32_t i = 0; i < b.getSize(); ++i) {
        if ((p[i] == 0xC2 || p[i] == 0xC3) && i + 1 < b.getSize() && p[i + 1] >= 0x80) {
            const uint32_t look = b.getSize() < 8000 ? b.getSize() : 8000;
            if (mb::find(reinterpret_cast<const char *>(p), look, "utf-8") != mb::kNone)
                cp = 65001;
            break;
        }
        if (p[i] >= 0x82 && p[i] <= 0x9F)
            not88591 = true;
    }
    // A 28591 text holding such bytes is converted as 1252, and the flag tells readLeaf to rename
    // the charset. Example: a declared iso-8859-1 body with a 0x93 byte and no 0xC2/0xC3 pair
    // before it is converted from 1252.
    if (cp == 28591 && not88591) {
        cp = 1252;
        log.logError("Has invalid iso-8859-1 bytes..");
        g_really1252 = true;
    }
    if (cp == 65001)
        return;
    convertBody(m_body, cp, log);
}

} // namespace vorlane
