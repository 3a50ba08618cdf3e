// The codec object of the byte-to-text encodings of Internet mail and HTTP: base64,
// quoted-printable, percent-encoding, RFC 2047 encoded words and RFC 2231 parameter values.
//
// A ContentCoding carries only a line length (76 by default, never below 10) and two option
// flags; callers make one on the stack for one operation, set what they need and let it go.
// Encoders append to a StringBuffer (or write to a TextSink); decoders append to a
// DataBuffer unless they say they replace. The base64 and quoted-printable decoders never
// reject input: characters outside the alphabet are skipped (base64) or copied (QP).
// Blocks returned as raw pointers come from malloc; the caller releases them with free().
#pragma once

// percentEncodeInPlace and the base64 alphabets live beside the string buffer, which uses them.
#include "lib/core/StringCoding.h"

#include <cstdint>

namespace vorlane {

class DataBuffer;
class LogBase;
class StringBuffer;

// Where the streamed encoders write; the MIME writer adapts its output sink to this.
class TextSink {
public:
    virtual ~TextSink() = default;
    // False stops the encoding (write failure or abort).
    virtual bool writeText(const char *text, uint32_t n) = 0;
    // The string that every write is simply appended to, when that is all the sink does
    // (trailing NUL bytes kept): encoders may then write straight into its memory.
    virtual StringBuffer *appendTarget() { return nullptr; }
};

class ContentCoding {
public:
    static constexpr int32_t kDefaultLineLength = 76;

    ContentCoding() = default;
    virtual ~ContentCoding() = default;

    // Values of 10 or less are stored as 10.
    void setLineLength(int32_t n) { m_lineLength = n <= 10 ? 10 : n; }
    int32_t getLineLength() const { return m_lineLength; }

    // ---- base64 ----------------------------------------------------------------------------
    // CRLF after every line of m_lineLength columns (the next multiple of 4 when it is not one);
    // the text always ends with exactly one CRLF.
    bool encodeBase64(const void *bytes, uint32_t n, StringBuffer &out) const;
    // The same characters written to a sink, without the final trim: an input that fills its
    // last line exactly is followed by an empty line.
    bool encodeBase64ToSink(const void *bytes, uint32_t n, TextSink &sink) const;
    // As encodeBase64 with "&#xD;" before each inner line break.
    bool encodeBase64CrEntity(const void *bytes, uint32_t n, StringBuffer &out) const;
    // One line, no line break.
    static bool encodeBase64NoCrlf(const void *bytes, uint32_t n, StringBuffer &out);
    // A malloc'ed NUL-terminated line of base64; null for empty input or when memory runs out.
    static char *encodeBase64Raw(const void *bytes, uint32_t n, uint32_t *outLength);
    // Decodes and REPLACES db's contents. A NUL or the first '=' ends the text; characters
    // outside the alphabet are skipped. False only when memory runs out.
    static bool decodeBase64ToDb(const char *text, uint32_t n, DataBuffer &db);
    // A malloc'ed block of the decoded bytes followed by a NUL that is not counted; null for
    // empty input or when memory runs out.
    static unsigned char *decodeBase64Raw(const char *text, uint32_t n, uint32_t *outLength);
    // Appends the decoded bytes of a NUL-terminated text.
    static bool decodeBase64ToSb(StringBuffer &out, const char *text);
    // Every byte a base64 character, '=', SP, TAB, CR or LF.
    static bool isBase64(const char *text, uint32_t n);
    // The same for UTF-16LE text after its two-byte byte-order mark; false below 3 bytes.
    static bool isBase64Utf16(const void *bytes, uint32_t n);

    // ---- quoted-printable ------------------------------------------------------------------
    // Soft line breaks keep every line within m_lineLength columns; '.' and "From " at a line
    // start are escaped so that the text survives SMTP and mbox handling.
    bool encodeQuotedPrintable(const void *bytes, uint32_t n, StringBuffer &out) const;
    bool encodeQpToSink(const void *bytes, uint32_t n, TextSink &sink) const;
    // Appends the decoded bytes; LF and CRLF line ends both come out as CRLF. False for an
    // empty input and when an append fails.
    bool decodeQuotedPrintable(const char *text, uint32_t n, DataBuffer &out) const;

    // ---- percent-encoding ------------------------------------------------------------------
    // Keeps ASCII letters, digits and , - . _ ~; every other byte becomes %XX (upper case).
    static void percentEncode(const void *bytes, uint32_t n, StringBuffer &out);
    // '+' becomes a blank and %XX a byte (the digits are not checked); a '%' with fewer than
    // two characters after it ends the text.
    static void urlDecodeInPlace(StringBuffer &sb);

    // ---- RFC 2047 encoded words ------------------------------------------------------------
    // Q text in a malloc'ed NUL-terminated block; null for empty input.
    static char *qEncode(const void *bytes, uint32_t n, uint32_t *outLength);
    // The same with ',' and ':' escaped as well.
    static char *qEncodeCommaColon(const void *bytes, uint32_t n, uint32_t *outLength);
    // n 0 means up to the NUL; outLength may be null. Null for a null or empty text.
    static unsigned char *qDecode(const char *text, uint32_t n, uint32_t *outLength);
    // One Q word; a null or empty charset means "utf-8". ',' and ':' are escaped when
    // m_escapeCommaColon is set.
    bool encodeQWord(const void *bytes, uint32_t n, const char *charset, StringBuffer &out) const;
    // One B word; nothing for empty input or a null charset.
    bool encodeBWord(const void *bytes, uint32_t n, const char *charset, StringBuffer &out) const;
    // Appends the value unchanged when it needs no encoding, else as B words (folded into
    // 72-character pieces joined by "\r\n " when fold is set and the value is long). The
    // text is in codePage (0 or a null charset mean UTF-8).
    bool bEncodeIfNeeded(const char *text, uint32_t n, bool fold, int32_t codePage, const char *charset,
                         StringBuffer &out, LogBase &log) const;
    // Appends the value as Q words (folded into 50-code-unit pieces when fold is set and the
    // value is 61 bytes or longer). The caller has decided that the value needs encoding.
    bool qEncodeFolded(const char *text, uint32_t n, bool fold, int32_t codePage, const char *charset,
                       StringBuffer &out) const;
    // Replaces the text by UTF-8 with every encoded word decoded; blanks between words go.
    bool qbDecodeToUtf8(StringBuffer &sb, LogBase &log) const;

    // ---- RFC 2231 values -------------------------------------------------------------------
    // "charset''percent-encoded text" (pieces already joined) appended to out as UTF-8;
    // outCharset receives the declared charset in lower case. The decoded text is returned as
    // given: callers that turn it into a file name sanitise it themselves.
    bool decodeStarEncoded(const StringBuffer &value, const char *defaultCharset, StringBuffer &out,
                           StringBuffer &outCharset, LogBase &log) const;

    // Q encoded words also escape ',' and ':' (address fields).
    bool m_escapeCommaColon = false;
    // Q encoded words keep only letters, digits and ! * + - / (display names in address fields).
    bool m_phraseSafe = false;
    // QP decoding turns "=00XXXX;" into the numeric character reference "&#N;".
    bool m_qpNumericEntities = false;

private:
    template <class Writer> bool encodeBase64Lines(const unsigned char *bytes, uint32_t n, Writer &w) const;
    template <class Writer> bool encodeQpLines(const unsigned char *bytes, uint32_t n, Writer &w) const;

    int32_t m_lineLength = kDefaultLineLength;
};

// ---- free functions beside the codec --------------------------------------------------------
// One line of base64 with the given 64-character alphabet and '=' padding.
bool encodeBase64WithAlphabet(const void *bytes, uint32_t n, const char *alphabet, StringBuffer &out);
// Size estimate of encodeBase64's text: (4n + 8) / 3, plus 2 * that / lineLength, plus 3.
uint32_t base64EncodedSize(uint32_t n, int32_t lineLength);
// Percent-encoding with the RFC 3986 unreserved set (letters, digits, - . _ ~): OAuth signing.
void percentEncodeRfc3986(const void *bytes, uint32_t n, StringBuffer &out);
// Letters, digits, the apostrophe and ! $ ( ) * + , - . _ (the RFC 1738 set).
void percentEncodeRfc1738(const void *bytes, uint32_t n, StringBuffer &out);
// Letters, digits, the apostrophe and ! ( ) * - . _ ~ (the RFC 2396 set).
void percentEncodeRfc2396(const void *bytes, uint32_t n, StringBuffer &out);
// Appends the URL-decoded bytes of a NUL-terminated text.
void urlDecodeToDb(const char *text, DataBuffer &out);

} // namespace vorlane
