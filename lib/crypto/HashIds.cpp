/*
 * Maps digest ids to names, lengths and OIDs through one 30-entry table, parses names and OIDs
 * back to ids, and computes digests for any implemented id. One-shot, piece-list and data-source
 * hashing first dispatch common ids to the algorithm classes' own routines. Other ids go through
 * AnyDigest, a variant holding whichever context the id selects, fed by update and closed by
 * finish. Ids outside the table resolve to row 14, which is unimplemented, so they fail every
 * hashing call. Names are normalised before matching, and the order of the substring tests decides
 * which id a name gets.
 */
#include "lib/crypto/HashIds.h"

#include "lib/core/Crc32.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/crypto/Md2Md4.h"
#include "lib/crypto/Md5.h"
#include "lib/crypto/Ripemd.h"
#include "lib/crypto/Sha1.h"
#include "lib/crypto/Sha2.h"
#include "lib/crypto/Sha3.h"

#include <array>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

namespace vorlane {

namespace {

// One table row; implemented decides whether hashToBytes and hashBufferSet accept the id.
struct HashIdInfo {
    const char *displayName;
    const char *lowerName; // null: none
    // Digest length in bytes; unimplemented rows carry one too.
    uint32_t length;
    const char *oid; // null: none
    bool implemented;
};

// Indexed by id, 0 to 29.
constexpr HashIdInfo kIds[30] = {
    {"None", nullptr, 16, nullptr, false},
    {"SHA-1", "sha1", 20, "1.3.14.3.2.26", true},
    {"SHA-384", "sha384", 48, "2.16.840.1.101.3.4.2.2", true},
    {"SHA-512", "sha512", 64, "2.16.840.1.101.3.4.2.3", true},
    {"MD2", "md2", 16, "1.2.840.113549.2.2", true},
    {"MD5", "md5", 16, "1.2.840.113549.2.5", true},
    {"HAVAL", "haval", 16, nullptr, false},
    {"SHA-256", "sha256", 32, "2.16.840.1.101.3.4.2.1", true},
    {"MD4", "md4", 16, nullptr, true},
    {"RIPEMD128", "ripemd128", 16, nullptr, true},
    {"RIPEMD160", "ripemd160", 20, nullptr, true},
    {"RIPEMD256", "ripemd256", 32, nullptr, true},
    {"RIPEMD320", "ripemd320", 40, nullptr, true},
    {"GOST", "GOST R 34.11-94", 16, nullptr, false},
    {"None", nullptr, 16, nullptr, false},
    {"SHA1_96", nullptr, 12, nullptr, true},
    {"ssl_shamd5", nullptr, 16, nullptr, false},
    {"SHA256-TREE-HASH", "sha256-tree-hash", 32, nullptr, true},
    {"SHA256-TREE-COMBINE", "sha256-tree-combine", 32, nullptr, true},
    {"SHA3-224", "sha3-224", 28, "2.16.840.1.101.3.4.2.7", true},
    {"SHA3-256", "sha3-256", 32, "2.16.840.1.101.3.4.2.8", true},
    {"SHA3-384", "sha3-384", 48, "2.16.840.1.101.3.4.2.9", true},
    {"SHA3-512", "sha3-512", 64, "2.16.840.1.101.3.4.2.10", true},
    {"Blake2b-128", nullptr, 16, nullptr, false},
    {"Blake2b-224", nullptr, 28, nullptr, false},
    {"Blake2b-256", nullptr, 32, nullptr, false},
    {"Blake2b-384", nullptr, 48, nullptr, false},
    {"Blake2b-512", nullptr, 64, nullptr, false},
    {"CRC-32", nullptr, 4, nullptr, true},
    {"CRC-8", nullptr, 1, nullptr, true},
};

// Unlisted ids behave like id 14.
const HashIdInfo &infoFor(int id) { return (id >= 0 && id < 30) ? kIds[id] : kIds[14]; }

// MSB-first CRC-8 with polynomial 0x07 and no reflection. For i=1, seven shifts bring the bit to
// 0x80, and the eighth shifts it out and XORs 0x07, so table[1] = 0x07.
constexpr std::array<uint8_t, 256> makeCrc8Table()
{
    std::array<uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        uint8_t c = static_cast<uint8_t>(i);
        for (int k = 0; k < 8; ++k)
            c = static_cast<uint8_t>((c & 0x80) ? ((c << 1) ^ 0x07) : (c << 1));
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint8_t, 256> kCrc8Table = makeCrc8Table();

struct Crc8State {
    // Starts at 0 and is emitted as the single output byte with no final XOR.
    uint8_t value = 0;
    void update(const unsigned char *p, uint32_t n)
    {
        for (uint32_t i = 0; i < n; ++i)
            value = kCrc8Table[value ^ p[i]];
    }
};

struct Crc32State {
    ZipCRC crc;
    void update(const unsigned char *p, uint32_t n) { crc.updateCrc(p, n); }
};

// The tree hash over a message that arrives in pieces: leaves are cut every 1 MiB.
struct TreeHashState {
    _voSha2 leaf{256};
    // Bytes in the open leaf; closeLeaf resets it.
    uint32_t leafFill = 0;
    // Total bytes seen; finish uses it to pick the single-leaf case.
    uint64_t total = 0;
    // Concatenated 32-byte leaf digests in input order.
    std::vector<unsigned char> leaves;
    void update(const unsigned char *p, uint32_t n)
    {
        total += n;
        while (n > 0) {
            // Takes only what fits in the open leaf, so a leaf closes exactly at the boundary even
            // when one piece spans several leaves.
            const uint32_t take = n < _voSha2::kTreeLeafSize - leafFill ? n : _voSha2::kTreeLeafSize - leafFill;
            leaf.update(p, take);
            leafFill += take;
            p += take;
            n -= take;
            if (leafFill == _voSha2::kTreeLeafSize)
                closeLeaf();
        }
    }
    void closeLeaf()
    {
        unsigned char digest[32];
        leaf.finalDigest(digest);
        leaves.insert(leaves.end(), digest, digest + 32);
        leafFill = 0;
    }
    bool finish(unsigned char *out)
    {
        // Exactly one leaf's worth of input closes the leaf during update, so leaves holds its
        // digest and that digest is copied out. Fewer bytes leave leaves empty, and the open leaf
        // is finished instead. One byte more than a leaf gives two digests, 64 bytes, for
        // treeCombine.
        if (total <= _voSha2::kTreeLeafSize) {
            // Up to one leaf the result is the plain SHA-256, the empty message included.
            if (leaves.empty()) {
                leaf.finalDigest(out);
                return true;
            }
            memcpy(out, leaves.data(), 32);
            return true;
        }
        if (leafFill != 0)
            closeLeaf();
        return _voSha2::treeCombine(leaves.data(), static_cast<uint32_t>(leaves.size()), out);
    }
};

// The combination takes its leaf digests joined; they are few, so joining them costs little.
struct TreeCombineState {
    // Collects the input unchanged until finish hands the whole of it to treeCombine.
    std::vector<unsigned char> joined;
    void update(const unsigned char *p, uint32_t n) { joined.insert(joined.end(), p, p + n); }
};

// One context for whichever algorithm the id names; pieces are fed in order, then finished.
class AnyDigest {
public:
    // Ids with no case here leave the variant on std::monostate, which valid() reports as false
    // and finish rejects.
    explicit AnyDigest(int id) : m_id(id)
    {
        switch (id) {
        case _voHash::kMd5:
            m_ctx.emplace<_voMd5>();
            break;
        case _voHash::kSha1:
        case _voHash::kSha1_96:
            // SHA-1 and the RIPEMD contexts get an explicit reset after construction. The 96-bit
            // id shares the SHA-1 context, and its output is cut to hashLength in finish.
            m_ctx.emplace<_voSha1>().reset();
            break;
        case _voHash::kSha256:
            m_ctx.emplace<_voSha2>(256);
            break;
        case _voHash::kSha384:
            m_ctx.emplace<_voSha2>(384);
            break;
        case _voHash::kSha512:
            m_ctx.emplace<_voSha2>(512);
            break;
        case _voHash::kSha3_224:
        case _voHash::kSha3_256:
        case _voHash::kSha3_384:
        case _voHash::kSha3_512:
            // The four SHA-3 ids share one context type; sha3Rate picks the rate from m_id at
            // absorb and at finish.
            m_ctx.emplace<_voSha3>();
            break;
        case _voHash::kMd2:
            m_ctx.emplace<_voMd2>();
            break;
        case _voHash::kMd4:
            m_ctx.emplace<_voMd4>();
            break;
        case _voHash::kRipemd128:
            m_ctx.emplace<Ripemd128>().reset();
            break;
        case _voHash::kRipemd160:
            m_ctx.emplace<Ripemd160>().reset();
            break;
        case _voHash::kRipemd256:
            m_ctx.emplace<Ripemd256>().reset();
            break;
        case _voHash::kRipemd320:
            m_ctx.emplace<Ripemd320>().reset();
            break;
        case _voHash::kCrc32:
            m_ctx.emplace<Crc32State>();
            break;
        case _voHash::kCrc8:
            m_ctx.emplace<Crc8State>();
            break;
        case _voHash::kSha256TreeHash:
            m_ctx.emplace<TreeHashState>();
            break;
        case _voHash::kSha256TreeCombine:
            m_ctx.emplace<TreeCombineState>();
            break;
        default:
            break;
        }
    }

    bool valid() const { return m_ctx.index() != 0; }

    void update(const unsigned char *p, uint32_t n)
    {
        // Null or empty input is ignored and leaves the context untouched.
        if (p == nullptr || n == 0)
            return;
        std::visit(
            [&](auto &ctx) {
                using T = std::decay_t<decltype(ctx)>;
                if constexpr (std::is_same_v<T, _voSha3>)
                    ctx.absorb(p, n, sha3Rate());
                else if constexpr (!std::is_same_v<T, std::monostate>)
                    ctx.update(p, n);
            },
            m_ctx);
    }

    // Writes hashLength(id) bytes.
    bool finish(unsigned char *out)
    {
        // Sized for the longest digest, so every algorithm writes its full output before
        // hashLength(m_id) bytes are copied out; it is wiped afterwards.
        unsigned char full[_voHash::kMaxDigestLength];
        bool ok = true;
        std::visit(
            [&](auto &ctx) {
                using T = std::decay_t<decltype(ctx)>;
                if constexpr (std::is_same_v<T, std::monostate>) {
                    ok = false;
                } else if constexpr (std::is_same_v<T, _voSha3>) {
                    ctx.finishDigest(full, sha3Rate(), _voHash::hashLength(m_id));
                } else if constexpr (std::is_same_v<T, Crc32State>) {
                    const uint32_t crc = ctx.crc.getCrc();
                    // CRC-32 is written big-endian, so 0xCBF43926 becomes CB F4 39 26.
                    full[0] = static_cast<unsigned char>(crc >> 24);
                    full[1] = static_cast<unsigned char>(crc >> 16);
                    full[2] = static_cast<unsigned char>(crc >> 8);
                    full[3] = static_cast<unsigned char>(crc);
                } else if constexpr (std::is_same_v<T, Crc8State>) {
                    full[0] = ctx.value;
                } else if constexpr (std::is_same_v<T, TreeHashState>) {
                    ok = ctx.finish(full);
                } else if constexpr (std::is_same_v<T, TreeCombineState>) {
                    // ok carries treeCombine's result; on failure nothing is copied to out.
                    ok = _voSha2::treeCombine(ctx.joined.data(), static_cast<uint32_t>(ctx.joined.size()), full);
                } else {
                    ctx.finalDigest(full);
                }
            },
            m_ctx);
        if (ok)
            memcpy(out, full, _voHash::hashLength(m_id));
        memset(full, 0, sizeof full);
        return ok;
    }

private:
    unsigned sha3Rate() const
    {
        switch (m_id) {
        case _voHash::kSha3_224:
            return _voSha3::kRate224;
        case _voHash::kSha3_384:
            return _voSha3::kRate384;
        case _voHash::kSha3_512:
            return _voSha3::kRate512;
        default:
            // Also returned for non-SHA-3 ids, which never use the rate.
            return _voSha3::kRate256;
        }
    }

    int m_id;
    std::variant<std::monostate, _voMd5, _voSha1, _voSha2, _voSha3, _voMd2, _voMd4, Ripemd128, Ripemd160, Ripemd256,
                 Ripemd320, Crc32State, Crc8State, TreeHashState, TreeCombineState>
        m_ctx;
};

// Drops blanks, '-' and '_', lowercases ASCII letters and removes every "digest". For example,
// "SHA-256 Digest" becomes "sha256"; null becomes empty.
std::string normaliseName(const char *name)
{
    std::string s = name != nullptr ? name : "";
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '-' || c == '_')
            continue;
        out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c);
    }
    for (size_t at; (at = out.find("digest")) != std::string::npos;)
        out.erase(at, 6);
    return out;
}

bool contains(const std::string &s, const char *part) { return s.find(part) != std::string::npos; }

} // namespace

uint32_t _voHash::hashLength(int id) { return infoFor(id).length; }

bool _voHash::hasAlgorithm(int id) { return infoFor(id).implemented; }

bool _voHash::hashNameFromId(int id, StringBuffer &out) { return out.setString(infoFor(id).displayName); }

bool _voHash::hashNameNoDashes(int id, StringBuffer &out)
{
    // For example, "SHA3-256" gives "SHA3256" and "SHA256-TREE-HASH" gives "SHA256TREEHASH".
    std::string name = infoFor(id).displayName;
    std::erase(name, '-');
    return out.setString(name.c_str());
}

void _voHash::logHashAlg(int id, LogBase &log) { log.logData("hashAlg", infoFor(id).displayName); }

// Appends the lowercase name. For rows without one (the None rows, SHA1_96, ssl_shamd5, BLAKE2b,
// the CRCs and any out-of-range id) it appends "sha1" and returns false.
bool hashAlgIdToName(int id, StringBuffer &out)
{
    const char *lower = infoFor(id).lowerName;
    if (lower == nullptr) {
        out.append("sha1");
        return false;
    }
    return out.append(lower);
}

int _voHash::hashIdFromName(const char *name)
{
    const std::string n = normaliseName(name);
    // This test comes first, so any name containing "sha1", "sha1_96" included, maps to SHA-1.
    if (contains(n, "sha1"))
        return kSha1;
    // "sha384" contains "sha3", so that exact name is excluded here. "sha3-384" normalises to
    // "sha3384" and reaches the 384 test. A SHA-3 name with no size yields SHA3-256.
    if (contains(n, "sha3") && n != "sha384") {
        if (contains(n, "256"))
            return kSha3_256;
        if (contains(n, "384"))
            return kSha3_384;
        if (contains(n, "512"))
            return kSha3_512;
        if (contains(n, "224"))
            return kSha3_224;
        return kSha3_256;
    }
    if (contains(n, "sha256")) {
        // "sha256treecombine" also contains "tree", so the combine form is told apart inside this
        // branch.
        if (contains(n, "tree"))
            return contains(n, "combine") ? kSha256TreeCombine : kSha256TreeHash;
        return kSha256;
    }
    if (contains(n, "sha384"))
        return kSha384;
    if (contains(n, "sha512"))
        return kSha512;
    if (contains(n, "crc8"))
        return kCrc8;
    if (contains(n, "crc32"))
        return kCrc32;
    if (contains(n, "md5"))
        return kMd5;
    // The RIPEMD names come before "md2": "ripemd256" contains it.
    if (contains(n, "ripemd128"))
        return kRipemd128;
    if (contains(n, "ripemd160"))
        return kRipemd160;
    if (contains(n, "ripemd256"))
        return kRipemd256;
    if (contains(n, "ripemd320"))
        return kRipemd320;
    if (contains(n, "md2"))
        return kMd2;
    if (contains(n, "md4"))
        return kMd4;
    if (contains(n, "gost"))
        return kGost;
    if (contains(n, "blake2b")) {
        // These raw ids match the BLAKE2b rows 23 to 27, which are unimplemented, so hashing with
        // them fails.
        if (contains(n, "256"))
            return 25;
        if (contains(n, "384"))
            return 26;
        if (contains(n, "512"))
            return 27;
        if (contains(n, "224"))
            return 24;
        if (contains(n, "128"))
            return 23;
        return 25;
    }
    if (n == "none")
        return kNone;
    // No name at all means the default digest; a name we do not know must not be mistaken for it.
    if (n.empty())
        return kSha1;
    return kUnknownName;
}

int _voHash::hashIdFromOid(const char *dottedOid)
{
    if (dottedOid == nullptr)
        return 0;
    // Only ids whose rows carry an OID are listed, since strcmp is given the row's OID directly. 0
    // is returned for null or unmatched input.
    static constexpr int kOrder[10] = {1, 5, 4, 7, 2, 3, 19, 20, 21, 22};
    for (int id : kOrder) {
        if (strcmp(kIds[id].oid, dottedOid) == 0)
            return id;
    }
    return 0;
}

int _voHash::hashIdFromOid(const StringBuffer &dottedOid) { return hashIdFromOid(dottedOid.getString()); }

bool _voHash::hashOidArcs(int id, uint32_t arcs[10], uint32_t &arcCount)
{
    const char *oid = infoFor(id).oid;
    // Out-of-range ids already resolve to row 14, which has no OID, so they fail on the first
    // test.
    if (oid == nullptr || (id < 0 || id >= 30) || arcs == nullptr)
        return false;
    uint32_t parsed[10];
    uint32_t count = 0;
    uint32_t value = 0;
    // Splits on dots with no digit check. For example, "1.3.14.3.2.26" yields 1, 3, 14, 3, 2, 26
    // and a count of 6. The caller's array must hold 10 arcs; an eleventh arc makes the call fail
    // before arcs is written.
    for (const char *p = oid;; ++p) {
        if (*p == '.' || *p == '\0') {
            if (count == 10)
                return false;
            parsed[count++] = value;
            value = 0;
            if (*p == '\0')
                break;
        } else {
            value = value * 10 + static_cast<uint32_t>(*p - '0');
        }
    }
    memcpy(arcs, parsed, count * sizeof(uint32_t));
    arcCount = count;
    return true;
}

bool _voHash::hashToBytes(const void *data, uint32_t length, int id, unsigned char *out)
{
    if (out == nullptr || !hasAlgorithm(id))
        return false;
    // Null data is hashed as the empty message.
    if (data == nullptr)
        length = 0;
    // These ids use the algorithms' one-shot routines; the rest go through AnyDigest.
    switch (id) {
    case kSha1:
        _voSha1::digestBytes(data, length, out);
        return true;
    case kSha1_96: {
        unsigned char full[20];
        _voSha1::digestBytes(data, length, full);
        // SHA1_96 is the first 12 bytes of the SHA-1 digest.
        memcpy(out, full, 12);
        return true;
    }
    case kSha256:
        return _voSha2::digestSha256Bytes(data, length, out);
    case kSha384:
        return _voSha2::digestSha384Bytes(data, length, out);
    case kSha512:
        return _voSha2::digestSha512Bytes(data, length, out);
    case kSha256TreeHash:
        return _voSha2::treeHashBytes(data, length, out);
    case kSha256TreeCombine:
        return _voSha2::treeCombine(data, length, out);
    default:
        break;
    }
    AnyDigest digest(id);
    if (!digest.valid())
        return false;
    digest.update(static_cast<const unsigned char *>(data), length);
    return digest.finish(out);
}

bool _voHash::hashToBuffer(const void *data, uint32_t length, int id, DataBuffer &out)
{
    // Hashed into a local area first: data may lie inside out, which may move as it grows.
    unsigned char digest[kMaxDigestLength];
    if (!hashToBytes(data, length, id, digest))
        return false;
    return out.append(digest, hashLength(id));
}

bool _voHash::hashBufferSet(const HashPiece *pieces, uint32_t count, int id, unsigned char *out, LogBase &log)
{
    if (out == nullptr || !hasAlgorithm(id))
        return false;
    // Same split as hashToBytes: dedicated piece-list routines where they exist, otherwise
    // AnyDigest fed each piece in order. The SHA-1, MD5 and MD2 cases return true unconditionally.
    switch (id) {
    case kSha1:
        _voSha1::digestBufferSet(pieces, count, out, log);
        return true;
    case kSha1_96: {
        unsigned char full[20];
        _voSha1::digestBufferSet(pieces, count, full, log);
        memcpy(out, full, 12);
        return true;
    }
    case kSha256:
        return _voSha2::digestSha256BufferSet(pieces, count, out, log);
    case kSha384:
        return _voSha2::digestSha384BufferSet(pieces, count, out, log);
    case kSha512:
        return _voSha2::digestSha512BufferSet(pieces, count, out, log);
    case kMd5: {
        _voMd5 md5;
        md5.digestBufferSet(pieces, count, out);
        return true;
    }
    case kMd2: {
        _voMd2 md2;
        md2.digestBufferSet(pieces, count, out);
        return true;
    }
    case kSha3_224:
        return _voSha3::digestSha3_224BufferSet(pieces, count, out);
    case kSha3_256:
        return _voSha3::digestSha3_256BufferSet(pieces, count, out);
    case kSha3_384:
        return _voSha3::digestSha3_384BufferSet(pieces, count, out);
    case kSha3_512:
        return _voSha3::digestSha3_512BufferSet(pieces, count, out);
    default:
        break;
    }
    AnyDigest digest(id);
    if (!digest.valid())
        return false;
    forEachPiece(pieces, count, [&digest](const unsigned char *p, uint32_t n) { digest.update(p, n); });
    return digest.finish(out);
}

bool _voHash::hashBufferSet(const _voBufferSet &set, int id, unsigned char *out, LogBase &log)
{
    // Room for 256 pieces; piecesFromBufferSet reports how many it filled.
    HashPiece pieces[256];
    return hashBufferSet(pieces, piecesFromBufferSet(set, pieces), id, out, log);
}

bool _voHash::hashDataSource(_voDataSource &source, int id, DataBuffer *copy, DataBuffer &out,
                             DigestProgress *progress, LogBase &log)
{
    unsigned char digest[kMaxDigestLength];
    bool ok = false;
    // Ids with no case here are logged and rejected; out is appended only on success.
    switch (id) {
    case kSha1:
    case kSha1_96:
        ok = _voSha1::digestDataSource(source, progress, log, digest, copy);
        break;
    case kMd5: {
        _voMd5 md5;
        ok = md5.digestDataSource(source, progress, log, digest, copy);
        break;
    }
    case kSha256:
        ok = _voSha2::digestSha256DataSource(source, digest, progress, log, copy);
        break;
    case kSha384:
        ok = _voSha2::digestSha384DataSource(source, digest, progress, log, copy);
        break;
    case kSha512:
        ok = _voSha2::digestSha512DataSource(source, digest, progress, log, copy);
        break;
    case kSha256TreeHash:
        ok = _voSha2::treeHashDataSource(source, digest, progress, log, copy);
        break;
    case kSha3_224:
        ok = _voSha3::digestDataSource(source, _voSha3::kRate224, 28, digest, progress, log, copy);
        break;
    case kSha3_256:
        ok = _voSha3::digestDataSource(source, _voSha3::kRate256, 32, digest, progress, log, copy);
        break;
    case kSha3_384:
        ok = _voSha3::digestDataSource(source, _voSha3::kRate384, 48, digest, progress, log, copy);
        break;
    case kSha3_512:
        ok = _voSha3::digestDataSource(source, _voSha3::kRate512, 64, digest, progress, log, copy);
        break;
    case kMd2: {
        _voMd2 md2;
        ok = md2.digestDataSource(source, progress, log, digest, copy);
        break;
    }
    case kMd4: {
        _voMd4 md4;
        ok = md4.digestDataSource(source, progress, log, digest, copy);
        break;
    }
    case kRipemd128: {
        Ripemd128 r;
        ok = r.digestDataSource(source, progress, log, digest, copy);
        break;
    }
    case kRipemd160: {
        Ripemd160 r;
        ok = r.digestDataSource(source, progress, log, digest, copy);
        break;
    }
    case kRipemd256: {
        Ripemd256 r;
        ok = r.digestDataSource(source, progress, log, digest, copy);
        break;
    }
    case kRipemd320: {
        Ripemd320 r;
        ok = r.digestDataSource(source, progress, log, digest, copy);
        break;
    }
    default:
        log.logError("Invalid hash algorithm ID for hashing data source");
        log.logDataInt("hashAlg", id);
        return false;
    }
    if (!ok)
        return false;
    // Appends only the leading hashLength(id) bytes of whatever the routine wrote.
    return out.append(digest, hashLength(id));
}

} // namespace vorlane
