// Random inputs in every input form checked against python3's hashlib and hmac, and MD4
// against openssl's legacy provider.
#include "lib/core/ByteQueue.h"
#include "lib/core/DataBuffer.h"
#include "lib/crypto/HashCpu.h"
#include "lib/crypto/HashIds.h"
#include "lib/crypto/Hmac.h"
#include "lib/crypto/tests/HashTestSupport.h"
#include "testsupport/Process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace vorlane;
using namespace hashtest;

namespace {

using testsupport::commandOutput;

using testsupport::TempDir;

// Wraps the support writer in a fatal assertion that names the path when the write fails.
void writeFile(const std::string &path, const std::vector<unsigned char> &data)
{
    ASSERT_TRUE(testsupport::writeFile(path, data)) << path;
}

// Each message is written to its own file; python prints one line per (name, index):
// "<name> <index> <hex>".
const char *kPythonScript = R"PY(
import hashlib, hmac, sys, zlib
d = sys.argv[1]; count = int(sys.argv[2]); keys = sys.argv[3].split(",")
names = ["sha1", "sha384", "sha512", "md5", "sha256", "ripemd160", "sha3_224", "sha3_256", "sha3_384", "sha3_512"]
for i in range(count):
    m = open("%s/m%d" % (d, i), "rb").read()
    for n in names:
        print(n, i, hashlib.new(n, m).hexdigest())
    print("crc32", i, "%08x" % zlib.crc32(m))
    for k, kl in enumerate(keys):
        key = open("%s/k%d" % (d, k), "rb").read()
        for n in ["md5", "sha1", "sha256", "sha384", "sha512", "sha3_256", "ripemd160"]:
            print("hmac-%s-%d" % (n, k), i, hmac.new(key, m, n).hexdigest())
)PY";

// Maps the algorithm names in python's output to dispatcher ids. The HMAC lines reuse this map for
// the name between the dashes. `at` throws on a name that is missing from it.
const std::map<std::string, int> kIdsByName = {
    {"sha1", 1},      {"sha384", 2},      {"sha512", 3},    {"md5", 5},        {"sha256", 7},  {"ripemd160", 10},
    {"sha3_224", 19}, {"sha3_256", 20},   {"sha3_384", 21}, {"sha3_512", 22},  {"crc32", 28},
};

// Every input form of the dispatcher must give the same digest.
void checkAllForms(int id, const std::vector<unsigned char> &m, const std::string &expected, std::mt19937 &rng)
{
    const uint32_t n = static_cast<uint32_t>(m.size());
    // The table length decides how many output bytes are compared, because `out` is sized for the
    // largest digest.
    const uint32_t len = _voHash::hashLength(id);
    unsigned char out[64];
    ASSERT_TRUE(_voHash::hashToBytes(m.data(), n, id, out));
    EXPECT_EQ(toHex(out, len), expected) << "bytes, id " << id << " size " << n;

    DataBuffer db;
    // A 3-byte prefix shows that `hashToBuffer` appends: the size must grow to exactly 3 + len,
    // with the digest after the prefix.
    db.append("pre", 3);
    ASSERT_TRUE(_voHash::hashToBuffer(m.data(), n, id, db));
    ASSERT_EQ(db.getSize(), 3 + len);
    EXPECT_EQ(toHex(db.getData() + 3, len), expected) << "buffer, id " << id << " size " << n;

    std::vector<HashPiece> pieces;
    // Cuts the message into random pieces of 1 to 300 bytes. Roughly one time in five, a null
    // piece of length 17 is inserted, and the hasher must skip it without reading.
    for (uint32_t off = 0; off < n;) {
        const uint32_t take = std::min<uint32_t>(n - off, rng() % 300 + 1);
        pieces.push_back({m.data() + off, take});
        if (rng() % 5 == 0)
            pieces.push_back({nullptr, 17}); // skipped
        off += take;
    }
    LogNull log;
    ASSERT_TRUE(_voHash::hashBufferSet(pieces.data(), static_cast<uint32_t>(pieces.size()), id, out, log));
    EXPECT_EQ(toHex(out, len), expected) << "pieces, id " << id << " size " << n;

    // The library's gather list: at most 256 ranges, so the cuts are coarser.
    _voBufferSet set;
    // A range size of up to n/128 + 2 keeps most messages within `kMaxRanges`. For example, n =
    // 200003 gives ranges of 1 to 1564 bytes. The last allowed slot takes the whole remainder so
    // that every byte is covered. An empty message adds no ranges, and the set is hashed with a
    // count of zero.
    for (uint32_t off = 0; off < n && set.m_count < _voBufferSet::kMaxRanges;) {
        uint32_t take = std::min<uint32_t>(n - off, rng() % (n / 128 + 2) + 1);
        if (set.m_count == _voBufferSet::kMaxRanges - 1)
            take = n - off;
        set.m_data[set.m_count] = m.data() + off;
        set.m_lengths[set.m_count++] = take;
        off += take;
    }
    // Clearing `out` stops the previous form's correct digest from passing for this form.
    memset(out, 0, sizeof out);
    ASSERT_TRUE(_voHash::hashBufferSet(set, id, out, log));
    EXPECT_EQ(toHex(out, len), expected) << "buffer set, id " << id << " size " << n;

    // Id 28 is left out because streamed hashing rejects checksum ids.
    if (id != 28) {
        MemorySource source(m, rng() % 30000 + 1);
        DataBuffer copy, streamed;
        ASSERT_TRUE(_voHash::hashDataSource(source, id, &copy, streamed, nullptr, log));
        EXPECT_EQ(toHex(streamed.getData(), streamed.getSize()), expected) << "source, id " << id << " size " << n;
        EXPECT_TRUE(copy.equalsBytes(m.data(), n));
    }
}

} // namespace

TEST(HashInterop, RandomInputsEveryFormAgainstPython)
{
    // A fixed seed makes the random sizes, keys and cuts repeat from run to run.
    std::mt19937 rng(777);
    // The sizes sit on either side of the 64- and 128-byte block sizes and the 136- and 144-byte
    // SHA-3 rates, where padding spills into an extra block. The larger sizes span several
    // 20000-byte reads in the streamed form.
    std::vector<size_t> sizes = {0, 1, 3, 55, 56, 63, 64, 65, 111, 112, 127, 128, 135, 136, 137, 143, 144, 1000,
                                 20000, 20001, 65537, 200003};
    for (int i = 0; i < 8; ++i)
        sizes.push_back(rng() % 5000);
    // The key lengths straddle the block sizes, where HMAC switches from padding the key to
    // hashing it first.
    const std::vector<size_t> keyLengths = {0, 1, 20, 64, 65, 72, 128, 129, 136, 137, 200};

    TempDir dir;
    std::vector<std::vector<unsigned char>> messages, keys;
    for (size_t i = 0; i < sizes.size(); ++i) {
        std::vector<unsigned char> m(sizes[i]);
        for (auto &b : m)
            b = static_cast<unsigned char>(rng());
        writeFile(dir.file("m" + std::to_string(i)), m);
        messages.push_back(std::move(m));
    }
    std::string keyList;
    for (size_t k = 0; k < keyLengths.size(); ++k) {
        std::vector<unsigned char> key(keyLengths[k]);
        for (auto &b : key)
            b = static_cast<unsigned char>(rng());
        writeFile(dir.file("k" + std::to_string(k)), key);
        keys.push_back(std::move(key));
        // The lengths passed on the command line are comma-joined. The script reads each key from
        // its own file k0, k1 and so on.
        keyList += (k ? "," : "") + std::to_string(keyLengths[k]);
    }
    writeFile(dir.file("script.py"), bytesOf(kPythonScript));
    const std::string output = commandOutput("python3 '" + dir.file("script.py") + "' '" + dir.path() + "' " +
                                          std::to_string(messages.size()) + " " + keyList);
    ASSERT_FALSE(output.empty()) << "python3 produced nothing";

    std::istringstream lines(output);
    std::string name, hex;
    size_t index;
    int checked = 0;
    // The output is checked twice, first with acceleration allowed and then with it forbidden, so
    // both code paths must match python.
    for (bool accelerated : {true, false}) {
        HashCpu::allowAcceleration(accelerated);
        // The first pass ends at end-of-file, which sets the stream's fail state. It must be
        // cleared before `seekg` can rewind.
        lines.clear();
        lines.seekg(0);
        while (lines >> name >> index >> hex) {
            ASSERT_LT(index, messages.size());
            const auto &m = messages[index];
            if (name.rfind("hmac-", 0) == 0) {
                // A name such as "hmac-sha3_256-4" gives the algorithm "sha3_256", the text
                // between "hmac-" and the last dash, and key index 4.
                const size_t dash = name.rfind('-');
                const std::string alg = name.substr(5, dash - 5);
                const auto &key = keys[std::stoul(name.substr(dash + 1))];
                const int id = kIdsByName.at(alg);
                DataBuffer mac;
                LogNull log;
                ASSERT_TRUE(Hmac::hmacAppend(m.data(), static_cast<uint32_t>(m.size()), key.data(),
                                             static_cast<uint32_t>(key.size()), id, mac, log));
                EXPECT_EQ(toHex(mac.getData(), mac.getSize()), hex) << name << " message " << index;
                // The gather form over the same message cut in two.
                HashPiece pieces[3];
                const uint32_t half = static_cast<uint32_t>(m.size() / 2);
                pieces[1] = {m.data(), half};
                pieces[2] = {m.data() + half, static_cast<uint32_t>(m.size()) - half};
                DataBuffer gathered;
                ASSERT_TRUE(Hmac::hmacBufferSetAppend(pieces, 3, key.data(), static_cast<uint32_t>(key.size()), id,
                                                      gathered, log));
                EXPECT_TRUE(gathered.equalsDb(mac)) << name << " message " << index;
                _voBufferSet set;
                set.m_count = 3;
                set.m_data[1] = pieces[1].data;
                set.m_lengths[1] = pieces[1].length;
                set.m_data[2] = pieces[2].data;
                set.m_lengths[2] = pieces[2].length;
                DataBuffer viaSet;
                ASSERT_TRUE(Hmac::hmacBufferSetAppend(set, key.data(), static_cast<uint32_t>(key.size()), id, viaSet,
                                                      log));
                EXPECT_TRUE(viaSet.equalsDb(mac)) << name << " message " << index;
            } else {
                checkAllForms(kIdsByName.at(name), m, hex, rng);
            }
            ++checked;
        }
    }
    // Restores acceleration so that tests run afterwards in the same process see the default.
    HashCpu::allowAcceleration(true);
    // 30 messages times (11 digest lines + 11 keys × 7 HMACs) times 2 passes gives 5280 checks, so
    // a far lower count means python's output was cut short.
    EXPECT_GT(checked, 1000);
}

TEST(HashInterop, Md4AgainstOpensslLegacyProvider)
{
    // "abc" is hashed first as a probe. If its known MD4 does not appear, openssl lacks the legacy
    // provider and the test is skipped.
    const std::string probe = commandOutput("printf abc | openssl dgst -provider legacy -provider default -md4 2>/dev/null");
    if (probe.find("a448017aaf21d8525fc10ae87aa6729d") == std::string::npos)
        GTEST_SKIP() << "openssl has no MD4 here";
    std::mt19937 rng(4242);
    TempDir dir;
    for (size_t size : {0u, 1u, 55u, 56u, 64u, 1000u, 20001u, 70000u}) {
        std::vector<unsigned char> m(size);
        for (auto &b : m)
            b = static_cast<unsigned char>(rng());
        writeFile(dir.file("m"), m);
        std::string out = commandOutput("openssl dgst -provider legacy -provider default -md4 -r '" + dir.file("m") + "'");
        // With -r, openssl prints the hex digest followed by a space and the file name, so
        // everything up to the first space is kept.
        const std::string expected = out.substr(0, out.find(' '));
        checkAllForms(8, m, expected, rng);
    }
}
