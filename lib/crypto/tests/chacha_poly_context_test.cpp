// chacha20-poly1305@openssh.com: the ChaCha20 form with a 64-bit counter and nonce against
// the RFC 8439 vectors whose nonce starts with four zero bytes (the two layouts agree there),
// the one-time Poly1305 key, the counter's carry into its high word, and tag checks.
#include "lib/crypto/ChachaPolyContext.h"
#include "testsupport/Hex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vorlane;
using vorlane::testsupport::hexBytes;
using vorlane::testsupport::toHex;

namespace {

// The RFC 8439 example plaintext, 114 bytes long.
const char *kSunscreen = "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
                         "sunscreen would be it.";

// 32 consecutive byte values starting at first; for example, first = 0x80 gives 80..9f.
std::vector<unsigned char> keyRange(unsigned char first)
{
    std::vector<unsigned char> k(32);
    for (int i = 0; i < 32; ++i)
        k[i] = static_cast<unsigned char>(first + i);
    return k;
}

} // namespace

TEST(ChachaPolyContext, Rfc8439EncryptionVectorInPiecesOfAnySize)
{
    // RFC 8439 2.4.2: key 00..1f, nonce 00 00 00 00 00 00 00 4a 00 00 00 00, counter 1.
    const std::string expected = "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0bf91b65c5524733ab8f"
                                 "593dabcd62b3571639d624e65152ab8f530c359f0861d807ca0dbf500d6a6156a38e088a22b65e52bc"
                                 "514d16ccf806818ce91ab77937365af90bbf74a35be6b40b8eedf2785e42874d";
    const std::string text(kSunscreen);
    // 1 and 7 split blocks unevenly, 64 is exactly one block, and 114 is the whole text, so
    // keystream left over must carry from one chachaXor call to the next.
    for (uint32_t piece : {1u, 7u, 64u, 114u}) {
        SCOPED_TRACE(piece);
        ChachaState s;
        chachaKeySetup(s, keyRange(0).data());
        // 0x0000004a00000000 is the nonce's last eight bytes, 00 00 00 4a 00 00 00 00, read as a
        // big-endian number; counter 1 matches the RFC.
        chachaSetNonce(s, 0x0000004a00000000ull, 1);
        std::vector<unsigned char> out(text.size());
        for (uint32_t at = 0; at < text.size(); at += piece) {
            const uint32_t n = std::min<uint32_t>(piece, static_cast<uint32_t>(text.size()) - at);
            chachaXor(s, reinterpret_cast<const unsigned char *>(text.data()) + at, out.data() + at, n);
        }
        EXPECT_EQ(toHex(out), expected);
    }
}

TEST(ChachaPolyContext, OneTimeKeyIsMainBlockZero)
{
    // RFC 8439 2.6.2: key 80..9f, nonce 00 00 00 00 00 01 02 03 04 05 06 07 gives the one-time
    // key 8ad5a08b...a646; the tag of an empty message is that key's second half.
    std::vector<unsigned char> key64 = keyRange(0x80);
    // Only the first 32 bytes, 80..9f, decide this tag; the other 32 are filler.
    key64.resize(64, 0x55);
    ChachaPolyContext c;
    c.setKey(key64.data());
    c.start(0x0001020304050607ull);
    unsigned char tag[16];
    // With no length and no body, Poly1305 adds nothing to its accumulator, so the tag is just the
    // s half of the one-time key.
    c.seal(nullptr, nullptr, 0, tag);
    EXPECT_EQ(toHex(tag, 16), "a833b637e3fd0da508dbb8e2fdd1a646");
}

TEST(ChachaPolyContext, CounterCarriesIntoItsHighWord)
{
    ChachaState a, b;
    chachaKeySetup(a, keyRange(3).data());
    chachaKeySetup(b, keyRange(3).data());
    // a starts one block before 2^32 and b starts exactly at 2^32.
    chachaSetNonce(a, 7, 0xFFFFFFFFull);
    chachaSetNonce(b, 7, 0x100000000ull);
    chachaBlock(a);
    // The second block of a, at counter 2^32, must equal the first block of b, which it does only
    // if the low word carried into the high one.
    chachaBlock(a); // block 2^32, after the carry
    chachaBlock(b);
    EXPECT_EQ(toHex(a.keyStream, 64), toHex(b.keyStream, 64));
}

TEST(ChachaPolyContext, PacketRoundTripAndTamperedPartsFail)
{
    std::vector<unsigned char> key64(64);
    for (int i = 0; i < 64; ++i)
        key64[i] = static_cast<unsigned char>(i * 3 + 1);
    // 1 + 21 + 10 = 32 bytes, so the length fits in the last byte of len.
    const std::string body = "\x0a" + std::string("payload of one packet") + std::string(10, '\x33');
    // Sequence numbers 0, 1 and the largest 32-bit value.
    for (uint32_t seq : {0u, 1u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(seq);
        ChachaPolyContext out, in;
        out.setKey(key64.data());
        in.setKey(key64.data());
        // The big-endian packet length, which cryptLength encrypts in place.
        unsigned char len[4] = {0, 0, 0, static_cast<unsigned char>(body.size())};
        out.cryptLength(seq, len);
        std::vector<unsigned char> enc(body.size());
        out.xorBody(reinterpret_cast<const unsigned char *>(body.data()), enc.data(),
                    static_cast<uint32_t>(body.size()));
        unsigned char tag[16];
        // The tag is computed over the encrypted length and the encrypted body.
        out.seal(len, enc.data(), static_cast<uint32_t>(enc.size()), tag);

        // Decrypts a copy so that len keeps the encrypted form that open expects.
        unsigned char lenCopy[4] = {len[0], len[1], len[2], len[3]};
        in.cryptLength(seq, lenCopy);
        EXPECT_EQ(lenCopy[3], body.size());
        ASSERT_TRUE(in.open(len, enc.data(), static_cast<uint32_t>(enc.size()), tag));
        std::vector<unsigned char> plain(enc.size());
        in.xorBody(enc.data(), plain.data(), static_cast<uint32_t>(enc.size()));
        EXPECT_EQ(std::string(plain.begin(), plain.end()), body);

        // A flipped bit in the length, the body or the tag fails the check.
        for (int part = 0; part < 3; ++part) {
            std::vector<unsigned char> e = enc;
            unsigned char l[4] = {len[0], len[1], len[2], len[3]}, t[16];
            std::copy(tag, tag + 16, t);
            (part == 0 ? l[2] : part == 1 ? e[5] : t[15]) ^= 0x01;
            // Each tampered copy gets its own context, keyed the same way as the sender's.
            ChachaPolyContext check;
            check.setKey(key64.data());
            unsigned char scratch[4] = {l[0], l[1], l[2], l[3]};
            // cryptLength runs on a scratch copy so that l stays in its encrypted form when passed
            // to open.
            check.cryptLength(seq, scratch);
            EXPECT_FALSE(check.open(l, e.data(), static_cast<uint32_t>(e.size()), t)) << part;
        }
    }
}
