/*
 * Encodes UTF-8 XML into a named charset, trying whole ranges first. CharsetWriter::write converts
 * a range and keeps it only when converting back gives the same bytes. Otherwise it splits the
 * range at a character boundary and recurses. A single character that still fails becomes a
 * numeric character reference, where mapPlaces allows one. encodeXmlForCharset writes any
 * byte-order mark first, then passes the whole text to the writer, and discards partial output on
 * failure.
 */
#include "lib/text/XmlCharsetWriter.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/EncodingConvert.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/UnicodeHelpers.h"

#include <cstring>
#include <vector>

namespace vorlane {

namespace {

// What a character that does not fit may become where it stands.
enum Place : uint8_t { kReference, kCdata, kNowhere };

// Bytes of the well-formed UTF-8 character at i, 0 when none starts there.
uint32_t utf8Length(const unsigned char *s, uint32_t i, uint32_t n)
{
    const unsigned char c = s[i];
    // Lead bytes 0xC0, 0xC1, 0xF5 and above, and bare continuation bytes, all give 0, so overlong
    // two-byte forms never count as a character.
    const uint32_t len = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3
                                  : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    // A character cut off by the end of the text is not a character.
    if (len == 0 || i + len > n)
        return 0;
    for (uint32_t k = 1; k < len; ++k) {
        if ((s[i + k] & 0xC0) != 0x80)
            return 0;
    }
    return len;
}

class CharsetWriter {
public:
    CharsetWriter(const StringBuffer &xml, uint32_t bodyStart, StringBuffer &encoding, DataBuffer &out, LogBase &log)
        : m_s(reinterpret_cast<const unsigned char *>(xml.getString())), m_n(xml.getSize()), m_bodyStart(bodyStart),
          m_encoding(encoding), m_out(out), m_log(log)
    {
    }

    // Converts [start, end) whole when every character survives, else in halves down to the
    // single characters that do not fit.
    bool write(uint32_t start, uint32_t end)
    {
        // Empty ranges succeed, and text the encoding fully holds converts in this single call.
        if (start >= end || convertExactly(start, end))
            return true;
        // The place map is built only on the first failure, so text that converts whole never pays
        // for it.
        if (m_places.empty())
            mapPlaces();
        uint32_t mid = start + (end - start) / 2;
        // Steps mid back off continuation bytes (10xxxxxx), so neither half starts inside a
        // character.
        while (mid > start && (m_s[mid] & 0xC0) == 0x80)
            --mid;
        // mid falls back to start when the range opens with a character longer than half the
        // range. In a 4-byte range starting with a 3-byte character, len is 3, so the split goes
        // to start + 3.
        if (mid == start) {
            const uint32_t len = utf8Length(m_s, start, m_n);
            // len 0 means the bytes are not UTF-8; start + len >= end means the range is that one
            // character.
            if (len == 0 || start + len >= end)
                return writeOneCharacter(start, len);
            mid = start + len;
        }
        return write(start, mid) && write(mid, end);
    }

private:

    // Marks where references may stand: text and quoted attribute values of the body, CDATA
    // sections; nowhere in the prolog, names and end tags.
    void mapPlaces()
    {
        // Bytes before bodyStart stay kNowhere, so the prolog never receives a reference.
        m_places.assign(m_n, kNowhere);
        enum { kText, kTag, kQuoted, kInCdata } state = kText;
        for (uint32_t i = m_bodyStart; i < m_n; ++i) {
            const char c = static_cast<char>(m_s[i]);
            switch (state) {
            case kText:
                if (c == '<') {
                    if (std::strncmp(reinterpret_cast<const char *>(m_s) + i, "<![CDATA[", 9) == 0) {
                        // i lands on the last byte of the opener, and the loop's ++i moves past
                        // it.
                        i += 8;
                        state = kInCdata;
                    } else {
                        state = kTag;
                    }
                } else {
                    m_places[i] = kReference;
                }
                break;
            case kTag:
                // In this map only a double quote opens a quoted value.
                if (c == '"')
                    state = kQuoted;
                else if (c == '>')
                    state = kText;
                break;
            case kQuoted:
                if (c == '"')
                    state = kTag;
                else
                    m_places[i] = kReference;
                break;
            case kInCdata:
                if (std::strncmp(reinterpret_cast<const char *>(m_s) + i, "]]>", 3) == 0) {
                    // i moves to the '>' of "]]>"; like the opener, the closer stays kNowhere.
                    i += 2;
                    state = kText;
                } else {
                    m_places[i] = kCdata;
                }
                break;
            }
        }
    }

    bool convertExactly(uint32_t start, uint32_t end)
    {
        DataBuffer piece;
        DataBuffer back;
        LogNull quiet;
        // LogNull keeps the errors of these trial conversions out of the real log; a failure here
        // only leads to splitting.
        if (!m_conv.convertToCharsetSb(65001, m_encoding, m_s + start, end - start, piece, quiet))
            return false;
        // The round trip catches converters that substitute a character instead of failing, since
        // a lossy piece comes back with different bytes or length.
        if (!m_conv.convertFromCharsetSb(m_encoding, 65001, piece.getData(), piece.getSize(), back, quiet) ||
            back.getSize() != end - start || std::memcmp(back.getData(), m_s + start, end - start) != 0)
            return false;
        return m_out.append(piece.getData(), piece.getSize());
    }

    bool writeOneCharacter(uint32_t start, uint32_t len)
    {
        if (len == 0) {
            m_log.logError("The document holds bytes that are not UTF-8 text.");
            m_log.logDataInt("offset", static_cast<int32_t>(start));
            return false;
        }
        // Only the place of the character's first byte is consulted.
        if (m_places[start] == kNowhere) {
            m_log.logError("A character the encoding cannot hold stands in a name or the prolog.");
            m_log.logData("encoding", m_encoding.getString());
            return false;
        }
        uint32_t pos = start;
        uint32_t unit = utf8DecodeNext(m_s, pos);
        uint32_t cp = unit;
        // When the decoded value holds a surrogate pair, with the high surrogate in its low 16
        // bits and the low one from bit 16 up, the two are joined into one code point.
        if ((unit & 0xFC00) == 0xD800)
            cp = 0x10000 + (((unit & 0x3FF) << 10) | ((unit >> 16) & 0x3FF));
        StringBuffer ref;
        // A reference cannot stand inside CDATA, so the section is closed before it and reopened
        // after, as in "]]>&#233;<![CDATA[".
        if (m_places[start] == kCdata)
            ref.append("]]>");
        ref.append("&#");
        ref.appendUint(cp);
        ref.appendChar(';');
        if (m_places[start] == kCdata)
            ref.append("<![CDATA[");
        // The reference itself goes through the converter: not every encoding writes ASCII as is.
        LogNull quiet;
        return m_conv.convertToCharsetSb(65001, m_encoding, reinterpret_cast<const unsigned char *>(ref.getString()),
                                         ref.getSize(), m_out, quiet);
    }

    const unsigned char *m_s;
    uint32_t m_n;
    uint32_t m_bodyStart;
    StringBuffer &m_encoding;
    DataBuffer &m_out;
    LogBase &m_log;
    EncodingConvert m_conv;
    std::vector<uint8_t> m_places;
};

} // namespace

bool encodeXmlForCharset(const StringBuffer &xml, uint32_t bodyStart, StringBuffer &encoding, bool withBom,
                         DataBuffer &out, LogBase &log)
{
    out.clear();
    EncodingConvert converter;
    LogNull quiet;
    CharsetWriter writer(xml, bodyStart, encoding, out, log);
    if (withBom) {
        // The mark alone: what a text converted with it has in front of the same text without.
        const unsigned char space = ' ';
        DataBuffer with, without;
        // An encoding without a mark gives equal lengths, and nothing is written.
        if (converter.convertToCharsetWithBomSb(65001, encoding, &space, 1, with, quiet) &&
            converter.convertToCharsetSb(65001, encoding, &space, 1, without, quiet) &&
            with.getSize() > without.getSize())
            out.append(with.getData(), with.getSize() - without.getSize());
    }
    if (!writer.write(0, xml.getSize())) {
        // Partial output, mark included, is dropped so the caller never gets half a document.
        out.clear();
        return false;
    }
    return true;
}

} // namespace vorlane
