// DataBuffer services built on the codecs beside them: decoding and encoding by
// encoding name, bringing XML bytes to UTF-8, the UTF-8 sniffing test and Punycode.
#include "lib/core/DataBufferEncoding.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/StringCoding.h"
#include "lib/core/XString.h"
#include "lib/core/BinaryCodecs.h"
#include "lib/core/Charset.h"
#include "lib/core/ContentCoding.h"
#include "lib/core/EncodingConvert.h"
#include "lib/core/EncodingNames.h"
#include "lib/core/Uu.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

namespace vorlane {

namespace {

// Encoding numbers of the encoding-name parser.
namespace BufferCode {
// Zero doubles as "no encoding" from the name parser, which sends appendEncoded to the charset
// lookup. Any number that no case below matches falls to the code-page conversion in
// appendDecodedById.
enum : int32_t {
    kNone = 0,
    kBase64 = 1,
    kQp = 2,
    kHex = 3,
    kUrl = 4,
    kAsIs = 6,
    kBase32 = 7,
    kModBase64 = 10,
    kBase58 = 17,
    kFingerprint = 18,
    kDecimal = 19,
    kBase64Url = 20,
    kBase43 = 21,
    kJson = 22,
    kDecimalList = 23,
    kBase64Mime = 24,
    kHexLower = 25,
    kAscii85 = 26,
};
} // namespace BufferCode

// Appends rather than replaces, so each caller passes a fresh StringBuffer. Trimming removes
// surrounding whitespace that the hex, Base32, Base58 and Ascii85 decoders would otherwise see.
void trimmedTextCopy(const char *text, StringBuffer &out)
{
    out.append(text);
    out.trimWhitespace();
}

// Decodes into a separate buffer first, so a failed decode leaves out exactly as it was instead of
// half-appended.
bool appendBase64Decoded(const char *text, uint32_t n, DataBuffer &out)
{
    DataBuffer decoded;
    if (!ContentCoding::decodeBase64ToDb(text, n, decoded))
        return false;
    return out.appendDb(decoded);
}

bool beginsWithIgnoreCase(const StringBuffer &name, const char *prefix)
{
    return name.beginsWithIgnoreCase(prefix);
}

} // namespace

// ---- UTF-16 text ------------------------------------------------------------------------------

bool DataBuffer::getUtf16AsUtf8Db(DataBuffer &out) const
{
    // Converted aside first, so that out may be this buffer.
    DataBuffer utf8;
    // Reads the data as code page 1200 and writes code page 65001. Any byte-order handling is left
    // to the converter.
    EncodingConvert conv;
    LogNull log;
    const bool ok = conv.EncConvert(1200, 65001, getData(), getSize(), utf8, log);
    // Clearing only after the conversion keeps the source intact when out is this same buffer. The
    // append runs even when the conversion failed, so out holds whatever was produced, and the
    // result is false.
    out.clear();
    return out.appendDb(utf8) && ok;
}

bool DataBuffer::getUtf16AsUtf8(StringBuffer &sb) const
{
    DataBuffer utf8;
    const bool ok = getUtf16AsUtf8Db(utf8);
    // The old text is dropped but its memory is kept for the new UTF-8 text. False when either the
    // conversion or the append fails.
    sb.clearKeepMemory();
    return sb.appendN(utf8.getData(), utf8.getSize()) && ok;
}

// ---- decoding by name and number ---------------------------------------------------------------

bool DataBuffer::appendEncoded(const char *text, const char *encodingName)
{
    // The checks run in this order. A null text succeeds even with a null name, but an empty text
    // with a null name fails.
    if (text == nullptr)
        return true;
    if (encodingName == nullptr)
        return false;
    if (*text == '\0')
        return true;
    int32_t number = static_cast<int32_t>(encodingNameToId(encodingName));
    // Not a known encoding name, so it is tried as a charset. A name that is not a charset either
    // yields a code page of 0, which is kNone. appendDecodedById then appends the text unchanged.
    if (number == BufferCode::kNone) {
        StringBuffer charset(encodingName);
        charset.toLowerCase();
        charset.trimWhitespace();
        number = charsetNameToCodePage(charset);
    }
    return appendDecodedById(text, number);
}

bool DataBuffer::appendDecodedById(const char *text, int32_t number)
{
    // Nothing to decode counts as success, matching the appenders' rule for a length of 0.
    if (text == nullptr || *text == '\0')
        return true;
    const uint32_t length = static_cast<uint32_t>(std::strlen(text));
    switch (number) {
    // No encoding, as-is, and UTF-8 all mean the text's own bytes are appended without its
    // terminator.
    case BufferCode::kNone:
    case BufferCode::kAsIs:
    case kCodePageUtf8:
        return append(text, length);
    case BufferCode::kBase64:
    case BufferCode::kBase64Mime:
        return appendBase64Decoded(text, length, *this);
    case BufferCode::kQp: {
        ContentCoding cc;
        return cc.decodeQuotedPrintable(text, length, *this);
    }
    case BufferCode::kHex:
    case BufferCode::kHexLower: {
        StringBuffer hex;
        trimmedTextCopy(text, hex);
        return hex.decodeHex(*this);
    }
    // Always reports success; the decoder's outcome is not checked here.
    case BufferCode::kUrl:
        urlDecodeToDb(text, *this);
        return true;
    case BufferCode::kModBase64:
    case BufferCode::kBase64Url: {
        StringBuffer b64;
        trimmedTextCopy(text, b64);
        b64.base64UrlToStd();
        // Only base64url has its padding restored; modBase64 is decoded as given. For example,
        // "QQ" (length 2, rest 2) becomes "QQ==", and a rest of 3 gets "=". A rest of 0 or 1 adds
        // nothing.
        if (number == BufferCode::kBase64Url) {
            uint32_t rest = b64.getSize() % 4;
            b64.append(rest == 2 ? "==" : rest == 3 ? "=" : "");
        }
        return appendBase64Decoded(b64.getString(), b64.getSize(), *this);
    }
    case BufferCode::kFingerprint: {
        // Colons are removed before trimming, so "AB:CD:EF" decodes as the hex "ABCDEF".
        StringBuffer hex(text);
        hex.removeChar(':');
        hex.trimWhitespace();
        return hex.decodeHex(*this);
    }
    case BufferCode::kDecimal:
        return decodeDecimal(text, *this);
    case BufferCode::kJson: {
        StringBuffer decoded;
        if (!StringBuffer::appendJsonDecoded(text, length, decoded))
            return false;
        return appendSb(decoded);
    }
    case BufferCode::kDecimalList:
        return appendDecimalList(text);
    case BufferCode::kBase32: {
        StringBuffer trimmed;
        trimmedTextCopy(text, trimmed);
        LogNull log;
        return decodeBase32(trimmed.getString(), *this, log);
    }
    case BufferCode::kBase58: {
        StringBuffer trimmed;
        trimmedTextCopy(text, trimmed);
        LogNull log;
        return decodeBase58(trimmed.getString(), *this, log);
    }
    case BufferCode::kBase43:
        return decodeBase43(text, length, *this);
    case BufferCode::kAscii85: {
        StringBuffer trimmed;
        trimmedTextCopy(text, trimmed);
        LogNull log;
        return decodeAscii85(trimmed, *this, log);
    }
    // Any other number is taken as a target code page. The UTF-8 text is converted to that code
    // page and the result is appended.
    default: {
        EncodingConvert converter;
        LogNull log;
        return converter.EncConvert(kCodePageUtf8, number, reinterpret_cast<const unsigned char *>(text), length, *this, log);
    }
    }
}

// ---- encoding by name -----------------------------------------------------------------------------

bool DataBuffer::encodeData(const char *encodingName, const void *bytes, uint32_t n, StringBuffer &sb)
{
    // A null name becomes empty and matches no encoding, so the function returns false at the end.
    StringBuffer name(encodingName != nullptr ? encodingName : "");
    name.trimWhitespace();
    const unsigned char *b = static_cast<const unsigned char *>(bytes);
    // A null pointer encodes as zero bytes whatever n says.
    if (b == nullptr)
        n = 0;
    // Most names are compared ignoring case. Only "qp-", "finger"/"thumb", "B" and "Q" are matched
    // otherwise below.
    auto is = [&name](const char *candidate) { return name.equalsIgnoreCase(candidate); };

    if (is("base64") || is("base-64"))
        return ContentCoding::encodeBase64NoCrlf(b, n, sb);
    if (is("base64_mime")) {
        ContentCoding cc;
        return cc.encodeBase64(b, n, sb);
    }
    if (is("base58")) {
        LogNull log;
        return encodeBase58(b, n, sb, log);
    }
    if (is("modBase64"))
        return encodeBase64Url(b, n, sb);
    // Encodes aside so the padding can be stripped before anything reaches sb. For example, 'A'
    // encodes to "QQ==" and is appended as "QQ".
    if (is("base64url")) {
        StringBuffer text;
        if (!encodeBase64Url(b, n, text))
            return false;
        while (text.lastChar() == '=')
            text.shorten(1);
        return sb.appendSb(text);
    }
    if (is("Base32"))
        return encodeBase32(b, n, sb);
    // Must be tested before "qp" (checked below). "qp-76" sets a line length of 76. An unreadable
    // or zero number after the dash keeps the encoder's default.
    if (beginsWithIgnoreCase(name, "qp-")) {
        ContentCoding cc;
        int lineLength = 0;
        if (std::sscanf(name.getString() + 3, "%d", &lineLength) == 1 && lineLength != 0)
            cc.setLineLength(lineLength);
        return cc.encodeQuotedPrintable(b, n, sb);
    }
    if (is("qp") || is("quoted-printable")) {
        ContentCoding cc;
        return cc.encodeQuotedPrintable(b, n, sb);
    }
    if (is("hex") || is("hexidecimal"))
        return encodeHex(b, n, false, nullptr, sb);
    if (is("hexlower") || is("hex_lower") || is("hex-lower"))
        return encodeHex(b, n, true, nullptr, sb);
    if (is("base64_crEntity") || is("base64_cr13Entity")) {
        ContentCoding cc;
        StringBuffer text;
        if (!cc.encodeBase64CrEntity(b, n, text))
            return false;
        // The same entity encoding, with each "&#xD;" rewritten to the decimal form "&#13;".
        if (is("base64_cr13Entity"))
            text.replaceAll("&#xD;", "&#13;");
        return sb.appendSb(text);
    }
    // A case-sensitive prefix test. Any name beginning "finger" or "thumb" gives lower-case hex
    // with ":" between bytes.
    if (name.beginsWith("finger") || name.beginsWith("thumb"))
        return encodeHex(b, n, true, ":", sb);
    if (is("declist")) {
        // Decimal byte values joined by commas, so 1, 2, 255 becomes "1,2,255". This is the form
        // appendDecimalList reads back.
        for (uint32_t i = 0; i < n; ++i) {
            if ((i != 0 && !sb.appendChar(',')) || !sb.appendUint(b[i]))
                return false;
        }
        return true;
    }
    if (is("asc") || is("ascii") || is("ansi"))
        return sb.appendN(b, n);
    if (is("url") || is("url_rfc3986") || is("url_oauth")) {
        ContentCoding::percentEncode(b, n, sb);
        return true;
    }
    if (is("url_rfc1738")) {
        percentEncodeRfc1738(b, n, sb);
        return true;
    }
    if (is("url_rfc2396")) {
        percentEncodeRfc2396(b, n, sb);
        return true;
    }
    if (is("uu")) {
        DataBuffer data;
        // The caller's bytes are borrowed for the encoder without copying. forgetData then drops
        // the pointer, so the destructor never touches memory this buffer does not own.
        data.borrowData(const_cast<unsigned char *>(b), n);
        Uu uu;
        bool ok = uu.encode(data, "", "", sb);
        data.forgetData();
        return ok;
    }
    // The RFC 2047 word letters are matched exactly: "b" and "q" are not these names.
    if (name.equals("B")) {
        // Encoded as an RFC 2047 word with a "utf-8" charset label.
        ContentCoding cc;
        return cc.encodeBWord(b, n, "utf-8", sb);
    }
    if (name.equals("Q")) {
        ContentCoding cc;
        return cc.encodeQWord(b, n, "utf-8", sb);
    }
    if (is("eda"))
        return encodeBase43(b, n, sb);
    if (is("decimal"))
        return encodeDecimal(b, n, sb);
    if (is("json")) {
        StringBuffer text;
        // The bytes are escaped aside, so a failed escape appends nothing to sb.
        if (!text.appendN(b, n) || !text.jsonEscape())
            return false;
        return sb.appendSb(text);
    }
    if (is("ascii85")) {
        LogNull log;
        return encodeAscii85(b, n, sb, log);
    }
    // An unknown name: the caller's text is left as it was.
    return false;
}

bool DataBuffer::encode(const char *encodingName, StringBuffer &sb) const
{
    return encodeData(encodingName, m_data, m_size, sb);
}

bool DataBuffer::appendPercentEncodedToSb(StringBuffer &sb) const
{
    ContentCoding::percentEncode(m_data, m_size, sb);
    return true;
}

// ---- XML to UTF-8 ----------------------------------------------------------------------------------

bool DataBuffer::convertXmlToUtf8(LogBase &log)
{
    // The context object is tied to the log for the rest of this call.
    LogContextExitor context(log, "convertXmlToUtf8");
    if (m_size == 0)
        return false;
    EncodingConvert converter;
    // The buffer is replaced only when the conversion succeeds; otherwise the data is left as it
    // was.
    auto replaceWithConversion = [this, &converter, &log](int32_t from) {
        DataBuffer converted;
        bool ok = converter.EncConvert(from, kCodePageUtf8, m_data, m_size, converted, log);
        if (ok)
            takeDb(converted);
        return ok;
    };

    // Byte-order marks.
    if (m_size >= 2 && m_data[0] == 0xFF && m_data[1] == 0xFE) {
        // With a byte-order mark the call returns true even if the conversion failed. In that case
        // the data keeps its original bytes.
        replaceWithConversion(1200);
        return true;
    }
    if (m_size >= 2 && m_data[0] == 0xFE && m_data[1] == 0xFF) {
        replaceWithConversion(1201);
        return true;
    }
    if (m_size >= 3 && m_data[0] == 0xEF && m_data[1] == 0xBB && m_data[2] == 0xBF) {
        // A UTF-8 mark needs no conversion; it is just dropped.
        removeFromFront(3);
        return true;
    }

    // Wide encodings without a mark, told by where the zero bytes fall.
    bool hasZeros = false;
    if (m_size >= 5) {
        // Only the first 200 bytes, or fewer in a short buffer, are probed for a zero byte. That
        // sets hasZeros, which is used again for the utf-16 declaration test below.
        uint32_t probe = m_size < 200 ? m_size : 200;
        hasZeros = std::memchr(m_data, 0, probe) != nullptr;
        if (hasZeros) {
            const unsigned char *b = m_data;
            // The patterns are tried in this order. Zeros at offsets 1 and 3 try 1200 before the
            // others. A failed conversion falls through to the next pattern, then to the
            // declaration search.
            if (b[1] == 0 && b[3] == 0 && replaceWithConversion(1200))
                return true;
            if (b[0] == 0 && b[2] == 0 && replaceWithConversion(1201))
                return true;
            if (b[0] == 0 && b[1] == 0 && replaceWithConversion(12001))
                return true;
            if (b[2] == 0 && b[3] == 0 && replaceWithConversion(12000))
                return true;
        }
    }

    // The encoding declaration, searched as text.
    if (!appendByte(0))
        return true;
    StringBuffer charset;
    const char *text = reinterpret_cast<const char *>(m_data);
    const char *declaration = nullptr;
    for (const char *p = text; (p = std::strchr(p, '<')) != nullptr; ++p) {
        if (strncasecmp(p, "<?xml", 5) == 0) {
            declaration = p;
            break;
        }
    }
    const char *close = declaration != nullptr ? std::strchr(declaration, '>') : nullptr;
    if (close != nullptr) {
        StringBuffer decl;
        // Spaces are removed and the text lower-cased, so encoding = "ISO-8859-1" becomes
        // encoding="iso-8859-1". Skipping the 10 characters of encoding=" leaves the name, which
        // runs up to the matching quote.
        decl.appendN(declaration, static_cast<uint32_t>(close - declaration + 1));
        decl.removeChar(' ');
        decl.toLowerCase();
        const char *quote = "\"";
        const char *at = std::strstr(decl.getString(), "encoding=\"");
        if (at == nullptr) {
            at = std::strstr(decl.getString(), "encoding='");
            quote = "'";
        }
        if (at != nullptr) {
            const char *nameStart = at + 10;
            const char *nameEnd = std::strstr(nameStart, quote);
            if (nameEnd != nullptr)
                charset.appendN(nameStart, static_cast<uint32_t>(nameEnd - nameStart));
        }
    }
    // Drops the zero byte added for the text search.
    shorten(1);

    // No conversion is needed for a missing or UTF-8 declaration. None is done for "utf-16" either
    // when no zero byte was seen in the probe.
    if (charset.isEmpty() || charset.equals("utf-8") || (charset.equals("utf-16") && !hasZeros))
        return true;
    StringBuffer probeName;
    probeName.setFromSb(charset);
    // A charset with no code page is left alone, and the result is still true.
    if (charsetNameToCodePage(probeName) == 0)
        return true;
    if (log.isVerbose())
        log.logData("convertFromCharset", charset.getString());
    DataBuffer converted;
    // A failed conversion keeps the original bytes, and the result stays true.
    if (converter.convertFromCharsetSb(charset, kCodePageUtf8, m_data, m_size, converted, log))
        takeDb(converted);
    return true;
}

bool DataBuffer::looksLikeUtf8For(int32_t codePage) const
{
    bool pair = false;
    // Looks for a C2 or C3 byte followed by a byte of 0x80 or more, such as C3 A9. Without such a
    // pair the answer is false and no conversion is attempted.
    for (uint32_t i = 0; i + 1 < m_size && !pair; ++i)
        pair = (m_data[i] == 0xC2 || m_data[i] == 0xC3) && m_data[i + 1] >= 0x80;
    if (!pair)
        return false;
    EncodingConvert converter;
    LogNull log;
    DataBuffer converted;
    // True only when the data also fails to convert from the given code page.
    return !converter.EncConvert(codePage, kCodePageUtf8, m_data, m_size, converted, log);
}

// ---- Punycode (RFC 3492) ----------------------------------------------------------------------------

namespace {

// The fixed parameters of the Punycode bias adaptation and digit encoding.
constexpr uint32_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700, kInitialBias = 72, kInitialN = 128;

// Returns the new bias. For example, delta 1400 on the first call with one point: 1400 / 700 = 2,
// plus 2 / 1 gives 4. That is not above 455, so k stays 0 and the result is 36 * 4 / (4 + 38) = 3.
uint32_t adaptBias(uint32_t delta, uint32_t numPoints, bool firstTime)
{
    delta = firstTime ? delta / kDamp : delta / 2;
    delta += delta / numPoints;
    uint32_t k = 0;
    while (delta > ((kBase - kTmin) * kTmax) / 2) {
        delta /= kBase - kTmin;
        k += kBase;
    }
    return k + (kBase - kTmin + 1) * delta / (delta + kSkew);
}

// Digits 0 to 25 map to 'a' to 'z' and 26 to 35 to '0' to '9', so 27 gives '1'.
inline char punycodeDigit(uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26); }

} // namespace

bool DataBuffer::punycodeEncodeUtf32(StringBuffer &out) const
{
    // Emptied first; when a later step fails, out may keep part of the encoding.
    out.clear();
    // Only whole 4-byte units count: a 10-byte buffer gives 2 code points, and its last 2 bytes
    // are ignored.
    const uint32_t count = m_size / 4;
    if (count == 0)
        return true;
    std::vector<uint32_t> input(count);
    std::memcpy(input.data(), m_data, size_t(count) * 4);

    // Output is gathered 64 characters at a time, and put reports a failed flush. The remainder is
    // flushed in the final return.
    char block[64];
    uint32_t k = 0;
    auto put = [&](char c) {
        block[k++] = c;
        if (k == sizeof(block)) {
            bool ok = out.appendN(block, k);
            k = 0;
            return ok;
        }
        return true;
    };

    // Every code point below 0x80 is copied first, in order. A '-' follows only when at least one
    // was copied.
    uint32_t basic = 0;
    for (uint32_t cp : input) {
        if (cp < 0x80) {
            if (!put(static_cast<char>(cp)))
                return false;
            ++basic;
        }
    }
    if (basic > 0 && !put('-'))
        return false;

    const uint32_t maxInt = 0xFFFFFFFFu;
    uint32_t n = kInitialN, delta = 0, bias = kInitialBias, handled = basic;
    // Each pass handles the smallest code point not below n. Every occurrence of it is emitted in
    // input order, so the loop ends once all count points are handled.
    while (handled < count) {
        uint32_t m = maxInt;
        for (uint32_t cp : input)
            if (cp >= n && cp < m)
                m = cp;
        // Checks that (m - n) * (handled + 1) fits into what delta has left, before it is added.
        if (m - n > (maxInt - delta) / (handled + 1))
            return false; // overflow
        delta += (m - n) * (handled + 1);
        n = m;
        for (uint32_t cp : input) {
            // Each smaller code point already handled moves delta one step. A wrap to zero means
            // overflow.
            if (cp < n && ++delta == 0)
                return false; // overflow
            if (cp == n) {
                uint32_t q = delta;
                // Writes delta as a variable-length number. Each digit's threshold t is kept
                // between kTmin and kTmax by the current bias. The final digit, below its
                // threshold, ends the number.
                for (uint32_t kk = kBase;; kk += kBase) {
                    uint32_t t = kk <= bias ? kTmin : kk >= bias + kTmax ? kTmax : kk - bias;
                    if (q < t)
                        break;
                    if (!put(punycodeDigit(t + (q - t) % (kBase - t))))
                        return false;
                    q = (q - t) / (kBase - t);
                }
                if (!put(punycodeDigit(q)))
                    return false;
                // The bias is adapted after every emitted code point. The first adaptation after
                // the basic points uses the firstTime damping.
                bias = adaptBias(delta, handled + 1, handled == basic);
                delta = 0;
                ++handled;
            }
        }
        ++delta;
        ++n;
    }
    return k == 0 || out.appendN(block, k);
}

bool punycodeEncodeXs(XString &source, XString &destination)
{
    DataBuffer utf32;
    // The text is converted to "utf-32" and read back as 4-byte code points. The encoded result is
    // appended to the destination's UTF-8 text, not put in its place.
    source.getConvertedToCharsetName("utf-32", false, utf32);
    StringBuffer encoded;
    if (!utf32.punycodeEncodeUtf32(encoded))
        return false;
    return destination.getUtf8SbForUpdate().appendSb(encoded);
}

} // namespace vorlane
