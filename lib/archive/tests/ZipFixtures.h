// Test helpers: archives assembled byte by byte (so that malformed records can be made on
// purpose), and archives made through the archive object from entries in memory.
#pragma once

#include "lib/archive/ClsZip.h"
#include "lib/archive/ZipEntryData.h"
#include "lib/archive/ZipSystem.h"
#include "lib/core/Crc32.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/XString.h"

#include <cstdint>
#include <sys/stat.h>
#include <string>
#include <utility>
#include <vector>

namespace ziptest {

struct RawZipEntry {
    RawZipEntry(std::string n, std::string d, uint16_t m = 0, uint16_t f = 0, int64_t c = -1, int64_t u = -1,
                std::string cx = "", std::string lx = "", uint32_t ext = 0)
        : name(std::move(n)), data(std::move(d)), method(m), flags(f), crc(c), uncompressed(u),
          centralExtra(std::move(cx)), localExtra(std::move(lx)), externalAttributes(ext)
    {
    }
    std::string name;
    std::string data;            // stored bytes as they go into the archive
    uint16_t method = 0;
    uint16_t flags = 0;
    int64_t crc = -1;            // -1: CRC-32 of data
    int64_t uncompressed = -1;   // -1: size of data
    std::string centralExtra;
    std::string localExtra;
    uint32_t externalAttributes = 0;
    int64_t offsetOverride = -1; // local header offset written in the central record
    std::string localName;       // empty: the central name
    uint16_t madeBy = 20;        // version made by; the high byte is the host (3: Unix)
};

inline void le(std::string &s, uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        s += char((v >> (8 * i)) & 0xFF);
}

struct RawZipOptions {
    std::string comment;
    int64_t countOverride = -1;
    int64_t onDiskOverride = -1;
    int64_t cdOffsetOverride = -1;
};

inline std::string buildRawZip(const std::vector<RawZipEntry> &entries, const RawZipOptions &opt = {})
{
    std::string out, cd;
    for (const RawZipEntry &e : entries) {
        const uint32_t crc = e.crc >= 0 ? uint32_t(e.crc)
                                        : vorlane::ZipCRC::bufferCrc32(e.data.data(), uint32_t(e.data.size()));
        const uint64_t usize = e.uncompressed >= 0 ? uint64_t(e.uncompressed) : e.data.size();
        const uint64_t offset = out.size();
        const std::string lname = e.localName.empty() ? e.name : e.localName;
        le(out, 0x04034B50, 4); le(out, 20, 2); le(out, e.flags, 2); le(out, e.method, 2);
        le(out, 0x6000, 2); le(out, 0x5921, 2); le(out, crc, 4); le(out, e.data.size(), 4); le(out, usize, 4);
        le(out, lname.size(), 2); le(out, e.localExtra.size(), 2);
        out += lname + e.localExtra + e.data;
        le(cd, 0x02014B50, 4); le(cd, e.madeBy, 2); le(cd, 20, 2); le(cd, e.flags, 2); le(cd, e.method, 2);
        le(cd, 0x6000, 2); le(cd, 0x5921, 2); le(cd, crc, 4); le(cd, e.data.size(), 4); le(cd, usize, 4);
        le(cd, e.name.size(), 2); le(cd, e.centralExtra.size(), 2); le(cd, 0, 2); le(cd, 0, 2); le(cd, 0, 2);
        le(cd, e.externalAttributes, 4);
        le(cd, e.offsetOverride >= 0 ? uint64_t(e.offsetOverride) : offset, 4);
        cd += e.name + e.centralExtra;
    }
    const uint64_t cdOffset = opt.cdOffsetOverride >= 0 ? uint64_t(opt.cdOffsetOverride) : out.size();
    out += cd;
    const uint64_t n = opt.countOverride >= 0 ? uint64_t(opt.countOverride) : entries.size();
    le(out, 0x06054B50, 4); le(out, 0, 2); le(out, 0, 2);
    le(out, opt.onDiskOverride >= 0 ? uint64_t(opt.onDiskOverride) : n, 2); le(out, n, 2);
    le(out, cd.size(), 4); le(out, cdOffset, 4); le(out, opt.comment.size(), 2);
    out += opt.comment;
    return out;
}

// The process's umask for a test's duration, the old one back after it.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_old); }
    ScopedUmask(const ScopedUmask &) = delete;
    ScopedUmask &operator=(const ScopedUmask &) = delete;

private:
    mode_t m_old;
};

// A text argument built in place.
struct xs {
    explicit xs(const std::string &s) { x.setFromUtf8N(s.data(), uint32_t(s.size())); }
    operator const vorlane::XString &() const { return x; }
    vorlane::XString x;
};

// Adds an entry of bytes to the archive object; method -1 keeps the default (deflate).
inline bool addData(vorlane::ClsZip &zip, const std::string &name, const std::string &bytes, int method = -1)
{
    vorlane::ZipEntryData *e = vorlane::ZipEntryData::createFromBytes(zip.zipSystem(), zip.objectId(), name.c_str(),
                                                                      bytes.data(), uint32_t(bytes.size()));
    if (e == nullptr)
        return false;
    if (method >= 0)
        e->setCompressionMethod(method);
    return zip.zipSystem()->appendEntry(e);
}

// The archive object's last error text.
inline std::string lastError(vorlane::ClsZip &z)
{
    vorlane::XString t;
    z.get_LastErrorText(t);
    return t.getUtf8();
}

inline std::string dbString(const vorlane::DataBuffer &db)
{
    return std::string(reinterpret_cast<const char *>(db.getData()), db.getSize());
}

// Bytes that compress but not to nothing.
inline std::string sampleBytes(size_t n, unsigned seed = 1)
{
    std::string s;
    s.reserve(n);
    uint32_t x = seed * 2654435761u;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s += (i % 7 == 0) ? char('a' + (x >> 24) % 26) : char("the quick brown fox "[i % 20]);
    }
    return s;
}

} // namespace ziptest
