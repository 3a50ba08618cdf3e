// Published test vectors for every digest, on both the accelerated and the portable code.
#include "lib/core/ByteQueue.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/StringBuffer.h"
#include "lib/crypto/HashCpu.h"
#include "lib/crypto/HashIds.h"
#include "lib/crypto/Md2Md4.h"
#include "lib/crypto/Md5.h"
#include "lib/crypto/Ripemd.h"
#include "lib/crypto/Sha1.h"
#include "lib/crypto/Sha2.h"
#include "lib/crypto/Sha3.h"
#include "lib/crypto/tests/HashTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace vorlane;
using namespace hashtest;

namespace {

// 56 bytes: for the digests with 64-byte blocks, the padding marker and 8-byte length cannot fit
// after it in the same block, so a second block follows.
const std::string k56 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// 112 bytes, the same spill-over case for 128-byte blocks with a 16-byte length field.
const std::string k112 = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
                         "mnopqrstnopqrstu";
// 62 characters: upper-case letters, lower-case letters, then digits.
const std::string kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// 80 digits, longer than one 64-byte block.
const std::string kDigits80 = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
// Matched by value in messageBytes, which hashes it as one million 'a' bytes instead of these
// characters.
const std::string kMillionA = "<million a>";

// id is the _voHash identifier given to hashToBytes; digest is the expected lowercase hex, the
// form toHex produces.
struct Vector {
    int id;
    std::string message;
    std::string digest;
};

// Grouped by identifier; the BufferSet test ties id 5 to _voMd5, 1 to _voSha1, 3 to SHA-512, 21 to
// SHA3-384 and 4 to _voMd2, and treeHashBytes of nothing matches the empty entry for id 7.
const Vector kVectors[] = {
    // RFC 1321
    {5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {5, "a", "0cc175b9c0f1b6a831c399e269772661"},
    {5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {5, kAlnum, "d174ab98d277d9f5a5611c2c9f419d9f"},
    {5, kDigits80, "57edf4a22be3c955ac49da2e2107b67a"},
    // FIPS 180-4 examples
    {1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {1, k56, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {1, kMillionA, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {7, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {7, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {7, k56, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {7, kMillionA, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {2, "", "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
    {2, "abc", "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {2, k112, "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
    {2, kMillionA, "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"},
    {3, "",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538"
     "327af927da3e"},
    {3, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9a"
     "c94fa54ca49f"},
    {3, k112,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96"
     "e55b874be909"},
    {3, kMillionA,
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4ea"
     "db217ad8cc09b"},
    // FIPS 202 examples
    {19, "", "6b4e03423667dbb73b6e15454f0eb1abd4597f9a1b078e3f5b5a6bc7"},
    {19, "abc", "e642824c3f8cf24ad09234ee7d3c766fc9a3a5168d0c94ad73b46fdf"},
    {20, "", "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a"},
    {20, "abc", "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
    {20, k56, "41c0dba2a9d6240849100376a8235e2c82e1b9998a999e21db32dd97496d3376"},
    {20, kMillionA, "5c8875ae474a3634ba4fd55ec85bffd661f32aca75c6d699d0cdcb6c115891c1"},
    {21, "abc", "ec01498288516fc926459f58e2c6ad8df9b473cb0fc08c2596da7cf0e49be4b298d88cea927ac7f539f1edf228376d25"},
    {22, "",
     "a69f73cca23a9ac5c8b567dc185a756e97c982164fe25859e0d1dcc1475c80a615b2123af1f5f94c11e3e9402c3ac558f500199d95b6d3e301"
     "758586281dcd26"},
    {22, "abc",
     "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e10e116e9192af3c91a7ec57647e3934057340b4cf408d5a565"
     "92f8274eec53f0"},
    // RFC 1319
    {4, "", "8350e5a3e24c153df2275c9f80692773"},
    {4, "a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
    {4, "abc", "da853b0d3f88d99b30283a69e6ded6bb"},
    {4, "message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
    {4, "abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b"},
    {4, kAlnum, "da33def2a42df13975352846c30338cd"},
    {4, kDigits80, "d5976f79d83d3a0dc9806c3c66f3efd8"},
    // RFC 1320
    {8, "", "31d6cfe0d16ae931b73c59d7e0c089c0"},
    {8, "a", "bde52cb31de33e46245e05fbdbd6fb24"},
    {8, "abc", "a448017aaf21d8525fc10ae87aa6729d"},
    {8, "message digest", "d9130a8164549fe818874806e1c7014b"},
    {8, "abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
    {8, kAlnum, "043f8582f241db351ce627e153e7f0e4"},
    {8, kDigits80, "e33b4ddc9c38f2199c3e7b164fcc0536"},
    // The RIPEMD designers' lists
    {9, "", "cdf26213a150dc3ecb610f18f6b38b46"},
    {9, "abc", "c14a12199c66e4ba84636b0f69144c77"},
    {9, "message digest", "9e327b3d6e523062afc1132d7df9d1b8"},
    {9, k56, "a1aa0689d0fafa2ddc22e88b49133a06"},
    {9, kDigits80, "3f45ef194732c2dbb2c4a2c769795fa3"},
    {9, kMillionA, "4a7f5723f954eba1216c9d8f6320431f"},
    {10, "", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
    {10, "a", "0bdc9d2d256b3ee9daae347be6f4dc835a467ffe"},
    {10, "abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
    {10, "message digest", "5d0689ef49d2fae572b881b123a85ffa21595f36"},
    {10, kAlnum, "b0e20b6e3116640286ed3a87a5713079b21f5189"},
    {10, kDigits80, "9b752e45573d4b39f4dbd3323cab82bf63326bfb"},
    {10, kMillionA, "52783243c1697bdbe16d37f97f68f08325dc1528"},
    {11, "", "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"},
    {11, "a", "f9333e45d857f5d90a91bab70a1eba0cfb1be4b0783c9acfcd883a9134692925"},
    {11, "abc", "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"},
    {11, "message digest", "87e971759a1ce47a514d5c914c392c9018c7c46bc14465554afcdf54a5070c0e"},
    {11, k56, "3843045583aac6c8c8d9128573e7a9809afb2a0f34ccc36ea9e72f16f6368e3f"},
    {11, kDigits80, "06fdcc7a409548aaf91368c06a6275b553e3f099bf0ea4edfd6778df89a890dd"},
    {11, kMillionA, "ac953744e10e31514c150d4d8d7b677342e33399788296e43ae4850ce4f97978"},
    {12, "", "22d65d5661536cdc75c1fdf5c6de7b41b9f27325ebc61e8557177d705a0ec880151c3a32a00899b8"},
    {12, "a", "ce78850638f92658a5a585097579926dda667a5716562cfcf6fbe77f63542f99b04705d6970dff5d"},
    {12, "abc", "de4c01b3054f8930a79d09ae738e92301e5a17085beffdc1b8d116713e74f82fa942d64cdbc4682d"},
    {12, "message digest", "3a8e28502ed45d422f68844f9dd316e7b98533fa3f2a91d29f84d425c88d6b4eff727df66a7c0197"},
};

// SHA-384/512 and SHA-3 digests of prefixes of patternBytes(600, 3) at lengths around the
// block and padding edges, taken from python3's hashlib.
struct EdgeVector {
    // Digest identifier, as in Vector.
    int id;
    // Number of leading pattern bytes to hash.
    uint32_t length;
    const char *digest;
};

// Lengths sit on block edges: for id 3 with 128-byte blocks, 111 leaves room for the padding and
// 112 does not, while 127, 128 and 129 straddle a block end; ids 19 to 22, whose rates are 144,
// 136, 104 and 72 bytes in the Sha3 test, each get rate-1, rate, rate+1, 2*rate+1 and 4*rate, e.g.
// 135, 136, 137, 273 and 544 for id 20.
const EdgeVector kEdgeVectors[] = {
    {2, 111,
     "747dfde88ef6abc4a4a2d2242d61390b3e150222133a3e58fc8b6cc0d57ff542fe9aaad8d364eda8bfd9aaa7cc64823f"},
    {2, 112,
     "850706ace3e354f62f06aa845b32daeda93e21ece543244ce5c422ec7ea0fb0ad25b75d13fd09e9d31f44255c1451a17"},
    {2, 128,
     "72d26ecdd10658c6b7b58d578256e5f0e4fa56a8c7856de646d3f5660c03cda8aef24e7a15217e78f64d38346264702c"},
    {2, 129,
     "516e7e631d72e357be507fb027ea50142bb45ad0fa465490487cad98db946b4e35c5bcfcf329a18b8668fa6aecf633ae"},
    {2, 240,
     "78ef97e7b37e8ef6980027f9ff7b78636177754926fbac42eace761e82f950a146c1e82af857b3f580ac86c338560e9c"},
    {3, 111,
     "332174affa461c1f50a267fb692c4575709e5bf4521b9e6ba5e625c9197ee32947f6ecd00e8e35589f20ecc421e9f81b49eb"
     "630ee409150f0222900961058b80"},
    {3, 112,
     "76cb90ce8df9d9c5af8e462dbce0db09f1d79bcc26727dce95d8bb2758ba265bc56252fdde8cacb6395d4dbebbbe1c8aa6e4"
     "ca79636abfcf454eb2d899bdd41b"},
    {3, 113,
     "1e7599833810925f4bdc2f95a678c3874b4ec2b63bf3ef8fe6c7c0440dd81bc02e66d1bb5848f98327be29534de31db37647"
     "216a81145b9043056965f4e9e2ee"},
    {3, 127,
     "0d15772925c50635fb8f7595bf4a7ebe1fb7d94af5e8bf9871775aec199ffbe0cf1cb6f593696906f1ae9582708ab25a5677"
     "7ce781f431a9db76e927ed11d281"},
    {3, 128,
     "fa342520a588dafd2bcc2947c9b46a201763eb3cbae39ff73a62ee43fdb494714015abb38f0f0f132f74763ab390defce012"
     "19e230cb1cb0e09a4f61917182e7"},
    {3, 129,
     "d7f6df2bad65b4382c5c358b21c51db49679daaa9f352e8460a30a8bdf339de412ef1ea2d122678f2a02ddb42b1657538364"
     "70825d21f42fc989d9efe27b9381"},
    {3, 239,
     "1eb5fa41f248ab7c1fd4258dd7f91880c433c378057a4a7c45bd54583d5bcab61804d78d1b248990292db3275ed5565b6272"
     "926dfc35ce0d7b45b61569b1f193"},
    {3, 240,
     "dc27994ecbf9157bf5cb01b9ecd75ce506c262dc7b24cd74852fdd7e148e1c0dc41dfe783bc5f0c43c5c3e3ce878c0f57ea7"
     "9163e60d48b7990e1e9d2f4726e9"},
    {3, 255,
     "991e37815ab383e9b425ae009e11e19d8a12d5dbc1ebf6753ed5d45f3aa6bff3d27de0fe1a146ec8fc6047388ec1e3e46273"
     "59b593341f67aabdca95106e5384"},
    {3, 256,
     "21d753d5d96fabc0c608632a8badb1b7438c656db9cc88ffb59f28dfe268c3aca9661af1f7708e92c8930580097f04c46c3f"
     "a96ba85d310cdca965f895064993"},
    {3, 257,
     "ea4be8d54f53a2d9afea0839a100402f6700ff74efa69e271a108ad29ccec4c6eb8cfcc34449de85cfa3f4b52daca2848d0d"
     "8e5ff93a5fa14a3337e3ae4879ec"},
    {3, 383,
     "1d915a6f29b06490be1242080dd9e1cc55f28aaf2ae9ac0cbfa69fa5310e29743b6fb31b793ebc0f7e09babf8ddef995e65a"
     "f35942fea99ad9ceefac595c67b7"},
    {3, 384,
     "477b90259e6da3b24f8838cb63ea1f02de6a4953882a6630a7953ded5cee2077c3e39c767f7000bfd25329d00594e96c94ee"
     "32d923112b36b93d8600b989544f"},
    {3, 385,
     "34426b5b99085b812520566da87c0c3ebd7361f411e46916c85322fad683f1a99616a9345b2f646a579972fd7dc73dea2f81"
     "eef06c29d4bee30a8fb9d28fb75c"},
    {3, 511,
     "1e57f90183fadb3a9d4442d9d193ba4a9c26bec333957d566a34eddd26b2e6170f9827876b18844a6b5dfd5e5730d80512a4"
     "8777dec0f38c2ed2d42447dd5996"},
    {3, 512,
     "055fbe365bc4a9ab34045f0a433565e0400e82694607fed9f638c4406f9a0829c620c8857d9d1f53821b6d45644d27728d01"
     "20454a58e72f626b1614e8078006"},
    {19, 143, "a6a598053162ee32ddd4575b3c191906e8f318be88bb861a6c5c2d1b"},
    {19, 144, "7faf0f501040d68a9b7cce29e4f0792ab4656cead134f6a611656802"},
    {19, 145, "5066d63fac190bb259a5175418c941f4a43f15d726989a74a7087c79"},
    {19, 289, "1b0fe23c7e72fe692e5d2272a3f19ff2cd843f7554fe49d4cb3363d8"},
    {19, 576, "6542c678d8c448803fc4193c84635ad4d74f57049687b924cef269a6"},
    {20, 135, "eb5ce14c22995a8f52bf40d95d493e6b9e4a60aadb2babc7404dbabc58eab8e2"},
    {20, 136, "789026f632ccfee70385dc4c41cceaf4d90aecc97cd97e239a1f894d383a8684"},
    {20, 137, "23088ee4ce68ccc3319497deb5be7df62ee0b90f3c1b8da01a035f3c0b89bee4"},
    {20, 273, "086bc78680ee8b62c45a9e772dc42fed4e1e1b59b17f11bb06dd4bda2e5dfb0b"},
    {20, 544, "3cf922bca5914240f861756656fc82c55bc809de63d6e689cb290487cc337493"},
    {21, 103,
     "7b20bb952002b5f895eb38fedc374a4ded5f711939fbcddb46d1c34c2af715096145c139d9448c3fe61081afcfe41a86"},
    {21, 104,
     "7796ba759781c71fbec8f0687aeb71779d482e4e3b30a6abc5f7a31c401534254d4a2985ec3682baae19261a053df0af"},
    {21, 105,
     "5748ddd334de252e9223d40dfcd5320d9d75c07826e34e7dc6566897021f1f00812e031ef1f56da5d653db119336810b"},
    {21, 209,
     "38066be215454426864ace90ffb937931c2c53febb221e4796ee934c065abb645012639227cceaf312d202375e2e598e"},
    {21, 416,
     "b06bcd4a201854c72cb27e36ea8deba71c2e4498c4cccfeecc74bbfa198fbd188bf3edac92b302e7c584b7f5e7237001"},
    {22, 71,
     "0498c186d949dba0b1448aca5457591c02313cb817cfafe499556a9983cd261cf0f15dbf51b4e7aa7147c702f53eedc55e02"
     "a7b301fd1b1610cf6f9be38c35a6"},
    {22, 72,
     "c8b5aaf6cce1bc9e07222b48c0a31389d5eb63e3065864fa6910d8fea5b0b664e2366bbd93fbee7554a6cfa9776a4949df44"
     "5d1d3478a0b1e879c3d19a831740"},
    {22, 73,
     "2b338ca6349edfb4a788db689ba5f735bce83117ffd41f3326e37997f94e21c29e291ecbcea37f4639c1ac6f5a83ddf637a7"
     "c0c430df1ece4f46537b5963b8cd"},
    {22, 145,
     "24ee1bd98e941b248a30c57e7adfab17151747a6e3bcb62b7a91f8f5b36ddd6bf1b034d695ae2a3980fe62e77a41c653dcc2"
     "cdd76a60273bfcf78bbd2e63d36c"},
    {22, 288,
     "644c31a976ec3fc35bd83e4b0399d14430a9ba9c12291cace351dfcb6467f71ed6d319424b744137c009a368af30888d53d4"
     "f72c5f5fb337881264c6f39ff056"},
};

// Returns the message unchanged except for kMillionA, which becomes 1000000 'a' bytes.
std::string messageBytes(const std::string &m) { return m == kMillionA ? std::string(1000000, 'a') : m; }

// Which of the processor's instructions a run may use: all it has, all but AVX-512 (the AVX2
// code), or none (the portable code).
enum class CpuPath { kAll, kNoAvx512, kPortable };

// Runs the body once on each code path the processor can take.
class CpuPaths : public ::testing::TestWithParam<CpuPath> {
protected:
    // kPortable turns acceleration off, kNoAvx512 keeps it on but withholds AVX-512, and kAll
    // allows both.
    void SetUp() override
    {
        HashCpu::allowAcceleration(GetParam() != CpuPath::kPortable);
        HashCpu::allowAvx512(GetParam() == CpuPath::kAll);
    }
    // The switches stay set after the test, so both are turned back on for the tests that follow.
    void TearDown() override
    {
        HashCpu::allowAcceleration(true);
        HashCpu::allowAvx512(true);
    }
};

} // namespace

// Each vector is checked twice: one-shot into a byte array and as a gather list through
// hashBufferSet.
TEST_P(CpuPaths, PublishedVectorsByteFormAndUnevenPieces)
{
    for (const auto &v : kVectors) {
        const std::string m = messageBytes(v.message);
        // 64 bytes holds the largest digest; only hashLength(id) bytes are compared.
        unsigned char out[64] = {};
        ASSERT_TRUE(_voHash::hashToBytes(m.data(), static_cast<uint32_t>(m.size()), v.id, out)) << v.id;
        EXPECT_EQ(toHex(out, _voHash::hashLength(v.id)), v.digest) << "id " << v.id << " message " << v.message;

        // The same message as a gather list of uneven pieces (1, 2, 3, ... bytes, then the rest).
        std::vector<HashPiece> pieces;
        size_t offset = 0;
        // Piece n takes n*7%131+1 bytes, capped by what is left: 8, 15, 22 and so on up to 127 at
        // n=18, then 3 at n=19 as the modulus wraps; the loop stops at 200 pieces.
        for (uint32_t n = 1; offset < m.size() && pieces.size() < 200; ++n) {
            const size_t take = std::min<size_t>(n * 7 % 131 + 1, m.size() - offset);
            pieces.push_back({reinterpret_cast<const unsigned char *>(m.data()) + offset, static_cast<uint32_t>(take)});
            offset += take;
        }
        // Only the million-byte message outlasts 200 pieces, which cover about 13000 bytes; its
        // remainder goes in as one large piece.
        if (offset < m.size())
            pieces.push_back({reinterpret_cast<const unsigned char *>(m.data()) + offset,
                              static_cast<uint32_t>(m.size() - offset)});
        LogNull log;
        unsigned char out2[64] = {};
        // For an empty message the list is empty, and a count of 0 must still give the
        // empty-message digest.
        ASSERT_TRUE(_voHash::hashBufferSet(pieces.data(), static_cast<uint32_t>(pieces.size()), v.id, out2, log));
        EXPECT_EQ(toHex(out2, _voHash::hashLength(v.id)), v.digest) << "pieces, id " << v.id;
    }
}

TEST_P(CpuPaths, LengthsAroundBlockEdgesAgreeWithByteByByteFeeding)
{
    // Feeding one byte at a time goes through the pending-block path only; the one-shot form
    // compresses whole blocks from the input. Both must agree at every length near the edges.
    const auto data = patternBytes(300);
    // The lengths bracket 64-byte block and padding edges (55, 56, 63, 64), 128-byte ones (111,
    // 112, 127, 128) and the SHA-3 rates 72, 104, 136 and 144; all stay within the 300-byte
    // pattern.
    for (uint32_t len : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 71u, 72u, 103u, 104u, 111u, 112u, 113u, 127u, 128u,
                         129u, 135u, 136u, 137u, 143u, 144u, 145u, 255u, 256u, 257u}) {
        for (int id : {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 19, 20, 21, 22}) {
            unsigned char whole[64], bytewise[64];
            ASSERT_TRUE(_voHash::hashToBytes(data.data(), len, id, whole));
            // One piece per byte; at length 0 the list is empty and hashBufferSet gets a count of
            // 0.
            std::vector<HashPiece> pieces(len);
            for (uint32_t i = 0; i < len; ++i)
                pieces[i] = {data.data() + i, 1};
            LogNull log;
            ASSERT_TRUE(_voHash::hashBufferSet(pieces.data(), len, id, bytewise, log));
            EXPECT_EQ(toHex(whole, _voHash::hashLength(id)), toHex(bytewise, _voHash::hashLength(id)))
                << "id " << id << " length " << len;
        }
    }
}

TEST_P(CpuPaths, DigestsAtBlockEdgesMatchReference)
{
    const auto data = patternBytes(600, 3);
    for (const auto &v : kEdgeVectors) {
        unsigned char out[64] = {};
        ASSERT_TRUE(_voHash::hashToBytes(data.data(), v.length, v.id, out));
        EXPECT_EQ(toHex(out, _voHash::hashLength(v.id)), v.digest) << "id " << v.id << " length " << v.length;
        // Fed in two uneven pieces, through the context's pending block.
        const uint32_t first = v.length / 3;
        const HashPiece pieces[] = {{data.data(), first}, {data.data() + first, v.length - first}};
        LogNull log;
        unsigned char out2[64] = {};
        ASSERT_TRUE(_voHash::hashBufferSet(pieces, 2, v.id, out2, log));
        EXPECT_EQ(toHex(out2, _voHash::hashLength(v.id)), v.digest) << "pieces, id " << v.id << " length " << v.length;
    }
}

// Runs the accelerated compression functions against their portable forms on raw runs of blocks,
// with no padding or finishing.
TEST_P(CpuPaths, CompressionPathsAgree)
{
    // Skipped on processors without SHA instructions.
    if (!HashCpu::hasShaNi())
        GTEST_SKIP() << "no SHA instructions on this processor";
    const auto data = patternBytes(64 * 50, 7);
    // The starting states are arbitrary, so only agreement between the two paths is checked, not a
    // known digest; the same 3200 bytes are 50 blocks of 64 bytes or 25 of 128.
    uint32_t a[5] = {1, 2, 3, 4, 5}, b[5] = {1, 2, 3, 4, 5};
    _voSha1::compressBlocks(a, data.data(), 50);
    _voSha1::compressBlocksPortable(b, data.data(), 50);
    EXPECT_EQ(0, memcmp(a, b, sizeof a));
    uint32_t c[8] = {1, 2, 3, 4, 5, 6, 7, 8}, d[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    _voSha2::compress256(c, data.data(), 50);
    _voSha2::compress256Portable(d, data.data(), 50);
    EXPECT_EQ(0, memcmp(c, d, sizeof c));
    uint64_t e[8] = {1, 2, 3, 4, 5, 6, 7, 8}, f[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    _voSha2::compress512(e, data.data(), 25);
    _voSha2::compress512Portable(f, data.data(), 25);
    EXPECT_EQ(0, memcmp(e, f, sizeof e));
    // Whole blocks followed by tail blocks from elsewhere, in every pairing of odd and even.
    for (size_t count : {0u, 1u, 2u, 3u, 4u, 5u}) {
        for (size_t tailCount : {0u, 1u, 2u}) {
            uint64_t g[8] = {1, 2, 3, 4, 5, 6, 7, 8}, h[8] = {1, 2, 3, 4, 5, 6, 7, 8};
            const unsigned char *tail = data.data() + 128 * 20;
            // compress512Run processes count blocks from the first pointer, then tailCount blocks
            // from the second, and must equal two portable calls in that order; the tail starts at
            // byte 2560, so two tail blocks end at 2816, inside the 3200 bytes.
            _voSha2::compress512Run(g, data.data(), count, tail, tailCount);
            _voSha2::compress512Portable(h, data.data(), count);
            _voSha2::compress512Portable(h, tail, tailCount);
            EXPECT_EQ(0, memcmp(g, h, sizeof g)) << count << " blocks, " << tailCount << " tail blocks";
        }
    }
}

// Every CpuPaths test runs once per path, named Accelerated, NoAvx512 and Portable.
INSTANTIATE_TEST_SUITE_P(Digests, CpuPaths, ::testing::Values(CpuPath::kAll, CpuPath::kNoAvx512, CpuPath::kPortable),
                         [](const auto &info) {
                             return info.param == CpuPath::kAll        ? "Accelerated"
                                    : info.param == CpuPath::kNoAvx512 ? "NoAvx512"
                                                                       : "Portable";
                         });

TEST(Md5, ContextFormsAndHex)
{
    _voMd5 md5;
    unsigned char out[16];
    // Two updates split "abc" across calls and must still give its digest.
    md5.update("a", 1);
    md5.update("bc", 2);
    md5.finalDigest(out);
    EXPECT_EQ(toHex(out, 16), "900150983cd24fb0d6963f7d28e17f72");

    StringBuffer empty;
    // An empty StringBuffer must give the empty-message digest right after the context was used
    // for "abc".
    md5.digestString(empty, out);
    EXPECT_EQ(toHex(out, 16), "d41d8cd98f00b204e9800998ecf8427e");

    DataBuffer db;
    db.append("abc", 3);
    md5.digestData(db, out);
    EXPECT_EQ(toHex(out, 16), "900150983cd24fb0d6963f7d28e17f72");

    // The static form needs no context.
    _voMd5::digestOf("message digest", 14, out);
    EXPECT_EQ(toHex(out, 16), "f96b697d7cb7938d525a2f31aaf161d0");

    const unsigned char bytes[] = {0x00, 0xFF, 0x0A};
    StringBuffer hex;
    // appendLowerHex appends two lowercase, zero-padded digits per byte to the text already there.
    ASSERT_TRUE(appendLowerHex(bytes, 3, hex));
    EXPECT_STREQ(hex.getString(), "00ff0a");
    // A length of 0 succeeds and leaves the text as it was.
    ASSERT_TRUE(appendLowerHex(bytes, 0, hex));
    EXPECT_STREQ(hex.getString(), "00ff0a");
}

TEST(Sha1, CopyFromContinuesFromTheSamePoint)
{
    const auto data = patternBytes(200);
    _voSha1 first;
    first.reset();
    // 70 bytes passes one 64-byte block boundary and leaves 6 bytes in a partial block, so
    // copyFrom must carry both for the two contexts to finish alike.
    first.update(data.data(), 70);
    _voSha1 second;
    second.copyFrom(first);
    first.update(data.data() + 70, 130);
    second.update(data.data() + 70, 130);
    unsigned char a[20], b[20], whole[20];
    first.finalDigest(a);
    second.finalDigest(b);
    _voSha1::digestBytes(data.data(), 200, whole);
    EXPECT_EQ(toHex(a, 20), toHex(whole, 20));
    EXPECT_EQ(toHex(b, 20), toHex(whole, 20));
}

TEST(Sha1, AppendFormAndNullOutputs)
{
    DataBuffer in, out;
    in.append("abc", 3);
    // digestAppend adds the 20-byte digest at the end of out.
    ASSERT_TRUE(_voSha1::digestAppend(in, out));
    EXPECT_EQ(toHex(out.getData(), out.getSize()), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // Appending the digest of a buffer to itself reads the input before the buffer grows.
    ASSERT_TRUE(_voSha1::digestAppend(in, in));
    // The result is the 3 input bytes followed by their 20-byte digest.
    EXPECT_EQ(toHex(in.getData(), in.getSize()), "616263a9993e364706816aba3e25717850c26c9cd0d89d");
    _voSha1::digestBytes("abc", 3, nullptr); // writes nothing, does not crash
    _voSha1 ctx;
    ctx.reset();
    // finalDigest also accepts a null output.
    ctx.finalDigest(nullptr);
}

TEST(Sha2, FinalDigestStartsOverAndFactoryMakesEachSize)
{
    // Each size comes from the factory and is freed through deleteObject.
    for (int bits : {256, 384, 512}) {
        _voSha2 *ctx = _voSha2::createSha2(bits);
        ASSERT_NE(ctx, nullptr);
        unsigned char a[64], b[64];
        ctx->update("abc", 3);
        // finalDigest leaves the context fresh, so a second "abc" gives the same digest.
        ctx->finalDigest(a);
        ctx->update("abc", 3);
        ctx->finalDigest(b);
        EXPECT_EQ(toHex(a, bits / 8), toHex(b, bits / 8));
        // The single pass starts over too, and after an update it continues the message.
        ctx->digestOnce("abc", 3, b);
        EXPECT_EQ(toHex(a, bits / 8), toHex(b, bits / 8));
        ctx->update("a", 1);
        // The pending "a" from update joins "bc", so the result is again the digest of "abc".
        ctx->digestOnce("bc", 2, b);
        EXPECT_EQ(toHex(a, bits / 8), toHex(b, bits / 8));
        VorlaneObject::deleteObject(ctx);
    }
    unsigned char out[64];
    // A null output makes the SHA-256 byte form return false.
    EXPECT_FALSE(_voSha2::digestSha256Bytes("abc", 3, nullptr));
    DataBuffer db;
    db.append("abc", 3);
    ASSERT_TRUE(_voSha2::digestSha384Buffer(db, out));
    EXPECT_EQ(toHex(out, 48),
              "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
}

TEST(Sha2, TreeHash)
{
    // Three full leaves plus 17 bytes, so the tree forms cut four leaves, the last one short.
    const auto data = patternBytes(3 * _voSha2::kTreeLeafSize + 17, 3);
    unsigned char tree[32], plain[32];
    // Up to one leaf the tree hash is the plain SHA-256.
    ASSERT_TRUE(_voSha2::treeHashBytes(data.data(), _voSha2::kTreeLeafSize, tree));
    _voSha2::digestSha256Bytes(data.data(), _voSha2::kTreeLeafSize, plain);
    EXPECT_EQ(toHex(tree, 32), toHex(plain, 32));
    // Zero bytes succeed and give the SHA-256 of the empty message, the same as the id 7 empty
    // vector.
    ASSERT_TRUE(_voSha2::treeHashBytes(nullptr, 0, tree));
    EXPECT_EQ(toHex(tree, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    // One byte more: SHA-256 of the two leaf digests.
    unsigned char leaves[64];
    _voSha2::digestSha256Bytes(data.data(), _voSha2::kTreeLeafSize, leaves);
    _voSha2::digestSha256Bytes(data.data() + _voSha2::kTreeLeafSize, 1, leaves + 32);
    // One byte past a leaf makes two leaves, whose 32-byte digests are joined in order and hashed
    // once.
    ASSERT_TRUE(_voSha2::treeHashBytes(data.data(), _voSha2::kTreeLeafSize + 1, tree));
    _voSha2::digestSha256Bytes(leaves, 64, plain);
    EXPECT_EQ(toHex(tree, 32), toHex(plain, 32));

    // Three leaves: H(H(h1 h2) h3); four: H(H(h1 h2) H(h3 h4)).
    const auto h = patternBytes(128, 9);
    // treeCombine takes 32-byte digests laid end to end; the 128 bytes of h are read as four
    // digests h1 to h4, so the SHA-256 of the first 64 bytes is H(h1 h2).
    unsigned char h12[32], h34[32], pair[64], expect[32], root[32];
    _voSha2::digestSha256Bytes(h.data(), 64, h12);
    _voSha2::digestSha256Bytes(h.data() + 64, 64, h34);
    memcpy(pair, h12, 32);
    // With three digests the third is carried up unchanged and paired with H(h1 h2).
    memcpy(pair + 32, h.data() + 64, 32);
    _voSha2::digestSha256Bytes(pair, 64, expect);
    ASSERT_TRUE(_voSha2::treeCombine(h.data(), 96, root));
    EXPECT_EQ(toHex(root, 32), toHex(expect, 32));
    memcpy(pair, h12, 32);
    memcpy(pair + 32, h34, 32);
    _voSha2::digestSha256Bytes(pair, 64, expect);
    ASSERT_TRUE(_voSha2::treeCombine(h.data(), 128, root));
    EXPECT_EQ(toHex(root, 32), toHex(expect, 32));
    // A single digest is its own root; a length that is not a positive multiple of 32, or a null
    // input, fails.
    ASSERT_TRUE(_voSha2::treeCombine(h.data(), 32, root));
    EXPECT_EQ(toHex(root, 32), toHex(h.data(), 32));
    EXPECT_FALSE(_voSha2::treeCombine(h.data(), 33, root));
    EXPECT_FALSE(_voSha2::treeCombine(h.data(), 0, root));
    EXPECT_FALSE(_voSha2::treeCombine(nullptr, 32, root));

    // The data-source form cuts the same leaves as the byte form.
    MemorySource source(data);
    LogNull log;
    unsigned char streamed[32];
    // Runs with no progress object, which must not stop it.
    ASSERT_TRUE(_voSha2::treeHashDataSource(source, streamed, nullptr, log, nullptr));
    ASSERT_TRUE(_voSha2::treeHashBytes(data.data(), static_cast<uint32_t>(data.size()), tree));
    EXPECT_EQ(toHex(streamed, 32), toHex(tree, 32));
    // And so does the gather-list form of the dispatcher, with pieces that straddle leaves.
    const HashPiece pieces[] = {{data.data(), 1000},
                                {data.data() + 1000, _voSha2::kTreeLeafSize},
                                {data.data() + 1000 + _voSha2::kTreeLeafSize,
                                 static_cast<uint32_t>(data.size()) - 1000 - _voSha2::kTreeLeafSize}};
    ASSERT_TRUE(_voHash::hashBufferSet(pieces, 3, _voHash::kSha256TreeHash, root, log));
    EXPECT_EQ(toHex(root, 32), toHex(tree, 32));

    MemorySource empty({});
    // An empty source fails, unlike treeHashBytes with zero bytes, which succeeds.
    EXPECT_FALSE(_voSha2::treeHashDataSource(empty, streamed, nullptr, log, nullptr));

    MemorySource stopped(data);
    // A progress object built with 1 aborts the run, and exactly one error with this text must be
    // logged.
    RecordingProgress stopAfterOne(1);
    CapturingLog capture;
    EXPECT_FALSE(_voSha2::treeHashDataSource(stopped, streamed, &stopAfterOne, capture, nullptr));
    ASSERT_EQ(capture.errors.size(), 1u);
    EXPECT_EQ(capture.errors[0], "SHA256 tree hash aborted by application");
}

TEST(Sha3, PaddingEdgesAndPieces)
{
    // One free byte in the last block takes the combined padding byte 0x86.
    for (uint32_t rateBytes : {144u, 136u, 104u, 72u}) {
        const auto data = patternBytes(rateBytes + 1, rateBytes);
        for (uint32_t len : {rateBytes - 1, rateBytes, rateBytes + 1}) {
            // Rates map to ids as 144 to 19, 136 to 20, 104 to 21 and 72 to 22; each is tried at
            // rate-1, rate and rate+1 bytes.
            const int id = rateBytes == 144 ? 19 : rateBytes == 136 ? 20 : rateBytes == 104 ? 21 : 22;
            unsigned char a[64], b[64];
            ASSERT_TRUE(_voHash::hashToBytes(data.data(), len, id, a));
            // A 5-byte first piece makes every later absorb start off an 8-byte lane boundary.
            const HashPiece pieces[] = {{data.data(), 5}, {data.data() + 5, len - 5}};
            LogNull log;
            ASSERT_TRUE(_voHash::hashBufferSet(pieces, 2, id, b, log));
            EXPECT_EQ(toHex(a, _voHash::hashLength(id)), toHex(b, _voHash::hashLength(id)));
        }
    }
    // A null output makes the SHA3-256 byte form return false.
    EXPECT_FALSE(_voSha3::digestSha3_256Bytes("abc", 3, nullptr));
}

TEST(Md2Md4, PiecesAndNtHash)
{
    // A 16-byte message fills a block exactly, so a whole padding block follows; fed in pieces
    // it gives the same digest.
    _voMd2 md2;
    unsigned char a[16], b[16];
    md2.digestBytes("0123456789abcdef", 16, a);
    // The middle piece, with null data and length 99, is skipped, so the pieces join to the same
    // 16 bytes.
    const HashPiece pieces[] = {{reinterpret_cast<const unsigned char *>("0123456789"), 10},
                                {nullptr, 99},
                                {reinterpret_cast<const unsigned char *>("abcdef"), 6}};
    md2.digestBufferSet(pieces, 3, b);
    EXPECT_EQ(toHex(a, 16), toHex(b, 16));

    _voMd4 md4;
    DataBuffer out;
    out.append("x", 1);
    // ntHash appends: the leading "x" stays, followed by the 16-byte digest of the empty string,
    // which matches the id 8 empty vector.
    md4.ntHash(u"", 0, out);
    EXPECT_EQ(toHex(out.getData(), out.getSize()), "7831d6cfe0d16ae931b73c59d7e0c089c0");
    DataBuffer abc;
    md4.ntHash(u"abc", 3, abc);
    unsigned char expect[16];
    // ntHash of u"abc" must equal MD4 of its UTF-16LE bytes, each character followed by a zero
    // byte.
    const unsigned char utf16[] = {0x61, 0, 0x62, 0, 0x63, 0};
    _voHash::hashToBytes(utf16, 6, _voHash::kMd4, expect);
    EXPECT_EQ(toHex(abc.getData(), abc.getSize()), toHex(expect, 16));
    // The well-known NT hash of "password".
    DataBuffer pw;
    md4.ntHash(u"password", 8, pw);
    EXPECT_EQ(toHex(pw.getData(), pw.getSize()), "8846f7eaee8fb117ad06bdd830b7586c");
}

TEST(BufferSet, EveryClassFormMatchesTheJoinedMessage)
{
    const auto data = patternBytes(1000, 11);
    // The four entries join to the first 1000 bytes of data: 100 bytes, a null entry, a
    // zero-length entry, then the remaining 900.
    _voBufferSet set;
    set.m_count = 4;
    set.m_data[0] = data.data();
    set.m_lengths[0] = 100;
    set.m_data[1] = nullptr; // skipped
    set.m_lengths[1] = 50;
    set.m_data[2] = data.data() + 100;
    // A zero-length entry adds nothing even with a valid pointer.
    set.m_lengths[2] = 0;
    set.m_data[3] = data.data() + 100;
    set.m_lengths[3] = 900;
    LogNull log;
    unsigned char a[64], b[64];
    // Ids 15, 17, 28 and 29 have no vectors here and are checked only for agreement between the
    // two forms.
    for (int id : {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 15, 17, 19, 20, 21, 22, 28, 29}) {
        ASSERT_TRUE(_voHash::hashBufferSet(set, id, a, log)) << id;
        ASSERT_TRUE(_voHash::hashToBytes(data.data(), 1000, id, b));
        EXPECT_EQ(toHex(a, _voHash::hashLength(id)), toHex(b, _voHash::hashLength(id))) << id;
    }
    // Each class's own buffer-set form must give the dispatcher's digest of the joined 1000 bytes.
    _voMd5 md5;
    md5.digestBufferSet(set, a);
    _voHash::hashToBytes(data.data(), 1000, 5, b);
    EXPECT_EQ(toHex(a, 16), toHex(b, 16));
    _voSha1::digestBufferSet(set, a, log);
    _voHash::hashToBytes(data.data(), 1000, 1, b);
    EXPECT_EQ(toHex(a, 20), toHex(b, 20));
    ASSERT_TRUE(_voSha2::digestSha512BufferSet(set, a, log));
    _voHash::hashToBytes(data.data(), 1000, 3, b);
    EXPECT_EQ(toHex(a, 64), toHex(b, 64));
    ASSERT_TRUE(_voSha3::digestSha3_384BufferSet(set, a));
    _voHash::hashToBytes(data.data(), 1000, 21, b);
    EXPECT_EQ(toHex(a, 48), toHex(b, 48));
    _voMd2 md2;
    md2.digestBufferSet(set, a);
    _voHash::hashToBytes(data.data(), 1000, 4, b);
    EXPECT_EQ(toHex(a, 16), toHex(b, 16));
}
