// Encoding and decoding of bytes by encoding number (1 base64, 2 qp, 3 hex, ... 26 ascii85):
// the dispatcher that ties the byte-to-text codecs together. The text value uses the decoding
// direction for its code pages 1 to 99; the public encoder object (lib/text/ClsEncode.h) adds
// the one number that needs the JSON model (29, ITIDA) and keeps the uuencode settings.
#pragma once

#include <cstdint>

namespace vorlane {

class DataBuffer;
class LogBase;
class StringBuffer;
class XString;

namespace EncodingId {
    enum : uint32_t {
        kBase64 = 1,
        kQp = 2,
        kHex = 3,
        kUrl = 4,
        kAnsi = 6,
        kBase32 = 7,
        kUu = 8,
        kModBase64 = 10,
        kUrlRfc1738 = 11,
        kUrlRfc2396 = 12,
        kUrlRfc3986 = 13,
        kUrlOauth = 14,
        kQ = 15,
        kB = 16,
        kBase58 = 17,
        kFingerprint = 18,
        kDecimal = 19,
        kBase64Url = 20,
        kEda = 21,
        kJson = 22,
        kDecList = 23,
        kBase64Mime = 24,
        kHexLower = 25,
        kAscii85 = 26,
        kItida = 29,
    };
} // namespace EncodingId

// What the encoders that take settings read: uuencode's mode and file name (ANSI) and the
// charset named in Q and B encoded words.
struct EncoderSettings {
    const char *uuMode = "644";
    const char *uuFilenameAnsi = "file.dat";
    const char *charset = "utf-8";
};

// Appends the encoded text of data to out; false for an unsupported number (out may then hold
// part of the text) or when memory runs short.
bool encodeByEncodingId(uint32_t encodingId, const DataBuffer &data, const EncoderSettings &settings, StringBuffer &out,
                        LogBase &log);
// The decoding direction for every number except 8 (uuencode) and the unsupported ones. out is
// replaced unless append, and left as it was on failure.
bool decodeByEncodingId(uint32_t encodingId, const StringBuffer &text, DataBuffer &out, bool append, LogBase &log);
// Decodes a text value: number 6 takes its ANSI bytes, 8 a whole uuencoded file (its mode and
// file name go to the given buffers when not null), base64 drops carriage returns written as
// XML character references; the rest as decodeByEncodingId.
bool decodeTextByEncodingId(uint32_t encodingId, XString &text, DataBuffer &data, bool append, LogBase &log,
                            StringBuffer *uuMode = nullptr, StringBuffer *uuFilenameAnsi = nullptr);

} // namespace vorlane
