#include "lib/core/HashMap.h"

#include "lib/core/StringBuffer.h"

#include <cstring>
#include <new>

namespace vorlane {

VO_ListItem *VO_ListItem::create(const char *key, VorlaneObject *value)
{
    if (key == nullptr)
        return nullptr;
    VO_ListItem *item = new (std::nothrow) VO_ListItem();
    if (item == nullptr)
        return nullptr;
    size_t n = std::strlen(key);
    item->m_key = new (std::nothrow) char[n + 1];
    if (item->m_key == nullptr) {
        delete item;
        return nullptr;
    }
    std::memcpy(item->m_key, key, n + 1);
    item->m_value = value;
    return item;
}

VO_ListItem::~VO_ListItem()
{
    delete[] m_key;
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
    m_head = nullptr;
    m_tail = nullptr;
    m_count = 0;
    m_validity = 0;
}

bool VO_List::addAtHead(const char *key, VorlaneObject *value)
{
    VO_ListItem *item = VO_ListItem::create(key, value);
    if (item == nullptr)
        return false;
    item->m_next = m_head;
    if (m_head != nullptr)
        m_head->m_prev = item;
    else
        m_tail = item;
    m_head = item;
    ++m_count;
    return true;
}

void VO_List::removeItem(VO_ListItem *item)
{
    if (item == nullptr || m_head == nullptr)
        return;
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

uint32_t _voHashMap::hashKey(const char *key)
{
    uint32_t h = 5381;
    for (const char *p = key; *p != '\0'; ++p)
        h = h * 33u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*p)));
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

VO_ListItem *_voHashMap::findItem(const char *key, VO_List **listOut) const
{
    VO_List *list = m_buckets[hashKey(key) % m_numBuckets];
    if (listOut != nullptr)
        *listOut = list;
    if (list == nullptr)
        return nullptr;
    for (VO_ListItem *item = list->getHead(); item != nullptr; item = item->getNext()) {
        if (item->keyEquals(key))
            return item;
    }
    return nullptr;
}

bool _voHashMap::hashInsert(const char *key, VorlaneObject *value)
{
    if (!isValidMap() || key == nullptr)
        return false;
    VO_ListItem *item = findItem(key, nullptr);
    if (item != nullptr) {
        item->setValue(value);
        return true;
    }
    VO_List *&bucket = m_buckets[hashKey(key) % m_numBuckets];
    if (bucket == nullptr) {
        bucket = VO_List::create();
        if (bucket == nullptr)
            return false;
    }
    if (!bucket->addAtHead(key, value))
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
