// Loading header text into a MimeHeader: where the header ends, its line ends, the one code
// page its raw 8-bit bytes are read in, unfolding, and one MimeField per field.
#include "lib/mime/MimeHeader.h"

#include "lib/core/Charset.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/EncodingConvert.h"
#include "lib/core/LogBase.h"
#include "lib/core/UnicodeHelpers.h"
#include "lib/mime/ContentType.h"
#include "lib/mime/MimeBytes.h"
#include "platform/posix/CodePage.h"

#include <cstring>
#include <string>

namespace vorlane {

namespace mb = mimebytes;

namespace {

// Reports whether the whole text converts from the given code page to UTF-8 (65001) without the
// converter failing. The log is discarded, so a failed trial leaves no trace. Every code page
// guessed below must pass this check.
bool convertsFrom(int32_t codePage, const std::string &text)
{
    EncodingConvert conv;
    DataBuffer out;
    LogNull quiet;
    return conv.EncConvert(codePage, 65001, reinterpret_cast<const unsigned char *>(text.data()),
                           static_cast<uint32_t>(text.size()), out, quiet);
}

// Checks the full text as UTF-8, passing its size both as the length and as the limit.
bool validUtf8(const std::string &text)
{
    return isValidUtf8(reinterpret_cast<const unsigned char *>(text.data()), static_cast<uint32_t>(text.size()),
                       static_cast<uint32_t>(text.size()));
}

// A charset family named in the header itself; only the first family present is tried.
int32_t codePageNamedInHeader(const std::string &header, LogBase &log)
{
    const char *h = header.data();
    const size_t n = header.size();
    // A header that names both windows-125x and iso-8859-x is judged by the windows digit alone,
    // and gets 0 if that digit is out of range. Example: "charset=windows-1251" puts at on the
    // 'w', h[at+11] is '1', and cp becomes 1251.
    int32_t cp = 0;
    size_t at;
    if ((at = mb::findIgnoreCase(h, n, "windows-125")) != mb::kNone) {
        if (log.isVerbose())
            log.logInfo("Detecting windows-125* code page.");
        // This is the digit after the 11-character prefix. If the prefix ends the header, '\0' is
        // used, which is outside '0'..'8' and leaves cp at 0.
        const char d = at + 11 < n ? h[at + 11] : '\0';
        if (d >= '0' && d <= '8')
            cp = 1250 + (d - '0');
    } else if ((at = mb::findIgnoreCase(h, n, "iso-8859-")) != mb::kNone) {
        if (log.isVerbose())
            log.logInfo("Detecting iso-8859-* code page.");
        // The same test for the 9-character prefix: "iso-8859-5" gives 28590 + 5 = 28595.
        const char d = at + 9 < n ? h[at + 9] : '\0';
        if (d >= '1' && d <= '8')
            cp = 28590 + (d - '0');
    } else if (mb::containsIgnoreCase(h, n, "koi8-r")) {
        cp = 20866;
    } else if (mb::containsIgnoreCase(h, n, "koi8-u")) {
        cp = 21866;
    }
    // A named code page is accepted only when the header really converts from it. Otherwise 0 is
    // returned so the caller tries its next source.
    return cp != 0 && convertsFrom(cp, header) ? cp : 0;
}

// A charset name anywhere in the text around the header.
int32_t codePageNamedInText(const char *text, size_t n, const std::string &header)
{
    struct Name {
        const char *name;
        int32_t cp;
    };
    // Order matters: the first listed name that appears in text and whose code page also converts
    // the header wins. So these names are tried before the iso-8859, windows-125x and koi8 lists
    // below. Names are matched case-insensitively anywhere in text, not only in the header.
    static const Name kNames[] = {{"GB2312", 936}, {"shift_jis", 932}, {"Windows-31J", 932}, {"ks_c_5601-1987", 949},
                                  {"windows-874", 874}, {"big5", 950}, {"gbk", 936}, {"euc-kr", 51949}};
    for (const Name &e : kNames)
        if (mb::containsIgnoreCase(text, n, e.name) && convertsFrom(e.cp, header))
            return e.cp;
    static const Name kIso[] = {{"iso-8859-2", 28592}, {"iso-8859-3", 28593}, {"iso-8859-4", 28594},
                                {"iso-8859-5", 28595}, {"iso-8859-6", 28596}, {"iso-8859-7", 28597},
                                {"iso-8859-8", 28598}, {"iso-8859-9", 28599}};
    // The family prefix is tested first, so the exact names are searched only when the family is
    // mentioned at all; iso-8859-1 is not in this list.
    if (mb::containsIgnoreCase(text, n, "iso-8859-"))
        for (const Name &e : kIso)
            if (mb::containsIgnoreCase(text, n, e.name) && convertsFrom(e.cp, header))
                return e.cp;
    static const Name kWin[] = {{"windows-1250", 1250}, {"windows-1251", 1251}, {"windows-1252", 1252},
                                {"windows-1253", 1253}, {"windows-1254", 1254}, {"windows-1255", 1255},
                                {"windows-1256", 1256}, {"windows-1257", 1257}};
    if (mb::containsIgnoreCase(text, n, "windows-125"))
        for (const Name &e : kWin)
            if (mb::containsIgnoreCase(text, n, e.name) && convertsFrom(e.cp, header))
                return e.cp;
    // When both koi8 variants appear and both convert, koi8-r wins.
    if (mb::containsIgnoreCase(text, n, "koi8-")) {
        if (mb::containsIgnoreCase(text, n, "koi8-r") && convertsFrom(20866, header))
            return 20866;
        if (mb::containsIgnoreCase(text, n, "koi8-u") && convertsFrom(21866, header))
            return 21866;
    }
    return 0;
}

// Chooses the code page for a header with raw 8-bit bytes from sources tried in a fixed order,
// stopping at the first nonzero one: the caller's known page, strict UTF-8, a charset named in the
// header, a charset named in the surrounding text, the charset clue, a looser UTF-8 test, then the
// platform ANSI page, and last 28591 and 28592. Returns 0 when nothing fits.
int32_t decideRaw8bitCodePage(const std::string &header, const char *text, size_t n, int32_t known,
                              StringBuffer &charsetClue, LogBase &log)
{
    int32_t cp = known;
    if (cp == 0 && validUtf8(header))
        cp = 65001;
    if (cp == 0)
        cp = codePageNamedInHeader(header, log);
    if (cp == 0) {
        cp = codePageNamedInText(text, n, header);
        if (cp != 0 && log.isVerbose())
            log.logDataInt("DetectedCodePage", cp);
    }
    // Unlike the named sources above, the clue's code page is taken without a conversion trial.
    if (cp == 0 && !charsetClue.isEmpty()) {
        _voCharset cs;
        cs.setByName(charsetClue.getString());
        cp = cs.getCodePage();
        if (log.isVerbose())
            log.logDataSb("usingCharsetClue", charsetClue);
    }
    // A second, more tolerant UTF-8 test, used after the strict validUtf8 check has failed.
    if (cp == 0 && mb::looksUtf8(header.data(), header.size()))
        cp = 65001;
    if (cp != 0)
        return cp;
    const int32_t ansi = static_cast<int32_t>(platform::ansiCodePage());
    if (log.isVerbose())
        log.logInfo("No code page detected yet, check to see if header is valid ANSI...");
    if (convertsFrom(ansi, header)) {
        if (log.isVerbose())
            log.logInfo("All of the bytes are valid ANSI chars.");
        StringBuffer sb;
        sb.appendN(header.data(), static_cast<uint32_t>(header.size()));
        uint32_t high = 0, improbable = 0;
        sb.countHighBytes(high, improbable);
        if (log.isVerbose()) {
            log.logDataUInt32("num_8bit_chars", high);
            log.logDataUInt32("num_improbable_ansi", improbable);
        }
        // Bytes that convert as ANSI may still be UTF-8, and a few improbable ANSI bytes among few
        // 8-bit bytes decide it. Example: 2 high bytes with 1 improbable gives UTF-8; 8 high bytes
        // with 2 improbable gives ANSI; 4 or more improbable bytes give UTF-8 at any count.
        if ((high <= 3 && improbable >= 1) || (high <= 10 && improbable >= 3) || improbable >= 4) {
            if (log.isVerbose())
                log.logInfo("Using utf-8 because of improbable ANSI bytes...");
            return 65001;
        }
        return ansi;
    }
    if (log.isVerbose())
        log.logInfo("Not ANSI, checking some common code pages...");
    // Last resorts, tried in this order. A result of 0 means every candidate failed to convert.
    if (convertsFrom(28591, header))
        return 28591;
    if (convertsFrom(28592, header))
        return 28592;
    return 0;
}

// Raw 8-bit bytes inside a Q encoded word belong to the word's own charset: they become =XX
// escapes, so the word is decoded once, in its charset, rather than converted with the rest of
// the field first and then again when the word is decoded.
void escapeRawBytesInQWords(StringBuffer &field)
{
    const std::string text(field.getString(), field.getSize());
    std::string out;
    size_t pos = 0;
    // Walks the encoded words from left to right. The walk stops at the first "=?" that does not
    // open a complete Q word (no '?', an encoding other than Q, or no closing "?="), and
    // everything after it is copied unchanged. Example: "=?utf-8?Q?caf\xE9?=" becomes
    // "=?utf-8?Q?caf=E9?=".
    for (size_t open; (open = text.find("=?", pos)) != std::string::npos;) {
        const size_t q = text.find('?', open + 2);
        if (q == std::string::npos || q + 2 >= text.size() || (text[q + 1] != 'Q' && text[q + 1] != 'q') ||
            text[q + 2] != '?')
            break;
        const size_t close = text.find("?=", q + 3);
        if (close == std::string::npos)
            break;
        // Copies the text before the word and its "=?charset?Q?" prefix unchanged; only the bytes
        // between the Q marker and "?=" are escaped.
        out.append(text, pos, q + 3 - pos);
        static const char kHex[] = "0123456789ABCDEF";
        for (size_t i = q + 3; i < close; ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if (c < 0x80) {
                out += static_cast<char>(c);
            } else {
                out += '=';
                out += kHex[c >> 4];
                out += kHex[c & 15];
            }
        }
        out += "?=";
        pos = close + 2;
    }
    // pos stays 0 only when no Q word was rewritten, and then the field is left untouched.
    if (pos == 0)
        return;
    out.append(text, pos, std::string::npos);
    field.clear();
    field.appendN(out.data(), static_cast<uint32_t>(out.size()));
}

void convertFieldText(StringBuffer &field, int32_t codePage, bool lastField, LogBase &log)
{
    // In any field except the last, a UTF-8 byte order mark anywhere in it is removed and the rest
    // is kept as UTF-8 without conversion. The last field skips this test and is converted like
    // any other.
    if (!lastField && field.containsSubstring("\xEF\xBB\xBF")) {
        field.replaceAll("\xEF\xBB\xBF", "");
        if (log.isVerbose())
            log.logInfo("Detected utf-8 BOM in header field.");
        return;
    }
    // When no code page was decided, the bytes are handed to convertFromAnsi with 65001.
    if (codePage == 0) {
        field.convertFromAnsi(65001);
        return;
    }
    if (log.isVerbose()) {
        log.logDataInt("detectedCodePage", codePage);
        log.logInfo(lastField ? "Converting header field to utf-8 (2)" : "Converting header field to utf-8 (1)");
    }
    EncodingConvert conv;
    DataBuffer out;
    conv.EncConvert(codePage, 65001, reinterpret_cast<const unsigned char *>(field.getString()), field.getSize(), out,
                    log);
    // The field is replaced with whatever the converter produced, since its result flag is not
    // checked.
    field.clear();
    field.appendN(out.getData(), out.getSize());
}

} // namespace

// Takes ownership of field: it is either kept in m_fields or deleted before returning, so the
// caller must not use the pointer afterwards. A Content-Type field is not stored as this object.
// Its name and value go through setMimeField and, when m_control links a content type and a
// charset, are also parsed into them.
void MimeHeader::addParsedField(MimeField *field, LogBase &log)
{
    if (field == nullptr)
        return;
    if (log.isVerbose())
        field->logValue(log);
    if (!field->nameEquals("content-type")) {
        if (!m_fields.appendObject(field))
            delete field;
        return;
    }
    setMimeField(field->m_mfName.getString(), field->m_value.getString(), false, false, log);
    if (m_control.m_linkedCharset != nullptr && m_control.m_linkedContentType != nullptr)
        m_control.m_linkedContentType->parseValue(field->m_value.getString(), *m_control.m_linkedCharset);
    delete field;
}

void MimeHeader::loadMimeHeaderText(const char *text, const char *endMarker, int32_t knownCodePage,
                                    StringBuffer &charsetClue, LogBase &log)
{
    // A null text is passed on as length 0, and the N form then leaves an empty header.
    loadMimeHeaderTextN(text, text != nullptr ? strlen(text) : 0, endMarker, knownCodePage, charsetClue, log);
}

void MimeHeader::loadMimeHeaderTextN(const char *text, size_t n, const char *endMarker, int32_t knownCodePage,
                                     StringBuffer &charsetClue, LogBase &log)
{
    // Earlier fields and the code page are reset first, so even a null text leaves an empty header
    // with m_codePage 0.
    m_fields.removeAllObjects();
    m_codePage = 0;
    if (text == nullptr)
        return;
    if (log.isVerbose()) {
        log.logDataInt("alreadyKnownCodePage", knownCodePage);
        log.logDataSb("charsetClue", charsetClue);
    }
    // A null or empty endMarker means the usual blank line, CRLF CRLF.
    const char *marker = endMarker != nullptr && *endMarker != '\0' ? endMarker : "\r\n\r\n";

    // ---- where the header ends, and its line ends ----
    std::string header;
    std::string normalisedWhole; // the text searched for charset names when there is no end
    const char *searchText = text;
    size_t searchLength = n;
    // Gives the earlier of position a and the first occurrence of other, so a lone LF LF that
    // comes before the odd terminator ends the header there.
    auto endBefore = [&](size_t a, const char *other) {
        const size_t b = mb::find(text, n, other);
        return b < a ? b : a;
    };
    size_t at;
    // When the marker is found, the header is everything before it. It is rewritten to CRLF only
    // when it holds no CRLF at all, so mixed line ends stay as they are.
    if ((at = mb::find(text, n, marker)) != mb::kNone) {
        header.assign(text, at);
        if (!header.empty() && header.find("\r\n") == std::string::npos) {
            if (log.isVerbose())
                log.logInfo("No CRLF's found in header.  Converting line endings to CRLF.");
            header = mb::normaliseLineEnds(header.data(), header.size());
        }
    } else if ((at = mb::find(text, n, "\n\r\n")) != mb::kNone) {
        log.logInfo("Found LFCRLF to terminate MIME header, but not CRLFCRLF.");
        header = mb::normaliseLineEnds(text, endBefore(at, "\n\n"));
    } else if ((at = mb::find(text, n, "\r\n\r")) != mb::kNone) {
        log.logInfo("Found CRLFCR to terminate MIME header, but not CRLFCRLF.");
        header = mb::normaliseLineEnds(text, endBefore(at, "\n\n"));
    } else if ((at = mb::find(text, n, "\n\n")) != mb::kNone) {
        log.logInfo("Found LFLF to terminate MIME header, but not CRLFCRLF.");
        header = mb::normaliseLineEnds(text, at);
    } else {
        if (log.isVerbose())
            log.logInfo("No end-of-header double CRLF found.");
        // With no terminator anywhere, the whole text is normalised and searched again for the
        // marker. Later charset-name searches then use the normalised text instead of the raw
        // input.
        normalisedWhole = mb::normaliseLineEnds(text, n);
        const size_t e = mb::find(normalisedWhole.data(), normalisedWhole.size(), marker);
        header = e == mb::kNone ? normalisedWhole : normalisedWhole.substr(0, e);
        searchText = normalisedWhole.data();
        searchLength = normalisedWhole.size();
    }

    // ---- the header's kind and code page ----
    int32_t codePage = 0;
    // Whether the header has Q/B encoded words, raw 8-bit bytes or neither selects one of three
    // ways to find the code page.
    const bool hasWords = header.find("?Q?") != std::string::npos || header.find("?q?") != std::string::npos ||
                          header.find("?B?") != std::string::npos || header.find("?b?") != std::string::npos;
    const bool eightBit = mb::has8bit(header.data(), header.size());
    if (hasWords) {
        if (log.isVerbose())
            log.logInfo("Header contains Q/B-encodings.");
        // Only the first encoded word's charset name is used: the text between "=?" and the next
        // '?'. Example: "=?iso-8859-2?Q?..." gives "iso-8859-2".
        const size_t open = header.find("=?");
        const size_t close = open == std::string::npos ? std::string::npos : header.find('?', open + 2);
        if (open == std::string::npos) {
            if (log.isVerbose())
                log.logInfo("Did not find =? for Q-encoding");
        } else if (close == std::string::npos) {
            if (log.isVerbose())
                log.logInfo("Did not find ?Q? for Q-encoding");
        } else {
            StringBuffer name;
            name.appendN(header.data() + open + 2, static_cast<uint32_t>(close - open - 2));
            if (log.isVerbose())
                log.logDataSb("QBEncodingCharset", name);
            codePage = charsetNameToCodePage(name);
        }
        if (eightBit) {
            if (log.isVerbose())
                log.logInfo("Header also contains 8bit chars.");
            // Raw bytes that form valid UTF-8 override the encoded word's charset. knownCodePage
            // and charsetClue are not consulted on this path.
            if (validUtf8(header)) {
                codePage = 65001;
                if (log.isVerbose())
                    log.logDataBool("bValidUtf8", true);
            }
        }
    } else if (!eightBit) {
        if (log.isVerbose())
            log.logInfo("Header is entirely 7-bit with no Q or B encodings");
    } else {
        if (log.isVerbose())
            log.logInfo("Header contains 8bit chars");
        codePage = decideRaw8bitCodePage(header, searchText, searchLength, knownCodePage, charsetClue, log);
    }

    // Raw ISO-2022-JP: 7-bit escapes that only a conversion makes readable.
    if ((!eightBit && !hasWords) || codePage == 50220) {
        if (header.find("\x1b$B") != std::string::npos || header.find("\x1b(B") != std::string::npos) {
            if (log.isVerbose())
                log.logInfo("Detected raw iso-2022-jp in header.");
            codePage = 65001;
            EncodingConvert conv;
            DataBuffer out;
            conv.EncConvert(50222, 65001, reinterpret_cast<const unsigned char *>(header.data()),
                            static_cast<uint32_t>(header.size()), out, log);
            header.assign(reinterpret_cast<const char *>(out.getData()), out.getSize());
        }
    }
    if (log.isVerbose())
        log.logDataInt("FinalCodePageDecision", codePage);
    // m_codePage keeps this decision even though the fields are converted to UTF-8 afterwards.
    m_codePage = codePage;

    // ---- fields ----
    StringBuffer pending;
    bool havePending = false;
    bool stopped = false;
    // Builds one MimeField from an unfolded field's text and hands it to addParsedField. A failed
    // allocation stops the line loop only for fields before the last. A field rejected by
    // mfSetContentsSb is dropped without stopping the loop.
    auto complete = [&](StringBuffer &fieldText, bool lastField) {
        MimeField *f = MimeField::create();
        if (f == nullptr) {
            if (lastField) {
                log.logError("Out-of-memory for MimeField");
            } else {
                log.logError("Out of memory allocating MimeField.");
                stopped = true;
            }
            return;
        }
        // Per-field conversion is skipped when the header was decided as UTF-8 and for fields with
        // only 7-bit bytes. Escaping Q words can leave a field fully 7-bit, which is why the 8-bit
        // test is repeated.
        if (codePage != 65001 && mb::has8bit(fieldText.getString(), fieldText.getSize())) {
            escapeRawBytesInQWords(fieldText);
            if (mb::has8bit(fieldText.getString(), fieldText.getSize()))
                convertFieldText(fieldText, codePage, lastField, log);
        }
        if (!f->mfSetContentsSb(fieldText, m_control, log)) {
            delete f;
            return;
        }
        addParsedField(f, log);
    };
    const char *h = header.data();
    const size_t hn = header.size();
    size_t pos = 0;
    // Splits the header at CR, LF or CRLF, counting a CRLF pair as one line end.
    while (pos < hn && !stopped) {
        size_t end = pos;
        while (end < hn && h[end] != '\r' && h[end] != '\n')
            ++end;
        const char *line = h + pos;
        const size_t length = end - pos;
        pos = end;
        if (pos < hn)
            pos += (h[pos] == '\r' && pos + 1 < hn && h[pos + 1] == '\n') ? 2 : 1;
        if (log.isVerbose()) {
            std::string raw(line, length);
            log.logData("MimeHeader_rawLine", raw.c_str());
        }
        // Lines starting with "From " are skipped and do not end the pending field.
        if (length >= 5 && memcmp(line, "From ", 5) == 0)
            continue;
        // A line that starts with a space or tab continues the pending field. Its line break is
        // dropped and its leading whitespace kept, which is the unfolding. A continuation with no
        // field before it starts a field of its own.
        if (length != 0 && (line[0] == ' ' || line[0] == '\t')) {
            pending.appendN(line, static_cast<uint32_t>(length));
            havePending = true;
            continue;
        }
        // A new line ends the pending field, which is completed before this line starts the next
        // one.
        if (havePending) {
            if (log.isVerbose())
                log.logDataSb("unfoldedHeaderField1", pending);
            complete(pending, false);
        }
        pending.clear();
        pending.appendN(line, static_cast<uint32_t>(length));
        // An empty line leaves nothing pending, so it separates fields without creating one.
        havePending = length != 0;
    }
    // The final pending field is completed with lastField set to true.
    if (havePending) {
        if (log.isVerbose())
            log.logDataSb("unfoldedHeaderField2", pending);
        complete(pending, true);
    }
}

} // namespace vorlane
