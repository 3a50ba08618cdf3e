#include "lib/core/HashMap.h"

#include "lib/core/StringBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__x86_64__) || defined(__SSE2__)
#include <immintrin.h>
#endif
#if defined(__x86_64__)
#define VO_VECTOR_KEY_HASH 1
#endif

namespace vorlane {

VO_ListItem *VO_ListItem::create(const char *key, VorlaneObject *value)
{
    if (key == nullptr)
        return nullptr;
    const size_t n = std::strlen(key);
    if (n >= 0xFFFFFFFFu)
        return nullptr;
    return create(key, static_cast<uint32_t>(n), _voHashMap::hashKeyN(key, n), value);
}

VO_ListItem *VO_ListItem::create(const char *key, uint32_t length, uint32_t hash, VorlaneObject *value)
{
    if (key == nullptr)
        return nullptr;
    void *block = ::operator new(sizeof(VO_ListItem) + size_t(length) + 1, std::nothrow);
    if (block == nullptr)
        return nullptr;
    VO_ListItem *item = new (block) VO_ListItem();
    item->m_key = reinterpret_cast<char *>(item + 1);
    std::memcpy(item->m_key, key, length);
    item->m_key[length] = '\0';
    item->m_keyLength = length;
    item->m_hash = hash;
    item->m_value = value;
    return item;
}

void VO_ListItem::operator delete(void *p) noexcept { ::operator delete(p); }

VO_ListItem::~VO_ListItem()
{
    m_key = nullptr;
    VorlaneObject::deleteObject(m_value);
    m_value = nullptr;
    m_next = nullptr;
    m_prev = nullptr;
    m_validity = 0;
}

bool VO_ListItem::keyEquals(const char *key) const
{
    return key != nullptr && m_key != nullptr && std::strcmp(m_key, key) == 0;
}

bool VO_ListItem::keyEqualsSb(const StringBuffer &key) const { return keyEquals(key.getString()); }

void VO_ListItem::setValue(VorlaneObject *value)
{
    if (value == m_value)
        return;
    VorlaneObject::deleteObject(m_value);
    m_value = value;
}

// ---------------------------------------------------------------------------------------

VO_List *VO_List::create() { return new (std::nothrow) VO_List(); }

VO_List::~VO_List()
{
    VO_ListItem *item = m_head;
    while (item != nullptr) {
        VO_ListItem *next = item->m_next;
        delete item;
        item = next;
    }
    if (!scanIsInline())
        std::free(m_items);
    m_items = m_inlineItems;
    m_hashes = m_inlineHashes;
    m_scanCapacity = kInlineScan;
    m_head = nullptr;
    m_tail = nullptr;
    m_count = 0;
    m_validity = 0;
}

bool VO_List::reserveScanSlot()
{
    if (m_count < m_scanCapacity)
        return true;
    if (m_scanCapacity > 0x3FFFFFFF)
        return false;
    const int32_t capacity = m_scanCapacity * 2;
    void *block = std::malloc((sizeof(VO_ListItem *) + sizeof(uint32_t)) * size_t(capacity));
    if (block == nullptr)
        return false;
    auto *items = static_cast<VO_ListItem **>(block);
    auto *hashes = reinterpret_cast<uint32_t *>(items + capacity);
    std::memcpy(items, m_items, sizeof(VO_ListItem *) * size_t(m_count));
    std::memcpy(hashes, m_hashes, sizeof(uint32_t) * size_t(m_count));
    std::memset(hashes + m_count, 0, sizeof(uint32_t) * size_t(capacity - m_count));
    if (!scanIsInline())
        std::free(m_items);
    m_items = items;
    m_hashes = hashes;
    m_scanCapacity = capacity;
    return true;
}

bool VO_List::addAtHead(const char *key, VorlaneObject *value)
{
    if (key == nullptr)
        return false;
    const size_t n = std::strlen(key);
    if (n >= 0xFFFFFFFFu)
        return false;
    return addAtHead(key, static_cast<uint32_t>(n), _voHashMap::hashKeyN(key, n), value);
}

bool VO_List::addAtHead(const char *key, uint32_t length, uint32_t hash, VorlaneObject *value)
{
    if (!reserveScanSlot())
        return false;
    VO_ListItem *item = VO_ListItem::create(key, length, hash, value);
    if (item == nullptr)
        return false;
    item->m_next = m_head;
    if (m_head != nullptr)
        m_head->m_prev = item;
    else
        m_tail = item;
    m_head = item;
    m_hashes[m_count] = hash;
    m_items[m_count] = item;
    ++m_count;
    return true;
}

namespace {

inline uint64_t load64(const char *p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Byte equality of two texts of n bytes, a word at a time (the last word may overlap the one
// before).
inline bool sameBytes(const char *a, const char *b, uint32_t n)
{
    if (n >= 8) {
        for (uint32_t i = 0; i + 8 < n; i += 8)
            if (load64(a + i) != load64(b + i))
                return false;
        return load64(a + n - 8) == load64(b + n - 8);
    }
    for (uint32_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

} // namespace

namespace {

// Bit i set when h[i] equals the hash (i < 4).
inline unsigned matchFour(const uint32_t *h, uint32_t hash)
{
#if defined(__SSE2__)
    const __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(h));
    const __m128i equal = _mm_cmpeq_epi32(lanes, _mm_set1_epi32(static_cast<int32_t>(hash)));
    return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(equal)));
#else
    return unsigned(h[0] == hash) | unsigned(h[1] == hash) << 1 | unsigned(h[2] == hash) << 2 |
           unsigned(h[3] == hash) << 3;
#endif
}

// The item of the scan arrays (count entries, capacity a multiple of four) whose key equals
// the given one, newest first as a walk from the head would meet them. The stored hashes are
// compared four at a time into a mask, so which one matches costs no mispredicted branch; the
// lanes of a group past the count are masked off.
inline VO_ListItem *scanFor(const uint32_t *hashes, VO_ListItem *const *items, int32_t count, const char *key,
                            uint32_t length, uint32_t hash)
{
    for (int32_t base = (count - 1) & ~3; base >= 0; base -= 4) {
        unsigned mask = matchFour(hashes + base, hash);
        const int32_t live = count - base;
        mask &= 0xFu >> (4 - (live < 4 ? live : 4));
        while (mask != 0) {
            const int lane = 31 - __builtin_clz(mask);
            VO_ListItem *item = items[base + lane];
            if (item->getKeyLength() == length && sameBytes(item->keyBytes(), key, length))
                return item;
            mask &= ~(1u << lane);
        }
    }
    return nullptr;
}

} // namespace

VO_ListItem *VO_List::find(const char *key, uint32_t length, uint32_t hash) const
{
    // Two calls rather than one on chosen arrays: the predicted branch lets the usual short
    // list be read without first waiting for the array pointers.
    if (scanIsInline())
        return scanFor(m_inlineHashes, m_inlineItems, m_count, key, length, hash);
    return scanFor(m_hashes, m_items, m_count, key, length, hash);
}

void VO_List::removeItem(VO_ListItem *item)
{
    if (item == nullptr || m_head == nullptr)
        return;
    for (int32_t i = m_count - 1; i >= 0; --i) {
        if (m_items[i] != item)
            continue;
        std::memmove(m_items + i, m_items + i + 1, sizeof(VO_ListItem *) * size_t(m_count - 1 - i));
        std::memmove(m_hashes + i, m_hashes + i + 1, sizeof(uint32_t) * size_t(m_count - 1 - i));
        break;
    }
    if (item->m_prev != nullptr)
        item->m_prev->m_next = item->m_next;
    else
        m_head = item->m_next;
    if (item->m_next != nullptr)
        item->m_next->m_prev = item->m_prev;
    else
        m_tail = item->m_prev;
    delete item;
    if (m_count > 0)
        --m_count;
}

// ---------------------------------------------------------------------------------------

uint32_t _voHashMap::bucketCountFor(uint32_t requested)
{
    if (requested == 0)
        return kDefaultBuckets;
    if (requested < kMinBuckets)
        return kMinBuckets;
    return requested;
}

uint32_t _voHashMap::hashKey(const char *key) { return hashKeyN(key, std::strlen(key)); }

namespace {

inline uint32_t signedByte(char c) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c))); }

// 33^n modulo 2^32.
constexpr uint32_t pow33(unsigned n) { return n == 0 ? 1u : 33u * pow33(n - 1); }
constexpr uint32_t kPow33[9] = {pow33(0), pow33(1), pow33(2), pow33(3), pow33(4),
                                pow33(5), pow33(6), pow33(7), pow33(8)};

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kWordHash = true;

// b0 * 33^7 + b1 * 33^6 + ... + b7 (modulo 2^32) of eight unsigned bytes loaded little-endian
// (b0 lowest), folded pairwise inside the word: pairs in 16-bit lanes, then quadruples in
// 32-bit lanes, no lane ever overflowing into the next.
inline uint32_t foldEight(uint64_t v)
{
    const uint64_t pairs = (v & 0x00FF00FF00FF00FFull) * 33u + ((v >> 8) & 0x00FF00FF00FF00FFull);
    const uint64_t quads = (pairs & 0x0000FFFF0000FFFFull) * 1089u + ((pairs >> 16) & 0x0000FFFF0000FFFFull);
    return static_cast<uint32_t>(quads) * 1185921u + static_cast<uint32_t>(quads >> 32);
}

// The same with the bytes taken as signed: bytes from 0x80 count 256 less, and their high
// bits, folded alike, say where.
inline uint32_t foldEightSigned(uint64_t v)
{
    uint32_t g = foldEight(v);
    if ((v & 0x8080808080808080ull) != 0)
        g -= 256u * foldEight((v >> 7) & 0x0101010101010101ull);
    return g;
}
#else
constexpr bool kWordHash = false;
inline uint32_t foldEightSigned(uint64_t) { return 0; }
#endif

#if VO_VECTOR_KEY_HASH
// The same hash sixteen bytes a step (keys of at least 16 bytes). Each 32-bit lane gathers
// four bytes, taken as signed, with the weights 33^3, 33^2, 33, 1 (no lane can overflow); the
// lanes run h = h * 33^16 + block on their own, lane 3 starting from 5381, and are weighted
// 33^12, 33^8, 33^4, 1 and summed at the end. The last block overlaps the one before, its
// bytes already hashed cleared.
__attribute__((target("ssse3,sse4.1"))) inline __m128i quads(__m128i bytes)
{
    const __m128i pairWeights = _mm_set1_epi16(0x0100 | 33);
    const __m128i quadWeights = _mm_set1_epi32((1 << 16) | 1089);
    return _mm_madd_epi16(_mm_maddubs_epi16(pairWeights, bytes), quadWeights);
}

__attribute__((target("ssse3,sse4.1"))) uint32_t hashKeyVector(const char *key, size_t length)
{
    static const unsigned char kTailMask[32] = {0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                                                0,    0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    __m128i acc = _mm_setr_epi32(0, 0, 0, 5381);
    const __m128i step = _mm_set1_epi32(static_cast<int32_t>(kPow33[8] * kPow33[8]));
    size_t i = 0;
    for (; i + 16 <= length; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(key + i));
        acc = _mm_add_epi32(_mm_mullo_epi32(acc, step), quads(block));
    }
    const size_t rest = length - i;
    if (rest != 0) {
        const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i *>(key + length - 16));
        const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i *>(kTailMask + rest));
        const uint32_t scale = rest >= 8 ? kPow33[8] * kPow33[rest - 8] : kPow33[rest];
        acc = _mm_add_epi32(_mm_mullo_epi32(acc, _mm_set1_epi32(static_cast<int32_t>(scale))),
                            quads(_mm_and_si128(last, mask)));
    }
    const __m128i laneWeights = _mm_setr_epi32(static_cast<int32_t>(kPow33[8] * kPow33[4]),
                                               static_cast<int32_t>(kPow33[8]), static_cast<int32_t>(kPow33[4]), 1);
    __m128i sum = _mm_mullo_epi32(acc, laneWeights);
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
}

bool vectorHashUsable()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
}

// Maps filled before this is set hash the same way: both paths give the same values.
const bool kVectorHash = vectorHashUsable();
#endif

} // namespace

uint32_t _voHashMap::hashKeyN(const char *key, size_t length)
{
#if VO_VECTOR_KEY_HASH
    if (length >= 16 && kVectorHash)
        return hashKeyVector(key, length);
#endif
    // h = h * 33 + byte, eight bytes a step: h = h * 33^8 + g, where g folds the eight bytes
    // on their own (all modulo 2^32). Two steps at a time keep the chain of dependent
    // multiplications short.
    uint32_t h = 5381;
    if (!kWordHash || length < 8) {
        for (size_t i = 0; i < length; ++i)
            h = h * 33u + signedByte(key[i]);
        return h;
    }
    size_t i = 0;
    for (; i + 16 <= length; i += 16)
        h = h * (kPow33[8] * kPow33[8]) + foldEightSigned(load64(key + i)) * kPow33[8] +
            foldEightSigned(load64(key + i + 8));
    if (i + 8 <= length) {
        h = h * kPow33[8] + foldEightSigned(load64(key + i));
        i += 8;
    }
    const size_t rest = length - i;
    if (rest != 0) {
        // The last eight bytes of the key with those already hashed cleared: zero bytes at
        // the front of a fold add nothing, so it folds the rest alone.
        const uint64_t tail = load64(key + length - 8) & (~0ull << (8 * (8 - rest)));
        h = h * kPow33[rest] + foldEightSigned(tail);
    }
    return h;
}

_voHashMap::_voHashMap() : _voHashMap(kDefaultBuckets) {}

_voHashMap::_voHashMap(uint32_t buckets)
    : m_numBuckets(bucketCountFor(buckets)), m_bucketFactor(~0ull / m_numBuckets + 1)
{
    allocateBuckets();
}

bool _voHashMap::allocateBuckets()
{
    m_buckets = new (std::nothrow) VO_List *[m_numBuckets]();
    return m_buckets != nullptr;
}

_voHashMap *_voHashMap::create(uint32_t buckets)
{
    _voHashMap *map = new (std::nothrow) _voHashMap(buckets);
    if (map != nullptr && map->m_buckets == nullptr) {
        delete map;
        return nullptr;
    }
    return map;
}

_voHashMap::~_voHashMap()
{
    if (m_mapValidity != kValidity)
        return;
    if (m_buckets != nullptr) {
        for (uint32_t i = 0; i < m_numBuckets; ++i)
            delete m_buckets[i];
        delete[] m_buckets;
        m_buckets = nullptr;
    }
    m_mapValidity = 0;
    m_numBuckets = 0;
    m_count = 0;
}

VO_ListItem *_voHashMap::findItem(const char *key, uint32_t length, uint32_t hash, VO_List **listOut) const
{
    VO_List *list = m_buckets[bucketOf(hash)];
    if (listOut != nullptr)
        *listOut = list;
    return list != nullptr ? list->find(key, length, hash) : nullptr;
}

VO_ListItem *_voHashMap::findItem(const char *key, VO_List **listOut) const
{
    const size_t n = std::strlen(key);
    if (n >= 0xFFFFFFFFu)
        return nullptr;
    return findItem(key, static_cast<uint32_t>(n), hashKeyN(key, n), listOut);
}

bool _voHashMap::hashInsert(const char *key, VorlaneObject *value)
{
    if (!isValidMap() || key == nullptr)
        return false;
    const size_t n = std::strlen(key);
    if (n >= 0xFFFFFFFFu)
        return false;
    const uint32_t length = static_cast<uint32_t>(n);
    const uint32_t hash = hashKeyN(key, n);
    VO_ListItem *item = findItem(key, length, hash, nullptr);
    if (item != nullptr) {
        item->setValue(value);
        return true;
    }
    VO_List *&bucket = m_buckets[bucketOf(hash)];
    if (bucket == nullptr) {
        bucket = VO_List::create();
        if (bucket == nullptr)
            return false;
    }
    if (!bucket->addAtHead(key, length, hash, value))
        return false;
    ++m_count;
    return true;
}

bool _voHashMap::hashInsertSb(const StringBuffer &key, VorlaneObject *value) { return hashInsert(key.getString(), value); }

bool _voHashMap::hashInsertString(const char *key, const char *text)
{
    if (!isValidMap() || key == nullptr)
        return false;
    StringBuffer *sb = StringBuffer::createFrom(text);
    if (sb == nullptr)
        return false;
    if (!hashInsert(key, sb)) {
        delete sb;
        return false;
    }
    return true;
}

bool _voHashMap::hashAddKey(const char *key) { return hashInsert(key, nullptr); }

bool _voHashMap::hashContains(const char *key) const
{
    if (!isValidMap() || key == nullptr)
        return false;
    return findItem(key, nullptr) != nullptr;
}

VorlaneObject *_voHashMap::hashLookup(const char *key) const
{
    if (!isValidMap() || key == nullptr)
        return nullptr;
    VO_ListItem *item = findItem(key, nullptr);
    return item != nullptr ? item->getValue() : nullptr;
}

VorlaneObject *_voHashMap::hashLookupSb(const StringBuffer &key) const { return hashLookup(key.getString()); }

bool _voHashMap::hashLookupString(const char *key, StringBuffer &out) const
{
    out.clear();
    auto *sb = dynamic_cast<StringBuffer *>(hashLookup(key));
    if (sb == nullptr)
        return false;
    return out.appendSb(*sb);
}

bool _voHashMap::hashDelete(const char *key)
{
    if (!isValidMap() || key == nullptr)
        return false;
    VO_List *list = nullptr;
    VO_ListItem *item = findItem(key, &list);
    if (item == nullptr)
        return false;
    list->removeItem(item);
    if (m_count > 0)
        --m_count;
    return true;
}

bool _voHashMap::hashDeleteSb(const StringBuffer &key) { return hashDelete(key.getString()); }

} // namespace vorlane
