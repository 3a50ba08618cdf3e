#include "lib/core/HashMap.h"

#include "lib/core/StringBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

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

VO_ListItem *VO_List::find(const char *key, uint32_t length, uint32_t hash) const
{
    // Newest first, as a walk from the head would meet them.
    for (int32_t i = m_count - 1; i >= 0; --i) {
        if (m_hashes[i] != hash)
            continue;
        VO_ListItem *item = m_items[i];
        if (item->m_keyLength == length && std::memcmp(item->m_key, key, length) == 0)
            return item;
    }
    return nullptr;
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

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// b0 * 33^7 + b1 * 33^6 + ... + b7 (modulo 2^32) of eight unsigned bytes loaded little-endian
// (b0 lowest), folded pairwise inside the word: pairs in 16-bit lanes, then quadruples in
// 32-bit lanes, no lane ever overflowing into the next.
inline uint32_t foldEight(uint64_t v)
{
    const uint64_t pairs = (v & 0x00FF00FF00FF00FFull) * 33u + ((v >> 8) & 0x00FF00FF00FF00FFull);
    const uint64_t quads = (pairs & 0x0000FFFF0000FFFFull) * 1089u + ((pairs >> 16) & 0x0000FFFF0000FFFFull);
    return static_cast<uint32_t>(quads) * 1185921u + static_cast<uint32_t>(quads >> 32);
}
#endif

} // namespace

uint32_t _voHashMap::hashKeyN(const char *key, size_t length)
{
    // h = h * 33 + byte, eight bytes a step: h = h * 33^8 + g, where g folds the eight bytes
    // on their own (all modulo 2^32).
    uint32_t h = 5381;
    size_t i = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    for (; i + 8 <= length; i += 8) {
        uint64_t v;
        std::memcpy(&v, key + i, 8);
        uint32_t g = foldEight(v);
        // Bytes from 0x80 count 256 less (signed): the high bits, folded alike, say where.
        if ((v & 0x8080808080808080ull) != 0)
            g -= 256u * foldEight((v >> 7) & 0x0101010101010101ull);
        h = h * 1954312449u + g;
    }
#endif
    for (; i < length; ++i)
        h = h * 33u + signedByte(key[i]);
    return h;
}

_voHashMap::_voHashMap() : _voHashMap(kDefaultBuckets) {}

_voHashMap::_voHashMap(uint32_t buckets) : m_numBuckets(bucketCountFor(buckets)) { allocateBuckets(); }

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
    VO_List *list = m_buckets[hash % m_numBuckets];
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
    VO_List *&bucket = m_buckets[hash % m_numBuckets];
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
