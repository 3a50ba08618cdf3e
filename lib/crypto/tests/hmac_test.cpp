/*
 * Checks the `Hmac` functions against published vectors and against each other. The one-shot,
 * appending, piece-list and `_voBufferSet` forms must agree, and the gather forms reserve slot 0
 * for their own use and clear it again afterwards. Further tests cover keys at and just past the
 * block size, the empty key, SHA1_96 as truncated HMAC-SHA1, and ids with no algorithm failing
 * without writing.
 */
#include "lib/core/ByteQueue.h"
#include "lib/core/DataBuffer.h"
#include "lib/crypto/HashIds.h"
#include "lib/crypto/Hmac.h"
#include "lib/crypto/tests/HashTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace vorlane;
using namespace hashtest;

namespace {

// `keyHex` is hex text decoded by `hexBytes`, `message` is raw bytes, and `mac` is the expected
// hex compared over `hashLength(id)` bytes.
struct HmacCase {
    int id;
    std::string keyHex;
    std::string message;
    std::string mac;
};

// Repeats a two-character hex byte n times. For example, rep("0b", 16) gives 32 characters, which
// decode to 16 key bytes.
std::string rep(const char *hexByte, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += hexByte;
    return s;
}

const std::string kKey25 = "0102030405060708090a0b0c0d0e0f10111213141516171819";
// These two strings are 50 raw message bytes, not hex, unlike the key strings.
const std::string kDd50(50, '\xdd');
const std::string kCd50(50, '\xcd');
const std::string kLargeKey = "Test Using Larger Than Block-Size Key - Hash Key First";
const std::string kLargeKeyData = "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data";
const std::string kRfc4231Long = "This is a test using a larger than block-size key and a larger than block-size data. "
                                 "The key needs to be hashed before being used by the HMAC algorithm.";

// The 80-byte keys exceed the 64-byte block, and the 131-byte keys exceed the 128-byte block, so
// those cases go through the hash-the-key-first path.
const HmacCase kCases[] = {
    // RFC 2202, HMAC-MD5
    {5, rep("0b", 16), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
    {5, "4a656665", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
    {5, rep("aa", 16), kDd50, "56be34521d144c88dbb8c733f0e8b3f6"},
    {5, kKey25, kCd50, "697eaf0aca3a3aea3a75164746ffaa79"},
    {5, rep("0c", 16), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
    {5, rep("aa", 80), kLargeKey, "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
    {5, rep("aa", 80), kLargeKeyData, "6f630fad67cda0ee1fb1f562db3aa53e"},
    // RFC 2202, HMAC-SHA-1
    {1, rep("0b", 20), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
    {1, "4a656665", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
    {1, rep("aa", 20), kDd50, "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
    {1, kKey25, kCd50, "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
    {1, rep("0c", 20), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
    {1, rep("aa", 80), kLargeKey, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    {1, rep("aa", 80), kLargeKeyData, "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    // RFC 4231
    {7, rep("0b", 20), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {2, rep("0b", 20), "Hi There",
     "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6"},
    {3, rep("0b", 20), "Hi There",
     "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e6"
     "96c203a126854"},
    {7, "4a656665", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    {2, "4a656665", "what do ya want for nothing?",
     "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649"},
    {3, "4a656665", "what do ya want for nothing?",
     "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636"
     "e070a38bce737"},
    {7, rep("aa", 20), kDd50, "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
    {2, rep("aa", 20), kDd50,
     "88062608d3e6ad8a0aa2ace014c8a86f0aa635d947ac9febe83ef4e55966144b2a5ab39dc13814b94e3ab6e101a34f27"},
    {3, rep("aa", 20), kDd50,
     "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807b946a337bee89426742"
     "78859e13292fb"},
    {7, rep("aa", 131), kLargeKey, "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    {2, rep("aa", 131), kLargeKey,
     "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952"},
    {3, rep("aa", 131), kLargeKey,
     "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b9"
     "15a985d786598"},
    {7, rep("aa", 131), kRfc4231Long, "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    {2, rep("aa", 131), kRfc4231Long,
     "6617178e941f020d351e2f254e8fd32c602420feb0b8fb9adccebb82461e99c5a678cc31e799176d3860e6110c46523e"},
    {3, rep("aa", 131), kRfc4231Long,
     "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c"
     "97440fa8c6a58"},
    // RFC 2286, HMAC-RIPEMD160
    {10, rep("0b", 20), "Hi There", "24cb4bd67d20fc1a5d2ed7732dcc39377f0a5668"},
    {10, "4a656665", "what do ya want for nothing?", "dda6c0213a485a9e24f4742064a7f033b43c4069"},
    {10, rep("aa", 80), kLargeKey, "6466ca07ac5eac29e1bd523e5ada7605b791fd8b"},
};

} // namespace

TEST(Hmac, PublishedVectors)
{
    LogNull log;
    for (const auto &c : kCases) {
        const auto key = hexBytes(c.keyHex);
        // 64 bytes fit the longest digest here, SHA-512.
        unsigned char out[64];
        ASSERT_TRUE(Hmac::doHmac(c.message.data(), static_cast<uint32_t>(c.message.size()), key.data(),
                                 static_cast<uint32_t>(key.size()), c.id, out, log));
        EXPECT_EQ(toHex(out, _voHash::hashLength(c.id)), c.mac) << "id " << c.id << " key " << c.keyHex;
    }
}

TEST(Hmac, KeyLengthAtTheBlockSize)
{
    // A key of exactly one block is used as it is; one byte longer is hashed first.
    LogNull log;
    // Each pair gives an id and its block size in bytes: 64 for SHA-256 and SHA-1, 128 for
    // SHA-512.
    for (const auto &[id, block] : std::vector<std::pair<int, uint32_t>>{{7, 64}, {3, 128}, {1, 64}}) {
        const auto key = patternBytes(block + 1, block);
        unsigned char exact[64], hashedKey[64], viaHashed[64], longKey[64];
        // `exact` uses only the first `block` bytes of the block + 1 pattern.
        ASSERT_TRUE(Hmac::doHmac("msg", 3, key.data(), block, id, exact, log));
        // Keys shorter than a block are zero-padded, so a block-sized key with zeros appended
        // to make it "longer" is not what we want; compare against the hashed key instead.
        ASSERT_TRUE(_voHash::hashToBytes(key.data(), block + 1, id, hashedKey));
        // HMAC with the pre-hashed key must equal HMAC with the over-long key, which shows the
        // long key was hashed and not cut short.
        ASSERT_TRUE(Hmac::doHmac("msg", 3, hashedKey, _voHash::hashLength(id), id, viaHashed, log));
        ASSERT_TRUE(Hmac::doHmac("msg", 3, key.data(), block + 1, id, longKey, log));
        EXPECT_EQ(toHex(longKey, _voHash::hashLength(id)), toHex(viaHashed, _voHash::hashLength(id))) << id;
        EXPECT_NE(toHex(exact, _voHash::hashLength(id)), toHex(longKey, _voHash::hashLength(id))) << id;
    }
    // An empty key equals a key of zero bytes up to the block.
    unsigned char empty[32], zeros[32];
    const unsigned char zeroKey[64] = {};
    // A null key of length 0 is accepted and behaves like 64 zero bytes for SHA-256.
    ASSERT_TRUE(Hmac::doHmac("msg", 3, nullptr, 0, 7, empty, log));
    ASSERT_TRUE(Hmac::doHmac("msg", 3, zeroKey, 64, 7, zeros, log));
    EXPECT_EQ(toHex(empty, 32), toHex(zeros, 32));
}

TEST(Hmac, AppendAndGatherForms)
{
    LogNull log;
    const std::string message = "the message split into two halves";
    const std::string key = "secret key";
    DataBuffer whole;
    // The leading "x" shows that `hmacAppend` appends: 1 + 32 = 33 bytes.
    whole.append("x", 1);
    ASSERT_TRUE(Hmac::hmacAppend(message.data(), static_cast<uint32_t>(message.size()), key.data(),
                                 static_cast<uint32_t>(key.size()), 7, whole, log));
    ASSERT_EQ(whole.getSize(), 33u);

    HashPiece pieces[3];
    // Whatever the caller puts in slot 0 is replaced by the gather form's own data, and it is set
    // back to null before returning.
    pieces[0] = {reinterpret_cast<const unsigned char *>("caller's piece 0 is overwritten"), 31};
    pieces[1] = {reinterpret_cast<const unsigned char *>(message.data()), 10};
    pieces[2] = {reinterpret_cast<const unsigned char *>(message.data()) + 10,
                 static_cast<uint32_t>(message.size()) - 10};
    DataBuffer gathered;
    ASSERT_TRUE(Hmac::hmacBufferSetAppend(pieces, 3, key.data(), static_cast<uint32_t>(key.size()), 7, gathered, log));
    EXPECT_EQ(toHex(gathered.getData(), 32), toHex(whole.getData() + 1, 32));
    EXPECT_EQ(pieces[0].data, nullptr); // no pointer to the finished call's stack is left behind
    DataBuffer none;
    // A count of 0 fails and appends nothing.
    EXPECT_FALSE(Hmac::hmacBufferSetAppend(pieces, 0, key.data(), 3, 7, none, log));
    EXPECT_EQ(none.getSize(), 0u);

    _voBufferSet set;
    set.m_count = 3;
    // As with the pieces, slot 0 of the set is overwritten and left null. `m_count` must come back
    // as 3.
    set.m_data[0] = reinterpret_cast<const unsigned char *>("junk");
    set.m_lengths[0] = 4;
    set.m_data[1] = pieces[1].data;
    set.m_lengths[1] = pieces[1].length;
    set.m_data[2] = pieces[2].data;
    set.m_lengths[2] = pieces[2].length;
    DataBuffer viaSet;
    ASSERT_TRUE(Hmac::hmacBufferSetAppend(set, key.data(), static_cast<uint32_t>(key.size()), 7, viaSet, log));
    EXPECT_EQ(toHex(viaSet.getData(), 32), toHex(whole.getData() + 1, 32));
    EXPECT_EQ(set.m_data[0], nullptr);
    EXPECT_EQ(set.m_count, 3u);
    _voBufferSet emptySet;
    EXPECT_FALSE(Hmac::hmacBufferSetAppend(emptySet, key.data(), 3, 7, none, log));

    unsigned char a[20], b[20];
    // The named wrappers take the key first and then the message, the reverse of `doHmac`. Both
    // calls must give the same HMAC-SHA1.
    ASSERT_TRUE(Hmac::hmacSha1(key.data(), 10, message.data(), 20, a, log));
    ASSERT_TRUE(Hmac::doHmac(message.data(), 20, key.data(), 10, 1, b, log));
    EXPECT_EQ(toHex(a, 20), toHex(b, 20));
    unsigned char m5[16], s256[32], s384[48];
    EXPECT_TRUE(Hmac::hmacMd5(key.data(), 10, message.data(), 20, m5, log));
    EXPECT_TRUE(Hmac::hmacSha256(key.data(), 10, message.data(), 20, s256, log));
    EXPECT_TRUE(Hmac::hmacSha384(key.data(), 10, message.data(), 20, s384, log));
    // A null output pointer makes the call fail.
    EXPECT_FALSE(Hmac::doHmac("m", 1, "k", 1, 7, nullptr, log));
}

TEST(Hmac, Sha1_96IsTheTruncatedHmacSha1)
{
    LogNull log;
    unsigned char full[20], cut[12];
    ASSERT_TRUE(Hmac::doHmac("Hi There", 8, hexBytes(rep("0b", 20)).data(), 20, 1, full, log));
    // Id 15 writes only 12 bytes, which must be the first 12 of the full HMAC-SHA1.
    ASSERT_TRUE(Hmac::doHmac("Hi There", 8, hexBytes(rep("0b", 20)).data(), 20, 15, cut, log));
    EXPECT_EQ(toHex(cut, 12), toHex(full, 12));
}

TEST(Hmac, IdsWithoutAlgorithmFailWithoutWriting)
{
    LogNull log;
    // The ids include 99 and -1, which lie outside the table. The 0xEE fill shows that `doHmac`
    // writes nothing, and the appending form must leave its buffer empty.
    for (int id : {0, 6, 13, 14, 16, 23, 27, 99, -1}) {
        unsigned char out[64];
        memset(out, 0xEE, sizeof out);
        EXPECT_FALSE(Hmac::doHmac("m", 1, "k", 1, id, out, log)) << id;
        for (unsigned char b : out)
            ASSERT_EQ(b, 0xEE);
        DataBuffer db;
        EXPECT_FALSE(Hmac::hmacAppend("m", 1, "k", 1, id, db, log));
        EXPECT_EQ(db.getSize(), 0u);
    }
}
