// The SSH wire encoding of strings, integers and mpints that key files share with the SSH
// transport: 32-bit big-endian lengths and values.
#pragma once

#include <cstdint>

namespace vorlane {

class DataBuffer;
class LogBase;
class StringBuffer;
class mp_int;

// Appends the source as an SSH string (length, then bytes).
bool sshPackDb(const DataBuffer &source, DataBuffer &out);
// Reads the SSH string at offset into out (cleared first) and advances the offset.
bool sshParseBinaryString(const DataBuffer &blob, uint32_t &offset, DataBuffer &out, LogBase &log);
// The same as text of at most 65,000 bytes.
bool sshParseString(const DataBuffer &blob, uint32_t &offset, StringBuffer &out);
bool sshParseUint32(const DataBuffer &blob, uint32_t &offset, uint32_t &value);
bool sshParseMpint(const DataBuffer &blob, uint32_t &offset, mp_int &value, LogBase &log);

} // namespace vorlane
