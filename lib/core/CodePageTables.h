// Built-in code-page tables: their unpacked in-memory forms and the process-wide caches.
//
// HashConvert maps 2-byte keys to 1- or 2-byte values: a direct array of slots indexed by the
// key's hash, with overflow buckets behind it. Encoding tables key on a UTF-16LE code unit and
// give the code page's bytes; double-byte decoding tables key on the two code bytes and give a
// UTF-16LE code unit, with single bytes decoding through m_byteTable. UnicodeLookup is the
// 256-entry decoding array of a single-byte code page.
//
// Tables are built on first use and never changed or freed afterwards; building races are
// settled by an atomic compare-and-swap of the cache slot (the loser frees its copy).
#pragma once

#include <cstdint>

namespace vorlane {

class LogBase;

class HashConvert {
public:
    static HashConvert *create(int32_t codePage);
    virtual ~HashConvert();
    HashConvert(const HashConvert &) = delete;
    HashConvert &operator=(const HashConvert &) = delete;

    bool allocate(uint32_t slotCount);
    void clear();
    bool insert(const unsigned char key[2], const unsigned char *value, uint32_t valueLength);
    // 0 (absent), 1 or 2.
    uint32_t lookup(const unsigned char key[2], unsigned char value[2]) const;
    void remove(const unsigned char key[2]);
    bool invertInto(HashConvert &target) const;
    void fillUnicodeLookup(class UnicodeLookup &lookup) const;

    bool isAsciiCompatible() const { return m_asciiCompatible; }
    void setAsciiCompatible(bool on) { m_asciiCompatible = on; }
    bool hasRemovals() const { return m_hasRemovals; }
    void setHasRemovals(bool on) { m_hasRemovals = on; }
    int32_t codePage() const { return m_codePage; }
    uint32_t slotCount() const { return m_slotCount; }

    // Builds the direct index that find() uses from then on (a change to the table drops it);
    // false when memory is short or the values cannot be packed, and find() then hashes.
    bool buildDirectIndex();
    bool hasDirectIndex() const { return m_index != nullptr; }

    // Inline form of lookup for the conversion loops.
    inline uint32_t find(unsigned char k0, unsigned char k1, unsigned char value[2]) const
    {
        const uint32_t found = findWord(k0, k1);
        if (found != 0) {
            value[0] = static_cast<unsigned char>(found >> 8);
            value[1] = static_cast<unsigned char>(found);
        }
        return found >> 16;
    }

    // find() with the answer in one word, so that the loops keep it in a register: 0 when
    // absent, else the length (1 or 2) in bits 16 and up, the first value byte in bits 8..15
    // and the second in bits 0..7 (0 for a one-byte value).
    inline uint32_t findWord(unsigned char k0, unsigned char k1) const
    {
        if (m_index != nullptr) {
            const uint32_t entry = m_index[256 + m_index[k1] * 256u + k0];
            if (m_indexPairsOnly)
                return entry == 0 ? 0 : (2u << 16) | entry;
            if (entry == kIndexAbsent)
                return 0;
            return entry <= 0xFF ? (1u << 16) | (entry << 8) : (2u << 16) | entry;
        }
        if (m_slotCount == 0)
            return 0;
        const unsigned char *slot = m_directSlots + 5 * ((k1 * 256u + k0) % m_slotCount);
        if (slot[0] == k0 && slot[1] == k1 && (k0 | k1) != 0)
            return slot[4] != 0 ? (1u << 16) | (uint32_t(slot[2]) << 8)
                                : (2u << 16) | (uint32_t(slot[2]) << 8) | slot[3];
        if ((slot[0] | slot[1]) == 0 && !m_hasRemovals)
            return 0;
        const unsigned char key[2] = {k0, k1};
        unsigned char value[2] = {0, 0};
        const uint32_t length = lookupBucket(key, value);
        if (length == 0)
            return 0;
        return (length << 16) | (uint32_t(value[0]) << 8) | (length == 2 ? value[1] : 0);
    }

    char16_t m_byteTable[256];

private:
    explicit HashConvert(int32_t codePage);
    uint32_t lookupBucket(const unsigned char key[2], unsigned char value[2]) const;
    uint32_t bucketCount() const { return m_slotCount / 2 > 283 ? m_slotCount / 2 : 283; }

    int32_t m_codePage;
    bool m_asciiCompatible = false;
    bool m_hasRemovals = false;
    uint32_t m_slotCount = 0;
    unsigned char *m_directSlots = nullptr; // m_slotCount slots of 5 bytes
    unsigned char **m_overflow = nullptr;   // bucketCount() byte strings, each ended by a 0 byte
    uint32_t *m_overflowSizes = nullptr;

    // The direct index: 256 entries by the key's second byte giving the number of that key
    // page (page 0, empty, stands for every page without keys), then the pages of 256 entries.
    // In a table whose values all have two bytes (a decoding table) an entry holds the value
    // as first * 256 + second, 0 for none; otherwise a one-byte value as itself, a two-byte
    // value as lead * 256 + trail (the lead never 0) or kIndexAbsent. It spares the conversion
    // loops the division and the scattered 5-byte slots of the hash: the pages that text uses
    // stay in the cache.
    static constexpr uint16_t kIndexAbsent = 0xFFFF;
    void dropDirectIndex();
    uint16_t *m_index = nullptr;
    bool m_indexPairsOnly = false;
};

class UnicodeLookup {
public:
    static UnicodeLookup *create();
    virtual ~UnicodeLookup() = default;
    char16_t m_units[256] = {};
};

enum class TableDirection { Encoding, Decoding };

// The stored text of a code page's built-in table (type letter + base64), or null.
const char *builtInTableText(int32_t codePage);
// The stored edit list that turns the Shift-JIS encoding table into x-mac-japanese's.
const char *macJapaneseEditText();

// Unpacks a stored table text into the table for one direction.
bool loadHashConvertTable(const char *storedText, HashConvert &table, TableDirection direction, LogBase &log);

// Applies an edit list's replacements to a decoding table.
void applyEditListForDecoding(const char *storedText, HashConvert &table);

// Builds (once) and returns the cached tables. Null when the code page has no table or memory
// ran out.
const HashConvert *ensureHashFromUnicode(int32_t codePage, LogBase &log);
bool ensureHashToUnicode(int32_t codePage, LogBase &log);
const UnicodeLookup *cachedUnicodeLookup(int32_t codePage);
const HashConvert *cachedDecodingHash(int32_t codePage);

bool isDoubleByteTableCodePage(int32_t codePage);
// Direct-slot count of a code page's encoding table (and of its double-byte decoding table).
uint32_t hashSlotCount(int32_t codePage);

} // namespace vorlane
