// The MIME writer: one part's header, then its encoded body or, for a multipart, every
// sub-part between delimiter lines. Text bodies are held in UTF-8 and converted to the
// message charset while they are written; the charset choice and the HTML META repair are
// here too.
#include "lib/core/LogBase.h"
#include "lib/mime/Email2.h"
#include "lib/core/EncodingConvert.h"
#include "lib/text/HtmlCharset.h"
#include "lib/text/UnicodeInfo.h"
#include "lib/runtime/IoParams.h"
#include "lib/runtime/Output.h"

#include <cstring>

namespace vorlane {

namespace {

// Where the writer's text goes: the stream sink when there is one (with the operation's
// progress and abort), else appended to the text, trailing NUL bytes included.
class MimeSink : public TextSink {
public:
    // With no text buffer the sink binds to its own scratch buffer, so appends still have a
    // target. assembleMimeBody refuses the case where both text and stream are null.
    MimeSink(StringBuffer *text, _voOutput *stream, _voIoParams &io, LogBase &log)
        : m_text(text != nullptr ? *text : m_scratch), m_stream(stream), m_io(io), m_log(log)
    {
    }
    bool writeText(const char *text, uint32_t n) override
    {
        // Stream writes carry the operation's progress and abort state through io. A failed write
        // returns false, and every caller below stops on false.
        return m_stream != nullptr ? m_stream->writeBytes(text, n, m_io, m_log) : m_text.appendGrowing(text, n);
    }
    // Callers may append straight into the text buffer only when no stream is set. With a stream
    // there is no buffer to hand out.
    StringBuffer *appendTarget() override { return m_stream == nullptr ? &m_text : nullptr; }

private:
    StringBuffer m_scratch;
    StringBuffer &m_text;
    _voOutput *m_stream;
    _voIoParams &m_io;
    LogBase &m_log;
};

// Writes the string without its terminating NUL.
bool writeStr(TextSink &sink, const char *text) { return sink.writeText(text, static_cast<uint32_t>(strlen(text))); }

// Converts from UTF-8 (65001) into codePage with the conversion's own log muted; false means the
// text could not be represented there. The output is cleared first, so a caller may reuse one
// buffer for several attempts.
bool convertUtf8To(int32_t codePage, const DataBuffer &utf8, DataBuffer &out)
{
    out.clear();
    EncodingConvert conv;
    LogNull quiet;
    return conv.EncConvert(65001, codePage, utf8.getData(), utf8.getSize(), out, quiet);
}

// Every lone CR and lone LF becomes CRLF.
void repairLineEnds(const DataBuffer &in, DataBuffer &out)
{
    const unsigned char *p = in.getData();
    const uint32_t n = in.getSize();
    // The reserve allows about one added byte in sixteen; appends still grow past it when needed.
    out.ensureCapacity(n + n / 16 + 16);
    // For example "a\rb\nc\r\n" becomes "a\r\nb\r\nc\r\n": a CR followed by LF emits one pair and
    // skips the LF.
    for (uint32_t i = 0; i < n; ++i) {
        if (p[i] == '\r') {
            out.appendTwoBytes('\r', '\n');
            if (i + 1 < n && p[i + 1] == '\n')
                ++i;
        } else if (p[i] == '\n') {
            out.appendTwoBytes('\r', '\n');
        } else {
            out.appendByte(p[i]);
        }
    }
}

// Makes the HTML's META charset agree with the charset the body was just converted into, after
// passing the text through ensureHtmlHeadBody. Existing META tags are replaced only when the
// declared name differs, case-insensitively, from the charset's name.
void htmlMetaRepair(DataBuffer &html, const _voCharset &charset, LogBase &log)
{
    LogContextExitor ctx(log, "processHtmlMeta");
    StringBuffer text;
    text.appendBytesKeepNuls(html.getData(), html.getSize());
    _voHtmlHelp::ensureHtmlHeadBody(text);
    StringBuffer declared;
    _voHtmlHelp::getCharsetFromHtml(text, declared, log);
    if (!declared.equalsIgnoreCase(charset.getName())) {
        _voHtmlHelp::removeCharsetMetaTags(text);
        _voHtmlHelp::addCharsetMetaTag(text, charset.getName(), log);
    }
    // The html buffer is always replaced by the edited text, even when the META tags were left
    // alone.
    html.clear();
    html.append(text.getString(), text.getSize());
}

} // namespace

// Writes this part and, recursively, all its sub-parts to one destination. Each recursive call
// builds its own sink over the same text buffer or stream, so output stays in document order.
// Returns false on an invalid part, no destination, or any failed write.
bool Email2::assembleMimeBody(StringBuffer *text, _voOutput *stream, bool dotStuffing,
                              const char *const *skipPrefixes, _voIoParams &io, LogBase &log, bool contentHeadersOnly)
{
    LogContextExitor ctx(log, "assembleMimeBody", log.isVerbose());
    if (!isValidEmail() || (text == nullptr && stream == nullptr))
        return false;
    MimeSink sink(text, stream, io, log);
    if (log.isVerbose()) {
        log.logData("contentType", m_contentType.m_mediaType.getString());
        log.logData("contentTransferEncoding", m_transferEncoding.getString());
    }
    // Computed before the header edits below, so it reflects the part as loaded.
    const bool attachment = isEmailAttachment(*this, false, log);

    // An unlabelled 8-bit text goes out as quoted-printable text/plain.
    if (!m_disposition.equalsIgnoreCase("attachment") &&
        (m_contentType.m_mediaType.isEmpty() || m_common == nullptr || messageCodePage() == 0) &&
        getNumParts() == 0 &&
        (m_contentType.m_mediaType.isEmpty() || m_contentType.m_mediaType.containsSubstringIgnoreCase("text/")) &&
        !m_body.is7bit(0) && !m_body.containsByte(0)) {
        // Only empty values are filled in, so an explicit media type or transfer encoding is kept.
        if (m_contentType.m_mediaType.isEmpty())
            setContentType("text/plain", nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, log);
        if (m_transferEncoding.isEmpty())
            setTransferEncoding("quoted-printable", log);
    }
    // The Content-Transfer-Encoding field is removed from a multipart/alternative container; its
    // sub-parts still write their own.
    if (m_contentType.m_mediaType.equals("multipart/alternative"))
        removeHeaderField("Content-Transfer-Encoding", log);

    // Only a text leaf is treated as UTF-8 text for conversion, line-end repair and the
    // quoted-printable rule below. Attachments and multiparts go out byte for byte.
    const bool textLeaf =
        getNumParts() == 0 && !attachment && m_contentType.m_mediaType.beginsWithIgnoreCase("text/");
    if (textLeaf)
        refreshContentTypeField(log);

    // cp is the code page handed to the header writer below; it becomes 65001 if conversion fails.
    int32_t cp = messageCodePage();
    DataBuffer converted;
    const DataBuffer *bodyBytes = &m_body;
    // Nothing is converted for an empty body, for no message charset (0), or when the charset is
    // already UTF-8.
    if (textLeaf && m_body.getSize() != 0 && cp != 0 && cp != 65001) {
        if (log.isVerbose())
            log.logDataInt("cp", cp);
        bool ok;
        if (cp == 20127)
            ok = m_body.is7bit(0); // 7-bit text is us-ascii already; 8-bit text cannot be.
        else
            ok = convertUtf8To(cp, m_body, converted);
        // Example: with cp 28591 and a body holding "é" as two UTF-8 bytes, conversion yields one
        // byte and bodyBytes points at that copy. m_body itself stays in UTF-8.
        if (ok && cp != 20127) {
            bodyBytes = &converted;
            // The META repair is skipped for code pages 1200 and 1201.
            if (m_contentType.m_mediaType.beginsWithIgnoreCase("text/html") && cp != 1200 && cp != 1201)
                htmlMetaRepair(converted, m_common->m_charset, log);
        } else if (!ok) {
            // The bytes go out in UTF-8, and the part says so.
            cp = 65001;
            // Only this part's Content-Type field is rewritten with a UTF-8 charset; the shared
            // charset in m_common is not changed.
            _voCharset utf8;
            utf8.setByCodePage(65001);
            StringBuffer value;
            m_contentType.renderValue(value, utf8, true, true);
            m_header.replaceMimeField("Content-Type", value.getString(), log);
        }
    }
    // 8-bit text under a 7-bit label would be changed in transit: carry it as quoted-printable.
    if (textLeaf && !bodyBytes->is7bit(0) &&
        (m_transferEncoding.isEmpty() || m_transferEncoding.equalsIgnoreCase("7bit")))
        setTransferEncoding("quoted-printable", log);

    StringBuffer header;
    // cp is passed to getMimeHeader after any fallback above, so the header gets the code page the
    // body is actually in.
    m_header.getMimeHeader(header, skipPrefixes, cp, contentHeadersOnly, log);
    // A part without header fields is its empty line and then the body.
    header.append(header.isEmpty() ? "\r\n" : "\r\n\r\n");
    {
        LogContextExitor hctx(log, "writeMimeHeader", stream != nullptr && log.isVerbose());
        if (!sink.writeText(header.getString(), header.getSize()))
            return false;
    }

    // A multipart writes delimiters and sub-parts only; its own m_body is not written.
    if (getNumParts() > 0) {
        const StringBuffer &boundary = m_contentType.m_boundary;
        // Layout for boundary B with two parts: "--B\r\n" part1 "\r\n--B\r\n" part2
        // "\r\n--B--\r\n". Null sub-parts are skipped without a delimiter.
        for (int32_t i = 0; i < getNumParts(); ++i) {
            Email2 *p = getPart(i);
            if (p == nullptr)
                continue;
            if (!writeStr(sink, "--") || !sink.writeText(boundary.getString(), boundary.getSize()) ||
                !writeStr(sink, "\r\n")) {
                log.logError("Failed to write boundary to output.");
                return false;
            }
            // Sub-parts always get their full header (contentHeadersOnly false) whatever this
            // call's flag, with the same skip prefixes and dot-stuffing setting.
            if (!p->assembleMimeBody(text, stream, dotStuffing, skipPrefixes, io, log, false))
                return false;
            if (!writeStr(sink, "\r\n"))
                return false;
        }
        return writeStr(sink, "--") && sink.writeText(boundary.getString(), boundary.getSize()) &&
               writeStr(sink, "--\r\n");
    }
    // Leaf body: the converted bytes when conversion happened, otherwise m_body. textLeaf tells
    // the encoder the bytes are text whose line ends may be repaired.
    return getEncodedBody(*bodyBytes, text, stream, dotStuffing, textLeaf, io, log);
}

// Encodes bytes per this part's Content-Transfer-Encoding and writes them; an empty body writes
// nothing and succeeds. Base64 and quoted-printable take the raw bytes. Any other encoding writes
// them as they are, after line-end repair for converted text and dot-stuffing when streaming.
bool Email2::getEncodedBody(const DataBuffer &bytes, StringBuffer *text, _voOutput *stream, bool dotStuffing,
                            bool convertedText, _voIoParams &io, LogBase &log)
{
    LogContextExitor ctx(log, "getEncodedBody", log.isVerbose());
    if (bytes.getSize() == 0)
        return true;
    MimeSink sink(text, stream, io, log);
    ContentCoding cc;
    if (m_transferEncoding.equalsIgnoreCase("base64"))
        return cc.encodeBase64ToSink(bytes.getData(), bytes.getSize(), sink);
    if (m_transferEncoding.equalsIgnoreCase("quoted-printable"))
        return cc.encodeQpToSink(bytes.getData(), bytes.getSize(), sink);
    const DataBuffer *out = &bytes;
    DataBuffer repaired;
    // Only text bodies get CRLF repair; other unencoded bodies keep their exact bytes.
    if (convertedText && bytes.hasBareLineEnd()) {
        repairLineEnds(bytes, repaired);
        out = &repaired;
    }
    // Dot-stuffing applies only when writing to a stream. A period at the start of the body or
    // right after an LF is doubled: "a\n.b" becomes "a\n..b". out is non-empty here, so p[0] is
    // valid.
    if (stream != nullptr && dotStuffing) {
        DataBuffer stuffed;
        const unsigned char *p = out->getData();
        const uint32_t n = out->getSize();
        if (p[0] == '.')
            stuffed.appendByte('.');
        for (uint32_t i = 0; i < n; ++i) {
            stuffed.appendByte(p[i]);
            if (p[i] == '\n' && i + 1 < n && p[i + 1] == '.')
                stuffed.appendByte('.');
        }
        return sink.writeText(reinterpret_cast<const char *>(stuffed.getData()), stuffed.getSize());
    }
    return sink.writeText(reinterpret_cast<const char *>(out->getData()), out->getSize());
}

// Picks a charset for a UTF-8 text body and stores it in m_common->m_charset. Does nothing without
// m_common.
void Email2::chooseCharsetIfNecessary(const DataBuffer &utf8, LogBase &log)
{
    if (m_common == nullptr)
        return;
    int32_t cp = messageCodePage();
    const bool b7 = utf8.is7bit(0);
    StringBuffer preferred;
    preferred.setFromSb(m_common->m_preferredCharset.getUtf8Sb());
    // A us-ascii setting cannot hold 8-bit text, so a known preferred charset replaces it first.
    // An unknown name leaves cp at 20127, and the conversion check further down then falls back to
    // UTF-8.
    if (cp == 20127 && !b7 && !preferred.isEmpty()) {
        _voCharset p;
        if (p.setByName(preferred.getString()) && p.getCodePage() != 0)
            cp = p.getCodePage();
    }
    // Code pages 65001, 1200 and 1201 are kept without checking the text against them.
    if (cp == 65001 || cp == 1200 || cp == 1201)
        return;
    DataBuffer converted;
    // With no charset yet, the tries run in order: us-ascii for 7-bit text, the code page detected
    // in the header, the script-based suggestion, 28591, 28592, and finally UTF-8. The first that
    // fits wins. An empty body leaves the charset unset.
    if (cp == 0) {
        if (utf8.getSize() == 0)
            return;
        if (b7) {
            m_common->m_charset.setByCodePage(20127);
            log.logInfo("Choosing us-ascii because body is 7bit");
            return;
        }
        LogContextExitor ctx(log, "chooseCharsetIfNecessary");
        if (m_header.m_codePage != 0) {
            log.logDataInt("cpDetectedInHeader", m_header.m_codePage);
            // The header's code page is used only if the whole body converts into it.
            if (convertUtf8To(m_header.m_codePage, utf8, converted)) {
                log.logInfo("Setting charset to what was detected in the MIME header.");
                m_common->m_charset.setByCodePage(m_header.m_codePage);
                return;
            }
            log.logInfo("Charset detected in header not sufficient for this text body...");
        }
        DataBuffer utf16;
        EncodingConvert conv;
        LogNull quiet;
        conv.cv_utf8_to_utf16(utf8.getData(), utf8.getSize(), utf16, quiet);
        UnicodeInfo info;
        // The byte count is halved to get UTF-16 code units.
        info.countScripts(reinterpret_cast<const char16_t *>(utf16.getData()), utf16.getSize() / 2);
        _voCharset suggested;
        // The preferred charset, when set, is passed as a hint. A suggestion with code page 0
        // means none was made.
        info.suggestCharset(suggested, preferred.isEmpty() ? nullptr : preferred.getString(), utf8, log);
        if (suggested.getCodePage() != 0) {
            log.logData("examineUnicodeChosenCharset", suggested.getName());
            m_common->m_charset.copyFrom(suggested);
            return;
        }
        if (convertUtf8To(28591, utf8, converted)) {
            log.logInfo("Choosing iso-8859-1 because conversion was success.");
            m_common->m_charset.setByCodePage(28591);
        } else if (convertUtf8To(28592, utf8, converted)) {
            log.logInfo("Choosing iso-8859-2 because conversion was success.");
            m_common->m_charset.setByCodePage(28592);
        } else {
            log.logInfo("Choosing utf-8 as fallback for 8bit text.");
            m_common->m_charset.setByCodePage(65001);
        }
        return;
    }
    // An existing charset is kept only if the body converts into it; otherwise UTF-8 is stored.
    if (!convertUtf8To(cp, utf8, converted)) {
        log.logInfo("Unable to convert text body to existing code page.  Choosing utf-8 for all text bodies...");
        cp = 65001;
    }
    m_common->m_charset.setByCodePage(cp);
}

// Prepares an HTML body held in UTF-8: chooses a charset when none is set, then brings the META
// charset into line with it. The edited text replaces html only when a tag is added or replaced,
// or when ensureHtmlHeadBody added something and the declared charset already matched.
void Email2::prepHtmlBody(DataBuffer &html, LogBase &log)
{
    LogContextExitor ctx(log, "prepHtmlBody", log.isVerbose());
    StringBuffer text;
    text.appendBytesKeepNuls(html.getData(), html.getSize());
    const bool added = _voHtmlHelp::ensureHtmlHeadBody(text);
    StringBuffer declared;
    _voHtmlHelp::getCharsetFromHtml(text, declared, log);
    if (!declared.isEmpty() && log.isVerbose())
        log.logData("existingHtmlMetaCharset", declared.getString());
    // Running the choice first makes cp below the value the META tag has to match.
    if (m_common == nullptr || messageCodePage() == 0)
        chooseCharsetIfNecessary(html, log);
    const int32_t cp = messageCodePage();
    if (log.isVerbose())
        log.logDataInt("emailCodePage", cp);
    const char *charsetName = m_common != nullptr ? m_common->m_charset.getName() : "";
    auto install = [&]() {
        html.clear();
        html.append(text.getString(), text.getSize());
    };
    // With no META charset, us-ascii, and 7-bit HTML in code pages 1250–1257, 28591–28605 or
    // 65001, return at once. The text from ensureHtmlHeadBody is then discarded and html is
    // unchanged. Every other case gets a tag added.
    if (declared.isEmpty()) {
        if (cp == 20127)
            return;
        if (html.is7bit(0) && ((cp >= 1250 && cp <= 1257) || (cp >= 28591 && cp <= 28605) || cp == 65001))
            return;
        _voHtmlHelp::addCharsetMetaTag(text, charsetName, log);
        install();
        return;
    }
    _voCharset declaredCs;
    declaredCs.setByName(declared.getString());
    // The declared name is compared by code page, so two names for one code page count as
    // agreeing.
    if (declaredCs.getCodePage() != cp) {
        log.logInfo("Replacing HTML charset META tag with charset that agrees with actual character encoding.");
        _voHtmlHelp::removeCharsetMetaTags(text);
        _voHtmlHelp::addCharsetMetaTag(text, charsetName, log);
        install();
    } else if (added) {
        install();
    }
}

} // namespace vorlane
