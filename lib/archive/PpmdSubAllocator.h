// The memory of a PPMd variant I model: one byte area holding the text area at the bottom and
// 12-byte units above it, handed out in blocks of 38 sizes from free lists. Blocks are named by
// their 32-bit offset in the area (0 is none), so the model's links stay 32-bit on any platform.
#pragma once

#include <cstdint>
#include <memory>

namespace vorlane {

namespace ppmd {

constexpr uint32_t kUnitSize = 12;
constexpr unsigned kNumIndexes = 38;

// A context: one symbol kept inline (numStats 0) or a table of numStats + 1 states.
struct __attribute__((__may_alias__)) Context {
    uint8_t numStats;
    uint8_t flags;
    uint16_t summFreq;
    uint32_t stats;
    uint32_t suffix;
};

struct __attribute__((__may_alias__)) State {
    uint8_t symbol;
    uint8_t freq;
    uint16_t successorLow;
    uint16_t successorHigh;

    uint32_t successor() const { return uint32_t(successorLow) | uint32_t(successorHigh) << 16; }
    void setSuccessor(uint32_t v)
    {
        successorLow = static_cast<uint16_t>(v);
        successorHigh = static_cast<uint16_t>(v >> 16);
    }
};

// The one state of a context with a single symbol lives in its summFreq and stats fields.
inline State *oneState(Context *c) { return reinterpret_cast<State *>(&c->summFreq); }

struct __attribute__((__may_alias__)) FreeNode {
    uint32_t stamp;
    uint32_t next;
    uint32_t nu;
};

} // namespace ppmd

class PpmdSubAllocator {
public:
    PpmdSubAllocator();
    ~PpmdSubAllocator();
    PpmdSubAllocator(const PpmdSubAllocator &) = delete;
    PpmdSubAllocator &operator=(const PpmdSubAllocator &) = delete;

    // Allocates bytes of model memory unless an area of exactly that size is held.
    bool ensureMemory(uint32_t bytes);
    void releaseMemory();
    uint32_t memorySize() const { return m_size; }

protected:
    uint8_t *ptr(uint32_t ref) const { return m_base + ref; }
    uint32_t ref(const void *p) const { return static_cast<uint32_t>(static_cast<const uint8_t *>(p) - m_base); }
    ppmd::Context *context(uint32_t r) const { return reinterpret_cast<ppmd::Context *>(m_base + r); }
    ppmd::State *states(uint32_t r) const { return reinterpret_cast<ppmd::State *>(m_base + r); }

    static unsigned indexToUnits(unsigned i);
    static unsigned unitsToIndex(unsigned nu);

    // Empties every list and lays out the text area and the units.
    void resetMemory();
    uint8_t *textStart() const { return m_base + kAlignOffset; }

    void insertNode(void *node, unsigned index);
    void *removeNode(unsigned index);
    void *allocUnits(unsigned index);
    void *allocUnitsRare(unsigned index);
    void *allocContext();
    void freeUnits(void *p, unsigned nu) { insertNode(p, unitsToIndex(nu)); }
    void specialFreeUnit(void *p);
    void *shrinkUnits(void *oldPtr, unsigned oldNU, unsigned newNU);
    void *moveUnitsUp(void *oldPtr, unsigned nu);
    void expandTextArea();
    uint32_t usedMemory() const;

    static constexpr uint32_t kAlignOffset = 4; // keeps offset 0 free to mean "none"

    uint8_t *m_base = nullptr;
    uint32_t m_size = 0;
    uint8_t *m_text = nullptr;
    uint8_t *m_unitsStart = nullptr;
    uint8_t *m_loUnit = nullptr;
    uint8_t *m_hiUnit = nullptr;
    uint32_t m_glueCount = 0;
    uint32_t m_freeList[ppmd::kNumIndexes] = {};
    uint32_t m_stamps[ppmd::kNumIndexes] = {};

private:
    void splitBlock(void *p, unsigned oldIndex, unsigned newIndex);
    void glueFreeBlocks();

    std::unique_ptr<uint8_t[]> m_area;
};

} // namespace vorlane
