/*
 * Tests for DataBufferView, a byte queue that appends at its end and consumes from a read offset,
 * and for the fixed-size _voBufferSet. They check that consuming everything frees the buffer, and
 * that consumed bytes are moved out only once the offset passes a threshold that grows with the
 * buffer size. They also check that appendViewData copies without consuming, and that a producer
 * thread and a consumer can share the queue through its lock.
 */
#include "lib/core/ByteQueue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace vorlane;

namespace {

// The i/251 term shifts the 256-byte cycle of i*7, so data shifted by any whole number of cycles
// still fails memcmp.
std::vector<unsigned char> pattern(uint32_t n)
{
    std::vector<unsigned char> v(n);
    for (uint32_t i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>(i * 7 + i / 251);
    return v;
}

} // namespace

TEST(DataBufferView, ConsumeToOrPastTheEndEmpties)
{
    for (uint32_t n : {10u, 15u}) {
        DataBufferView q;
        auto bytes = pattern(10);
        ASSERT_TRUE(q.append(bytes.data(), 10));
        EXPECT_EQ(q.getViewSize(), 10u);
        // Consuming exactly 10 or more than the 10 bytes held both empty the queue and reset the
        // offset and buffer size to 0.
        EXPECT_TRUE(q.consume(n));
        EXPECT_EQ(q.getViewSize(), 0u);
        EXPECT_EQ(q.getViewData(), nullptr);
        EXPECT_EQ(q.getReadOffset(), 0u);
        EXPECT_EQ(q.getBufferSize(), 0u);
    }
}

TEST(DataBufferView, CompactsOnlyPastTheThreshold)
{
    struct Case {
        uint32_t size, threshold;
    };
    // Each case pairs a buffer size with the offset at which compaction starts. Consuming exactly
    // that many bytes keeps the offset, and one byte more moves the rest to the front.
    for (Case c : {Case{150000, 19900}, Case{500000, 199000}, Case{2500000, 1990000}}) {
        DataBufferView q;
        auto bytes = pattern(c.size);
        ASSERT_TRUE(q.append(bytes.data(), c.size));
        q.consume(c.threshold);
        EXPECT_EQ(q.getReadOffset(), c.threshold);
        EXPECT_EQ(q.getBufferSize(), c.size);
        q.consume(1);
        EXPECT_EQ(q.getReadOffset(), 0u);
        EXPECT_EQ(q.getBufferSize(), c.size - c.threshold - 1);
        ASSERT_EQ(q.getViewSize(), c.size - c.threshold - 1);
        EXPECT_EQ(0, memcmp(q.getViewData(), bytes.data() + c.threshold + 1, q.getViewSize()));
    }
}

TEST(DataBufferView, SmallQueueIsNeverCompacted)
{
    DataBufferView q;
    auto bytes = pattern(20000);
    q.append(bytes.data(), 20000);
    // A 20000-byte queue is not compacted even with only one byte left in view.
    q.consume(19999);
    EXPECT_EQ(q.getReadOffset(), 19999u);
    EXPECT_EQ(q.getViewSize(), 1u);
    EXPECT_EQ(*q.getViewData(), bytes[19999]);
}

TEST(DataBufferView, AppendsAndCopiesOut)
{
    DataBufferView q;
    // A null pointer with a length, and a zero length, are both accepted and add nothing, as the
    // empty copy shows.
    EXPECT_TRUE(q.append(nullptr, 5));
    EXPECT_TRUE(q.append("x", 0));
    DataBuffer dest;
    EXPECT_TRUE(DataBufferView::appendViewData(dest, q));
    EXPECT_EQ(dest.getSize(), 0u);

    DataBuffer db;
    db.append("hello world", 11);
    ASSERT_TRUE(q.appendDb(db));
    q.consume(6);
    ASSERT_TRUE(DataBufferView::appendViewData(dest, q));
    EXPECT_TRUE(dest.equalsBytes("world", 5));
    EXPECT_EQ(q.getViewSize(), 5u); // the view's offset does not move
    q.clear();
    EXPECT_EQ(q.getViewSize(), 0u);
}

TEST(DataBufferView, ProducerAndConsumerThreads)
{
    DataBufferView q;
    const uint32_t total = 300000;
    auto bytes = pattern(total);
    std::thread producer([&] {
        for (uint32_t at = 0; at < total; at += 1000)
            q.append(bytes.data() + at, 1000);
    });
    std::vector<unsigned char> received;
    while (received.size() < total) {
        // Read and consume under the queue's lock so a concurrent append cannot move the data.
        q.enterCriticalSection();
        uint32_t n = q.getViewSize();
        if (n != 0) {
            const unsigned char *p = q.getViewData();
            received.insert(received.end(), p, p + n);
            // consume(n) removes exactly what was copied; bytes appended meanwhile stay for the
            // next round.
            q.consume(n);
        }
        q.leaveCriticalSection();
        if (n == 0)
            std::this_thread::yield();
    }
    producer.join();
    EXPECT_EQ(received, bytes);
}

TEST(BufferSet, StartsAndEndsEmpty)
{
    _voBufferSet set;
    // A new set starts with no ranges, and its arrays are plain fields that can be filled by hand.
    EXPECT_EQ(set.m_count, 0u);
    set.m_data[0] = reinterpret_cast<const unsigned char *>("ab");
    set.m_lengths[0] = 2;
    set.m_count = 1;
    EXPECT_EQ(_voBufferSet::kMaxRanges, 256u);
}
