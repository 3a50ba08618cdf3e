/*
 * Tests ExtIntArray, a growable array of 32-bit integers. The checks cover how its capacity and
 * grow step change as elements are appended, how setAt fills gaps with zeros, and what reads and
 * removals do with out-of-range indexes. Each test builds its own array, and the helper copies the
 * contents into a std::vector so a whole array can be compared in one expectation.
 */
#include "lib/core/ExtIntArray.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace vorlane;

namespace {

// Reads indexes 0 to getSize()-1 through elementAt, so the copy holds exactly the stored elements.
std::vector<int32_t> elements(const ExtIntArray &a)
{
    std::vector<int32_t> v;
    for (int32_t i = 0; i < a.getSize(); ++i)
        v.push_back(a.elementAt(i));
    return v;
}

TEST(ExtIntArray, CapacityDoublesFromTheDefaultStep)
{
    ExtIntArray a;
    EXPECT_EQ(a.getCapacity(), 0);
    EXPECT_EQ(a.getGrowStep(), 50);
    std::vector<std::pair<int32_t, int32_t>> seen; // (count after append, capacity)
    for (int32_t i = 0; i < 401; ++i) {
        ASSERT_TRUE(a.append(i));
        // These appends are the first ones after a capacity boundary, so each one catches a
        // growth.
        if (i == 0 || i == 50 || i == 100 || i == 200 || i == 400)
            seen.emplace_back(a.getSize(), a.getCapacity());
    }
    // The first append allocates the default step of 50. After that each growth adds a step equal
    // to the capacity at that point: 50 to 100, 100 to 200, 200 to 400, 400 to 800.
    EXPECT_EQ(seen, (std::vector<std::pair<int32_t, int32_t>>{{1, 50}, {51, 100}, {101, 200}, {201, 400}, {401, 800}}));
    EXPECT_EQ(a.elementAt(400), 400);
    EXPECT_EQ(a.firstIndexOf(123), 123);
}

TEST(ExtIntArray, StepIsCappedAt500000)
{
    ExtIntArray a;
    // Preallocates 400000 slots with a step of 400000. The 400001st append grows the array to
    // 800000, and the next step would be 800000, but it is held at 500000, so the 800001st append
    // reaches 1300000.
    ASSERT_TRUE(a.initCapacity(400000, 400000));
    for (int32_t i = 0; i <= 400000; ++i)
        ASSERT_TRUE(a.append(i));
    EXPECT_EQ(a.getCapacity(), 800000);
    EXPECT_EQ(a.getGrowStep(), 500000);
    while (a.getSize() < 800001)
        ASSERT_TRUE(a.append(1));
    EXPECT_EQ(a.getCapacity(), 1300000);
    EXPECT_EQ(a.getGrowStep(), 500000);
}

TEST(ExtIntArray, InitCapacity)
{
    ExtIntArray a;
    ASSERT_TRUE(a.initCapacity(0, 10));
    // A request for zero slots still gives room for two.
    EXPECT_EQ(a.getCapacity(), 2);
    ASSERT_TRUE(a.append(1));
    ASSERT_TRUE(a.append(2));
    ASSERT_TRUE(a.append(3)); // grows by 10 first
    EXPECT_EQ(a.getCapacity(), 12);
    // After a growth the step becomes the new capacity, here 12.
    EXPECT_EQ(a.getGrowStep(), 12);
    // Storage exists: only the step changes.
    ASSERT_TRUE(a.initCapacity(1000, 2));
    EXPECT_EQ(a.getCapacity(), 12);
    EXPECT_EQ(a.getGrowStep(), 2);
    // The 13th append grows by the stored step of 2, raised to 4, so 12 + 4 = 16.
    while (a.getSize() < 13)
        ASSERT_TRUE(a.append(0));
    EXPECT_EQ(a.getCapacity(), 16); // a step below 4 is raised to 4
}

TEST(ExtIntArray, SetAtExtendsWithZeros)
{
    ExtIntArray a;
    // Writing past the end sets the size to index + 1 and fills the new slots before it with
    // zeros.
    ASSERT_TRUE(a.setAt(5, 7));
    EXPECT_EQ(elements(a), (std::vector<int32_t>{0, 0, 0, 0, 0, 7}));
    ASSERT_TRUE(a.setAt(2, 9));
    EXPECT_EQ(elements(a), (std::vector<int32_t>{0, 0, 9, 0, 0, 7}));
    // A negative index is refused and the size stays the same.
    EXPECT_FALSE(a.setAt(-1, 3));
    EXPECT_EQ(a.getSize(), 6);
}

TEST(ExtIntArray, ReadRemovePopClear)
{
    ExtIntArray a;
    // On an empty array, pop and elementAt return 0. Out-of-range reads return 0 as well, so 0
    // cannot tell a missing element from a stored zero.
    EXPECT_EQ(a.pop(), 0);
    EXPECT_EQ(a.elementAt(0), 0);
    EXPECT_EQ(a.elementAt(-1), 0);
    for (int32_t v : {10, 20, 30, 20})
        ASSERT_TRUE(a.append(v));
    EXPECT_EQ(a.elementAt(-1), 0);
    EXPECT_EQ(a.elementAt(4), 0);
    EXPECT_EQ(a.firstIndexOf(20), 1);
    EXPECT_EQ(a.firstIndexOf(99), -1);
    // removeAt ignores an index past the end and a negative index.
    a.removeAt(7);
    a.removeAt(-1);
    a.removeAt(1);
    EXPECT_EQ(elements(a), (std::vector<int32_t>{10, 30, 20}));
    EXPECT_EQ(a.pop(), 20);
    EXPECT_EQ(elements(a), (std::vector<int32_t>{10, 30}));
    a.clear();
    EXPECT_EQ(a.getSize(), 0);
    // clear resets the size but keeps the storage already allocated.
    EXPECT_EQ(a.getCapacity(), 50);
    EXPECT_EQ(a.pop(), 0);
}

TEST(ExtIntArray, CreateGivesAFreshHeapArray)
{
    // create returns a heap object, and the unique_ptr deletes it when the test ends.
    std::unique_ptr<ExtIntArray> a(ExtIntArray::create());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->getGrowStep(), 50);
    EXPECT_EQ(a->getSize(), 0);
}

} // namespace
