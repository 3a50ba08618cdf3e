// The SSH wire encoding of strings, integers and mpints that key files share with the SSH
// transport: 32-bit big-endian lengths and values.
#pragma once

#include <cstdint>

namespace vorlane {

class DataBuffer;
class LogBase;
class StringBuffer;
class VorlaneBignum;
class XString;
class mp_int;

// Writers append to out (never clearing it) and answer whether the buffer could grow.
bool sshPackByte(uint8_t value, DataBuffer &out);
bool sshPackUint32(uint32_t value, DataBuffer &out);
bool sshPackBinaryString(const void *bytes, uint32_t n, DataBuffer &out);
// A NUL-terminated text; null counts as empty.
bool sshPackString(const char *text, DataBuffer &out);
bool sshPackSb(const StringBuffer &text, DataBuffer &out);
// An unsigned big-endian magnitude as an mpint: leading zeros dropped, a 0x00 in front when
// the top bit is set, zero as the empty string.
bool sshPackMpint(const unsigned char *magnitude, uint32_t n, DataBuffer &out);
// False for zero (its empty mpint is still written) or a failed conversion.
bool sshPackBignum(const VorlaneBignum &value, DataBuffer &out);

// Appends the source as an SSH string (length, then bytes).
bool sshPackDb(const DataBuffer &source, DataBuffer &out);
// Reads the SSH string at offset into out (cleared first) and advances the offset.
bool sshParseBinaryString(const DataBuffer &blob, uint32_t &offset, DataBuffer &out, LogBase &log);
// The same as text of at most 65,000 bytes.
bool sshParseString(const DataBuffer &blob, uint32_t &offset, StringBuffer &out);
bool sshParseByte(const DataBuffer &blob, uint32_t &offset, uint8_t &value);
bool sshParseBool(const DataBuffer &blob, uint32_t &offset, bool &value);
// count raw bytes into out (cleared first).
bool sshParseBytes(const DataBuffer &blob, uint32_t &offset, uint32_t count, DataBuffer &out);
// A string of at most 65,000 bytes taken as UTF-8.
bool sshParseXString(const DataBuffer &blob, uint32_t &offset, XString &out);
bool sshParseUint32(const DataBuffer &blob, uint32_t &offset, uint32_t &value);
bool sshParseMpint(const DataBuffer &blob, uint32_t &offset, mp_int &value, LogBase &log);

} // namespace vorlane
