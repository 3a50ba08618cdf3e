// ContentCoding: RFC 2047 encoded words and RFC 2231 parameter values.
#include "lib/core/ContentCoding.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/StringCoding.h"
#include "lib/core/Charset.h"
#include "lib/core/EncodingConvert.h"

#include <cstdlib>
#include <cctype>
#include <cstring>

namespace vorlane {

namespace {

// phrase: only the characters RFC 2047 allows in an encoded word that stands for a phrase
// (letters, digits, ! * + - /), so a display name never carries a special into the header.
char *qEncodeWith(const void *bytes, uint32_t n, uint32_t *outLength, bool commaColon, bool phrase = false)
{
    // The length is zeroed first, so a caller sees 0 with every null return: null or empty input,
    // or a failed append.
    if (outLength != nullptr)
        *outLength = 0;
    const unsigned char *b = static_cast<const unsigned char *>(bytes);
    if (b == nullptr || n == 0)
        return nullptr;
    StringBuffer text;
    // Output is staged in this block and flushed to text before fewer than three slots remain,
    // because one input byte can become three characters ("=XX"). For example, at k = 1998 the
    // test gives 2001 > 2000, so the block is flushed first.
    char block[2000];
    uint32_t k = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (k + 3 > sizeof(block)) {
            if (!text.appendN(block, k))
                return nullptr;
            k = 0;
        }
        unsigned char c = b[i];
        // Kept bytes are '!' through '^' and '`' through '~', minus '=' and '?'. That leaves '_'
        // (0x5F) out, so a literal underscore is escaped as "=5F" and cannot be read back as a
        // space. Space (0x20) is outside both ranges and goes to the '_' branch.
        bool keep = ((c >= '!' && c <= '^') || (c >= 0x60 && c <= 0x7E)) && c != '=' && c != '?' &&
                    !(commaColon && (c == ',' || c == ':'));
        // The phrase set replaces the rule above entirely, so commaColon has no effect here; space
        // still becomes '_'.
        if (phrase)
            keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '!' ||
                   c == '*' || c == '+' || c == '-' || c == '/';
        if (keep) {
            block[k++] = static_cast<char>(c);
        } else if (c == ' ') {
            block[k++] = '_';
        } else {
            // For example, byte 0xE9 becomes "=E9" and '?' becomes "=3F".
            block[k++] = '=';
            block[k++] = kHexDigitsUpper[c >> 4];
            block[k++] = kHexDigitsUpper[c & 15];
        }
    }
    if (!text.appendN(block, k))
        return nullptr;
    // The returned block is released by the caller with free(), as encodeQWord does.
    return text.detachString(outLength);
}

// True for n == 0 as well, so an empty stretch counts as blank wherever this is tested.
bool onlyBlanks(const char *text, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        if (text[i] != ' ' && text[i] != '\t')
            return false;
    return true;
}

bool convert(int32_t from, int32_t to, const void *data, uint32_t n, DataBuffer &out, LogBase &log)
{
    EncodingConvert converter;
    return converter.EncConvert(from, to, static_cast<const unsigned char *>(data), n, out, log);
}

// A null name is looked up as the empty string; callers treat a result of 0 as an unknown charset.
int32_t codePageOfName(const char *name)
{
    StringBuffer copy(name != nullptr ? name : "");
    return charsetNameToCodePage(copy);
}

} // namespace

char *ContentCoding::qEncode(const void *bytes, uint32_t n, uint32_t *outLength)
{
    return qEncodeWith(bytes, n, outLength, false);
}

char *ContentCoding::qEncodeCommaColon(const void *bytes, uint32_t n, uint32_t *outLength)
{
    return qEncodeWith(bytes, n, outLength, true);
}

unsigned char *ContentCoding::qDecode(const char *text, uint32_t n, uint32_t *outLength)
{
    if (outLength != nullptr)
        *outLength = 0;
    if (text == nullptr)
        return nullptr;
    if (n == 0)
        n = static_cast<uint32_t>(std::strlen(text));
    if (n == 0)
        return nullptr;
    // n + 1 bytes are always enough, because each input byte yields at most one output byte, plus
    // the closing NUL.
    unsigned char *out = static_cast<unsigned char *>(std::malloc(size_t(n) + 1));
    if (out == nullptr)
        return nullptr;
    const unsigned char *t = reinterpret_cast<const unsigned char *>(text);
    uint32_t k = 0;
    for (uint32_t i = 0; i < n; ++i) {
        unsigned char c = t[i];
        // Both '_' and a literal space decode to a space.
        if (c == '_' || c == ' ') {
            out[k++] = ' ';
        } else if (c == '=') {
            // Both hex digits must lie inside the text. "=41" gives 'A'. "=G1", or "=4" at the end
            // of the text, keeps '=' and then copies the following characters one by one.
            int h1 = i + 2 < n ? checkedHexDigitValue(t[i + 1]) : -1;
            int h2 = i + 2 < n ? checkedHexDigitValue(t[i + 2]) : -1;
            if (h1 >= 0 && h2 >= 0) {
                out[k++] = static_cast<unsigned char>(16 * h1 + h2);
                i += 2;
            } else {
                out[k++] = '=';
            }
        } else if (c < 0x20 || c == '?' || (c >= 0x7F && c <= 0x9F)) {
            // Control bytes and stray '?' cannot stand in a word; they are dropped.
        } else {
            out[k++] = c;
        }
    }
    out[k] = 0;
    if (outLength != nullptr)
        *outLength = k;
    return out;
}

// Always returns true; when qEncode yields nothing, nothing is appended.
bool ContentCoding::encodeQWord(const void *bytes, uint32_t n, const char *charset, StringBuffer &out) const
{
    if (bytes == nullptr || n == 0)
        return true;
    if (charset == nullptr || *charset == '\0')
        charset = "utf-8";
    uint32_t length = 0;
    // m_phraseSafe takes precedence over m_escapeCommaColon, and its set already excludes ',' and
    // ':'.
    char *text = m_phraseSafe ? qEncodeWith(bytes, n, &length, true, true)
                 : m_escapeCommaColon ? qEncodeCommaColon(bytes, n, &length) : qEncode(bytes, n, &length);
    if (text == nullptr)
        return true;
    out.append3("=?", charset, "?Q?");
    out.appendN(text, length);
    out.append("?=");
    std::free(text);
    return true;
}

bool ContentCoding::encodeBWord(const void *bytes, uint32_t n, const char *charset, StringBuffer &out) const
{
    // Unlike encodeQWord, a null charset writes nothing rather than defaulting, and an empty
    // charset is used as it stands.
    if (bytes == nullptr || n == 0 || charset == nullptr)
        return true;
    out.append3("=?", charset, "?B?");
    out.appendBase64(bytes, n);
    out.append("?=");
    return true;
}

bool ContentCoding::bEncodeIfNeeded(const char *text, uint32_t n, bool fold, int32_t codePage, const char *charset,
                                    StringBuffer &out, LogBase &log) const
{
    if (text == nullptr || n == 0)
        return true;
    // Either one missing resets both, so a charset passed with code page 0 is replaced by "utf-8".
    if (codePage == 0 || charset == nullptr) {
        codePage = kCodePageUtf8;
        charset = "utf-8";
    }
    if (onlyBlanks(text, n))
        return out.appendN(text, n);
    // For code pages in this range, ESC, '$' and '[' also force encoding, as does any byte of 0x80
    // or above.
    if (codePage >= 50220 && codePage <= 50225) {
        bool needs = false;
        for (uint32_t i = 0; i < n && !needs; ++i) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            needs = c >= 0x80 || c == 0x1B || c == '$' || c == '[';
        }
        if (!needs)
            return out.appendN(text, n);
    } else if (n <= 900) {
        bool needs = false;
        for (uint32_t i = 0; i < n && !needs; ++i) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            needs = c >= 0x80 || c == '\r' || c == '\n';
        }
        if (!needs)
            return out.appendN(text, n);
    }
    if (!fold || n <= 60)
        return encodeBWord(text, n, charset, out);

    // Fold into words of at most 72 characters, cut on character boundaries.
    DataBuffer utf32;
    convert(codePage, kCodePageUtf32Le, text, n, utf32, log);
    // Rounding down to a multiple of 4 drops a trailing partial code point.
    uint32_t total = utf32.getSize() & ~3u;
    // 288 bytes are 72 UTF-32 code points. For example, 100 characters (400 bytes) become pieces
    // of 72 and 28 characters joined by "\r\n ".
    for (uint32_t offset = 0; offset < total; offset += 288) {
        uint32_t m = total - offset < 288 ? total - offset : 288;
        if (offset != 0)
            out.append("\r\n ");
        DataBuffer piece;
        convert(kCodePageUtf32Le, codePage, utf32.getData() + offset, m, piece, log);
        // An empty conversion writes no word, but the separator before it has already been
        // appended.
        if (piece.getSize() != 0)
            encodeBWord(piece.getData(), piece.getSize(), charset, out);
    }
    return true;
}

bool ContentCoding::qEncodeFolded(const char *text, uint32_t n, bool fold, int32_t codePage, const char *charset,
                                  StringBuffer &out) const
{
    if (text == nullptr || n == 0)
        return true;
    if (codePage == 0 || charset == nullptr) {
        codePage = kCodePageUtf8;
        charset = "utf-8";
    }
    if (onlyBlanks(text, n))
        return out.appendN(text, n);
    // Values of 60 bytes or less, or any unfolded value, go out as a single Q word.
    if (!fold || n < 61)
        return encodeQWord(text, n, charset, out);

    // Conversion messages here are discarded rather than logged.
    LogNull quiet;
    DataBuffer utf16;
    convert(codePage, kCodePageUtf16Le, text, n, utf16, quiet);
    uint32_t total = utf16.getSize() & ~1u;
    const unsigned char *u = utf16.getData();
    uint32_t offset = 0;
    bool first = true;
    while (offset < total) {
        // 100 bytes are 50 UTF-16 code units.
        uint32_t m = total - offset < 100 ? total - offset : 100;
        // Never cut between the halves of a surrogate pair: each piece is converted on its own
        // and a lone half would be lost.
        if (m == 100 && m < total - offset) {
            // Reads the piece's last unit as little-endian. For example, if bytes 98 and 99 hold
            // 0xD83D, m becomes 98 and the whole pair starts the next piece. The check only runs
            // when more data follows.
            uint16_t last = static_cast<uint16_t>(u[offset + m - 2] | (u[offset + m - 1] << 8));
            if (last >= 0xD800 && last <= 0xDBFF)
                m -= 2;
        }
        if (!first)
            out.append("\r\n ");
        first = false;
        DataBuffer piece;
        convert(kCodePageUtf16Le, codePage, u + offset, m, piece, quiet);
        if (piece.getSize() != 0)
            encodeQWord(piece.getData(), piece.getSize(), charset, out);
        offset += m;
    }
    return true;
}

bool ContentCoding::qbDecodeToUtf8(StringBuffer &sb, LogBase &log) const
{
    if (log.isVerbose())
        log.logData("QB_DecodeToUtf8_input", sb.getString());
    const char *text = sb.getString();
    const uint32_t length = sb.getSize();
    StringBuffer result;
    uint32_t position = 0;
    while (true) {
        // The search runs on the NUL-terminated string, and the position test stops it once all
        // input is consumed.
        const char *word = position < length ? std::strstr(text + position, "=?") : nullptr;
        if (word == nullptr) {
            // Blank-only stretches are dropped, so "=?utf-8?Q?a?= =?utf-8?Q?b?=" becomes "ab". A
            // stretch holding any other character is kept whole, blanks included.
            if (!onlyBlanks(text + position, length - position))
                result.appendN(text + position, length - position);
            break;
        }
        uint32_t start = static_cast<uint32_t>(word - text);
        if (!onlyBlanks(text + position, start - position))
            result.appendN(text + position, start - position);

        const char *charsetStart = word + 2;
        const char *q1 = std::strchr(charsetStart, '?');
        const char *end = nullptr;
        // Needs a '?' after the charset, exactly one letter, another '?', at least one character,
        // and then a later "?=". Otherwise the rest of the text from "=?" is copied verbatim and
        // decoding stops.
        bool wellFormed = q1 != nullptr && q1[1] != '\0' && q1[2] == '?' && q1[3] != '\0' &&
                          (end = std::strstr(q1 + 3, "?=")) != nullptr;
        if (!wellFormed) {
            result.append(word);
            break;
        }
        StringBuffer charset;
        charset.appendN(charsetStart, static_cast<uint32_t>(q1 - charsetStart));
        // A "8bit" label is handled as UTF-8.
        if (charset.equalsIgnoreCase("8bit"))
            charset.setString("utf-8");
        char letter = q1[1];
        const char *encoded = q1 + 3;
        uint32_t encodedLength = static_cast<uint32_t>(end - encoded);
        // The position moves past "?=" before the checks below, so a skipped word disappears from
        // the result.
        position = static_cast<uint32_t>(end + 2 - text);
        if (encodedLength == 0)
            continue;

        uint32_t decodedLength = 0;
        // 'B' or 'b' selects base64; every other letter is decoded as Q.
        unsigned char *decoded = (letter == 'B' || letter == 'b')
                                     ? decodeBase64Raw(encoded, encodedLength, &decodedLength)
                                     : qDecode(encoded, encodedLength, &decodedLength);
        if (decoded == nullptr)
            continue;
        DataBuffer utf8;
        if (charset.equalsIgnoreCase("utf-8")) {
            utf8.appendSkipNuls(decoded, decodedLength);
        } else if (codePageOfName(charset.getString()) == 0) {
            if (log.isVerbose())
                log.logData((letter == 'B' || letter == 'b') ? "invalidBCharset" : "invalidQCharset",
                            charset.getString());
            utf8.appendSkipNuls(decoded, decodedLength);
        } else {
            EncodingConvert converter;
            // On failure, the error is logged and whatever the converter produced is still
            // appended.
            if (!converter.convertFromCharsetSb(charset, kCodePageUtf8, decoded, decodedLength, utf8, log)) {
                log.logError("Errors in decoding from the specified charset.");
                log.logData("charset", charset.getString());
            }
        }
        std::free(decoded);
        result.appendN(utf8.getData(), utf8.getSize());
    }
    // The secure flag is copied before takeSb replaces the contents of sb.
    result.setSecure(sb.isSecure());
    sb.takeSb(result);
    if (log.isVerbose())
        log.logData("QB_DecodeToUtf8_output", sb.getString());
    return true;
}

bool ContentCoding::decodeStarEncoded(const StringBuffer &value, const char *defaultCharset, StringBuffer &out,
                                      StringBuffer &outCharset, LogBase &log) const
{
    LogContextExitor context(log, "decodeStarEncoded");
    outCharset.clear();
    const char *v = value.getString();
    StringBuffer text;
    int32_t codePage = 0;
    // charset'language'text: the language tag (often empty) is a token of letters, digits and
    // hyphens; a value whose apostrophes do not make that shape is taken whole.
    const char *apostrophe = std::strchr(v, '\'');
    const char *second = apostrophe != nullptr ? std::strchr(apostrophe + 1, '\'') : nullptr;
    // A tag needs a second apostrophe and a non-empty charset before the first one.
    // "utf-8''na%C3%AFve" qualifies with an empty language, while "it's" is taken whole.
    bool tagged = second != nullptr && apostrophe > v;
    if (tagged) {
        // Only a value with both apostrophes has a tag to check.
        for (const char *c = v; tagged && c < apostrophe; ++c)
            tagged = *c > ' ' && *c < 0x7F;
        for (const char *c = apostrophe + 1; tagged && c < second; ++c)
            tagged = std::isalnum(static_cast<unsigned char>(*c)) || *c == '-';
    }
    if (tagged) {
        outCharset.appendN(v, static_cast<uint32_t>(apostrophe - v));
        outCharset.toLowerCase();
        text.append(second + 1);
        // urlDecodeInPlace also turns '+' into a blank, so a '+' survives only in text that
        // contains no '%'.
        if (text.containsChar('%'))
            urlDecodeInPlace(text);
        // An unknown declared charset decodes as UTF-8, while outCharset keeps the declared name.
        codePage = codePageOfName(outCharset.getString());
        if (codePage == 0)
            codePage = kCodePageUtf8;
    } else {
        text.append(v);
        if (text.containsChar('%'))
            urlDecodeInPlace(text);
        // Untagged text uses the caller's default charset; a null default means "utf-8".
        codePage = codePageOfName(defaultCharset != nullptr ? defaultCharset : "utf-8");
        if (codePage == 0)
            codePage = kCodePageUtf8;
    }
    // Text in a charset other than UTF-8 is converted first; UTF-8 text is appended unchanged,
    // without validation.
    if (codePage != kCodePageUtf8) {
        DataBuffer utf8;
        convert(codePage, kCodePageUtf8, text.getString(), text.getSize(), utf8, log);
        return out.appendN(utf8.getData(), utf8.getSize());
    }
    return out.appendSb(text);
}

} // namespace vorlane
