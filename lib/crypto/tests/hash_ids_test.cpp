/*
 * Checks the numeric hash ids that the `_voHash` dispatcher works with. Names and OIDs are mapped
 * to ids, ids are mapped back to lengths and display names, and each input form must give the same
 * digest: raw bytes, an appending `DataBuffer`, gathered pieces and a streamed data source. Ids
 * that only name an algorithm must fail without writing output. Streamed hashing must log the
 * expected errors when a read fails, when the caller stops, or when the id cannot be streamed.
 */
#include "lib/core/DataBuffer.h"
#include "lib/core/StringBuffer.h"
#include "lib/crypto/HashIds.h"
#include "lib/crypto/Md5.h"
#include "lib/crypto/Ripemd.h"
#include "lib/crypto/Sha2.h"
#include "lib/crypto/tests/HashTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace vorlane;
using namespace hashtest;

// Name lookup ignores case, dashes, underscores, surrounding whitespace and a trailing "Digest".
// An empty or null name falls back to id 1 (sha1), while "none" gives 0.
TEST(HashIds, NamesToIds)
{
    struct Case {
        const char *name;
        int id;
    };
    // Several spellings map to one id, for example "SHA-256", "sha_256" and "  sha256\t\r\n" all
    // give 7, so each table row covers one normalisation step.
    const Case cases[] = {
        {"SHA-256", 7},         {"sha_256", 7},           {"SHA256Digest", 7},       {"  sha256\t\r\n", 7},
        {"SHA-384", 2},         {"sha384", 2},            {"SHA1_96", 1},            {"sha1", 1},
        {"", 1},                {nullptr, 1},             {"none", 0},               {"NONE", 0},
        {"SHA3", 20},           {"sha3-256", 20},         {"SHA3-224", 19},          {"sha3_512", 22},
        {"sha3-384", 21},       {"blake2b", 25},          {"Blake2b-128", 23},       {"sha256-tree-hash", 17},
        {"SHA256 TREE COMBINE", 18}, {"CRC-32", 28},       {"crc8", 29},              {"gost", 13},
        {"md5", 5},             {"ssl_shamd5", 5},        {"MD2", 4},                {"md4", 8},
        {"RIPEMD-160", 10},     {"ripemd128", 9},         {"ripemd_256", 11},        {"RipeMD320", 12},
        {"sha512", 3},
    };
    for (const auto &c : cases)
        EXPECT_EQ(_voHash::hashIdFromName(c.name), c.id) << (c.name ? c.name : "(null)");
}

// Unlike the empty or null name, a name that matches nothing gives `kUnknownName`. That id has no
// algorithm and hashing with it fails.
TEST(HashIds, UnknownNamesDoNotBecomeSha1)
{
    for (const char *name : {"whirlpool", "tiger", "sha", "xyz"}) {
        const int id = _voHash::hashIdFromName(name);
        EXPECT_EQ(id, _voHash::kUnknownName) << name;
        EXPECT_FALSE(_voHash::hasAlgorithm(id));
        unsigned char out[64];
        EXPECT_FALSE(_voHash::hashToBytes("abc", 3, id, out));
    }
}

TEST(HashIds, LengthsAndNames)
{
    // The test expects 16 as the length for ids with no listed digest size, including the
    // out-of-range ids 30 and -1.
    for (int id : {0, 6, 13, 14, 16, 23, 30, -1})
        EXPECT_EQ(_voHash::hashLength(id), 16u) << id;
    EXPECT_EQ(_voHash::hashLength(15), 12u);
    EXPECT_EQ(_voHash::hashLength(12), 40u);
    EXPECT_EQ(_voHash::hashLength(19), 28u);
    EXPECT_EQ(_voHash::hashLength(24), 28u);
    EXPECT_EQ(_voHash::hashLength(28), 4u);
    EXPECT_EQ(_voHash::hashLength(29), 1u);

    StringBuffer sb;
    // Ids 0, 14 and 30 all display as "None", while 23 and 15 keep their own names even though
    // neither can be hashed.
    const std::pair<int, const char *> display[] = {{0, "None"}, {14, "None"}, {30, "None"}, {23, "Blake2b-128"},
                                                    {15, "SHA1_96"}, {7, "SHA-256"}};
    for (const auto &[id, name] : display) {
        ASSERT_TRUE(_voHash::hashNameFromId(id, sb));
        EXPECT_STREQ(sb.getString(), name);
    }
    // `hashNameNoDashes` removes only the dashes, so the underscore in "SHA1_96" stays.
    _voHash::hashNameNoDashes(22, sb);
    EXPECT_STREQ(sb.getString(), "SHA3512");
    _voHash::hashNameNoDashes(15, sb);
    EXPECT_STREQ(sb.getString(), "SHA1_96");
    _voHash::hashNameNoDashes(28, sb);
    EXPECT_STREQ(sb.getString(), "CRC32");

    StringBuffer lower;
    EXPECT_TRUE(hashAlgIdToName(13, lower));
    EXPECT_STREQ(lower.getString(), "GOST R 34.11-94");
    // `hashAlgIdToName` returns false for ids it has no lower-case name for, but still writes
    // "sha1" into the buffer as a fallback.
    for (int id : {0, 15, 16, 23, 28}) {
        StringBuffer fallback;
        EXPECT_FALSE(hashAlgIdToName(id, fallback)) << id;
        EXPECT_STREQ(fallback.getString(), "sha1");
    }

    CapturingLog log;
    // Logs exactly one data entry, "hashAlg=" followed by the display name.
    _voHash::logHashAlg(2, log);
    ASSERT_EQ(log.data.size(), 1u);
    EXPECT_EQ(log.data[0], "hashAlg=SHA-384");
}

TEST(HashIds, ObjectIdentifiers)
{
    EXPECT_EQ(_voHash::hashIdFromOid("2.16.840.1.101.3.4.2.10"), 22);
    EXPECT_EQ(_voHash::hashIdFromOid("1.3.14.3.2.26"), 1);
    EXPECT_EQ(_voHash::hashIdFromOid("1.2.840.113549.2.5"), 5);
    // Only exact OID strings match. Both an unknown arc and a trailing space give 0.
    EXPECT_EQ(_voHash::hashIdFromOid("1.2.840.113549.2.4"), 0);
    EXPECT_EQ(_voHash::hashIdFromOid("2.16.840.1.101.3.4.2.1 "), 0);
    EXPECT_EQ(_voHash::hashIdFromOid(StringBuffer("2.16.840.1.101.3.4.2.1")), 7);

    // `arcs` and `count` are seeded with 99 and 77 so the test can see that a failed lookup (id 8
    // has no arcs) leaves both untouched.
    uint32_t arcs[10] = {99};
    uint32_t count = 77;
    EXPECT_FALSE(_voHash::hashOidArcs(8, arcs, count));
    EXPECT_EQ(arcs[0], 99u);
    EXPECT_EQ(count, 77u);
    ASSERT_TRUE(_voHash::hashOidArcs(19, arcs, count));
    ASSERT_EQ(count, 9u);
    const uint32_t sha3_224[] = {2, 16, 840, 1, 101, 3, 4, 2, 7};
    EXPECT_EQ(0, memcmp(arcs, sha3_224, sizeof sha3_224));
    // `count` is rewritten on each success: 9 arcs for id 19, then 6 for id 5.
    ASSERT_TRUE(_voHash::hashOidArcs(5, arcs, count));
    EXPECT_EQ(count, 6u);
}

TEST(HashIds, ChecksumsAndSpecialIds)
{
    unsigned char out[64];
    // Id 28 writes a 4-byte checksum and id 29 writes a single byte, which matches their table
    // lengths of 4 and 1.
    ASSERT_TRUE(_voHash::hashToBytes("123456789", 9, 28, out));
    EXPECT_EQ(toHex(out, 4), "cbf43926");
    ASSERT_TRUE(_voHash::hashToBytes("123456789", 9, 29, out));
    EXPECT_EQ(toHex(out, 1), "f4");
    ASSERT_TRUE(_voHash::hashToBytes("", 0, 28, out));
    EXPECT_EQ(toHex(out, 4), "00000000");

    // A null data pointer is the empty message, whatever the length says.
    ASSERT_TRUE(_voHash::hashToBytes(nullptr, 10, 7, out));
    EXPECT_EQ(toHex(out, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // A null output pointer makes the call fail instead of writing anything.
    EXPECT_FALSE(_voHash::hashToBytes("abc", 3, 7, nullptr));

    DataBuffer db;
    // Id 15 appends only 12 bytes, the first 12 of the SHA-1 digest.
    ASSERT_TRUE(_voHash::hashToBuffer("abc", 3, 15, db));
    EXPECT_EQ(toHex(db.getData(), db.getSize()), "a9993e364706816aba3e2571");

    const auto data = patternBytes(64);
    DataBuffer combine;
    // For id 18, a 33-byte input is refused and the buffer stays empty. One 32-byte input comes
    // back unchanged, and 64 bytes give the SHA-256 of all 64 bytes.
    EXPECT_FALSE(_voHash::hashToBuffer(data.data(), 33, 18, combine));
    EXPECT_EQ(combine.getSize(), 0u);
    ASSERT_TRUE(_voHash::hashToBuffer(data.data(), 32, 18, combine));
    EXPECT_EQ(toHex(combine.getData(), 32), toHex(data.data(), 32));
    combine.clear();
    ASSERT_TRUE(_voHash::hashToBuffer(data.data(), 64, 18, combine));
    unsigned char sha[32];
    _voSha2::digestSha256Bytes(data.data(), 64, sha);
    EXPECT_EQ(toHex(combine.getData(), 32), toHex(sha, 32));

    // The digest of a buffer's own bytes appended to itself.
    DataBuffer self;
    self.append("abc", 3);
    // Input and output are the same buffer. The 3 input bytes must be read before the 16-byte MD5
    // is appended, because growing the buffer may move the data the input pointer refers to. The
    // result is 3 + 16 = 19 bytes.
    ASSERT_TRUE(_voHash::hashToBuffer(self.getData(), self.getSize(), 5, self));
    EXPECT_EQ(toHex(self.getData(), self.getSize()), "616263900150983cd24fb0d6963f7d28e17f72");

    const HashPiece pieces[] = {{reinterpret_cast<const unsigned char *>("ab"), 2},
                                {reinterpret_cast<const unsigned char *>("c"), 1}};
    LogNull log;
    // The two pieces "ab" and "c" are hashed as one message, "abc". Id 10 gives 20 bytes and id 28
    // gives 4.
    ASSERT_TRUE(_voHash::hashBufferSet(pieces, 2, 10, out, log));
    EXPECT_EQ(toHex(out, 20), "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc");
    ASSERT_TRUE(_voHash::hashBufferSet(pieces, 2, 28, out, log));
    EXPECT_EQ(toHex(out, 4), "352441c2");
}

TEST(HashIds, IdsWithoutAlgorithmWriteNothing)
{
    // Names-only ids must not write a 20-byte SHA-1 into room sized for their table length.
    for (int id : {0, 6, 13, 14, 16, 23, 24, 25, 26, 27, 30, -1}) {
        unsigned char out[64];
        memset(out, 0xEE, sizeof out);
        EXPECT_FALSE(_voHash::hashToBytes("abc", 3, id, out)) << id;
        LogNull log;
        const HashPiece piece = {reinterpret_cast<const unsigned char *>("abc"), 3};
        EXPECT_FALSE(_voHash::hashBufferSet(&piece, 1, id, out, log)) << id;
        for (unsigned char b : out)
            ASSERT_EQ(b, 0xEE) << id;
        DataBuffer db;
        EXPECT_FALSE(_voHash::hashToBuffer("abc", 3, id, db));
        EXPECT_EQ(db.getSize(), 0u);
    }
}

TEST(HashIds, DataSourceForm)
{
    const auto data = patternBytes(45000, 5);
    // Ids 17 and 15 are covered along with the plain digests. In each case the streamed result
    // must equal the byte form for the same 45000 bytes.
    for (int id : {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 15, 17, 19, 20, 21, 22}) {
        MemorySource source(data);
        RecordingProgress progress;
        DataBuffer copy, out;
        LogNull log;
        ASSERT_TRUE(_voHash::hashDataSource(source, id, &copy, out, &progress, log)) << id;
        DataBuffer expected;
        ASSERT_TRUE(_voHash::hashToBuffer(data.data(), static_cast<uint32_t>(data.size()), id, expected));
        EXPECT_TRUE(out.equalsDb(expected)) << id;
        // The optional copy buffer receives every byte that was read, in order.
        EXPECT_TRUE(copy.equalsBytes(data.data(), static_cast<uint32_t>(data.size()))) << id;
        // The 45000 bytes arrive as reads of at most 20000 bytes, 20000 + 20000 + 5000, and each
        // read is reported to the progress object. Id 17 is left out of this check.
        if (id != 17) {
            EXPECT_EQ(progress.amounts, (std::vector<int64_t>{20000, 20000, 5000})) << id;
            EXPECT_EQ(source.requested[0], 20000u);
        }
    }
}

TEST(HashIds, DataSourceEmptyFailingAndAborted)
{
    LogNull log;
    {
        MemorySource empty({});
        DataBuffer copy, out;
        // A null progress pointer is allowed. An empty source still succeeds, giving the MD5 of no
        // data and an empty copy.
        ASSERT_TRUE(_voHash::hashDataSource(empty, 5, &copy, out, nullptr, log));
        EXPECT_EQ(toHex(out.getData(), out.getSize()), "d41d8cd98f00b204e9800998ecf8427e");
        EXPECT_EQ(copy.getSize(), 0u);
    }
    const auto data = patternBytes(45000, 6);
    for (int id : {1, 5, 7, 2, 3, 20, 4, 8, 9, 10, 11, 12}) {
        // This source fails partway through. The copy then holds only the first 20000-byte read,
        // and `out` stays empty even though hashing had started.
        MemorySource failing(data, 0xFFFFFFFFu, 2);
        DataBuffer copy, out;
        EXPECT_FALSE(_voHash::hashDataSource(failing, id, &copy, out, nullptr, log)) << id;
        EXPECT_EQ(out.getSize(), 0u);
        EXPECT_TRUE(copy.equalsBytes(data.data(), 20000)) << id;
    }
    const std::pair<int, const char *> aborts[] = {
        {5, "Digest MD5 aborted by application"}, {1, "Digest SHA1 aborted by application"},
        {7, "SHA-256 aborted by application"},    {2, "SHA-384 aborted by application"},
        {3, "SHA-512 aborted by application"},    {19, "SHA3 aborted by application"},
        {4, "Digest MD2 aborted by application"}, {8, "MD4 aborted by application"},
        {9, "RIPEMD128 aborted by application"},  {10, "RIPEMD160 aborted by application"},
        {11, "RIPEMD256 aborted by application"}, {12, "RIPEMD320 aborted by application"},
    };
    for (const auto &[id, message] : aborts) {
        MemorySource source(data);
        // Progress that stops the run after the first report. Each algorithm logs exactly one
        // error with its own wording.
        RecordingProgress stop(1);
        CapturingLog capture;
        DataBuffer out;
        EXPECT_FALSE(_voHash::hashDataSource(source, id, nullptr, out, &stop, capture)) << id;
        EXPECT_EQ(out.getSize(), 0u);
        ASSERT_EQ(capture.errors.size(), 1u) << id;
        EXPECT_EQ(capture.errors[0], message);
    }
    // Ids 18, 28, 29 and 0 cannot be streamed. The call logs one error and one data entry showing
    // the numeric id, not its name.
    for (int id : {18, 28, 29, 0}) {
        MemorySource source(data);
        CapturingLog capture;
        DataBuffer out;
        EXPECT_FALSE(_voHash::hashDataSource(source, id, nullptr, out, nullptr, capture));
        EXPECT_EQ(out.getSize(), 0u);
        ASSERT_EQ(capture.errors.size(), 1u);
        EXPECT_EQ(capture.errors[0], "Invalid hash algorithm ID for hashing data source");
        ASSERT_EQ(capture.data.size(), 1u);
        EXPECT_EQ(capture.data[0], "hashAlg=" + std::to_string(id));
    }
}

TEST(HashIds, OlderDigestsStillWriteWhatTheyReadOnFailure)
{
    // The MD2, MD4 and RIPEMD classes write the digest of what they read even when a read fails
    // or the caller stops; the dispatcher does not pass it on.
    const auto data = patternBytes(45000, 8);
    Ripemd160 ripemd;
    MemorySource source(data);
    RecordingProgress stop(1);
    LogNull log;
    unsigned char out[20];
    // The dispatcher is bypassed here and the RIPEMD-160 class is called directly, so the partial
    // digest can be seen.
    EXPECT_FALSE(ripemd.digestDataSource(source, &stop, log, out, nullptr));
    unsigned char firstChunk[20];
    // Once the stop takes effect after one report, the output equals the plain RIPEMD-160 of the
    // first 20000 bytes.
    _voHash::hashToBytes(data.data(), 20000, 10, firstChunk);
    EXPECT_EQ(toHex(out, 20), toHex(firstChunk, 20));
}

TEST(HashIds, Sha3_224DataSourceEqualsByteForm)
{
    // The length, 70001, is not a multiple of any block size, so the final partial block is
    // exercised through both paths.
    const auto data = patternBytes(70001, 4);
    MemorySource source(data, 777);
    DataBuffer streamed, direct;
    LogNull log;
    ASSERT_TRUE(_voHash::hashDataSource(source, 19, nullptr, streamed, nullptr, log));
    ASSERT_TRUE(_voHash::hashToBuffer(data.data(), static_cast<uint32_t>(data.size()), 19, direct));
    EXPECT_EQ(streamed.getSize(), 28u);
    EXPECT_TRUE(streamed.equalsDb(direct));
}
