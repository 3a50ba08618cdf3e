// Streaming encryption equals whole-buffer encryption, and a source that ends early fails.
#include <gtest/gtest.h>

#include <random>

#include "lib/crypto/CryptStream.h"
#include "lib/crypto/tests/CipherTestUtil.h"

using namespace vorlane;
using namespace vorlane::test;

namespace {

// Returns n bytes taken from the low 8 bits of successive outputs of a Mersenne Twister seeded
// with n, so the same length always gives the same bytes and the one-shot and streamed runs see
// identical input.
Bytes lengthSeededPattern(size_t n)
{
    std::mt19937 rng(static_cast<unsigned>(n));
    Bytes b(n);
    for (auto &x : b)
        x = static_cast<unsigned char>(rng());
    return b;
}

// Hands out at most `step` bytes per read, and may stop early.
class ShortReadSource : public _voDataSource {
public:
    // Keeps a reference to data, which must outlive the source; stopAt must not exceed
    // data.size(), since reads copy up to that offset.
    ShortReadSource(const Bytes &data, uint32_t step, size_t stopAt) : m_data(data), m_step(step), m_stop(stopAt) {}
    bool endOfStream() override { return m_pos >= m_stop; }
    bool readSource(unsigned char *buf, uint32_t cap, uint32_t &got, bool &endOut, _voIoParams &, uint32_t,
                    LogBase &) override
    {
        // Each read hands out the smallest of the caller's capacity, the step and what is left
        // before the stop; with step 7 and 5000 bytes that is 714 reads of 7 and a last read of 2.
        size_t n = std::min<size_t>({cap, m_step, m_stop - m_pos});
        std::copy(m_data.begin() + m_pos, m_data.begin() + m_pos + n, buf);
        m_pos += n;
        got = static_cast<uint32_t>(n);
        // End is flagged on the read that reaches the stop offset; with step 64000 and stop 150000
        // the reads give 64000, 64000 and 22000, the third one flagging end.
        endOut = m_pos >= m_stop;
        // Reads never report failure, so a short source shows up only through endOut and
        // endOfStream, which SourceEndingEarlyFails relies on.
        return true;
    }

private:
    const Bytes &m_data;
    uint32_t m_step;
    size_t m_stop;
    size_t m_pos = 0;
};

// One algorithm, mode and padding choice with the key length in bytes and the plaintext length.
struct StreamCase {
    int32_t alg, mode, padding;
    size_t keyLen, size;
};

TEST(CryptStream, EqualsWholeBufferEncryption)
{
    const StreamCase cases[] = {
        {kCryptAes, kModeCbc, 0, 32, 100000}, {kCryptAes, kModeCbc, 0, 16, 64001}, {kCryptAes, kModeCbc, 0, 16, 64000},
        {kCryptAes, kModeCfb, 0, 16, 100},    {kCryptAes, kModeCfb, 0, 16, 130001}, {kCryptAes, kModeCtr, 0, 24, 70007},
        {kCryptAes, kModeGcm, 0, 32, 150003}, {kCryptAes, kModeOfb, 0, 32, 64005}, {kCryptDes, kModeCbc, 0, 24, 99999},
        {kCryptBlowfish, kModeCbc, 0, 16, 64003}, {kCryptTwofish, kModeCbc, 0, 32, 64017}, {kCryptArc4, kModeCbc, 0, 16, 70000},
        {kCryptChaCha, kModeCbc, 0, 32, 64100},   {kCryptChaCha, kModeAead, 0, 32, 128129},
        {kCryptOldBlowfish, kModeEcb, 0, 16, 64008}, {kCryptNone, kModeCbc, 0, 0, 65000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.alg) + "/" + std::to_string(c.mode) + "/" + std::to_string(c.size));
        Bytes plain = lengthSeededPattern(c.size);
        const Bytes key32 = lengthSeededPattern(32);
        // The key is the first keyLen bytes of the 32-byte pattern, so kCryptNone with keyLen 0
        // gets an empty key; every case takes the same 12-byte pattern as its last field.
        CipherSpec spec{c.alg, c.mode, c.padding, Bytes(key32.begin(), key32.begin() + c.keyLen), 0, lengthSeededPattern(12)};
        Bytes whole, wholeTag;
        // The one-shot ciphertext and tag are the reference the streamed output must match byte
        // for byte.
        ASSERT_TRUE(encryptWhole(spec, plain, whole, &wholeTag));

        _voCrypt *crypt = _voCrypt::createNewCrypt(c.alg);
        _voSymSettings s;
        fillSettings(s, spec);
        _voMemoryDataSource src(plain.data(), plain.size());
        DataBuffer out;
        OutputDataBuffer sink(out);
        LogNull log;
        // The declared total is the plaintext size, so the memory source ends exactly where the
        // stream expects it to.
        ASSERT_TRUE(crypt->encryptSourceToOutput(s, src, plain.size(), sink, log));
        EXPECT_EQ(toHex(out), toHex(whole));
        // Tags are compared in every case, so whatever tag each path leaves, including none, must
        // agree.
        EXPECT_EQ(toHex(s.m_tag), toHex(wholeTag));
        delete crypt;
    }
}

// Default settings without fillSettings and a zero declared length must still succeed and write no
// bytes.
TEST(CryptStream, EmptySourceWritesNothing)
{
    _voCrypt *crypt = _voCrypt::createNewCrypt(kCryptAes);
    _voSymSettings s;
    _voMemoryDataSource src(nullptr, 0);
    DataBuffer out;
    OutputDataBuffer sink(out);
    LogNull log;
    EXPECT_TRUE(crypt->encryptSourceToOutput(s, src, 0, sink, log));
    EXPECT_EQ(out.getSize(), 0u);
    delete crypt;
}

TEST(CryptStream, SmallReadsGiveTheSameCiphertext)
{
    Bytes plain = lengthSeededPattern(5000);
    CipherSpec spec{kCryptAes, kModeGcm, 0, lengthSeededPattern(16), 0, lengthSeededPattern(12)};
    Bytes whole, tag;
    ASSERT_TRUE(encryptWhole(spec, plain, whole, &tag));
    _voCrypt *crypt = _voCrypt::createNewCrypt(kCryptAes);
    _voSymSettings s;
    fillSettings(s, spec);
    // Seven-byte reads never line up with the 16-byte AES block, yet output and tag must match the
    // one-shot result.
    ShortReadSource src(plain, 7, plain.size());
    DataBuffer out;
    OutputDataBuffer sink(out);
    LogNull log;
    ASSERT_TRUE(crypt->encryptSourceToOutput(s, src, plain.size(), sink, log));
    EXPECT_EQ(toHex(out), toHex(whole));
    EXPECT_EQ(toHex(s.m_tag), toHex(tag));
    delete crypt;
}

TEST(CryptStream, SourceEndingEarlyFails)
{
    Bytes plain = lengthSeededPattern(200000);
    for (int32_t mode : {kModeCbc, kModeGcm}) {
        _voCrypt *crypt = _voCrypt::createNewCrypt(kCryptAes);
        _voSymSettings s;
        fillSettings(s, CipherSpec{kCryptAes, mode, 0, lengthSeededPattern(16), 0, lengthSeededPattern(12)});
        // The source stops at 150000 of the 200000 declared bytes, after reads of 64000, 64000 and
        // 22000.
        ShortReadSource src(plain, 64000, 150000);
        DataBuffer out;
        OutputDataBuffer sink(out);
        CapturingLog log;
        EXPECT_FALSE(crypt->encryptSourceToOutput(s, src, plain.size(), sink, log));
        EXPECT_TRUE(log.hasError("Data source ended before the expected number of bytes."));
        // The failed run must leave no tag in the settings, in CBC as well as GCM.
        EXPECT_EQ(s.m_tag.getSize(), 0u);
        delete crypt;
    }
}

} // namespace
