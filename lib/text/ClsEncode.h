// The encoder object behind the public classes that encode and decode bytes by encoding number
// (NTLM messages among them): the dispatcher of lib/core/NamedEncoding.h plus number 29, the
// ITIDA canonical form, which walks the JSON object of this module.
#pragma once

#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"

#include <cstdint>

namespace vorlane {

class DataBuffer;
class LogBase;

class _clsEncode {
public:
    _clsEncode();
    virtual ~_clsEncode() = default;
    _clsEncode(const _clsEncode &) = delete;
    _clsEncode &operator=(const _clsEncode &) = delete;

    // Appends the encoded bytes to text (emptied first unless append).
    bool encodeBinary(const DataBuffer &data, XString &text, bool append, LogBase &log);
    // Decodes text into data (its contents replaced unless append). Decoding a uuencoded file
    // takes its mode and file name into the settings below.
    bool decodeString(XString &text, DataBuffer &data, bool append, LogBase &log);

    uint32_t m_encodingId = 1;
    uint16_t m_unused = 0;
    StringBuffer m_uuMode;
    XString m_uuFilename;
    XString m_charset;
};

} // namespace vorlane
