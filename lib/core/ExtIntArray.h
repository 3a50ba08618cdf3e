// Growable array of 32-bit signed integers: lists of offsets and indexes, parser stacks.
//
// The grow step follows the capacity, so the capacity doubles on each growth (50, 100, 200,
// ...) until the step reaches its cap of 500,000 elements. Allocation failure never throws:
// the array stays as it was and the operation returns false.
#pragma once

#include <cstdint>

namespace vorlane {

class ExtIntArray {
public:
    static constexpr int32_t kDefaultGrowStep = 50;
    static constexpr int32_t kMaxGrowStep = 500000;

    ExtIntArray() = default;
    virtual ~ExtIntArray();
    ExtIntArray(const ExtIntArray &) = delete;
    ExtIntArray &operator=(const ExtIntArray &) = delete;

    // A new heap array, or null when memory is short.
    static ExtIntArray *create();

    // Sets the grow step; allocates n elements (2 when n is below 1) unless storage exists.
    bool initCapacity(int32_t n, int32_t step);
    bool append(int32_t value);
    // Extends the array with zeros until the index is in range, then stores the value.
    bool setAt(int32_t index, int32_t value);
    // 0 when the index is out of range.
    int32_t elementAt(int32_t index) const;
    // Index of the first equal element, or -1.
    int32_t firstIndexOf(int32_t value) const;
    // Ignored when out of range.
    void removeAt(int32_t index);
    // The last element, removed; 0 when empty.
    int32_t pop();
    // Count 0, storage kept.
    void clear() { m_count = 0; }

    int32_t getSize() const { return m_count; }
    int32_t getCapacity() const { return m_capacity; }
    int32_t getGrowStep() const { return m_growStep; }

private:
    bool grow();

    int32_t m_growStep = kDefaultGrowStep;
    int32_t m_capacity = 0;
    int32_t m_count = 0;
    int32_t *m_data = nullptr;
};

} // namespace vorlane
