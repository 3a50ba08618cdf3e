// The ZIP record layouts shared by the reading, writing and extraction code: signatures, record
// sizes, flag bits, extra-field ids and little-endian field access.
#pragma once

#include <cstdint>

namespace vorlane {
namespace zipfmt {

constexpr uint32_t kLocalHeaderSig = 0x04034B50;
constexpr uint32_t kCentralHeaderSig = 0x02014B50;
constexpr uint32_t kEndRecordSig = 0x06054B50;
constexpr uint32_t kZip64EndRecordSig = 0x06064B50;
constexpr uint32_t kZip64LocatorSig = 0x07064B50;
constexpr uint32_t kDataDescriptorSig = 0x08074B50;

constexpr uint32_t kLocalHeaderSize = 30;
constexpr uint32_t kCentralHeaderSize = 46;
constexpr uint32_t kEndRecordSize = 22;
constexpr uint32_t kZip64EndRecordSize = 56;
constexpr uint32_t kZip64LocatorSize = 20;
// The end record is searched for in this many bytes at the end (largest comment plus room).
constexpr uint32_t kEndSearchSize = 65536 + 1024;

constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDataDescriptor = 0x0008;
constexpr uint16_t kFlagStrongEncryption = 0x0040;
constexpr uint16_t kFlagUtf8 = 0x0800;

constexpr uint16_t kExtraZip64 = 0x0001;
constexpr uint16_t kExtraStrongEncryption = 0x0017;
constexpr uint16_t kExtraUnicodePath = 0x7075;
constexpr uint16_t kExtraWinZipAes = 0x9901;
// The library's own encryption field of the local header (20 bytes, kinds 1 to 3).
constexpr uint32_t kOwnEncryptionMarker = 0xAB39F277;
constexpr uint32_t kOwnEncryptionFieldSize = 20;
constexpr uint32_t kAesExtraFieldSize = 11;

constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodShrunk = 1;
constexpr uint16_t kMethodImploded = 6;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kMethodDeflate64 = 9;
constexpr uint16_t kMethodBzip2 = 12;
constexpr uint16_t kMethodLzma = 14;
constexpr uint16_t kMethodPpmd = 98;
constexpr uint16_t kMethodAes = 99;

// The file type in the Unix mode that archives made on Unix keep in the high half of the
// external attributes.
constexpr uint32_t kUnixTypeMask = 0170000;
constexpr uint32_t kUnixSymbolicLink = 0120000;

constexpr uint32_t kMax32 = 0xFFFFFFFFu;
constexpr uint16_t kMax16 = 0xFFFF;

inline uint16_t le16(const unsigned char *p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t le32(const unsigned char *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t le64(const unsigned char *p) { return uint64_t(le32(p)) | (uint64_t(le32(p + 4)) << 32); }
inline void put16(unsigned char *p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void put32(unsigned char *p, uint32_t v)
{
    put16(p, uint16_t(v));
    put16(p + 2, uint16_t(v >> 16));
}
inline void put64(unsigned char *p, uint64_t v)
{
    put32(p, uint32_t(v));
    put32(p + 4, uint32_t(v >> 32));
}
inline uint32_t cap32(uint64_t v) { return v > kMax32 ? kMax32 : uint32_t(v); }
// A running total (0 or more) of sizes an archive declares, which may be anything up to
// 2^64 - 1: it stops at the largest signed value instead of wrapping.
inline int64_t addSizeCapped(int64_t total, uint64_t size)
{
    return size > uint64_t(INT64_MAX - total) ? INT64_MAX : total + int64_t(size);
}

} // namespace zipfmt
} // namespace vorlane
