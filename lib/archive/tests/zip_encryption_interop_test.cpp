// Entry encryption against Info-ZIP zip/unzip, 7z and python's zipfile: entries they write are
// decrypted here from their raw bytes, and entries written here are read back by them.
#include "lib/archive/PwdProtect.h"
#include "lib/archive/WinZipAes.h"

#include "lib/core/Crc32.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/XString.h"
#include "lib/runtime/DataSource.h"
#include "lib/runtime/Output.h"
#include "testsupport/Process.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace vorlane;
using namespace vorlane::testsupport;

namespace {

// "raw ZIP": the first entry's flags, CRC, DOS time, AES strength and stored bytes (hex).
// "build ZIP NAME METHOD FLAGS CRC SIZE EXTRAHEX": a one-entry archive around the stored bytes
// read from standard input.
const char *kZipTool = R"PY(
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
    data = sys.stdin.buffer.read(); need = 51 if method == 99 else 20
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

RawEntry rawEntry(const std::string &zipPath)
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

bool buildZip(const std::string &zipPath, const std::string &name, int method, uint32_t flags, uint32_t crc,
              size_t size, const std::string &extraHex, const std::vector<unsigned char> &stored)
{
    std::ostringstream args;
    args << "build '" << zipPath << "' " << name << " " << method << " " << flags << " " << crc << " " << size << " "
         << extraHex;
    return runPython(kZipTool, std::string(stored.begin(), stored.end()), args.str()).exit == 0;
}

std::string content(size_t n)
{
    std::string s;
    for (size_t i = 0; s.size() < n; ++i)
        s += "line " + std::to_string(i) + " of the entry, with bytes \x01\xFE\n";
    s.resize(n);
    return s;
}

bool haveTools(std::initializer_list<const char *> names)
{
    for (const char *n : names)
        if (!haveCommand(n))
            return false;
    return true;
}

} // namespace

TEST(ZipEncryptionInterop, TraditionalEntryFromZipDecrypts)
{
    if (!haveTools({"zip", "python3"}))
        GTEST_SKIP() << "zip or python3 missing";
    TempDir dir("pwdzip");
    const std::string plain = content(3000);
    ASSERT_TRUE(writeFile(dir.file("doc.txt"), plain));
    ASSERT_EQ(runCommand("cd '" + dir.path() + "' && zip -q -0 -P 'open sesame' a.zip doc.txt").exit, 0);
    RawEntry e = rawEntry(dir.file("a.zip"));
    ASSERT_TRUE(e.ok);
    ASSERT_TRUE(e.flags & 1);
    ASSERT_EQ(e.data.size(), plain.size() + 12);

    for (const char *password : {"open sesame", "open sesamE"}) {
        std::unique_ptr<PwdProtect> p(PwdProtect::create());
        XString pw;
        pw.setFromUtf8(password);
        p->initKeys("ansi", pw);
        RecordingLog log;
        bool ok = p->checkEncryptionHeader(e.data.data(), static_cast<uint16_t>(e.dosTime), e.crc,
                                           (e.flags & 8) != 0, log);
        if (std::string(password) != "open sesame") {
            // One byte is checked; should a wrong password pass, the data must not come out.
            if (ok) {
                std::vector<unsigned char> d(e.data.begin() + 12, e.data.end());
                p->decodeInPlace(d.data(), static_cast<uint32_t>(d.size()));
                EXPECT_NE(std::string(d.begin(), d.end()), plain);
            }
            continue;
        }
        ASSERT_TRUE(ok);
        std::vector<unsigned char> d(e.data.begin() + 12, e.data.end());
        p->decodeInPlace(d.data(), 1000);
        p->decodeInPlace(d.data() + 1000, static_cast<uint32_t>(d.size() - 1000));
        EXPECT_EQ(std::string(d.begin(), d.end()), plain);
    }
}

TEST(ZipEncryptionInterop, TraditionalEntryWrittenHereOpensWithUnzipAndPython)
{
    if (!haveTools({"unzip", "python3"}))
        GTEST_SKIP() << "unzip or python3 missing";
    TempDir dir("pwdunzip");
    const std::string plain = content(5000);
    const uint32_t crc = ZipCRC::bufferCrc32(plain.data(), static_cast<uint32_t>(plain.size()));
    std::unique_ptr<PwdProtect> p(PwdProtect::create());
    XString pw;
    pw.setFromUtf8("tiger");
    unsigned char header[12];
    ASSERT_TRUE(p->makeEncryptionHeader("ansi", pw, crc, header));
    std::vector<unsigned char> stored(header, header + 12);
    for (size_t off = 0; off < plain.size(); off += 2048) {
        std::vector<unsigned char> piece(plain.begin() + static_cast<long>(off),
                                         plain.begin() + static_cast<long>(std::min(off + 2048, plain.size())));
        p->encodeInPlace(piece.data(), static_cast<uint32_t>(piece.size()));
        stored.insert(stored.end(), piece.begin(), piece.end());
    }
    const std::string zip = dir.file("ours.zip");
    ASSERT_TRUE(buildZip(zip, "doc.txt", 0, 1, crc, plain.size(), "-", stored));
    EXPECT_EQ(runCommand("unzip -p -P tiger '" + zip + "' doc.txt 2>/dev/null").out, plain);
    EXPECT_NE(runCommand("unzip -p -P lion '" + zip + "' doc.txt 2>/dev/null").out, plain);
    CommandResult py =
        runPython("import zipfile,sys\nsys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read('doc.txt', "
                  "pwd=b'tiger'))\n",
                  {}, "'" + zip + "'");
    EXPECT_EQ(py.exit, 0);
    EXPECT_EQ(py.out, plain);
}

TEST(ZipEncryptionInterop, AesEntriesFrom7zDecryptAndAuthenticate)
{
    if (!haveTools({"7z", "python3"}))
        GTEST_SKIP() << "7z or python3 missing";
    const struct {
        const char *option;
        int32_t keyBits;
        uint32_t strength;
    } cases[] = {{"AES128", 128, 1}, {"AES192", 192, 2}, {"AES256", 256, 3}};
    const std::string plain = content(70000);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option);
        TempDir dir("aes7z");
        ASSERT_TRUE(writeFile(dir.file("doc.txt"), plain));
        ASSERT_EQ(runCommand("cd '" + dir.path() + "' && 7z a -tzip -mm=Copy -mem=" + c.option +
                             " -p'pass word' a.zip doc.txt >/dev/null")
                      .exit,
                  0);
        RawEntry e = rawEntry(dir.file("a.zip"));
        ASSERT_TRUE(e.ok);
        EXPECT_EQ(e.strength, c.strength);
        ASSERT_GE(e.data.size(), 10u);

        for (const char *password : {"pass word", "pass-word"}) {
            const bool right = std::string(password) == "pass word";
            const size_t dataEnd = e.data.size() - WinZipAes::kMacSize;
            _voMemoryDataSource source(e.data.data(), dataEnd);
            std::unique_ptr<WinZipAes> aes(WinZipAes::create());
            XString pw;
            pw.setFromUtf8(password);
            RecordingLog log;
            bool wrong = false;
            bool init = wzDecryptInit(*aes, source, pw, c.keyBits, nullptr, log, wrong);
            if (!right && !init) {
                EXPECT_TRUE(wrong);
                continue;
            }
            ASSERT_TRUE(init);
            std::vector<unsigned char> d(e.data.begin() + static_cast<long>(source.byteCount),
                                         e.data.begin() + static_cast<long>(dataEnd));
            aes->decodeInPlace(d.data(), static_cast<uint32_t>(d.size()));
            EXPECT_EQ(aes->verifyMac(e.data.data() + dataEnd, log), right);
            if (right) {
                EXPECT_EQ(std::string(d.begin(), d.end()), plain);
            }
        }
    }
}

TEST(ZipEncryptionInterop, AesEntriesWrittenHerePass7zTest)
{
    if (!haveTools({"7z", "python3"}))
        GTEST_SKIP() << "7z or python3 missing";
    const std::string plain = content(40000);
    for (int32_t bits : {128, 192, 256}) {
        SCOPED_TRACE(bits);
        TempDir dir("aesours");
        RecordingLog log;
        DataBuffer stored;
        OutputDataBuffer out(stored);
        std::unique_ptr<WinZipAes> aes(WinZipAes::create());
        XString pw;
        pw.setFromUtf8("Korrekt Pferd");
        ASSERT_TRUE(wzEncryptInit(*aes, pw, bits, out, nullptr, log));
        std::vector<unsigned char> d(plain.begin(), plain.end());
        for (size_t off = 0; off < d.size(); off += 2048)
            aes->encodeInPlace(d.data() + off, static_cast<uint32_t>(std::min<size_t>(2048, d.size() - off)));
        ASSERT_TRUE(out.writeBytesPM(d.data(), static_cast<uint32_t>(d.size()), nullptr, log));
        ASSERT_TRUE(aes->writeMac(out, nullptr, log, false));
        std::vector<unsigned char> entry(stored.getData(), stored.getData() + stored.getSize());

        // 0x9901: size 7, AE-2, "AE", strength, stored inside.
        char extra[32];
        std::snprintf(extra, sizeof extra, "01990700020041450%d0000", WinZipAes::modeForKeyBits(bits));
        const std::string zip = dir.file("ours.zip");
        ASSERT_TRUE(buildZip(zip, "doc.txt", 99, 1, 0, plain.size(), extra, entry));
        EXPECT_EQ(runCommand("7z t -p'Korrekt Pferd' '" + zip + "' >/dev/null 2>&1").exit, 0);
        EXPECT_EQ(runCommand("7z x -so -p'Korrekt Pferd' '" + zip + "' doc.txt 2>/dev/null").out, plain);
        EXPECT_NE(runCommand("7z t -p'Korrekt pferd' '" + zip + "' >/dev/null 2>&1").exit, 0);
    }
}
