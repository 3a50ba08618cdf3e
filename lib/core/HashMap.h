// The library's associative container: text keys, owned VorlaneObject values, a bucket
// count fixed at construction, one doubly linked list per occupied bucket.
//
// There is no rehashing and no enumeration; users that expect many keys choose a larger
// bucket count. The map has no lock: users that share one guard it themselves.
#pragma once

#include "lib/core/VorlaneObject.h"

#include <cstdint>

namespace vorlane {

class StringBuffer;

// One entry of a bucket list: an owned copy of the key and an owned value (may be null). The
// item and its key copy are one allocation, and the item keeps the key's hash and length so
// that a walk compares keys only when those agree.
class VO_ListItem {
public:
    static constexpr uint32_t kValidity = 0x5920ABC4;

    // Null when the item cannot be allocated (the value is not taken then).
    static VO_ListItem *create(const char *key, VorlaneObject *value);
    // The same for a key whose length and hash the caller has already computed.
    static VO_ListItem *create(const char *key, uint32_t length, uint32_t hash, VorlaneObject *value);
    virtual ~VO_ListItem();
    VO_ListItem(const VO_ListItem &) = delete;
    VO_ListItem &operator=(const VO_ListItem &) = delete;
    // The key copy lives in the same block as the item.
    static void operator delete(void *p) noexcept;

    const char *getKey() const { return m_key; }
    // The same bytes, found without reading the key pointer: the copy follows the item.
    const char *keyBytes() const { return reinterpret_cast<const char *>(this + 1); }
    uint32_t getKeyLength() const { return m_keyLength; }
    uint32_t getHash() const { return m_hash; }
    VorlaneObject *getValue() const { return m_value; }
    VO_ListItem *getNext() const { return m_next; }
    VO_ListItem *getPrev() const { return m_prev; }
    // Exact, byte for byte.
    bool keyEquals(const char *key) const;
    bool keyEqualsSb(const StringBuffer &key) const;
    // Deletes the previous value when a different one is set.
    void setValue(VorlaneObject *value);

private:
    VO_ListItem() = default;
    friend class VO_List;

    uint32_t m_validity = kValidity;
    uint32_t m_hash = 0;
    uint32_t m_keyLength = 0;
    char *m_key = nullptr;
    VorlaneObject *m_value = nullptr;
    VO_ListItem *m_next = nullptr;
    VO_ListItem *m_prev = nullptr;
};

// Doubly linked list of items, newest at the head. Beside the links the list keeps the hashes
// of its items in one array (oldest first), so a lookup in a long bucket scans contiguous
// memory and visits only the items whose hash matches.
class VO_List {
public:
    static constexpr uint32_t kValidity = 0x5920ABC4;

    // Null when memory is short.
    static VO_List *create();
    VO_List() = default;
    virtual ~VO_List();
    VO_List(const VO_List &) = delete;
    VO_List &operator=(const VO_List &) = delete;

    // A new item holding a copy of the key becomes the head; false (nothing added, the
    // value not taken) when it cannot be allocated.
    bool addAtHead(const char *key, VorlaneObject *value);
    bool addAtHead(const char *key, uint32_t length, uint32_t hash, VorlaneObject *value);
    // The item nearest the head whose key equals the given one (of that length and hash).
    VO_ListItem *find(const char *key, uint32_t length, uint32_t hash) const;
    VO_ListItem *getHead() const { return m_head; }
    VO_ListItem *getTail() const { return m_tail; }
    int32_t getCount() const { return m_count; }
    // Unlinks and deletes the item.
    void removeItem(VO_ListItem *item);

private:
    bool reserveScanSlot();

    uint32_t m_validity = kValidity;
    int32_t m_count = 0;
    VO_ListItem *m_head = nullptr;
    VO_ListItem *m_tail = nullptr;
    // Item i (oldest first) and its hash; m_count entries in use. Short lists (most buckets)
    // keep them inside the list object, longer ones in one block of items, then hashes. The
    // capacity stays a multiple of four: lookups read the hashes in groups of four.
    static constexpr int32_t kInlineScan = 4;
    bool scanIsInline() const { return m_items == m_inlineItems; }
    VO_ListItem **m_items = m_inlineItems;
    uint32_t *m_hashes = m_inlineHashes;
    int32_t m_scanCapacity = kInlineScan;
    VO_ListItem *m_inlineItems[kInlineScan] = {};
    uint32_t m_inlineHashes[kInlineScan] = {};
};

class _voHashMap : public NonRefCountedObj {
public:
    static constexpr uint32_t kValidity = 0x6119A407;
    static constexpr uint32_t kDefaultBuckets = 521;
    static constexpr uint32_t kMinBuckets = 101;

    // 521 buckets.
    _voHashMap();
    // 0 means 521; 1 to 100 become 101; larger counts are used as given.
    explicit _voHashMap(uint32_t buckets);
    ~_voHashMap() override;
    _voHashMap(const _voHashMap &) = delete;
    _voHashMap &operator=(const _voHashMap &) = delete;

    // Null when the map or its bucket array cannot be allocated.
    static _voHashMap *create(uint32_t buckets);

    // The bucket count a request for n buckets gets.
    static uint32_t bucketCountFor(uint32_t requested);
    // The bucket hash of a key (bytes taken as signed 8-bit values).
    static uint32_t hashKey(const char *key);
    static uint32_t hashKeyN(const char *key, size_t length);

    uint32_t getNumBuckets() const { return m_numBuckets; }
    int32_t getCount() const { return m_count; }
    bool isValidMap() const { return m_mapValidity == kValidity && m_buckets != nullptr; }

    // Stores the value under the key; an existing value is replaced and deleted (unless it
    // is the same object). The map owns the value from then on. False for a null key or
    // when memory is short (the value stays with the caller then).
    bool hashInsert(const char *key, VorlaneObject *value);
    bool hashInsertSb(const StringBuffer &key, VorlaneObject *value);
    // Stores a new StringBuffer holding a copy of the text.
    bool hashInsertString(const char *key, const char *text);
    // Stores the key with no value (the map used as a set).
    bool hashAddKey(const char *key);

    bool hashContains(const char *key) const;
    // The value (still owned by the map), null for an absent key or a key without value.
    VorlaneObject *hashLookup(const char *key) const;
    VorlaneObject *hashLookupSb(const StringBuffer &key) const;
    // Clears out and appends the StringBuffer value; false for a null or absent key or a
    // value that is not a StringBuffer.
    bool hashLookupString(const char *key, StringBuffer &out) const;

    // Removes the key and deletes its value; false when absent.
    bool hashDelete(const char *key);
    bool hashDeleteSb(const StringBuffer &key);

private:
    VO_ListItem *findItem(const char *key, VO_List **listOut) const;
    VO_ListItem *findItem(const char *key, uint32_t length, uint32_t hash, VO_List **listOut) const;
    bool allocateBuckets();
    // hash modulo the bucket count, by multiplication with a factor computed once.
    uint32_t bucketOf(uint32_t hash) const
    {
        return static_cast<uint32_t>((static_cast<unsigned __int128>(m_bucketFactor * hash) * m_numBuckets) >> 64);
    }

    uint32_t m_mapValidity = kValidity;
    uint32_t m_numBuckets = 0;
    uint64_t m_bucketFactor = 0; // 2^64 / bucket count, rounded up
    VO_List **m_buckets = nullptr;
    int32_t m_count = 0;
};

} // namespace vorlane
