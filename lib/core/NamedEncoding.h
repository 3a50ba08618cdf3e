// Encoding and decoding of bytes by encoding number (1 base64, 2 qp, 3 hex, ... 29 itida): the
// dispatcher that ties the codecs of the text module together, used as a base of public
// classes (NTLM messages), by the charset registry for the code pages 1 to 99 and by the byte
// buffer's decode-by-name service.
//
// "decimal" (19) needs big-number arithmetic, which lives in the public-key module above this
// one. That module installs its converter with setDecimalCodec (vorlane::registerDecimalEncoding
// in lib/pubkey/DecimalEncoding.h); until then encoding 19 fails with a logged error that says
// so, and the caller's output is left as it was.
#pragma once

#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"

#include <cstdint>

namespace vorlane {

class DataBuffer;
class LogBase;

// Big-endian unsigned bytes <-> decimal text.
struct DecimalCodec {
    // Appends the decimal text of the bytes read as an unsigned big-endian integer.
    bool (*bytesToDecimal)(const unsigned char *bytes, uint32_t n, StringBuffer &out);
    // Appends the integer of the decimal text as unsigned big-endian bytes without leading zeros.
    bool (*decimalToBytes)(const char *text, DataBuffer &out);
};

// Installs (or, with null, removes) the process-wide decimal converter. Safe from any thread at
// any time: the codec must outlive its use (a static constant), and a caller that reads it sees
// either the old or the new codec whole.
void setDecimalCodec(const DecimalCodec *codec);
const DecimalCodec *getDecimalCodec();

class _clsEncode {
public:
    _clsEncode();
    virtual ~_clsEncode() = default;
    _clsEncode(const _clsEncode &) = delete;
    _clsEncode &operator=(const _clsEncode &) = delete;

    // Appends the encoded bytes to text (emptied first unless append).
    bool encodeBinary(const DataBuffer &data, XString &text, bool append, LogBase &log);
    // Decodes text into data (its contents replaced unless append).
    bool decodeString(XString &text, DataBuffer &data, bool append, LogBase &log);

    uint32_t m_encodingId = 1;
    uint16_t m_unused = 0;
    StringBuffer m_uuMode;
    XString m_uuFilename;
    XString m_charset;
};

// The decoding direction for every number except 8 (uuencode) and the unsupported ones.
bool decodeByEncodingId(uint32_t encodingId, const StringBuffer &text, DataBuffer &out, bool append, LogBase &log);

} // namespace vorlane
