/*
 * Builds, on first use, the tables that convert between code pages and 16-bit code units, and
 * caches them for the life of the process. Each table is stored as a one-letter tag plus base64
 * ('x' raw, 'c' a bzip2 block with a small header). It is unpacked into a byte stream that
 * loadHashConvertTable reads either as delta-coded sections or as an edit list. The entries go
 * into a HashConvert: a hash keyed by two bytes, with one fixed 5-byte slot per position, overflow
 * lists per bucket, and an optional paged direct index. Caches are arrays of atomic pointers
 * indexed by position in kTableCodePages, filled by ensureHashFromUnicode and ensureHashToUnicode.
 * When two builders race, publish keeps the first table, and nothing here replaces or frees a
 * published one.
 */
#include "lib/core/CodePageTables.h"

#include <bzlib.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "lib/core/LogBase.h"
#include "lib/core/EncodingConvert.h"

namespace vorlane {

namespace {

// Every code page with a built-in table; the caches are indexed by position in this list.
const int32_t kTableCodePages[] = {
    37,    437,   500,   708,   720,   737,   775,   850,   852,   855,   857,   858,   860,   861,   862,
    863,   864,   865,   866,   869,   870,   874,   875,   932,   936,   949,   950,   1026,  1047,  1140,
    1141,  1142,  1143,  1144,  1145,  1146,  1147,  1148,  1149,  1250,  1251,  1252,  1253,  1254,  1255,
    1256,  1257,  1258,  1361,  10000, 10001, 10004, 10005, 10006, 10007, 10010, 10017, 10021, 10029, 10079,
    10081, 10082, 20105, 20106, 20107, 20108, 20127, 20261, 20269, 20273, 20277, 20278, 20280, 20284, 20285,
    20290, 20297, 20420, 20423, 20424, 20838, 20866, 20871, 20880, 20905, 20924, 21025, 21866, 28591, 28592,
    28593, 28594, 28595, 28596, 28597, 28598, 28599, 28603, 28605, 38598, 51932, 51936, 51949, 52936};
// kTableCodePages must stay in ascending order for tableIndex's binary search. Its length fixes
// the size of all three cache arrays.
constexpr int kTableCount = sizeof(kTableCodePages) / sizeof(kTableCodePages[0]);

// Returns the cache position, or -1 for a code page with no built-in table (65001, for example).
int tableIndex(int32_t codePage)
{
    int lo = 0, hi = kTableCount - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        if (kTableCodePages[mid] == codePage)
            return mid;
        if (kTableCodePages[mid] < codePage)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

// Null until built. Once a pointer is stored it stays valid for the life of the process, so
// readers may hold it without locking.
std::atomic<HashConvert *> g_encoding[kTableCount];
std::atomic<UnicodeLookup *> g_decodingLookup[kTableCount];
std::atomic<HashConvert *> g_decodingHash[kTableCount];

// Publishes a freshly built object unless another thread got there first; returns the winner.
template <class T> T *publish(std::atomic<T *> &slot, T *built)
{
    // Only a null slot is replaced. The losing builder deletes its own object and returns the
    // winner, so every caller ends up with the same pointer.
    T *expected = nullptr;
    if (slot.compare_exchange_strong(expected, built, std::memory_order_acq_rel, std::memory_order_acquire))
        return built;
    delete built;
    return expected;
}

// Decodes standard base64, appending to out. It stops at the first '=', skips CR, LF and space,
// and fails on any other character outside the alphabet, possibly with bytes already appended.
// Leftover bits short of a byte are dropped. For example, "QUJD" gives the three bytes 'A', 'B',
// 'C'.
bool base64TableBytes(const char *text, std::vector<unsigned char> &out)
{
    // The reverse alphabet is filled once under call_once, so concurrent first callers do not race
    // on it. Non-alphabet bytes stay -1.
    static signed char rev[256];
    static std::once_flag once;
    std::call_once(once, [] {
        std::memset(rev, -1, sizeof(rev));
        const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            rev[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    });
    uint32_t bits = 0;
    int nbits = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; ++p) {
        if (*p == '=')
            break;
        if (*p == '\r' || *p == '\n' || *p == ' ')
            continue;
        int v = rev[*p];
        if (v < 0)
            return false;
        // bits may overflow its 32 bits, but that is harmless: at most 12 pending bits are ever
        // read back.
        bits = (bits << 6) | static_cast<uint32_t>(v);
        nbits += 6;
        if (nbits >= 8) {
            nbits -= 8;
            out.push_back(static_cast<unsigned char>(bits >> nbits));
        }
    }
    return true;
}

// The library's compressed block: magic B394A7E1 (LE), unpacked length (LE), bzip2 stream.
bool unpackBlock(const std::vector<unsigned char> &packed, std::vector<unsigned char> &out)
{
    // The 8-byte header comes first: magic, then the unpacked length, both little-endian.
    if (packed.size() < 8)
        return false;
    uint32_t magic = packed[0] | (packed[1] << 8) | (packed[2] << 16) | (static_cast<uint32_t>(packed[3]) << 24);
    uint32_t length = packed[4] | (packed[5] << 8) | (packed[6] << 16) | (static_cast<uint32_t>(packed[7]) << 24);
    // Lengths over 64 MiB (67108864 bytes) are refused before out is resized to that size.
    if (magic != 0xB394A7E1u || length > (64u << 20))
        return false;
    out.resize(length);
    unsigned int destLen = length;
    int rc = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char *>(out.data()), &destLen,
                                        const_cast<char *>(reinterpret_cast<const char *>(packed.data() + 8)),
                                        static_cast<unsigned int>(packed.size() - 8), 0, 0);
    // Succeeds only when bzip2 reports success and fills exactly the announced length. A shorter
    // stream counts as failure even if it decoded cleanly.
    return rc == BZ_OK && destLen == length;
}

// The first character selects the form: 'x' means the base64 payload is the table itself, and 'c'
// means it is a compressed block. Null or any other tag fails.
bool unpackStoredText(const char *stored, std::vector<unsigned char> &table)
{
    if (stored == nullptr || (stored[0] != 'c' && stored[0] != 'x'))
        return false;
    std::vector<unsigned char> decoded;
    if (!base64TableBytes(stored + 1, decoded))
        return false;
    if (stored[0] == 'x') {
        table.swap(decoded);
        return true;
    }
    return unpackBlock(decoded, table);
}

} // namespace

// ---------------------------------------------------------------- HashConvert

HashConvert::HashConvert(int32_t codePage) : m_codePage(codePage) { std::memset(m_byteTable, 0, sizeof(m_byteTable)); }

// nothrow new, so allocation failure yields null rather than an exception. Every caller checks for
// that.
HashConvert *HashConvert::create(int32_t codePage) { return new (std::nothrow) HashConvert(codePage); }

HashConvert::~HashConvert() { clear(); }

// Called by every mutating method, so the direct index can never disagree with the hash.
void HashConvert::dropDirectIndex()
{
    std::free(m_index);
    m_index = nullptr;
    m_indexPairsOnly = false;
}

// Builds a paged index over all 65536 keys. The first 256 uint16 map the key's high byte to a
// page. Page 0, shared by unused high bytes, holds only the absent marker, and page n starts at
// 256 + n*256. An entry holds the one-byte value, or a two-byte value packed as lead<<8|trail.
// Returning false leaves the table answering from the hash alone.
bool HashConvert::buildDirectIndex()
{
    dropDirectIndex();
    if (m_slotCount == 0)
        return false;
    // Every key is looked up once through the hash, so the index answers exactly as it does.
    bool pageUsed[256] = {};
    uint32_t pages = 1; // page 0 is the shared empty page
    bool pairsOnly = true;
    // The key is split as low byte first, so key 0x8140 is looked up as (0x40, 0x81).
    for (uint32_t key = 0; key < 0x10000; ++key) {
        unsigned char value[2];
        const uint32_t len = find(static_cast<unsigned char>(key), static_cast<unsigned char>(key >> 8), value);
        if (len == 0)
            continue;
        if (!pageUsed[key >> 8])
            ++pages;
        pageUsed[key >> 8] = true;
        // When every present value is a two-byte pair that is not all zero, 0 can mean absent and
        // kIndexAbsent is not needed.
        pairsOnly = pairsOnly && len == 2 && (value[0] | value[1]) != 0;
    }
    const uint16_t absent = pairsOnly ? 0 : kIndexAbsent;
    // One entry for each high byte plus one page per used high byte and the empty page. For
    // example, two used high bytes give pages = 3 and (256 + 768) * 2 = 2048 bytes.
    auto *index = static_cast<uint16_t *>(std::malloc((256 + 256 * size_t(pages)) * sizeof(uint16_t)));
    if (index == nullptr)
        return false;
    std::fill(index + 256, index + 512, absent);
    uint16_t page = 0;
    for (uint32_t k1 = 0; k1 < 256; ++k1) {
        index[k1] = 0;
        if (!pageUsed[k1])
            continue;
        uint16_t *entries = index + 256 + (page + 1u) * 256u;
        for (uint32_t k0 = 0; k0 < 256; ++k0) {
            unsigned char value[2];
            const uint32_t len = find(static_cast<unsigned char>(k0), static_cast<unsigned char>(k1), value);
            // A pair with lead 0 would pack to a number below 256, indistinguishable from a
            // one-byte value. The pair 0xFF 0xFF is refused as well, so the whole index is
            // abandoned.
            if (!pairsOnly && len == 2 && (value[0] == 0 || (value[0] == 0xFF && value[1] == 0xFF))) {
                std::free(index); // a value the packing cannot tell apart: keep hashing
                return false;
            }
            entries[k0] = len == 0   ? absent
                          : len == 1 ? value[0]
                                     : static_cast<uint16_t>(value[0] << 8 | value[1]);
        }
        // Pages are numbered from 1 in high-byte order, matching the entries pointer computed
        // above. 256 pages fit in uint16.
        index[k1] = ++page;
    }
    m_index = index;
    m_indexPairsOnly = pairsOnly;
    return true;
}

// Frees the index, every overflow list and the slots, and zeroes the byte table, leaving the
// object as allocate expects to find it. The per-bucket loop runs before m_slotCount is reset.
void HashConvert::clear()
{
    dropDirectIndex();
    if (m_overflow != nullptr) {
        for (uint32_t i = 0; i < bucketCount(); ++i)
            std::free(m_overflow[i]);
    }
    std::free(m_overflow);
    std::free(m_overflowSizes);
    std::free(m_directSlots);
    m_overflow = nullptr;
    m_overflowSizes = nullptr;
    m_directSlots = nullptr;
    m_slotCount = 0;
    std::memset(m_byteTable, 0, sizeof(m_byteTable));
}

// Discards any existing contents first. Each slot is 5 bytes (key low, key high, value lead, value
// trail, one-byte flag) and calloc leaves every slot empty. The local bucket count is
// max(slotCount/2, 283): 25183 slots give 12591, and 269 give 283.
bool HashConvert::allocate(uint32_t slotCount)
{
    clear();
    if (slotCount == 0)
        return false;
    uint32_t buckets = slotCount / 2 > 283 ? slotCount / 2 : 283;
    m_directSlots = static_cast<unsigned char *>(std::calloc(slotCount, 5));
    m_overflow = static_cast<unsigned char **>(std::calloc(buckets, sizeof(unsigned char *)));
    m_overflowSizes = static_cast<uint32_t *>(std::calloc(buckets, sizeof(uint32_t)));
    // On a partial allocation failure everything is released and m_slotCount stays 0, so insert
    // then refuses all keys.
    if (m_directSlots == nullptr || m_overflow == nullptr || m_overflowSizes == nullptr) {
        std::free(m_directSlots);
        std::free(m_overflow);
        std::free(m_overflowSizes);
        m_directSlots = nullptr;
        m_overflow = nullptr;
        m_overflowSizes = nullptr;
        return false;
    }
    m_slotCount = slotCount;
    return true;
}

// Never replaces an existing key. An occupied direct slot, even one holding the same key, sends
// the new record to the overflow list behind it. Callers that update a key therefore call remove
// first.
bool HashConvert::insert(const unsigned char key[2], const unsigned char *value, uint32_t valueLength)
{
    dropDirectIndex();
    if (m_slotCount == 0 || m_overflow == nullptr || (valueLength != 1 && valueLength != 2))
        return false;
    // For example, key (0x41, 0x00) gives hash 65, which is slot 65 of 269.
    uint32_t hash = key[1] * 256u + key[0];
    unsigned char *slot = m_directSlots + 5 * (hash % m_slotCount);
    // Key bytes (0, 0) mark an empty slot, which is why calloc'd memory starts empty.
    if (slot[0] == 0 && slot[1] == 0) {
        slot[0] = key[0];
        slot[1] = key[1];
        slot[2] = value[0];
        slot[3] = valueLength == 2 ? value[1] : 0;
        slot[4] = valueLength == 1 ? 1 : 0;
        return true;
    }
    uint32_t b = hash % bucketCount();
    uint32_t used = m_overflowSizes[b]; // bytes before the terminator
    // Overflow record layout: key length (always 2 here), two key bytes, value length, then the
    // value. The list ends with a 0 byte that m_overflowSizes does not count. A two-byte value
    // makes a 6-byte record.
    uint32_t record = 3 + 1 + valueLength;
    auto *grown = static_cast<unsigned char *>(std::realloc(m_overflow[b], used + record + 1));
    // If realloc fails, the old list is still owned by m_overflow[b] and unchanged.
    if (grown == nullptr)
        return false;
    unsigned char *p = grown + used;
    p[0] = 2;
    p[1] = key[0];
    p[2] = key[1];
    p[3] = static_cast<unsigned char>(valueLength);
    std::memcpy(p + 4, value, valueLength);
    p[record] = 0;
    m_overflow[b] = grown;
    m_overflowSizes[b] = used + record;
    return true;
}

uint32_t HashConvert::lookupBucket(const unsigned char key[2], unsigned char value[2]) const
{
    uint32_t hash = key[1] * 256u + key[0];
    const unsigned char *p = m_overflow[hash % bucketCount()];
    if (p == nullptr)
        return 0;
    // Records are walked by their own length bytes. A record whose key length is not 2 is stepped
    // over without matching.
    while (*p != 0) {
        uint32_t keyLength = p[0];
        uint32_t valueLength = p[1 + keyLength];
        if (keyLength == 2 && p[1] == key[0] && p[2] == key[1]) {
            value[0] = p[2 + keyLength];
            value[1] = valueLength == 2 ? p[3 + keyLength] : 0;
            return valueLength;
        }
        p += 2 + keyLength + valueLength;
    }
    return 0;
}

uint32_t HashConvert::lookup(const unsigned char key[2], unsigned char value[2]) const
{
    return find(key[0], key[1], value);
}

// A key found in its direct slot is cleared there and the overflow list is not searched. Otherwise
// every matching overflow record is removed, not just the first.
void HashConvert::remove(const unsigned char key[2])
{
    dropDirectIndex();
    if (m_slotCount == 0)
        return;
    uint32_t hash = key[1] * 256u + key[0];
    unsigned char *slot = m_directSlots + 5 * (hash % m_slotCount);
    if (slot[0] == key[0] && slot[1] == key[1]) {
        std::memset(slot, 0, 5);
        return;
    }
    uint32_t b = hash % bucketCount();
    unsigned char *p = m_overflow[b];
    if (p == nullptr)
        return;
    unsigned char *w = p;
    const unsigned char *r = p;
    while (*r != 0) {
        uint32_t len = 2 + r[0] + r[1 + r[0]];
        bool match = r[0] == 2 && r[1] == key[0] && r[2] == key[1];
        if (!match) {
            // memmove is needed because the write position trails the read position inside the
            // same buffer.
            std::memmove(w, r, len);
            w += len;
        }
        r += len;
    }
    *w = 0;
    // Only the recorded size shrinks; the buffer keeps its allocation and ends at the new
    // terminator.
    m_overflowSizes[b] = static_cast<uint32_t>(w - p);
}

// Swaps keys and values into target. One-byte values fill target's byte table (byte to unit), with
// later entries overwriting earlier ones. Two-byte values are inserted as value-to-key. Insert
// failures clear ok but the walk continues.
bool HashConvert::invertInto(HashConvert &target) const
{
    bool ok = true;
    auto add = [&](const unsigned char *key, const unsigned char *value, uint32_t valueLength) {
        if (valueLength == 1) {
            target.m_byteTable[value[0]] = static_cast<char16_t>(key[0] | (key[1] << 8));
        } else {
            unsigned char unit[2] = {key[0], key[1]};
            ok = target.insert(value, unit, 2) && ok;
        }
    };
    for (uint32_t i = 0; i < m_slotCount; ++i) {
        const unsigned char *s = m_directSlots + 5 * i;
        if (s[0] != 0 || s[1] != 0)
            add(s, s + 2, s[4] != 0 ? 1 : 2);
    }
    for (uint32_t b = 0; m_overflow != nullptr && b < bucketCount(); ++b) {
        const unsigned char *p = m_overflow[b];
        while (p != nullptr && *p != 0) {
            uint32_t keyLength = p[0];
            uint32_t valueLength = p[1 + keyLength];
            if (keyLength == 2)
                add(p + 1, p + 2 + keyLength, valueLength);
            p += 2 + keyLength + valueLength;
        }
    }
    return ok;
}

// Byte 0 always maps to 0. In an ASCII-compatible table, 0x01 to 0x7F map to themselves whatever
// the byte table holds.
void HashConvert::fillUnicodeLookup(UnicodeLookup &lookup) const
{
    lookup.m_units[0] = 0;
    for (int b = 1; b < 256; ++b)
        lookup.m_units[b] = (m_asciiCompatible && b < 0x80) ? static_cast<char16_t>(b) : m_byteTable[b];
}

UnicodeLookup *UnicodeLookup::create() { return new (std::nothrow) UnicodeLookup(); }

// ---------------------------------------------------------------- loading

bool loadHashConvertTable(const char *storedText, HashConvert &table, TableDirection direction, LogBase &)
{
    std::vector<unsigned char> t;
    if (!unpackStoredText(storedText, t) || t.size() < 2)
        return false;
    // Byte 0 is an 'a' for ASCII-compatible tables. Byte 1 is a 'd' for an edit list; anything
    // else means delta format.
    table.setAsciiCompatible(t[0] == 'a');
    const unsigned char *p = t.data() + 2;
    const unsigned char *end = t.data() + t.size();
    bool ok = true;
    if (t[1] == 'd') {
        // Edit lists carry encoding edits only, so the decoding direction reports failure without
        // touching the table.
        if (direction != TableDirection::Encoding)
            return false;
        // Edit list, units the encoder loses: (unit) removals.
        while (p + 2 <= end && (p[0] | p[1]) != 0) {
            table.remove(p);
            p += 2;
        }
        // This skips the terminator; the next two skips do the same for their parts.
        p += 2;
        // Edit list, single-byte forms: (byte, unit) replacements.
        while (p + 3 <= end && p[0] != 0) {
            // Each replacement removes the unit first because insert never overwrites. A byte
            // value of 0 ends the part, so byte 0 cannot be listed.
            const unsigned char unit[2] = {p[1], p[2]};
            table.remove(unit);
            ok = table.insert(unit, p, 1) && ok;
            p += 3;
        }
        p += 3;
        // Edit list, double-byte forms: (lead, trail, unit) replacements.
        while (p + 4 <= end && (p[0] | p[1]) != 0) {
            const unsigned char unit[2] = {p[2], p[3]};
            table.remove(unit);
            ok = table.insert(unit, p, 2) && ok;
            p += 4;
        }
        table.setHasRemovals(true);
        return ok;
    }
    // Delta format, section 1: single bytes.
    uint32_t runByte = 0, runUnit = 0;
    // Each 3-byte record adds a byte delta and a little-endian unit delta to running totals,
    // modulo 256 and 65536. A zero byte delta ends the section. For example, (0x41, 0x41 0x00)
    // then (0x01, 0x01 0x00) give byte 0x41 for unit 0x0041, then 0x42 for 0x0042.
    while (p + 3 <= end && p[0] != 0) {
        runByte = (runByte + p[0]) & 0xFF;
        runUnit = (runUnit + (p[1] | (p[2] << 8))) & 0xFFFF;
        p += 3;
        if (direction == TableDirection::Encoding) {
            const unsigned char key[2] = {static_cast<unsigned char>(runUnit), static_cast<unsigned char>(runUnit >> 8)};
            const unsigned char value = static_cast<unsigned char>(runByte);
            ok = table.insert(key, &value, 1) && ok;
        } else {
            // When decoding, single bytes go only into the byte table, never into the hash.
            table.m_byteTable[runByte] = static_cast<char16_t>(runUnit);
        }
    }
    p += 1;
    // Section 2: double-byte codes.
    uint32_t runCode = 0;
    runUnit = 0;
    // 4-byte records: a code delta and a unit delta, both little-endian. A zero code delta ends
    // the section.
    while (p + 4 <= end && (p[0] | p[1]) != 0) {
        runCode = (runCode + (p[0] | (p[1] << 8))) & 0xFFFF;
        runUnit = (runUnit + (p[2] | (p[3] << 8))) & 0xFFFF;
        p += 4;
        // The code is stored as (lead, trail). The unit is stored low byte first, matching the
        // keys inserted in section 1.
        const unsigned char code[2] = {static_cast<unsigned char>(runCode >> 8), static_cast<unsigned char>(runCode)};
        const unsigned char unit[2] = {static_cast<unsigned char>(runUnit), static_cast<unsigned char>(runUnit >> 8)};
        if (direction == TableDirection::Encoding)
            ok = table.insert(unit, code, 2) && ok;
        else
            ok = table.insert(code, unit, 2) && ok;
    }
    return ok;
}

// The replacements of an edit list (parts 2 and 3) seen from the decoding side: each byte or
// code decodes to the code unit it now encodes.
void applyEditListForDecoding(const char *storedText, HashConvert &table)
{
    // Returns silently unless the text is an edit list. Part 1 is skipped because removals only
    // change what the encoder can produce.
    std::vector<unsigned char> t;
    if (!unpackStoredText(storedText, t) || t.size() < 2 || t[1] != 'd')
        return;
    const unsigned char *p = t.data() + 2;
    const unsigned char *end = t.data() + t.size();
    while (p + 2 <= end && (p[0] | p[1]) != 0)
        p += 2;
    p += 2;
    while (p + 3 <= end && p[0] != 0) {
        table.m_byteTable[p[0]] = static_cast<char16_t>(p[1] | (p[2] << 8));
        p += 3;
    }
    p += 3;
    while (p + 4 <= end && (p[0] | p[1]) != 0) {
        table.remove(p);
        // The insert's result is ignored here, so a failed replacement leaves the code unmapped.
        table.insert(p, p + 2, 2);
        p += 4;
    }
    table.setHasRemovals(true);
}

// ---------------------------------------------------------------- caches

bool isDoubleByteTableCodePage(int32_t cp)
{
    // These code pages decode through a HashConvert; every other tabled code page decodes through
    // a UnicodeLookup.
    switch (cp) {
    case 932: case 936: case 949: case 950: case 1361: case 10001: case 51932: case 51936: case 51949: case 52936:
        return true;
    default:
        return false;
    }
}

// Slot count passed to allocate for each code page's table; other code pages get 269.
uint32_t hashSlotCount(int32_t cp)
{
    switch (cp) {
    case 932: return 25183;
    case 936: case 52936: return 46811;
    case 950: case 51936: return 38459;
    case 949: case 51949: case 1361: return 32749;
    case 51932: return 25873;
    case 10001: return 23021;
    default: return 269;
    }
}

// Returns null for a code page without a table or on allocation failure. Nothing is cached in that
// case, so the next call tries again.
const HashConvert *ensureHashFromUnicode(int32_t codePage, LogBase &log)
{
    int idx = tableIndex(codePage);
    if (idx < 0)
        return nullptr;
    if (HashConvert *t = g_encoding[idx].load(std::memory_order_acquire))
        return t;
    HashConvert *t = HashConvert::create(codePage);
    if (t == nullptr || !t->allocate(hashSlotCount(codePage))) {
        delete t;
        return nullptr;
    }
    // A table that fails to unpack is still stored: every character then counts as unmappable.
    loadHashConvertTable(builtInTableText(codePage), *t, TableDirection::Encoding, log);
    // The x-mac-japanese edit list takes the 'd' path: it strips units and rewrites entries on top
    // of the base table.
    if (codePage == 10001)
        loadHashConvertTable(macJapaneseEditText(), *t, TableDirection::Encoding, log);
    t->buildDirectIndex();
    // If another thread published first, the table built here is deleted and the other one
    // returned.
    return publish(g_encoding[idx], t);
}

bool ensureHashToUnicode(int32_t codePage, LogBase &log)
{
    // The cached table is then stored and looked up under 936's position, as cachedDecodingHash
    // also does.
    if (codePage == 52936)
        codePage = 936; // HZ decodes through the GBK entry
    int idx = tableIndex(codePage);
    if (idx < 0)
        return false;
    if (!isDoubleByteTableCodePage(codePage)) {
        if (g_decodingLookup[idx].load(std::memory_order_acquire) != nullptr)
            return true;
        // The 283-slot hash only carries the byte table: delta-format decoding writes single bytes
        // there and nothing into the hash.
        UnicodeLookup *lookup = UnicodeLookup::create();
        HashConvert *scratch = HashConvert::create(codePage);
        if (lookup == nullptr || scratch == nullptr || !scratch->allocate(283)) {
            delete lookup;
            delete scratch;
            return false;
        }
        loadHashConvertTable(builtInTableText(codePage), *scratch, TableDirection::Decoding, log);
        scratch->fillUnicodeLookup(*lookup);
        delete scratch;
        // Returns true even if another thread's lookup won the publish. A table that failed to
        // unpack still publishes a lookup, mapping every byte to 0 except byte 0.
        publish(g_decodingLookup[idx], lookup);
        return true;
    }
    if (g_decodingHash[idx].load(std::memory_order_acquire) != nullptr)
        return true;
    if (codePage == 10001) {
        // x-mac-japanese decodes like Shift-JIS, with the replacements of its edit list on top.
        // (Inverting its encoding table instead would let one-way encodings such as U+2016 ->
        // 0x8161 decide what a code decodes to.)
        HashConvert *t = HashConvert::create(codePage);
        if (t == nullptr || !t->allocate(23021)) {
            delete t;
            return false;
        }
        // Single bytes of this code page end up in this HashConvert's byte table, not in a
        // UnicodeLookup.
        loadHashConvertTable(builtInTableText(codePage), *t, TableDirection::Decoding, log);
        applyEditListForDecoding(macJapaneseEditText(), *t);
        t->buildDirectIndex();
        publish(g_decodingHash[idx], t);
        return true;
    }
    HashConvert *t = HashConvert::create(codePage);
    if (t == nullptr || !t->allocate(hashSlotCount(codePage))) {
        delete t;
        return false;
    }
    loadHashConvertTable(builtInTableText(codePage), *t, TableDirection::Decoding, log);
    t->buildDirectIndex();
    publish(g_decodingHash[idx], t);
    return true;
}

// Never builds anything: the result stays null until ensureHashToUnicode has run for a single-byte
// code page.
const UnicodeLookup *cachedUnicodeLookup(int32_t codePage)
{
    int idx = tableIndex(codePage);
    return idx < 0 ? nullptr : g_decodingLookup[idx].load(std::memory_order_acquire);
}

const HashConvert *cachedDecodingHash(int32_t codePage)
{
    // Must match the remapping in ensureHashToUnicode, or HZ would look in a slot that is never
    // filled.
    if (codePage == 52936)
        codePage = 936;
    int idx = tableIndex(codePage);
    return idx < 0 ? nullptr : g_decodingHash[idx].load(std::memory_order_acquire);
}

// True for any code page listed in kTableCodePages, whether or not its tables have been built yet.
bool hasBuiltInCodePageTable(int32_t codePage) { return tableIndex(codePage) >= 0; }

} // namespace vorlane
