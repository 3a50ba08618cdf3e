/*
 * Maps an encoding number to one byte-to-text codec in each direction. encodeByEncodingId appends
 * the encoded text to out. decodeByEncodingId decodes into a local buffer and touches out only
 * after success, clearing it first unless append is set. decodeTextByEncodingId sits in front of
 * that decoder for XString input: it handles the ANSI and uuencode numbers itself, and strips XML
 * carriage-return references from base64 text before passing it on.
 */
#include "lib/core/NamedEncoding.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/StringCoding.h"
#include "lib/core/XString.h"
#include "lib/core/BinaryCodecs.h"
#include "lib/core/ContentCoding.h"
#include "lib/core/Uu.h"

namespace vorlane {

using namespace EncodingId;

namespace {

void trimmedCopy(const StringBuffer &text, StringBuffer &out)
{
    out.setFromSb(text);
    out.trimWhitespace();
}

bool base64Decode(const StringBuffer &text, DataBuffer &out)
{
    return ContentCoding::decodeBase64ToDb(text.getString(), text.getSize(), out);
}

// The named form is strict: blanks around, an optional sign, then digits only.
bool decodeDecimalStrict(const StringBuffer &text, DataBuffer &out)
{
    // Example: "  -12 " trims to "-12", p steps past the sign, "12" passes the digit check, and
    // only "12" reaches decodeDecimal, so the sign is never passed on. A lone "+" or "-" fails at
    // the empty check.
    StringBuffer t;
    trimmedCopy(text, t);
    const char *p = t.getString();
    if (*p == '-' || *p == '+')
        ++p;
    if (*p == '\0')
        return false;
    for (const char *q = p; *q != '\0'; ++q)
        if (*q < '0' || *q > '9')
            return false;
    return decodeDecimal(p, out);
}

} // namespace

bool encodeByEncodingId(uint32_t encodingId, const DataBuffer &data, const EncoderSettings &settings, StringBuffer &out,
                        LogBase &log)
{
    const unsigned char *b = data.getData();
    const uint32_t n = data.getSize();
    // Starts true because the percent-encoding and decimal-list cases have no result to check and
    // leave it unchanged.
    bool ok = true;
    switch (encodingId) {
    case kBase64:
        ok = ContentCoding::encodeBase64NoCrlf(b, n, out);
        break;
    case kQp:
    case kBase64Mime: {
        ContentCoding cc;
        ok = encodingId == kQp ? cc.encodeQuotedPrintable(b, n, out) : cc.encodeBase64(b, n, out);
        break;
    }
    case kHex:
    case kHexLower:
        // Upper-case hex unless the number is kHexLower; no separator between byte pairs.
        ok = encodeHex(b, n, encodingId == kHexLower, nullptr, out);
        break;
    case kFingerprint:
        // Lower-case pairs joined by ':', so bytes 0xAB 0x01 give "ab:01".
        ok = encodeHex(b, n, true, ":", out);
        break;
    case kUrl:
    case kUrlRfc3986:
    case kUrlOauth:
        // These three numbers share one percent encoder; only RFC 1738 and RFC 2396 have their
        // own.
        ContentCoding::percentEncode(b, n, out);
        break;
    case kUrlRfc1738:
        percentEncodeRfc1738(b, n, out);
        break;
    case kUrlRfc2396:
        percentEncodeRfc2396(b, n, out);
        break;
    case kAnsi:
        // The "|| n == 0" makes an empty input succeed whatever appendN returns for zero bytes.
        ok = out.appendN(b, n) || n == 0;
        break;
    case kBase32:
        ok = encodeBase32(b, n, out);
        break;
    case kUu: {
        Uu uu;
        ok = uu.encode(data, settings.uuMode, settings.uuFilenameAnsi, out);
        break;
    }
    case kModBase64:
        ok = encodeBase64Url(b, n, out);
        break;
    case kBase64Url:
        // Unlike kModBase64, which keeps its padding, this form drops every trailing '=' the
        // encoder wrote.
        ok = encodeBase64Url(b, n, out);
        while (out.lastChar() == '=')
            out.shorten(1);
        break;
    case kQ:
    case kB: {
        ContentCoding cc;
        // The flag is set on this local coder only, so no other ContentCoding object changes.
        cc.m_escapeCommaColon = true;
        ok = encodingId == kQ ? cc.encodeQWord(b, n, settings.charset, out) : cc.encodeBWord(b, n, settings.charset, out);
        break;
    }
    case kBase58:
        ok = encodeBase58(b, n, out, log);
        break;
    case kDecimal:
        ok = encodeDecimal(b, n, out);
        break;
    case kEda:
        ok = encodeBase43(b, n, out);
        break;
    case kJson:
        // The bytes are copied unchanged, then out is JSON-escaped in place.
        ok = (out.appendN(b, n) || n == 0) && out.jsonEscape();
        break;
    case kDecList:
        // Bytes 1 and 255 give "1,255"; empty data appends nothing and still succeeds.
        for (uint32_t i = 0; i < n; ++i) {
            if (i != 0)
                out.appendChar(',');
            out.appendUint(b[i]);
        }
        break;
    case kAscii85:
        ok = encodeAscii85(b, n, out, log);
        break;
    default:
        // Unlisted numbers, kItida (29) among them, return here before anything is appended to
        // out.
        return false;
    }
    return ok;
}

bool decodeTextByEncodingId(uint32_t encodingId, XString &text, DataBuffer &data, bool append, LogBase &log,
                            StringBuffer *uuMode, StringBuffer *uuFilenameAnsi)
{
    if (encodingId == kAnsi) {
        StringBuffer bytes;
        // Decodes the ANSI bytes of the text rather than its current form.
        bytes.setFromSb(text.getAnsiSb());
        return decodeByEncodingId(kAnsi, bytes, data, append, log);
    }
    if (encodingId == kUu) {
        Uu uu;
        DataBuffer decoded;
        StringBuffer mode;
        StringBuffer name;
        // Decoding into locals first means a failed uudecode leaves data, and both optional
        // buffers, as they were.
        if (!uu.decodeFile(text.getUtf8(), decoded, mode, name))
            return false;
        if (!append)
            data.clear();
        if (uuMode != nullptr)
            uuMode->setFromSb(mode);
        if (uuFilenameAnsi != nullptr)
            uuFilenameAnsi->setFromSb(name);
        return data.appendDb(decoded) || decoded.getSize() == 0;
    }
    StringBuffer current;
    current.setFromSb(text.getCurrentSb());
    // Only the base64 numbers are checked. Each later spelling is tried only when every earlier
    // replaceAll returned 0, so one spelling is removed per call.
    if ((encodingId == kBase64 || encodingId == kBase64Mime) && current.containsSubstring("&#")) {
        // Carriage returns written as character references by XML producers.
        if (current.replaceAll("&#xd;", "") == 0 && current.replaceAll("&#13;", "") == 0)
            current.replaceAll("&#xD;", "");
    }
    return decodeByEncodingId(encodingId, current, data, append, log);
}

bool decodeByEncodingId(uint32_t encodingId, const StringBuffer &text, DataBuffer &out, bool append, LogBase &log)
{
    // Decoding into result means out is untouched unless the whole decode succeeds.
    DataBuffer result;
    bool ok = true;
    switch (encodingId) {
    case kBase64:
    case kBase64Mime: {
        StringBuffer t;
        trimmedCopy(text, t);
        ok = base64Decode(t, result);
        break;
    }
    case kQp: {
        ContentCoding cc;
        // Quoted-printable is decoded untrimmed, because blanks can be part of its content.
        ok = cc.decodeQuotedPrintable(text.getString(), text.getSize(), result);
        break;
    }
    case kHex:
    case kHexLower: {
        StringBuffer t;
        trimmedCopy(text, t);
        ok = t.decodeHex(result);
        break;
    }
    case kFingerprint: {
        StringBuffer t;
        t.setFromSb(text);
        // Colons are removed before trimming, so "ab:01" decodes to the bytes 0xAB 0x01.
        t.removeChar(':');
        t.trimWhitespace();
        ok = t.decodeHex(result);
        break;
    }
    case kUrl:
    case kUrlRfc1738:
    case kUrlRfc2396:
    case kUrlRfc3986:
    case kUrlOauth:
        // URL decoding reports nothing, so ok stays true.
        urlDecodeToDb(text.getString(), result);
        break;
    case kAnsi:
        ok = result.appendSb(text) || text.isEmpty();
        break;
    case kBase32: {
        StringBuffer t;
        trimmedCopy(text, t);
        ok = decodeBase32(t.getString(), result, log);
        break;
    }
    case kModBase64:
    case kBase64Url: {
        StringBuffer t;
        trimmedCopy(text, t);
        // After the alphabet is mapped to standard base64, kBase64Url gets its padding back: a
        // length with remainder 2 gains "==" ("AQ" becomes "AQ=="), remainder 3 gains "=".
        // Remainder 1 is left for the base64 decoder to judge. kModBase64 must already carry its
        // padding.
        t.base64UrlToStd();
        if (encodingId == kBase64Url) {
            const uint32_t rest = t.getSize() % 4;
            if (rest == 2)
                t.append("==");
            else if (rest == 3)
                t.append("=");
        }
        ok = base64Decode(t, result);
        break;
    }
    case kQ:
    case kB: {
        StringBuffer t;
        t.setFromSb(text);
        ContentCoding cc;
        // A discarding log keeps Q/B decoding messages out of the caller's log.
        LogNull quiet;
        // qbDecodeToUtf8 works on t, whose contents are then appended to result.
        ok = cc.qbDecodeToUtf8(t, quiet) && (result.appendSb(t) || t.isEmpty());
        break;
    }
    case kBase58: {
        StringBuffer t;
        trimmedCopy(text, t);
        ok = decodeBase58(t.getString(), result, log);
        break;
    }
    case kDecimal:
        ok = decodeDecimalStrict(text, result);
        break;
    case kEda:
        // This is passed untrimmed, unlike base58 and base32.
        ok = decodeBase43(text.getString(), text.getSize(), result);
        break;
    case kJson: {
        StringBuffer decoded;
        ok = StringBuffer::appendJsonDecoded(text.getString(), text.getSize(), decoded) &&
             (result.appendSb(decoded) || decoded.isEmpty());
        break;
    }
    case kDecList:
        ok = result.appendDecimalList(text.getString());
        break;
    case kAscii85:
        ok = decodeAscii85(text, result, log);
        break;
    default:
        return false;
    }
    if (!ok)
        return false;
    if (!append)
        out.clear();
    return out.appendDb(result) || result.getSize() == 0;
}

} // namespace vorlane
