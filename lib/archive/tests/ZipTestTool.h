// A python3 helper for the interop tests: the raw stored bytes of an archive's first entry, and
// one-entry archives built around stored bytes made here.
#pragma once

#include "testsupport/Process.h"

#include <sstream>
#include <string>
#include <vector>

namespace ziptest {

using namespace vorlane::testsupport;

// "raw ZIP": the first entry's flags, CRC, DOS time, AES strength and stored bytes (hex).
// "build ZIP NAME METHOD FLAGS CRC SIZE EXTRAHEX": a one-entry archive around the stored bytes
// read from standard input.
inline const char *kZipTool = R"PY(
import sys, zipfile, struct
if sys.argv[1] == 'raw':
    z = zipfile.ZipFile(sys.argv[2]); i = z.infolist()[0]
    f = open(sys.argv[2], 'rb'); f.seek(i.header_offset); h = f.read(30)
    n, e = struct.unpack('<HH', h[26:30]); f.seek(i.header_offset + 30 + n + e)
    data = f.read(i.compress_size)
    strength = 0; x = i.extra
    while len(x) >= 4:
        tag, size = struct.unpack('<HH', x[:4])
        if tag == 0x9901: strength = x[8]
        x = x[4 + size:]
    t = i.date_time
    print(i.flag_bits, i.CRC, (t[3] << 11) | (t[4] << 5) | (t[5] // 2), strength, data.hex())
else:
    path, name, method, flags, crc, size, extra = sys.argv[2:9]
    name = name.encode(); method = int(method); flags = int(flags); crc = int(crc); size = int(size)
    extra = bytes.fromhex(extra) if extra != '-' else b''
    data = sys.stdin.buffer.read(); need = {99: 51, 14: 63}.get(method, 20)
    lh = struct.pack('<IHHHHHIIIHH', 0x04034b50, need, flags, method, 0, 0x21, crc, len(data), size,
                     len(name), len(extra)) + name + extra
    cd = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 63, need, flags, method, 0, 0x21, crc, len(data),
                     size, len(name), len(extra), 0, 0, 0, 0, 0) + name + extra
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(cd), len(lh) + len(data), 0)
    open(path, 'wb').write(lh + data + cd + end)
)PY";

struct RawEntry {
    bool ok = false;
    uint32_t flags = 0, crc = 0, dosTime = 0, strength = 0;
    std::vector<unsigned char> data;
};

inline RawEntry rawEntry(const std::string &zipPath)
{
    RawEntry r;
    CommandResult c = runPython(kZipTool, {}, "raw '" + zipPath + "'");
    std::istringstream in(c.out);
    std::string hex;
    if (c.exit != 0 || !(in >> r.flags >> r.crc >> r.dosTime >> r.strength))
        return r;
    in >> hex; // absent for an empty entry
    r.data = hexBytes(hex);
    r.ok = true;
    return r;
}

inline bool buildZip(const std::string &zipPath, const std::string &name, int method, uint32_t flags, uint32_t crc,
              size_t size, const std::string &extraHex, const std::vector<unsigned char> &stored)
{
    std::ostringstream args;
    args << "build '" << zipPath << "' " << name << " " << method << " " << flags << " " << crc << " " << size << " "
         << extraHex;
    return runPython(kZipTool, std::string(stored.begin(), stored.end()), args.str()).exit == 0;
}

inline std::string content(size_t n)
{
    std::string s;
    for (size_t i = 0; s.size() < n; ++i)
        s += "line " + std::to_string(i) + " of the entry, with bytes \x01\xFE\n";
    s.resize(n);
    return s;
}

// Text-like records with a share of bytes that do not repeat, so a context model keeps growing.
inline std::string recordsWithNoise(size_t n, uint32_t seed = 1)
{
    std::string s;
    uint32_t x = seed;
    while (s.size() < n) {
        x = x * 1664525u + 1013904223u;
        if ((x >> 28) == 0) {
            for (int i = 0; i < 30; ++i) {
                x = x * 1664525u + 1013904223u;
                s.push_back(static_cast<char>(x >> 24));
            }
        } else {
            s += "entry " + std::to_string(x % 7000) + " holds " + std::to_string(x >> 9) + "; ";
        }
    }
    s.resize(n);
    return s;
}

inline bool haveTools(std::initializer_list<const char *> names)
{
    for (const char *n : names)
        if (!haveCommand(n))
            return false;
    return true;
}

} // namespace ziptest
