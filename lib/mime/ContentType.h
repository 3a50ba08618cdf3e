// The parsed value of a Content-Type field, the MIME boundary maker, the content-type and
// extension table, and the process-wide switch that turns format=flowed off.
#pragma once

#include "lib/core/ParamSet.h"
#include "lib/core/StringBuffer.h"

#include <cstdint>

namespace vorlane {

class _voCharset;

// Process-wide and unlocked by design: the last options text given to any e-mail object decides.
bool noFormatFlowed();
void setNoFormatFlowed(bool on);

class _voContentType {
public:
    _voContentType();
    virtual ~_voContentType() = default;
    _voContentType(const _voContentType &) = delete;
    _voContentType &operator=(const _voContentType &) = delete;

    void clear();
    void copyFrom(const _voContentType &other);
    // Appends the value in its fixed parameter order; the charset comes from the caller.
    void renderValue(StringBuffer &out, const _voCharset &charset, bool defaultTextToUsAscii,
                     bool restrictCharset);
    // Parses a value; the charset parameter goes to charsetOut.
    void parseValue(const char *text, _voCharset &charsetOut);

    StringBuffer m_mediaType;
    StringBuffer m_name;
    StringBuffer m_protocol;
    StringBuffer m_micalg;
    StringBuffer m_boundary;
    StringBuffer m_smimeType;
    StringBuffer m_type;
    StringBuffer m_reportType;
    bool m_flowed = true;
    _voParamSet m_params;
};

// Twelve hyphens and twelve pairs of "0" and a random digit (not secret: R250 is fine).
void makeMimeBoundary(StringBuffer &sb);

// Entry i of the flattened pair table (even: content type, odd: extension); the table ends
// with a pair of empty texts, and indexes past it give the empty text.
const char *mimeExtensionTableEntry(int32_t index);
// Appends the content type of an extension (without its dot, any letter case) from that table;
// nothing when the table does not know it.
void mimeTypeFromExtension(const char *extension, StringBuffer &out);

} // namespace vorlane
