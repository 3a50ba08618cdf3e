// PKCS #1 block formats: sizes, salt rules, the 8n+1-bit PSS case and the decoders' faults.
#include "lib/core/DataBuffer.h"
#include "lib/crypto/HashIds.h"
#include "lib/pubkey/Pkcs1Encoding.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace vorlane {

namespace {

using testsupport::RecordingLog;

// n copies of b, used as message, hash and block material.
std::vector<unsigned char> filled(uint32_t n, unsigned char b) { return std::vector<unsigned char>(n, b); }

// A well-formed type-1 or type-2 block of k octets around msg, padding octets given.
std::vector<unsigned char> v15Block(uint32_t k, int type, uint32_t msgLen, unsigned char pad = 0xFF)
{
    // Builds 00 and the type, padding up to index k - msgLen - 2, the zero separator at k - msgLen
    // - 1, then msgLen octets of 0x5A; the padding is k - msgLen - 3 octets, so k = 128 with
    // msgLen 20 gives 105.
    std::vector<unsigned char> b{0, static_cast<unsigned char>(type)};
    b.resize(k - msgLen - 1, pad);
    b.push_back(0);
    b.resize(k, 0x5A);
    return b;
}

TEST(Mgf1, HashIdZeroIsSha256AndZeroLengthFails)
{
    RecordingLog log;
    const unsigned char seed[] = {1, 2, 3};
    DataBuffer a, b;
    // Seventy octets are two full SHA-256 outputs plus six octets of a third, so equal buffers
    // also show hash id 0 cuts the last block the same way.
    ASSERT_TRUE(Pkcs1Encoding::mgf1(0, seed, 3, 70, a, log));
    ASSERT_TRUE(Pkcs1Encoding::mgf1(_voHash::kSha256, seed, 3, 70, b, log));
    EXPECT_EQ(a.getSize(), 70u);
    EXPECT_TRUE(a.equalsDb(b));
    // A requested output length of zero is refused with the null-input error.
    EXPECT_FALSE(Pkcs1Encoding::mgf1(0, seed, 3, 0, a, log));
    EXPECT_TRUE(log.hasError("NULL input param in Mask Generation Function"));
}

TEST(Oaep, SizeLimits)
{
    const auto msg = filled(87, 7);
    struct Case {
        int hash;
        uint32_t msgLen;
        bool ok;
        const char *error;
    } cases[] = {
        {_voHash::kSha512, 1, false, "Encoded message size too small given hash size in OAEP"},
        {_voHash::kSha1, 86, true, nullptr},
        {_voHash::kSha1, 87, false, "Message length too large for OAEP"},
    };
    // 1024 bits make k = 128, and OAEP fits k - 2hLen - 2 octets: SHA-1 (hLen 20) allows 128 - 40
    // - 2 = 86 and refuses 87, while SHA-512 (hLen 64) gives 128 - 128 - 2 < 0 and fails even one
    // octet with the size error.
    for (const Case &c : cases) {
        RecordingLog log;
        DataBuffer out;
        EXPECT_EQ(Pkcs1Encoding::oaep_encode(msg.data(), c.msgLen, nullptr, 0, 1024, c.hash, c.hash, out, log), c.ok)
            << c.msgLen;
        if (c.ok)
            EXPECT_EQ(out.getSize(), 128u);
        else
            EXPECT_TRUE(log.hasError(c.error));
    }
}

TEST(Oaep, RoundTripWithLabelAndFaultsAllLookAlike)
{
    RecordingLog log;
    const std::string label = "label";
    const auto *lab = reinterpret_cast<const unsigned char *>(label.data());
    const auto msg = filled(20, 0x33);
    DataBuffer block, out;
    // The label and both hash ids must be passed identically to encode and decode; 2048 bits give
    // a 256-octet block.
    ASSERT_TRUE(Pkcs1Encoding::oaep_encode(msg.data(), 20, lab, 5, 2048, _voHash::kSha256, _voHash::kSha1, block, log));
    ASSERT_TRUE(Pkcs1Encoding::oaep_decode(block.getData(), 256, lab, 5, 2048, _voHash::kSha256, _voHash::kSha1, out,
                                           log));
    EXPECT_EQ(out.getSize(), 20u);
    EXPECT_EQ(out.byteAt(19), 0x33);

    // A short block is a size fault; every content fault (leading octet, label, padding)
    // gives one and the same error.
    RecordingLog shortLog;
    // 255 octets instead of 256 is refused by its size, with its own error distinct from the
    // padding one.
    EXPECT_FALSE(Pkcs1Encoding::oaep_decode(block.getData(), 255, lab, 5, 2048, _voHash::kSha256, _voHash::kSha1, out,
                                            shortLog));
    EXPECT_TRUE(shortLog.hasError("Invalid OAEP hash / message size"));
    // Flips the leading zero (0), an octet in the masked seed (1), one in the masked data block
    // (40) and the last octet (255); each must log exactly the one padding error, so the log never
    // shows which check failed.
    for (uint32_t flip : {0u, 1u, 40u, 255u}) {
        DataBuffer bad;
        bad.appendDb(block);
        bad.getData()[flip] ^= 0x01;
        RecordingLog badLog;
        EXPECT_FALSE(Pkcs1Encoding::oaep_decode(bad.getData(), 256, lab, 5, 2048, _voHash::kSha256, _voHash::kSha1,
                                                out, badLog));
        EXPECT_EQ(badLog.errors, std::vector<std::string>{"Invalid OAEP padding."}) << flip;
    }
    RecordingLog labelLog;
    // Decoding without the label is treated like any other content fault.
    EXPECT_FALSE(Pkcs1Encoding::oaep_decode(block.getData(), 256, nullptr, 0, 2048, _voHash::kSha256, _voHash::kSha1,
                                            out, labelLog));
    EXPECT_EQ(labelLog.errors, std::vector<std::string>{"Invalid OAEP padding."});
}

TEST(Pss, SaltLengthRules)
{
    // At 1024 bits emLen is 128, and SHA-512 leaves 128 - 64 - 2 = 62, below the hash length; at
    // 2048 bits SHA-256 leaves 222 yet the result is 32, so both agree with the lesser of hLen and
    // emLen - hLen - 2.
    EXPECT_EQ(Pkcs1Encoding::pssMaxSaltLength(_voHash::kSha512, 1024), 62u);
    EXPECT_EQ(Pkcs1Encoding::pssMaxSaltLength(_voHash::kSha256, 2048), 32u);
    const auto hash = filled(32, 9);
    // Salt length from the block: DB = zeros, 0x01, salt; recover it by decoding with the same hash.
    struct Case {
        int requested;
        uint32_t expectedSalt;
    } cases[] = {{-1, 32}, {222, 222}, {0, 0}, {20, 20}};
    // -1 asks for the default, which is the 32-octet hash length here; 222 is the most the block
    // holds, and 0 and 20 are taken as given.
    for (const Case &c : cases) {
        RecordingLog log;
        log.setVerbose(true);
        DataBuffer block;
        ASSERT_TRUE(Pkcs1Encoding::pss_encode(hash.data(), 32, _voHash::kSha256, c.requested, 2048, block, log));
        EXPECT_EQ(block.getSize(), 256u);
        EXPECT_TRUE(log.hasData("pssSaltLen=" + std::to_string(c.expectedSalt))) << c.requested;
        bool matched = false;
        EXPECT_TRUE(Pkcs1Encoding::pss_decode(hash.data(), 32, _voHash::kSha256, block.getData(), 256,
                                              _voHash::kSha256, 2048, matched, log));
        EXPECT_TRUE(matched);
    }
    // A length the caller asked for that the key cannot carry is refused, not shortened (a
    // verifier told that length would reject the signature); the default shrinks to fit.
    for (const auto &[requested, modBits, hashId] :
         {std::tuple{223, 2048u, _voHash::kSha256}, {300, 2048u, _voHash::kSha256}, {63, 1024u, _voHash::kSha512}}) {
        // 223 and 300 exceed the 222 octets free at 2048 bits with SHA-256, and 63 exceeds the 62
        // free at 1024 bits with SHA-512; each must fail and leave block empty.
        RecordingLog log;
        DataBuffer block;
        EXPECT_FALSE(Pkcs1Encoding::pss_encode(hash.data(), 32, hashId, requested, modBits, block, log)) << requested;
        EXPECT_TRUE(log.hasError("Invalid size(s) in PSS encoding")) << requested;
        EXPECT_EQ(block.getSize(), 0u);
    }
    RecordingLog log;
    log.setVerbose(true);
    DataBuffer block;
    // The same 1024-bit SHA-512 case that refused 63 succeeds with -1 by taking the 62-octet
    // maximum.
    EXPECT_TRUE(Pkcs1Encoding::pss_encode(hash.data(), 32, _voHash::kSha512, -1, 1024, block, log));
    EXPECT_TRUE(log.hasData("pssSaltLen=62"));
}

TEST(Pss, EveryModulusSizeRoundTripsAndFollowsTheEncodedLength)
{
    const auto hash = filled(32, 0xA5);
    // 8n+1 bits: the encoded message is n octets (emBits = modBits - 1), not n + 1.
    struct Case {
        uint32_t modBits;
        uint32_t emLen;
    } cases[] = {{2048, 256}, {2049, 256}, {2047, 256}, {1025, 128}, {1031, 129}};
    // emLen is ceil((modBits - 1) / 8): 2049 gives emBits 2048 and 256 octets though k is 257,
    // 1025 gives 128 with k 129, and 1031 gives emBits 1030, so 129.
    for (const Case &c : cases) {
        RecordingLog log;
        DataBuffer block;
        ASSERT_TRUE(Pkcs1Encoding::pss_encode(hash.data(), 32, _voHash::kSha256, -1, c.modBits, block, log));
        EXPECT_EQ(block.getSize(), c.emLen) << c.modBits;
        // The top bits above emBits are clear.
        const uint32_t top = 8 * c.emLen - (c.modBits - 1);
        if (top != 0) {
            EXPECT_EQ(block.byteAt(0) >> (8 - top), 0) << c.modBits;
        }
        // Verifiers pass the k-octet form: a zero octet in front when k exceeds emLen.
        DataBuffer kForm;
        // k - emLen zero octets: one for 2049 (257 - 256) and 1025 (129 - 128), none for the other
        // sizes.
        kForm.appendCharN(0, (c.modBits + 7) / 8 - c.emLen);
        kForm.appendDb(block);
        bool matched = false;
        // pss_verify gets modBits and the k-octet buffer, so a match shows it accounts for the
        // extra leading zero itself.
        EXPECT_TRUE(Pkcs1Encoding::pss_verify(hash.data(), 32, _voHash::kSha256, kForm.getData(), kForm.getSize(),
                                              _voHash::kSha256, c.modBits, matched, log));
        EXPECT_TRUE(matched) << c.modBits;
    }
}

TEST(Pss, DecodeFaults)
{
    // Zeros ending in the 0xBC trailer, read as SHA-512 at 1024 bits: the masked part is 128 - 64
    // - 1 = 63 octets, fewer than hLen + 1 = 65.
    const auto hash = filled(64, 1);
    auto block = filled(128, 0);
    block[127] = 0xBC;
    RecordingLog log;
    // matched starts true, so the next check shows the failed decode clears it.
    bool matched = true;
    EXPECT_FALSE(Pkcs1Encoding::pss_decode(hash.data(), 64, _voHash::kSha512, block.data(), 128, _voHash::kSha512,
                                           1024, matched, log));
    EXPECT_FALSE(matched);
    EXPECT_TRUE(log.hasError("maskedLen is less than hLen+1"));

    const auto h32 = filled(32, 1);
    DataBuffer good;
    ASSERT_TRUE(Pkcs1Encoding::pss_encode(h32.data(), 32, _voHash::kSha256, -1, 2048, good, log));
    struct Case {
        uint32_t index;
        unsigned char value;
        const char *error;
    } cases[] = {{255, 0xBB, "Invalid PSS encoded message content (1)"},
                 {0, 0x80, "Invalid PSS encoded message content (2)"}};
    // Index 255 replaces the 0xBC trailer with 0xBB; index 0 set to 0x80 turns on the top bit,
    // which lies above emBits 2047 and must be clear; each fault has its own numbered message.
    for (const Case &c : cases) {
        DataBuffer bad;
        bad.appendDb(good);
        bad.getData()[c.index] = c.value;
        RecordingLog l;
        EXPECT_FALSE(Pkcs1Encoding::pss_decode(h32.data(), 32, _voHash::kSha256, bad.getData(), 256,
                                               _voHash::kSha256, 2048, matched, l));
        EXPECT_TRUE(l.hasError(c.error)) << c.error;
    }
    // A different hash: well formed, no match.
    const auto other = filled(32, 2);
    RecordingLog l;
    // A valid block checked against another hash: pss_decode still returns true, and the mismatch
    // shows only in matched and the logged error.
    EXPECT_TRUE(Pkcs1Encoding::pss_decode(other.data(), 32, _voHash::kSha256, good.getData(), 256, _voHash::kSha256,
                                          2048, matched, l));
    EXPECT_FALSE(matched);
    EXPECT_TRUE(l.hasError("PSS encoding is OK, but hashes do not match"));
}

TEST(Pkcs1v15, EncodeLimitsAndPadding)
{
    const auto msg = filled(246, 1);
    RecordingLog log;
    DataBuffer block;
    // 2048 bits give k = 256 and room for k - 11 = 245 octets; at 245 the padding is exactly
    // octets 2 to 9, which must be nonzero, with the separator at 10, and 246 is refused.
    ASSERT_TRUE(Pkcs1Encoding::Pkcs1_5_encode(msg.data(), 245, 2, 2048, block, log));
    EXPECT_EQ(block.getSize(), 256u);
    EXPECT_EQ(block.byteAt(0), 0);
    EXPECT_EQ(block.byteAt(1), 2);
    for (uint32_t i = 2; i < 10; ++i)
        EXPECT_NE(block.byteAt(i), 0);
    EXPECT_EQ(block.byteAt(10), 0);
    EXPECT_FALSE(Pkcs1Encoding::Pkcs1_5_encode(msg.data(), 246, 2, 2048, block, log));
    EXPECT_TRUE(log.hasError("PKCS v1.5 message length too large"));
}

TEST(Pkcs1v15, DecodeTable)
{
    const uint32_t k = 128;
    auto type1 = v15Block(k, 1, 20);
    // 127 octets; the decoder right-aligns short input in k octets, so the missing leading zero
    // does not matter.
    auto type1NoLead = std::vector<unsigned char>(type1.begin() + 1, type1.end());
    auto type2 = v15Block(k, 2, 20, 0x77);
    auto shortPad = v15Block(k, 1, k - 10); // 7 octets of 0xFF
    auto sepLast1 = v15Block(k, 1, 0);
    auto sepLast2 = v15Block(k, 2, 0, 0x77);
    // A type-1 block two octets short reads, right-aligned in k octets, as 00 00 01 ..: no
    // block type where it must be.
    auto type1Short = std::vector<unsigned char>(type1.begin() + 2, type1.end());
    type1Short[0] = 0x01;
    // Drops the last octet but keeps the leading zero, so right-aligned it reads 00 00 01, the
    // same fault as two octets short.
    auto type1ShortLead = std::vector<unsigned char>(type1.begin(), type1.end() - 1);
    auto badSep = type1;
    // A non-0xFF octet inside the type 1 padding, well before the separator at 107.
    badSep[50] = 0x12;
    auto shortPad2 = v15Block(k, 2, k - 10, 0x77);
    auto wrongFirst = type2;
    wrongFirst[0] = 0x01;
    struct Case {
        const char *name;
        const std::vector<unsigned char> &block;
        int type;
        bool ok;
        uint32_t msgLen;
        const char *error;
    } cases[] = {
        {"type 1", type1, 1, true, 20, nullptr},
        {"type 1 without its leading zero", type1NoLead, 1, true, 20, nullptr},
        {"type 2 asked as type 1", type2, 1, false, 0, "Invalid PKCS v1.5 block type."},
        {"7 padding octets", shortPad, 1, false, 0, "ps_len is too short for PKCS1.5 padding."},
        {"type 1 separator last", sepLast1, 1, true, 0, nullptr},
        {"type 1 bad separator", badSep, 1, false, 0, "Invalid PKCS v1.5 PS separator"},
        {"type 2", type2, 2, true, 20, nullptr},
        {"type 1 two octets short", type1Short, 1, false, 0, "Invalid PKCS v1.5 block type."},
        {"type 1 one octet short, leading zero kept", type1ShortLead, 1, false, 0, "Invalid PKCS v1.5 block type."},
        {"type 2 separator last: an empty message", sepLast2, 2, true, 0, nullptr},
        {"type 2, 7 padding octets", shortPad2, 2, false, 0, "Invalid PKCS v1.5 padding."},
        {"type 1 asked as type 2", type1, 2, false, 0, "Invalid PKCS v1.5 padding."},
        {"type 2 without a leading zero", wrongFirst, 2, false, 0, "Invalid PKCS v1.5 padding."},
    };
    // decoded starts as the opposite of the expected result, so the check after the call shows the
    // decoder set it; on failure the log must hold exactly the listed error, and every type 2
    // fault shares one message while type 1 faults name their check.
    for (const Case &c : cases) {
        RecordingLog log;
        DataBuffer out;
        bool decoded = !c.ok;
        EXPECT_EQ(Pkcs1Encoding::Pkcs1_5_decode(c.block.data(), static_cast<uint32_t>(c.block.size()), c.type, 1024,
                                                out, decoded, log),
                  c.ok)
            << c.name;
        EXPECT_EQ(decoded, c.ok) << c.name;
        if (c.ok)
            EXPECT_EQ(out.getSize(), c.msgLen) << c.name;
        else
            EXPECT_EQ(log.errors, std::vector<std::string>{c.error}) << c.name;
    }
}

TEST(Pkcs1v15, TlsPremasterSelectionTable)
{
    // A 48-octet fallback whose first two octets carry the version 3, 3 the good blocks use, so
    // only octets 0xA2 to 0xCF tell it from a decoded message.
    std::vector<unsigned char> fallback(48);
    for (size_t i = 0; i < fallback.size(); ++i)
        fallback[i] = static_cast<unsigned char>(0xA0 + i);
    fallback[0] = 3;
    fallback[1] = 3;
    // A type 2 block of k octets carrying msgLen octets whose first two are the given version.
    auto premaster = [](uint32_t k, uint32_t msgLen, unsigned char major, unsigned char minor) {
        // msgLen fixes where the separator sits, and the first two message octets, at k - msgLen
        // and k - msgLen + 1, become the version.
        auto b = v15Block(k, 2, msgLen, 0x77);
        if (msgLen >= 2) {
            b[k - msgLen] = major;
            b[k - msgLen + 1] = minor;
        }
        return b;
    };
    auto good = premaster(128, 48, 3, 3);
    // k = 59 leaves 59 - 48 - 3 = 8 padding octets, the fewest accepted; k = 58 leaves 7.
    auto shortestPadding = premaster(59, 48, 3, 3);
    auto sevenPaddingOctets = premaster(58, 48, 3, 3);
    auto typeOne = good;
    typeOne[1] = 1;
    auto leadingOctet = good;
    leadingOctet[0] = 1;
    auto zeroInPadding = good;
    // A zero at index 40 becomes the separator, so the message runs 128 - 41 = 87 octets instead
    // of 48.
    zeroInPadding[40] = 0;
    auto noSeparator = good;
    // 128 - 49 = 79 is the separator's index, k - msgLen - 1; overwriting it leaves no zero after
    // the padding.
    noSeparator[128 - 49] = 0x77;
    struct Case {
        const char *name;
        std::vector<unsigned char> block;
        bool taken;
    } cases[] = {
        {"48 octets with the version", good, true},
        {"eight padding octets, the fewest", shortestPadding, true},
        {"seven padding octets", sevenPaddingOctets, false},
        {"another version", premaster(128, 48, 3, 1), false},
        {"47 octets", premaster(128, 47, 3, 3), false},
        {"49 octets", premaster(128, 49, 3, 3), false},
        {"block type 1", typeOne, false},
        {"no leading zero", leadingOctet, false},
        {"a zero in the padding makes the message longer", zeroInPadding, false},
        {"no separator", noSeparator, false},
    };
    // selectTlsPremaster returns nothing, so out must equal the block's last 48 octets when it is
    // taken and the fallback otherwise, also for the 47- and 49-octet cases whose tails are still
    // 48 octets.
    for (const Case &c : cases) {
        const uint32_t k = static_cast<uint32_t>(c.block.size());
        std::vector<unsigned char> out(48, 0);
        Pkcs1Encoding::selectTlsPremaster(c.block.data(), k, fallback.data(), out.data());
        const std::vector<unsigned char> tail(c.block.end() - 48, c.block.end());
        EXPECT_EQ(out, c.taken ? tail : fallback) << c.name;
    }
}

} // namespace

} // namespace vorlane
