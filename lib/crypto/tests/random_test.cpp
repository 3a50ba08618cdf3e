// The Fortuna generator, the process-wide generator and its generator facade, and the
// secure holders built on them.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/crypto/Fortuna.h"
#include "lib/crypto/GlobalRandom.h"
#include "lib/crypto/R250.h"
#include "lib/crypto/SecureData.h"
#include "lib/crypto/SecureString.h"
#include "lib/crypto/Sha2.h"
#include "lib/crypto/tests/CipherTestUtil.h"

using namespace vorlane;
using namespace vorlane::test;

namespace {

// Puts a generator into a known state: reset, one entropy event, then an explicit reseed, so two
// generators given the same event produce the same output. An ASSERT failure here ends only this
// helper, not the calling test.
void seeded(_voPrngFortuna &f, const Bytes &event)
{
    LogNull log;
    ASSERT_TRUE(f.resetState(log));
    ASSERT_TRUE(f.addEntropy(event.data(), static_cast<uint32_t>(event.size()), log));
    ASSERT_TRUE(f.reseed(log));
}

TEST(Fortuna, DeterministicInItsInputs)
{
    _voPrngFortuna a, b;
    Bytes ev(32, 0x5A);
    seeded(a, ev);
    seeded(b, ev);
    DataBuffer x, y;
    LogNull log;
    ASSERT_TRUE(a.genRandom(100, x, log));
    ASSERT_TRUE(b.genRandom(100, y, log));
    EXPECT_EQ(toHex(x), toHex(y));
    x.clear();
    y.clear();
    a.genRandom(16, x, log);
    b.genRandom(16, y, log);
    // The follow-up 16-byte draws must also match, showing that state advances the same way after
    // each draw.
    EXPECT_EQ(toHex(x), toHex(y));
}

TEST(Fortuna, OutputIsAesCounterModeUnderTheReseededKey)
{
    // After reset and one event, the key is SHA-256(zero key || SHA-256(pool 0)) and the
    // counter is 1; the first block is AES-256 of the counter.
    _voPrngFortuna f;
    Bytes ev = hexBytes("000102030405060708090a0b0c0d0e0f");
    seeded(f, ev);
    // Pool 0 hashes a two-byte header, whose second byte is the event length 16, ahead of the
    // event bytes. That pool digest is placed after 32 zero bytes and hashed again to form the
    // key.
    unsigned char pool[32], key[32];
    _voSha2 *p = _voSha2::createSha256();
    const unsigned char header[2] = {0, 16};
    p->update(header, 2);
    p->update(ev.data(), 16);
    p->finalDigest(pool);
    VorlaneObject::deleteObject(p);
    Bytes keyInput(32, 0);
    keyInput.insert(keyInput.end(), pool, pool + 32);
    _voSha2::digestSha256Bytes(keyInput.data(), 64, key);
    _voCryptAes2 aes;
    aes.setKey(key, 32);
    // The counter block has first byte 1 and its other 15 bytes zero.
    unsigned char counter[16] = {1}, expected[16];
    aes.encryptBlock(counter, expected);
    DataBuffer out;
    LogNull log;
    // A 20-byte draw spans two AES blocks, and only the first 16 bytes are compared with the
    // single expected block.
    ASSERT_TRUE(f.genRandom(20, out, log));
    EXPECT_EQ(toHex(out.getData(), 16), toHex(expected, 16));
    EXPECT_EQ(f.counter()[0], 5); // two output blocks and two key blocks
}

TEST(Fortuna, DrawAndPoolRules)
{
    _voPrngFortuna f;
    seeded(f, Bytes(32, 1));
    LogNull log;
    DataBuffer out;
    EXPECT_TRUE(f.genRandom(0, out, log));
    // A zero-length draw succeeds and does not count as a draw.
    EXPECT_EQ(f.draws(), 0);
    const uint64_t before = f.reseedCount();
    for (int i = 0; i < 9; ++i)
        f.genRandom(1, out, log);
    EXPECT_EQ(f.reseedCount(), before);
    f.genRandom(1, out, log); // the tenth draw reseeds
    EXPECT_EQ(f.reseedCount(), before + 1);
    f.genRandom(1, out, log);
    EXPECT_EQ(f.reseedCount(), before + 1);

    // From pool index 0, events 1 and 33 both land on pool 0; 64 bytes there force a reseed.
    _voPrngFortuna g;
    g.resetState(log);
    Bytes ev(40, 3);
    for (int i = 0; i < 33; ++i)
        g.addEntropy(ev.data(), 40, log);
    EXPECT_EQ(g.pool0Length(), 64u);
    EXPECT_EQ(g.poolIndex(), 1u);
    EXPECT_TRUE(g.hasPool(31));
    const uint64_t r = g.reseedCount();
    // The draw reseeds because pool 0 holds 64 bytes. The reseed empties pool 0 but leaves the
    // pool index where it was.
    g.genRandom(1, out, log);
    EXPECT_EQ(g.reseedCount(), r + 1);
    EXPECT_EQ(g.pool0Length(), 0u);
    EXPECT_EQ(g.poolIndex(), 1u);
    // A null event with a nonzero length still returns true, but the pool index does not advance.
    EXPECT_TRUE(g.addEntropy(nullptr, 5, log));
    EXPECT_EQ(g.poolIndex(), 1u);
}

TEST(Fortuna, ExportAndImport)
{
    _voPrngFortuna f;
    LogNull log;
    f.resetState(log);
    StringBuffer text;
    // Right after reset, export succeeds and produces empty text.
    EXPECT_TRUE(f.exportEntropy(text, log));
    EXPECT_EQ(text.getSize(), 0u);
    Bytes ev(32, 9);
    f.addEntropy(ev.data(), 32, log);
    StringBuffer a, b;
    ASSERT_TRUE(f.exportEntropy(a, log));
    ASSERT_TRUE(f.exportEntropy(b, log));
    // 44 base64 characters is 4×((32+2)/3), the encoded size of 32 bytes. Two exports of the same
    // state still differ from each other.
    EXPECT_EQ(a.getSize(), 44u);
    EXPECT_FALSE(a.equalsSb(b));

    // 100 decoded bytes give three events.
    _voPrngFortuna g;
    g.resetState(log);
    StringBuffer in;
    Bytes hundred(100, 7);
    entropyToBase64(hundred.data(), 100, in);
    ASSERT_TRUE(g.importEntropy(in, log));
    // Three events starting from pool 0 leave the pool index at 3.
    EXPECT_EQ(g.poolIndex(), 3u);
}

TEST(Entropy, Base64RoundTripAcrossBlockSizes)
{
    // Lengths on both sides of the encoder's 192-byte steps, with each padding length.
    for (uint32_t n : {0u, 1u, 2u, 3u, 191u, 192u, 193u, 194u, 384u, 500u}) {
        Bytes bytes(n);
        for (uint32_t i = 0; i < n; ++i)
            bytes[i] = static_cast<unsigned char>(i * 37 + 11);
        StringBuffer text;
        entropyToBase64(bytes.data(), n, text);
        // Every 3 input bytes become 4 characters, with a partial group padded up. For example, n
        // = 193 gives 4×65 = 260 characters. Empty input is checked only for its zero length, not
        // decoded.
        EXPECT_EQ(text.getSize(), 4 * ((n + 2) / 3)) << n;
        if (n == 0)
            continue;
        DataBuffer back;
        ASSERT_TRUE(entropyFromBase64(text.getString(), back)) << n;
        EXPECT_TRUE(back.equalsBytes(bytes.data(), n)) << n;
    }
}

TEST(Entropy, OsSource)
{
    LogNull log;
    unsigned char a[32] = {0}, b[32] = {0};
    // A negative length and a null buffer are both refused. Two 32-byte OS draws are then expected
    // to differ.
    EXPECT_FALSE(getEntropy(-1, a, log));
    EXPECT_FALSE(getEntropy(4, nullptr, log));
    ASSERT_TRUE(getEntropy(32, a, log));
    ASSERT_TRUE(getEntropy(32, b, log));
    EXPECT_NE(std::memcmp(a, b, 32), 0);
    _voPrngFortuna f;
    ASSERT_TRUE(f.seedFromOs(log));
    DataBuffer out;
    ASSERT_TRUE(f.genRandom(64, out, log));
    EXPECT_EQ(out.getSize(), 64u);
}

TEST(GlobalRandomTest, NumbersAndIds)
{
    LogNull log;
    ASSERT_TRUE(GlobalRandom::ensureInitialised(log));
    // A range of one value returns that value. For the full 0 to 0xFFFFFFFF range the test expects
    // 0.
    EXPECT_EQ(GlobalRandom::randomIntInRange(7, 7), 7u);
    EXPECT_EQ(GlobalRandom::randomIntInRange(0, 0xFFFFFFFFu), 0u);
    for (int i = 0; i < 200; ++i) {
        const uint32_t v = GlobalRandom::randomIntInRange(10, 20);
        EXPECT_GE(v, 10u);
        EXPECT_LE(v, 20u);
    }
    // Unique ids are consecutive: each call returns one more than the last.
    const uint32_t id1 = GlobalRandom::nextUniqueId(), id2 = GlobalRandom::nextUniqueId();
    EXPECT_EQ(id2, id1 + 1);
    std::set<uint32_t> seen;
    for (int i = 0; i < 100; ++i)
        seen.insert(GlobalRandom::nextUint32());
    // Allowing up to 4 repeats among 100 draws is a loose bound for 32-bit values.
    EXPECT_GT(seen.size(), 95u);
}

TEST(GlobalRandomTest, Bytes)
{
    LogNull log;
    DataBuffer b;
    ASSERT_TRUE(GlobalRandom::genRandomBytes(5, b));
    EXPECT_EQ(b.getSize(), 5u);
    // Asking for zero bytes succeeds and leaves the earlier 5 bytes in b.
    ASSERT_TRUE(GlobalRandom::genRandomBytes(0, b));
    EXPECT_EQ(b.getSize(), 5u);
    DataBuffer nz;
    ASSERT_TRUE(GlobalRandom::genNonZeroBytes(3, nz, log));
    EXPECT_EQ(nz.getSize(), 3u);
    DataBuffer many;
    ASSERT_TRUE(GlobalRandom::genNonZeroBytes(5000, many, log));
    EXPECT_EQ(many.getSize(), 5000u);
    // 5000 bytes is enough that a zero byte would be likely if it were not excluded.
    EXPECT_FALSE(many.containsByte(0));
    unsigned char raw[8];
    // A null destination is refused.
    EXPECT_FALSE(GlobalRandom::fillRandomBytes(8, nullptr));
    EXPECT_TRUE(GlobalRandom::fillRandomBytes(8, raw));
}

TEST(GlobalRandomTest, StateReseedAndDigest)
{
    StringBuffer d1, d2, d3;
    ASSERT_TRUE(GlobalRandom::exportStateDigest(d1));
    EXPECT_EQ(d1.getSize(), 44u);
    DataBuffer entropy;
    entropy.appendCharN(0x42, 40);
    // d2 must differ from d1 once 40 bytes of 0x42 are fed in. Feeding the same bytes again must
    // then give d3 equal to d2.
    ASSERT_TRUE(GlobalRandom::reseedFromEntropy(entropy));
    ASSERT_TRUE(GlobalRandom::exportStateDigest(d2));
    // Reseeding from the same entropy gives the same state.
    ASSERT_TRUE(GlobalRandom::reseedFromEntropy(entropy));
    ASSERT_TRUE(GlobalRandom::exportStateDigest(d3));
    EXPECT_TRUE(d2.equalsSb(d3));
    EXPECT_FALSE(d1.equalsSb(d2));

    CapturingLog log;
    StringBuffer junk("!!!!");
    // Base64 that fails to decode is refused with the logged message. The state digest afterwards
    // still equals d3, so the failed import leaves the state untouched.
    EXPECT_FALSE(GlobalRandom::importEntropyBase64(junk, log));
    EXPECT_TRUE(log.hasError("Failed to import base64 entropy for R250"));
    StringBuffer after;
    GlobalRandom::exportStateDigest(after);
    EXPECT_TRUE(after.equalsSb(d3));

    // The facade, after reset and the same 40 bytes, must export exactly the global digest d3.
    _voPrngR250 facade;
    LogNull nolog;
    EXPECT_TRUE(facade.resetState(nolog));
    facade.addEntropy(entropy.getData(), 40, nolog);
    ASSERT_TRUE(facade.reseed(nolog));
    StringBuffer viaFacade;
    ASSERT_TRUE(facade.exportEntropy(viaFacade, nolog));
    EXPECT_TRUE(viaFacade.equalsSb(d3));
    DataBuffer out;
    ASSERT_TRUE(facade.genRandom(33, out, nolog));
    EXPECT_EQ(out.getSize(), 33u);
}

TEST(SecureHolders, DataRoundTrip)
{
    DataBuffer key;
    voSecureData holder;
    LogNull log;
    const char *secret = "p@ssw0rd";
    // The empty key buffer is filled with 32 bytes and marked secure.
    ASSERT_TRUE(holder.setSecData(key, reinterpret_cast<const unsigned char *>(secret), 8, log));
    EXPECT_EQ(key.getSize(), 32u);
    EXPECT_TRUE(key.isSecure());
    EXPECT_FALSE(holder.isEmpty());
    DataBuffer out;
    ASSERT_TRUE(holder.getSecData(key, out, log));
    EXPECT_TRUE(out.equalsBytes(secret, 8));
    DataBuffer empty;
    // An empty key is refused, and out is emptied.
    EXPECT_FALSE(holder.getSecData(empty, out, log));
    EXPECT_EQ(out.getSize(), 0u);
    holder.wipe();
    EXPECT_TRUE(holder.isEmpty());
    // After wipe, reading with the key still succeeds but yields no bytes.
    ASSERT_TRUE(holder.getSecData(key, out, log));
    EXPECT_EQ(out.getSize(), 0u);
}

TEST(SecureHolders, StringRoundTrip)
{
    DataBuffer key;
    voSecureString s;
    LogNull log;
    XString out;
    // An empty string leaves the holder empty, and reading it back gives "".
    ASSERT_TRUE(s.setSecString(key, "", log));
    EXPECT_TRUE(s.isEmpty());
    ASSERT_TRUE(s.getSecString(key, out, log));
    EXPECT_STREQ(out.getUtf8(), "");
    // A non-ASCII string must survive the round trip unchanged.
    ASSERT_TRUE(s.setSecString(key, "Grüße", log));
    ASSERT_TRUE(s.getSecString(key, out, log));
    EXPECT_STREQ(out.getUtf8(), "Grüße");
    DataBuffer noKey;
    // Reading without the key is refused.
    EXPECT_FALSE(s.getSecString(noKey, out, log));
    s.secureClear();
    // After secureClear, reading succeeds and yields the empty string.
    ASSERT_TRUE(s.getSecString(key, out, log));
    EXPECT_STREQ(out.getUtf8(), "");
}

} // namespace
