/*
 * Keeps a fixed number of buckets, each holding the fingerprints of strings added so far. A bucket
 * with one entry stores it inline in single, and from two entries on it points to a heap array in
 * many. A string's bucket is the low half of its fingerprint modulo the bucket count, and two
 * strings with equal fingerprints count as one.
 */
#include "lib/runtime/StringSeen.h"

#include <new>

namespace vorlane {

// ---- StringSeen ---------------------------------------------------------------------------------

StringSeen::~StringSeen()
{
    if (m_buckets != nullptr) {
        for (uint32_t i = 0; i < m_bucketCount; ++i) {
            // Only buckets with two or more entries own an array; at count 1 the union holds a
            // fingerprint, not a pointer.
            if (m_buckets[i].count >= 2)
                delete[] m_buckets[i].many;
        }
        delete[] m_buckets;
        m_buckets = nullptr;
    }
    m_bucketCount = 0;
}

StringSeen *StringSeen::create(uint32_t bucketCount)
{
    if (bucketCount == 0)
        return nullptr;
    auto *set = new (std::nothrow) StringSeen();
    if (set == nullptr)
        return nullptr;
    set->m_buckets = new (std::nothrow) Bucket[bucketCount];
    if (set->m_buckets == nullptr) {
        delete set;
        return nullptr;
    }
    for (uint32_t i = 0; i < bucketCount; ++i) {
        set->m_buckets[i].count = 0;
        set->m_buckets[i].single = 0;
    }
    set->m_bucketCount = bucketCount;
    return set;
}

uint64_t StringSeen::fingerprint(const StringBuffer &text)
{
    const char *s = text.getString();
    // For "a" both hashes are 5381*33+97 = 177670, so each half of the fingerprint is 177670 and
    // its bucket is 177670 modulo the bucket count.
    uint32_t forward = 5381;
    for (const char *p = s; *p != '\0'; ++p)
        forward = forward * 33u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
    uint32_t n = text.getSize() < 256 ? text.getSize() : 256;
    uint32_t backward = 5381;
    for (uint32_t i = n; i > 0; --i)
        backward = backward * 33u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(s[i - 1])));
    return (static_cast<uint64_t>(backward) << 32) | forward;
}

bool StringSeen::contains(const StringBuffer &text) const
{
    if (m_buckets == nullptr)
        return false;
    uint64_t fp = fingerprint(text);
    const Bucket &b = m_buckets[static_cast<uint32_t>(fp) % m_bucketCount];
    if (b.count == 1)
        return b.single == fp;
    for (uint32_t i = 0; i < b.count && b.count >= 2; ++i) {
        if (b.many[i] == fp)
            return true;
    }
    return false;
}

bool StringSeen::addString(const StringBuffer &text)
{
    if (m_buckets == nullptr)
        return false;
    uint64_t fp = fingerprint(text);
    Bucket &b = m_buckets[static_cast<uint32_t>(fp) % m_bucketCount];
    if (b.count == 0) {
        b.single = fp;
        b.count = 1;
        return true;
    }
    if (b.count == 1) {
        if (b.single == fp)
            return false;
        auto *pair = new (std::nothrow) uint64_t[2];
        if (pair == nullptr)
            return false;
        pair[0] = b.single;
        pair[1] = fp;
        b.many = pair;
        b.count = 2;
        return true;
    }
    for (uint32_t i = 0; i < b.count; ++i) {
        if (b.many[i] == fp)
            return false;
    }
    // The array is regrown by one and copied on each insert, newest first; when allocation fails
    // the bucket stays as it was.
    auto *grown = new (std::nothrow) uint64_t[b.count + 1];
    if (grown == nullptr)
        return false;
    grown[0] = fp;
    for (uint32_t i = 0; i < b.count; ++i)
        grown[i + 1] = b.many[i];
    delete[] b.many;
    b.many = grown;
    ++b.count;
    return true;
}

// ---- ClsCache -----------------------------------------------------------------------------------

ClsCache *ClsCache::createNew() { return new (std::nothrow) ClsCache(); }

ClsCache::~ClsCache()
{
    // Entries are removed only while the object still reports itself valid.
    if (isValidObject())
        m_entries.removeAllObjects();
}

} // namespace vorlane
