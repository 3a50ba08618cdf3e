// One header field: a name and an unfolded UTF-8 value with the flags that say how the value
// may be written (folded, as RFC 2047 words, as an attribute list or an address list), and
// the per-header control block passed to every field operation.
#pragma once

#include "lib/core/StringBuffer.h"
#include "lib/core/VorlaneObject.h"

#include <cstdint>

namespace vorlane {

class ClsXml;
class LogBase;
class _voCharset;
class _voContentType;

class MimeControl {
public:
    MimeControl() = default;
    virtual ~MimeControl() = default;

    bool m_httpHeader = false;
    bool m_emailHeader = false;
    _voCharset *m_linkedCharset = nullptr;
    _voContentType *m_linkedContentType = nullptr;
};

class MimeField : public NonRefCountedObj {
public:
    static constexpr uint32_t kValidity = 0x34AB8702;
    static constexpr uint8_t kText = 1;
    static constexpr uint8_t kAttributes = 2;
    static constexpr uint8_t kAddresses = 3;

    MimeField() = default;
    ~MimeField() override { m_mfValidity = 0; }

    static MimeField *create();
    bool isValidField() const { return m_mfValidity == kValidity; }
    MimeField *clone() const;

    void mfSetContents(const char *name, const char *value, const MimeControl &control, LogBase &log);
    // "Name: value"; false when the line has no ':'.
    bool mfSetContentsSb(const StringBuffer &line, const MimeControl &control, LogBase &log);
    void setMfPostProcess(const MimeControl &control, LogBase &log);
    void combineStarQB(const char *paramName, LogBase &log);

    // out = name, ": " and the rendered value.
    void emitMfEncoded(StringBuffer &out, int32_t codePage, const MimeControl &control, LogBase &log);
    void emitMfEncodedValue(StringBuffer &out, int32_t codePage, const MimeControl &control, LogBase &log);
    void emitMfData(StringBuffer &out, bool useQ, const char *bytes, uint32_t n, int32_t codePage,
                    const MimeControl &control, LogBase &log);
    void emitMfAttributes(StringBuffer &out, const char *bytes, uint32_t n, int32_t codePage,
                          const MimeControl &control, LogBase &log);
    void emitMfText(StringBuffer &out, bool useQ, const char *bytes, uint32_t n, int32_t codePage,
                    const MimeControl &control, LogBase &log);
    void appendWithFolding(StringBuffer &out, const char *bytes, uint32_t n, int32_t codePage, LogBase &log);
    bool needsEncoding(const char *bytes, uint32_t n, int32_t codePage, LogBase &log) const;

    bool nameEquals(const char *text) const { return text != nullptr && m_mfName.equalsIgnoreCase(text); }
    uint32_t renderedSize() const { return m_mfName.getSize() + m_value.getSize() + 4; }
    void logValue(LogBase &log) const;
    void logNameValue(LogBase &log) const;
    // The first ';' piece of the value as the node's content, the later name=value pieces as
    // its attributes.
    bool attributesToXml(ClsXml &node) const;

    bool m_allowFolding = true;
    bool m_encodable = true;
    uint8_t m_valueKind = kText;
    StringBuffer m_mfName;
    StringBuffer m_value;

private:
    uint32_t m_mfValidity = kValidity;
};

// A header field name is printable ASCII without ':' (RFC 5322 ftext): anything else could end
// the name early or start a line of its own.
bool isHeaderFieldName(const char *name);
// True when "?" and one of B, Q, b, q and "?" start before the last three bytes.
bool hasEncodedWordMarker(const char *bytes, uint32_t n);
// B encoded words for these code pages in From and Reply-To names; Q words for the rest.
bool codePageUsesBWords(int32_t codePage);
// Adds an element named after the field (lower case), addresses and attribute lists broken out.
bool mimeFieldToXml(MimeField &field, ClsXml &node, int32_t codePage, const MimeControl &control, LogBase &log);

} // namespace vorlane
