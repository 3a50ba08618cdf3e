// Entry encryption against Info-ZIP zip/unzip, 7z and python's zipfile: entries they write are
// decrypted here from their raw bytes, and entries written here are read back by them.
#include "lib/archive/PwdProtect.h"
#include "lib/archive/WinZipAes.h"
#include "lib/archive/tests/ZipTestTool.h"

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
using namespace ziptest;

TEST(ZipEncryptionInterop, TraditionalEntryFromZipDecrypts)
{
    // Each test skips instead of failing when an outside tool is missing, so runs on machines
    // without them still pass.
    if (!haveTools({"zip", "python3"}))
        GTEST_SKIP() << "zip or python3 missing";
    TempDir dir("pwdzip");
    const std::string plain = content(3000);
    ASSERT_TRUE(writeFile(dir.file("doc.txt"), plain));
    // -0 stores doc.txt without compression, so the raw entry is the 12-byte encryption header
    // followed by the plain bytes enciphered one for one: 3000 bytes become 3012.
    ASSERT_EQ(runCommand("cd '" + dir.path() + "' && zip -q -0 -P 'open sesame' a.zip doc.txt").exit, 0);
    RawEntry e = rawEntry(dir.file("a.zip"));
    ASSERT_TRUE(e.ok);
    // Bit 0 of the general-purpose flags marks the entry as encrypted.
    ASSERT_TRUE(e.flags & 1);
    ASSERT_EQ(e.data.size(), plain.size() + 12);

    for (const char *password : {"open sesame", "open sesamE"}) {
        std::unique_ptr<PwdProtect> p(PwdProtect::create());
        XString pw;
        pw.setFromUtf8(password);
        // initKeys seeds the cipher keys from the password, and the keys then advance with every
        // byte checked or decoded, so a fresh PwdProtect is made for each password.
        p->initKeys("ansi", pw);
        RecordingLog log;
        // The header's last byte is compared with the high byte of the DOS time when flag bit 3
        // (sizes in a data descriptor) is set, and otherwise with the high byte of the CRC. A
        // wrong password passes this one-byte check about once in 256 tries.
        bool ok = p->checkEncryptionHeader(e.data.data(), static_cast<uint16_t>(e.dosTime), e.crc,
                                           (e.flags & 8) != 0, log);
        if (std::string(password) != "open sesame") {
            // One byte is checked; should a wrong password pass, the data must not come out.
            if (ok) {
                // Decoding starts after the 12 header bytes, which checkEncryptionHeader has
                // already run through the keys.
                std::vector<unsigned char> d(e.data.begin() + 12, e.data.end());
                p->decodeInPlace(d.data(), static_cast<uint32_t>(d.size()));
                EXPECT_NE(std::string(d.begin(), d.end()), plain);
            }
            continue;
        }
        ASSERT_TRUE(ok);
        std::vector<unsigned char> d(e.data.begin() + 12, e.data.end());
        // Decoding in two calls, 1000 bytes and then the rest, shows that the key state carries
        // over between calls, so where the data is split does not change the result.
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
    // The header's check byte comes from this CRC, and readers compare it with the CRC recorded in
    // the archive, so both must be of the plain bytes.
    const uint32_t crc = ZipCRC::bufferCrc32(plain.data(), static_cast<uint32_t>(plain.size()));
    std::unique_ptr<PwdProtect> p(PwdProtect::create());
    XString pw;
    pw.setFromUtf8("tiger");
    unsigned char header[12];
    // makeEncryptionHeader fills the 12 header bytes and also leaves p's keys in the state that
    // follows them, so encodeInPlace must run on this same object next.
    ASSERT_TRUE(p->makeEncryptionHeader("ansi", pw, crc, header));
    std::vector<unsigned char> stored(header, header + 12);
    // The 5000 bytes are enciphered in pieces of 2048, 2048 and 904. The keys carry over between
    // calls, so the result equals one pass over the whole.
    for (size_t off = 0; off < plain.size(); off += 2048) {
        std::vector<unsigned char> piece(plain.begin() + static_cast<long>(off),
                                         plain.begin() + static_cast<long>(std::min(off + 2048, plain.size())));
        p->encodeInPlace(piece.data(), static_cast<uint32_t>(piece.size()));
        stored.insert(stored.end(), piece.begin(), piece.end());
    }
    const std::string zip = dir.file("ours.zip");
    ASSERT_TRUE(buildZip(zip, "doc.txt", 0, 1, crc, plain.size(), "-", stored));
    EXPECT_EQ(runCommand("unzip -p -P tiger '" + zip + "' doc.txt 2>/dev/null").out, plain);
    // With a wrong password unzip may print nothing or garbage, so only a mismatch is checked.
    EXPECT_NE(runCommand("unzip -p -P lion '" + zip + "' doc.txt 2>/dev/null").out, plain);
    // Python's zipfile is a second, independent reader of the same entry.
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
    // -mm=Copy stores the 70000 bytes without compression, so the decrypted data must equal them
    // byte for byte.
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
            // The last kMacSize bytes are the authentication code. The source stops before them,
            // so wzDecryptInit reads only the salt and password verifier at the front.
            const size_t dataEnd = e.data.size() - WinZipAes::kMacSize;
            _voMemoryDataSource source(e.data.data(), dataEnd);
            std::unique_ptr<WinZipAes> aes(WinZipAes::create());
            XString pw;
            pw.setFromUtf8(password);
            RecordingLog log;
            bool wrong = false;
            bool init = wzDecryptInit(*aes, source, pw, c.keyBits, nullptr, log, wrong);
            // The password verifier usually catches a wrong password here and sets wrong. When it
            // happens to match, the loop goes on and the authentication code must then fail below.
            if (!right && !init) {
                EXPECT_TRUE(wrong);
                continue;
            }
            ASSERT_TRUE(init);
            // source.byteCount is the number of bytes init consumed, so the enciphered data runs
            // from there up to the authentication code.
            std::vector<unsigned char> d(e.data.begin() + static_cast<long>(source.byteCount),
                                         e.data.begin() + static_cast<long>(dataEnd));
            aes->decodeInPlace(d.data(), static_cast<uint32_t>(d.size()));
            // The code computed over the decoded bytes matches the stored one only for the right
            // password.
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
        // wzEncryptInit writes the salt and password verifier to out ahead of any data.
        ASSERT_TRUE(wzEncryptInit(*aes, pw, bits, out, nullptr, log));
        std::vector<unsigned char> d(plain.begin(), plain.end());
        // Every piece except the last is 2048 bytes, a multiple of the 16-byte AES block. The
        // cipher state carries over between calls.
        for (size_t off = 0; off < d.size(); off += 2048)
            aes->encodeInPlace(d.data() + off, static_cast<uint32_t>(std::min<size_t>(2048, d.size() - off)));
        ASSERT_TRUE(out.writeBytesPM(d.data(), static_cast<uint32_t>(d.size()), nullptr, log));
        // The authentication code covers everything encoded since init and is written after the
        // data, where readers look for it.
        ASSERT_TRUE(aes->writeMac(out, nullptr, log, false));
        std::vector<unsigned char> entry(stored.getData(), stored.getData() + stored.getSize());

        // 0x9901: size 7, AE-2, "AE", strength, stored inside.
        char extra[32];
        std::snprintf(extra, sizeof extra, "01990700020041450%d0000", WinZipAes::modeForKeyBits(bits));
        const std::string zip = dir.file("ours.zip");
        ASSERT_TRUE(buildZip(zip, "doc.txt", 99, 1, 0, plain.size(), extra, entry));
        // 7z t checks the authentication code as well as the data, so exit 0 means both verify.
        EXPECT_EQ(runCommand("7z t -p'Korrekt Pferd' '" + zip + "' >/dev/null 2>&1").exit, 0);
        EXPECT_EQ(runCommand("7z x -so -p'Korrekt Pferd' '" + zip + "' doc.txt 2>/dev/null").out, plain);
        // A password that differs only in one letter's case must be rejected.
        EXPECT_NE(runCommand("7z t -p'Korrekt pferd' '" + zip + "' >/dev/null 2>&1").exit, 0);
    }
}
