/*
 * Implements the growable int32 array as a single heap block, which grow replaces with a larger
 * copy whenever append finds it full. setAt extends the array through append, so both share the
 * same growth path. Every allocation uses nothrow, so running out of memory shows up as a false
 * return. The grow step is shared state that grow resets to the new capacity after each growth.
 */
#include "lib/core/ExtIntArray.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace vorlane {

namespace {

// Sizes that are not positive or do not fit int32 give null, so a caller never receives a
// zero-length or oversized block.
int32_t *allocInts(int64_t n)
{
    if (n <= 0 || n > INT32_MAX)
        return nullptr;
    return new (std::nothrow) int32_t[size_t(n)];
}

} // namespace

ExtIntArray::~ExtIntArray()
{
    delete[] m_data;
    m_data = nullptr;
    m_capacity = 0;
    m_count = 0;
    m_growStep = 0;
}

ExtIntArray *ExtIntArray::create() { return new (std::nothrow) ExtIntArray(); }

bool ExtIntArray::initCapacity(int32_t n, int32_t step)
{
    // The step is stored even when storage already exists; n is then ignored.
    m_growStep = step;
    if (m_data != nullptr)
        return true;
    if (n < 1)
        n = 2;
    m_data = allocInts(n);
    m_capacity = m_data != nullptr ? n : 0;
    return m_data != nullptr;
}

bool ExtIntArray::grow()
{
    if (m_growStep < 4)
        m_growStep = 4;
    int32_t step = m_growStep;
    // Computed in 64 bits so that capacity plus step cannot overflow before allocInts checks the
    // range.
    int32_t *block = allocInts(int64_t(m_capacity) + step);
    if (block == nullptr) {
        if (step <= 1000)
            return false;
        // A large step may simply be too much at once: try a small one.
        step = 20;
        block = allocInts(int64_t(m_capacity) + step);
        if (block == nullptr)
            return false;
        m_growStep = step;
    }
    if (m_count != 0)
        std::memcpy(block, m_data, size_t(m_count) * sizeof(int32_t));
    delete[] m_data;
    m_data = block;
    m_capacity += step;
    // After the 20-element fallback, the step is reset to the new capacity here too, so the next
    // growth doubles again.
    if (m_growStep < kMaxGrowStep)
        m_growStep = m_capacity < kMaxGrowStep ? m_capacity : kMaxGrowStep;
    return true;
}

bool ExtIntArray::append(int32_t value)
{
    if (m_count >= m_capacity && !grow())
        return false;
    m_data[m_count++] = value;
    return true;
}

bool ExtIntArray::setAt(int32_t index, int32_t value)
{
    if (index < 0)
        return false;
    int32_t oldCount = m_count;
    // Each append writes a zero, so slots between the old end and index read as 0.
    while (index >= m_count) {
        if (!append(0)) {
            m_count = oldCount; // a failed call leaves the array as it was
            return false;
        }
    }
    m_data[index] = value;
    return true;
}

int32_t ExtIntArray::elementAt(int32_t index) const
{
    if (index < 0 || index >= m_count || m_data == nullptr)
        return 0;
    return m_data[index];
}

int32_t ExtIntArray::firstIndexOf(int32_t value) const
{
    for (int32_t i = 0; i < m_count; ++i)
        if (m_data[i] == value)
            return i;
    return -1;
}

void ExtIntArray::removeAt(int32_t index)
{
    if (index < 0 || index >= m_count)
        return;
    std::memmove(m_data + index, m_data + index + 1, size_t(m_count - index - 1) * sizeof(int32_t));
    --m_count;
}

int32_t ExtIntArray::pop()
{
    // A stored 0 and an empty array both return 0; getSize tells them apart.
    if (m_count == 0)
        return 0;
    return m_data[--m_count];
}

} // namespace vorlane
