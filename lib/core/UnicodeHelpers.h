// Small stateless Unicode routines the charset machinery and the string types stand on:
// UTF-8 sequence length and validity, one code point to and from UTF-8, UTF-8 <-> UTF-32,
// the GSM 03.38 default alphabet <-> UTF-8, and simple case mapping of one UTF-16 code unit.
#pragma once

#include <cstdint>

namespace vorlane {

class DataBuffer;
class LogBase;

// Length of the UTF-8 character at bytes: its length when well-formed, 1 when refused, the
// remaining count when the sequence runs past the end, 0 for null or nothing remaining.
uint32_t utf8SequenceLength(const unsigned char *bytes, uint32_t remaining);
// Structural UTF-8 check of the sequences that begin within the first maxBytes bytes
// (0 means 131072). A leading byte-order mark is skipped.
bool isValidUtf8(const unsigned char *bytes, uint32_t length, uint32_t maxBytes);
// Writes 1 to 4 bytes (values above 0x1FFFFF become U+FFFD); false only for a null output.
bool utf8EncodeCodePoint(uint32_t codePoint, unsigned char *out, uint32_t *outCount);
// Reads one character from NUL-terminated text and moves position past it. Characters beyond
// U+FFFF come back as their surrogate pair: leading unit low 16 bits, trailing unit high 16 bits.
uint32_t utf8DecodeNext(const unsigned char *text, uint32_t &position);

// UTF-32LE units to UTF-8 (appends); always true.
bool utf32ToUtf8(const uint32_t *units, uint32_t count, DataBuffer &out);
// A buffer of UTF-32LE bytes to UTF-8: true for empty input, false for 1 to 3 bytes; a
// trailing partial unit is ignored.
bool convertUtf32BufferToUtf8(const DataBuffer &utf32le, DataBuffer &out);
// UTF-8 to UTF-32 (little- or big-endian units); false at the first ill-formed sequence, with
// what was converted before it left appended.
bool utf8ToUtf32(bool bigEndian, const unsigned char *bytes, uint32_t length, DataBuffer &out);
bool utf8ToUtf32Db(bool bigEndian, const DataBuffer &in, DataBuffer &out);

// GSM 03.38 default alphabet (one septet per byte) to UTF-8 and back; unmappable characters
// are dropped. Always true.
bool gsmToUtf8(const unsigned char *septets, uint32_t count, DataBuffer &out, LogBase &log);
bool utf8ToGsm(const unsigned char *utf8, uint32_t length, DataBuffer &out, LogBase &log);

// Simple case mapping of one UTF-16 code unit.
char16_t toUpperUtf16(char16_t unit);
char16_t toLowerUtf16(char16_t unit);

// The generated case tables: 100 buckets (code unit modulo 100) of (from, to) pairs ended by 0.
extern const char16_t *const kLowerCaseBuckets[100];
extern const char16_t *const kUpperCaseBuckets[100];
extern const uint32_t kLowerCasePairCount;
extern const uint32_t kUpperCasePairCount;

} // namespace vorlane
