// Charset names and code pages. Inside the library a charset is a Windows code-page number;
// names appear only at the edges (MIME headers, XML declarations, HTML meta tags) and are
// resolved here. Code pages 1 to 99 other than 37 are encoding numbers (EncodingNames.h).
#pragma once

#include <cstdint>

#include "lib/core/StringBuffer.h"
#include "lib/core/VorlaneObject.h"

namespace vorlane {

class StringBuffer;
class DataBuffer;
class LogBase;
class XString;

// Normalises the name in place (trims, lower-cases, '_' -> '-', drops "no-bom-"/"bom-" and
// quotes) and returns its code page; 0 when unknown. Short names and "ansi" give the process's
// ANSI code page.
int32_t charsetNameToCodePage(StringBuffer &name);
// Clears out, then appends the canonical name; false for an unknown code page.
bool codePageToCharsetName(int32_t codePage, StringBuffer &out);
// The canonical name as a constant text, or null for an unknown code page.
const char *codePageCanonicalName(int32_t codePage);
// True when the name (normalised in place) is a known charset.
bool isKnownCharsetName(StringBuffer &name);

// One charset: canonical name, code page and the byte-order-mark choice taken from the name.
class _voCharset : public VorlaneObject {
public:
    enum BomChoice : int32_t { kBomUnset = 0, kBomWanted = 1, kBomUnwanted = 2 };

    _voCharset();
    ~_voCharset() override;
    _voCharset(const _voCharset &other);
    _voCharset &operator=(const _voCharset &other);

    void clear();
    void copyFrom(const _voCharset &other);
    bool nameEquals(const char *text) const;
    int32_t getCodePage() const { return m_codePage; }
    const char *getName() const;
    int32_t getBomChoice() const { return m_bomChoice; }
    void setByCodePage(int32_t codePage);
    bool setByName(const char *name);
    // Converts the text into this charset (appending to out); logs and returns false on failure.
    bool convertXsToBytes(XString &text, DataBuffer &out, bool withBom, bool hint, bool closeContext,
                          LogBase &log);

private:
    StringBuffer m_charsetName;
    int32_t m_codePage;
    int32_t m_bomChoice;
};

} // namespace vorlane
