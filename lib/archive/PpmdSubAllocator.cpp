/*
 * Carves one byte area into a text area that grows up from the bottom and a units area above it,
 * and hands out blocks of 1 to 128 units from one free list per size class. resetMemory gives
 * roughly the top seven eighths, in whole units, to the units area. allocUnits takes blocks upward
 * from loUnit and allocContext takes single units downward from hiUnit, so the gap between them
 * shrinks from both ends. Once the gap is used up, allocUnitsRare splits larger free blocks, glues
 * neighbouring free blocks from time to time, and last of all takes space from the top of the text
 * area by lowering unitsStart. A block on a free list carries the stamp kEmptyNode, and m_stamps
 * counts the blocks on each list.
 */
#include "lib/archive/PpmdSubAllocator.h"

#include <cstring>
#include <new>

namespace vorlane {

using namespace ppmd;

namespace {

// Stamp of a block on a free list; gluing and expandTextArea stop at the first block that lacks
// it.
constexpr uint32_t kEmptyNode = 0xFFFFFFFF;

// Block sizes in units: 1 to 4, then steps of 2 to 12, of 3 to 24, of 4 to 128.
struct UnitTables {
    uint8_t indexToUnits[kNumIndexes];
    uint8_t unitsToIndex[128];
    UnitTables()
    {
        unsigned k = 0;
        // step is how many unit counts share index i, so unitsToIndex gives the smallest class
        // that holds nu units; for example, 5 units maps to index 4, a 6-unit block.
        for (unsigned i = 0; i < kNumIndexes; ++i) {
            unsigned step = i >= 12 ? 4 : (i >> 2) + 1;
            do
                unitsToIndex[k++] = static_cast<uint8_t>(i);
            while (--step != 0);
            indexToUnits[i] = static_cast<uint8_t>(k);
        }
    }
};

// Built once on first use; the constructor calls it so the tables exist before any allocation.
const UnitTables &unitTables()
{
    static const UnitTables tables;
    return tables;
}

uint32_t unitsToBytes(unsigned nu) { return static_cast<uint32_t>(nu) * kUnitSize; }

FreeNode *node(void *p) { return static_cast<FreeNode *>(p); }

} // namespace

unsigned PpmdSubAllocator::indexToUnits(unsigned i) { return unitTables().indexToUnits[i]; }
unsigned PpmdSubAllocator::unitsToIndex(unsigned nu) { return unitTables().unitsToIndex[nu - 1]; }

PpmdSubAllocator::PpmdSubAllocator() { unitTables(); }

PpmdSubAllocator::~PpmdSubAllocator() = default;

bool PpmdSubAllocator::ensureMemory(uint32_t bytes)
{
    // With the same size, the area and its contents are kept as they are.
    if (m_area && m_size == bytes)
        return true;
    releaseMemory();
    // A spare unit above the area: the block gluing may look one node past the last block.
    m_area.reset(new (std::nothrow) uint8_t[kAlignOffset + size_t(bytes) + kUnitSize]);
    if (!m_area)
        return false;
    m_base = m_area.get();
    std::memset(m_base, 0, kAlignOffset);
    m_size = bytes;
    return true;
}

void PpmdSubAllocator::releaseMemory()
{
    m_area.reset();
    m_base = nullptr;
    m_size = 0;
}

void PpmdSubAllocator::resetMemory()
{
    std::memset(m_freeList, 0, sizeof m_freeList);
    std::memset(m_stamps, 0, sizeof m_stamps);
    m_text = textStart();
    m_hiUnit = m_text + m_size;
    // Units get size/8 whole units times seven, roughly the top seven eighths; the text area keeps
    // the rest below.
    m_loUnit = m_unitsStart = m_hiUnit - m_size / 8 / kUnitSize * 7 * kUnitSize;
    m_glueCount = 0;
    // The spare unit above hiUnit gets a zero stamp, so a merge that runs off the last free block
    // stops there.
    std::memset(m_hiUnit, 0, kUnitSize);
}

void PpmdSubAllocator::insertNode(void *p, unsigned index)
{
    FreeNode *n = node(p);
    // nu is set to the class size, not to the caller's count, so a listed block always spans a
    // whole class.
    n->stamp = kEmptyNode;
    n->next = m_freeList[index];
    n->nu = indexToUnits(index);
    m_freeList[index] = ref(p);
    // m_stamps counts the nodes on each list; usedMemory sums it.
    ++m_stamps[index];
}

void *PpmdSubAllocator::removeNode(unsigned index)
{
    // The list must not be empty, because its head is dereferenced without a check.
    FreeNode *n = reinterpret_cast<FreeNode *>(ptr(m_freeList[index]));
    m_freeList[index] = n->next;
    --m_stamps[index];
    return n;
}

void PpmdSubAllocator::splitBlock(void *p, unsigned oldIndex, unsigned newIndex)
{
    // Worked example: 5 units left over. unitsToIndex(5) is 4 (6 units), which is too big, so i
    // becomes 3, the 4-unit piece goes on list 3 and the last unit goes on list 0. Classes are at
    // most 4 units apart, so nu - k is 1 to 3, whose index is nu - k - 1.
    const unsigned nu = indexToUnits(oldIndex) - indexToUnits(newIndex);
    uint8_t *rest = static_cast<uint8_t *>(p) + unitsToBytes(indexToUnits(newIndex));
    unsigned i = unitsToIndex(nu);
    if (indexToUnits(i) != nu) {
        const unsigned k = indexToUnits(--i);
        insertNode(rest + unitsToBytes(k), nu - k - 1);
    }
    insertNode(rest, i);
}

void PpmdSubAllocator::glueFreeBlocks()
{
    uint32_t head = 0;
    uint32_t *prev = &head;
    // The next glue comes after 8192 fallbacks in allocUnitsRare.
    m_glueCount = 1 << 13;
    // The counts are rebuilt by insertNode in the second pass.
    std::memset(m_stamps, 0, sizeof m_stamps);
    // The order-0 context always holds the top unit; a guard at loUnit stops gluing into the gap.
    if (m_loUnit != m_hiUnit)
        node(m_loUnit)->stamp = 0;
    for (unsigned i = 0; i < kNumIndexes; ++i) {
        uint32_t next = m_freeList[i];
        m_freeList[i] = 0;
        while (next != 0) {
            FreeNode *n = reinterpret_cast<FreeNode *>(ptr(next));
            // nu 0 marks a block already swallowed by an earlier one, so it is left out of the
            // chain.
            if (n->nu != 0) {
                *prev = next;
                prev = &n->next;
                FreeNode *n2;
                // Each following block with a free stamp is absorbed; the guard at loUnit and the
                // zeroed spare unit end the run.
                while ((n2 = n + n->nu)->stamp == kEmptyNode) {
                    n->nu += n2->nu;
                    n2->nu = 0;
                }
            }
            // n->next still holds the old link here, because this node's link is only overwritten
            // once the next kept node is found.
            next = n->next;
        }
    }
    *prev = 0;
    while (head != 0) {
        FreeNode *n = reinterpret_cast<FreeNode *>(ptr(head));
        head = n->next;
        unsigned nu = n->nu;
        if (nu == 0)
            continue;
        // Blocks over 128 units go back as 128-unit pieces, and the remainder is split as in
        // splitBlock.
        for (; nu > 128; nu -= 128, n += 128)
            insertNode(n, kNumIndexes - 1);
        unsigned i = unitsToIndex(nu);
        if (indexToUnits(i) != nu) {
            const unsigned k = indexToUnits(--i);
            insertNode(n + k, nu - k - 1);
        }
        insertNode(n, i);
    }
}

void *PpmdSubAllocator::allocUnitsRare(unsigned index)
{
    if (m_glueCount == 0) {
        glueFreeBlocks();
        // Gluing may have produced a block of exactly this class.
        if (m_freeList[index] != 0)
            return removeNode(index);
    }
    unsigned i = index;
    do {
        if (++i == kNumIndexes) {
            const uint32_t numBytes = unitsToBytes(indexToUnits(index));
            // This counts down only when no larger class was free, which brings the next glue
            // nearer.
            --m_glueCount;
            // As a last resort the units area grows down into the text area, and the strict
            // comparison leaves a gap between them; otherwise the call fails with nullptr.
            if (static_cast<uint32_t>(m_unitsStart - m_text) > numBytes) {
                m_unitsStart -= numBytes;
                return m_unitsStart;
            }
            return nullptr;
        }
    } while (m_freeList[i] == 0);
    void *block = removeNode(i);
    splitBlock(block, i, index);
    return block;
}

void *PpmdSubAllocator::allocUnits(unsigned index)
{
    if (m_freeList[index] != 0)
        return removeNode(index);
    const uint32_t numBytes = unitsToBytes(indexToUnits(index));
    // The gap is carved upward here and downward by allocContext.
    if (numBytes <= static_cast<uint32_t>(m_hiUnit - m_loUnit)) {
        void *p = m_loUnit;
        m_loUnit += numBytes;
        return p;
    }
    return allocUnitsRare(index);
}

void *PpmdSubAllocator::allocContext()
{
    if (m_hiUnit != m_loUnit)
        return m_hiUnit -= kUnitSize;
    if (m_freeList[0] != 0)
        return removeNode(0);
    return allocUnitsRare(0);
}

void PpmdSubAllocator::specialFreeUnit(void *p)
{
    // A unit at the very bottom of the units area goes back to the text area instead of a free
    // list.
    if (static_cast<uint8_t *>(p) != m_unitsStart)
        insertNode(p, 0);
    else
        m_unitsStart += kUnitSize;
}

void *PpmdSubAllocator::shrinkUnits(void *oldPtr, unsigned oldNU, unsigned newNU)
{
    const unsigned i0 = unitsToIndex(oldNU);
    const unsigned i1 = unitsToIndex(newNU);
    // If both sizes share a class, the block already fits and nothing moves.
    if (i0 == i1)
        return oldPtr;
    // A free block of the smaller class is used before splitting, and then the whole old block is
    // freed.
    if (m_freeList[i1] != 0) {
        void *p = removeNode(i1);
        std::memmove(p, oldPtr, unitsToBytes(newNU));
        insertNode(oldPtr, i0);
        return p;
    }
    splitBlock(oldPtr, i0, i1);
    return oldPtr;
}

void *PpmdSubAllocator::moveUnitsUp(void *oldPtr, unsigned nu)
{
    const unsigned index = unitsToIndex(nu);
    // Only a block within 16 KiB above unitsStart moves, and only when its free list's head has a
    // ref at least as high as its own; moving it off the bottom leaves room for the text area.
    if (static_cast<uint8_t *>(oldPtr) > m_unitsStart + 16 * 1024 || ref(oldPtr) > m_freeList[index])
        return oldPtr;
    void *p = removeNode(index);
    std::memmove(p, oldPtr, unitsToBytes(nu));
    if (static_cast<uint8_t *>(oldPtr) != m_unitsStart)
        insertNode(oldPtr, index);
    else
        m_unitsStart += unitsToBytes(indexToUnits(index));
    return p;
}

void PpmdSubAllocator::expandTextArea()
{
    uint32_t count[kNumIndexes] = {};
    if (m_loUnit != m_hiUnit)
        node(m_loUnit)->stamp = 0;
    // Free blocks right above the text area join it.
    FreeNode *n = node(m_unitsStart);
    // Walks the consecutive free blocks from the bottom of the units area, stamping each 0 and
    // counting it per class, and stops at a used block or at loUnit.
    for (; n->stamp == kEmptyNode && reinterpret_cast<uint8_t *>(n) < m_loUnit; n += n->nu) {
        n->stamp = 0;
        ++count[unitsToIndex(n->nu)];
    }
    m_unitsStart = reinterpret_cast<uint8_t *>(n);
    for (unsigned i = 0; i < kNumIndexes; ++i) {
        uint32_t *next = &m_freeList[i];
        // Unlinks the stamped nodes from each list; the count ends the walk once every stamped
        // node is gone.
        while (count[i] != 0) {
            FreeNode *f = reinterpret_cast<FreeNode *>(ptr(*next));
            while (f->stamp == 0) {
                *next = f->next;
                f = reinterpret_cast<FreeNode *>(ptr(*next));
                --m_stamps[i];
                if (--count[i] == 0)
                    break;
            }
            next = &f->next;
        }
    }
}

uint32_t PpmdSubAllocator::usedMemory() const
{
    uint32_t freeUnits = 0;
    for (unsigned i = 0; i < kNumIndexes; ++i)
        freeUnits += m_stamps[i] * indexToUnits(i);
    // Used bytes of the units area: the whole area less the gap, the region below unitsStart and
    // every free block.
    return m_size - static_cast<uint32_t>(m_hiUnit - m_loUnit) - static_cast<uint32_t>(m_unitsStart - m_text) -
           unitsToBytes(freeUnits);
}

} // namespace vorlane
