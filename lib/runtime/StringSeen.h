// A fixed-size hash set of 64-bit string fingerprints (no texts are stored), the empty
// string-consumer interface, and the cache object the HTTP object owns.
#pragma once

#include "lib/core/ExtPtrArraySb.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/VorlaneObject.h"
#include "lib/runtime/ClsBase.h"

#include <cstdint>

namespace vorlane {

class StringSeen : public NonRefCountedObj {
public:
    ~StringSeen() override;
    StringSeen(const StringSeen &) = delete;
    StringSeen &operator=(const StringSeen &) = delete;

    // A set with every bucket empty; null when memory is short or bucketCount is 0.
    static StringSeen *create(uint32_t bucketCount);

    // True when added; false when its fingerprint is present already or memory is short.
    bool addString(const StringBuffer &text);
    bool contains(const StringBuffer &text) const;

    uint32_t getBucketCount() const { return m_bucketCount; }

    // Two djb2 hashes: forward up to the first NUL (low half) and backward over the first
    // 256 bytes at most (high half).
    static uint64_t fingerprint(const StringBuffer &text);

private:
    struct Bucket {
        uint32_t count;
        union {
            uint64_t single;
            uint64_t *many;
        };
    };

    StringSeen() = default;

    uint32_t m_bucketCount = 0;
    Bucket *m_buckets = nullptr;
};

// Interface of the objects that take strings one by one; nothing to do by default.
class StringConsumer {
public:
    virtual ~StringConsumer() = default;
    virtual void consumeString() {}
};

// The HTTP object's cache; only its creation and destruction matter here.
class ClsCache : public ClsBase {
public:
    ~ClsCache() override;

    // Null when memory is short.
    static ClsCache *createNew();

private:
    ClsCache() { m_entries.setOwnsObjects(true); }

    ExtPtrArraySb m_entries;
    StringBuffer m_text1;
    StringBuffer m_text2;
    StringBuffer m_text3;
    // Part of the object as it is laid out; nothing here reads them.
    [[maybe_unused]] uint8_t m_flag = 1;
    [[maybe_unused]] uint32_t m_value1 = 0;
    [[maybe_unused]] uint32_t m_value2 = 0;
};

} // namespace vorlane
