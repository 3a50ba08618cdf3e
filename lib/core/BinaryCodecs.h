// The smaller binary-to-text codecs reached by name: hex, base32, base58, the 43-character "eda"
// form, ascii85, base64url and big-endian numbers as decimal text. Free functions without state:
// encoders append text to a StringBuffer, decoders append bytes to a DataBuffer. An empty input
// gives no output and true in every codec.
#pragma once

#include <cstdint>

namespace vorlane {

class DataBuffer;
class LogBase;
class StringBuffer;

extern const char kBase32Alphabet[];
extern const char kBase58Alphabet[];
extern const char kBase43Alphabet[];

bool encodeBase32(const void *bytes, uint32_t n, StringBuffer &out);
// Blanks and line breaks are ignored; characters outside the alphabet read as all ones.
bool decodeBase32(const char *text, DataBuffer &out, LogBase &log);
bool encodeBase58(const void *bytes, uint32_t n, StringBuffer &out, LogBase &log);
bool decodeBase58(const char *text, DataBuffer &out, LogBase &log);
bool encodeBase43(const void *bytes, uint32_t n, StringBuffer &out);
bool decodeBase43(const char *text, uint32_t n, DataBuffer &out);
bool encodeAscii85(const void *bytes, uint32_t n, StringBuffer &out, LogBase &log);
bool decodeAscii85(const StringBuffer &text, DataBuffer &out, LogBase &log);
// Two hex digits per byte, lower or upper case, with the separator (none when null) between
// bytes; false only when memory runs short.
bool encodeHex(const unsigned char *bytes, uint32_t n, bool lower, const char *separator, StringBuffer &out);
// One line of base64url with '=' padding.
bool encodeBase64Url(const void *bytes, uint32_t n, StringBuffer &out);
// Decimal text of the bytes read as one unsigned big-endian integer ("0" for none or all zeros).
bool encodeDecimal(const void *bytes, uint32_t n, StringBuffer &out);
// Big-endian magnitude, without leading zero bytes, of the decimal integer that begins the text
// (leading blanks and a sign skipped, reading stops at the first non-digit); zero gives no bytes.
bool decodeDecimal(const char *text, DataBuffer &out);

} // namespace vorlane
