/*
 * Exercises StringBuffer end to end. It covers where the text lives (inline up to 81 bytes, then a
 * heap block of length plus slack plus one), how the slack grows, and how secure mode zeroes
 * blocks before they are freed. It also covers refusal of growth when the validity marker is
 * broken, the factories, handing blocks to and from other buffers, byte and text appends,
 * assignment, number rendering, the locked _tsStringBuffer and file loading with byte order marks.
 * ProbeSb reaches protected fields and installs a static free observer. Its Watch clears the
 * shared record list and keeps the observer installed while the test reads ProbeSb::freed().
 */
#include "lib/core/StringBuffer.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/TsStringBuffer.h"
#include "lib/core/tests/TextTestUtil.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace vorlane;

namespace {

// Reaches the protected state a test needs to corrupt or observe.
class ProbeSb : public StringBuffer {
public:
    using StringBuffer::StringBuffer;
    // Overwrites the validity byte so isValid() reports false; growth must then be refused while
    // edits that fit the current storage still run.
    void corruptValidByte() { m_validByte = 0x55; }
    // Zeroing the object validity makes another buffer's appendSb refuse this one as a source.
    void corruptObjectValidity() { m_objectValidity = 0; }
    // Puts the expected constant back so the buffer counts as valid again once that check is done.
    void restoreObjectValidity() { m_objectValidity = VorlaneObject::kValidity; }

    // One record per freed heap block: its size, whether every byte was zero, and a copy of all
    // the bytes.
    struct FreedBlock {
        uint32_t size;
        bool allZero;
        std::string bytes;
    };
    // A function-local static, so the list exists before the first observer call and is shared by
    // every test that uses a Watch.
    static std::vector<FreedBlock> &freed()
    {
        static std::vector<FreedBlock> blocks;
        return blocks;
    }
    // Scans all size bytes, not just the text, so allZero also covers the unused reserve at the
    // end of the block.
    static void observe(const char *block, uint32_t size)
    {
        bool zero = true;
        for (uint32_t i = 0; i < size; ++i)
            zero = zero && block[i] == 0;
        freed().push_back({size, zero, std::string(block, size)});
    }
    // Records every heap block that is freed while the watch lives (checked before free).
    struct Watch {
        // Clears records left by earlier tests before installing the observer, so counts in each
        // test start at zero.
        Watch()
        {
            freed().clear();
            s_freeObserver = &observe;
        }
        // Removing the observer stops frees made after this test from being pushed into the shared
        // vector.
        ~Watch() { s_freeObserver = nullptr; }
    };
};

using testutil::str;

} // namespace

// An empty buffer has no heap block and reports the default reserve of 202 bytes.
TEST(StringBufferStorage, EmptyBufferIsInline)
{
    StringBuffer sb;
    EXPECT_EQ(sb.getSize(), 0u);
    EXPECT_STREQ(sb.getString(), "");
    EXPECT_EQ(sb.getHeapSize(), 0u);
    EXPECT_EQ(sb.getSlack(), 202u);
    EXPECT_TRUE(sb.isValid());
    EXPECT_FALSE(sb.isSecure());
}

// Inline storage holds 81 bytes of text; the 82nd forces the first heap block.
TEST(StringBufferStorage, InlineLimitAndFirstHeapBlock)
{
    StringBuffer inlineSb;
    ASSERT_TRUE(inlineSb.append(std::string(81, 'a').c_str()));
    EXPECT_EQ(inlineSb.getSize(), 81u);
    EXPECT_EQ(inlineSb.getHeapSize(), 0u);

    // The heap block is the text length plus the 202-byte reserve plus one byte for the
    // terminating NUL.
    StringBuffer heapSb;
    ASSERT_TRUE(heapSb.append(std::string(82, 'a').c_str()));
    EXPECT_EQ(heapSb.getSize(), 82u);
    EXPECT_EQ(heapSb.getHeapSize(), 285u); // 82 + 202 + 1
    EXPECT_EQ(heapSb.getSlack(), 202u);

    // Growing from 81 inline bytes copies the text into the block.
    ASSERT_TRUE(inlineSb.appendChar('b'));
    // Moving from 81 inline bytes to 82 gives the same 285-byte block as appending 82 at once.
    EXPECT_EQ(inlineSb.getHeapSize(), 285u);
    EXPECT_EQ(str(inlineSb), std::string(81, 'a') + "b");
}

// 100 bytes exceed the inline limit, so the constructor allocates 100 + 202 + 1 = 303.
TEST(StringBufferStorage, ConstructorFromLongTextReservesSlack)
{
    StringBuffer sb(std::string(100, 'x').c_str());
    EXPECT_EQ(sb.getSize(), 100u);
    EXPECT_EQ(sb.getHeapSize(), 303u);
    EXPECT_EQ(sb.getSlack(), 202u);
    // A null text gives an empty buffer rather than a failure.
    StringBuffer fromNull(nullptr);
    EXPECT_EQ(fromNull.getSize(), 0u);
}

// The 303-byte block holds at most 302 text bytes; reaching 310 forces a regrowth.
TEST(StringBufferStorage, RegrowthWidensSlack)
{
    StringBuffer sb;
    ASSERT_TRUE(sb.append(std::string(100, 'a').c_str()));
    EXPECT_EQ(sb.getHeapSize(), 303u);
    ASSERT_TRUE(sb.append(std::string(200, 'b').c_str())); // 300 bytes still fit
    EXPECT_EQ(sb.getHeapSize(), 303u);
    ASSERT_TRUE(sb.append("0123456789"));
    EXPECT_EQ(sb.getSize(), 310u);
    // The new block is 310 + 202 + 1 = 513, so the regrowth still used the old reserve.
    EXPECT_EQ(sb.getHeapSize(), 513u);
    // After regrowth the reserve reads 256, which is 513 / 2 rounded down.
    EXPECT_EQ(sb.getSlack(), 256u);
    EXPECT_EQ(str(sb), std::string(100, 'a') + std::string(200, 'b') + "0123456789");
}

// The reserve keeps growing with the text: filling a buffer (an emitted JSON document, a
// rendered message) moves it a few dozen times and copies about twice its final size in all;
// a reserve capped at half a million bytes would copy it once per half megabyte, which for the
// 1 GB an emit may reach is a thousand copies of up to 1 GB. The rule is the same at every
// size, so 64 MB shows it.
TEST(StringBufferStorage, FillingCopiesLinearly)
{
    StringBuffer sb;
    std::string chunk(1u << 20, 'z');
    uint32_t capacity = 0, moves = 0;
    uint64_t copied = 0;
    // Any change of heap size counts as a move that copied the bytes held just before the append.
    while (sb.getSize() < (64u << 20)) {
        const uint32_t before = sb.getSize();
        ASSERT_TRUE(sb.appendN(chunk.data(), static_cast<uint32_t>(chunk.size())));
        if (sb.getHeapSize() != capacity) {
            ++moves;
            copied += before;
            capacity = sb.getHeapSize();
        }
    }
    // 64 one-megabyte appends must cause at most 50 moves and copy at most three times the final
    // size.
    EXPECT_LE(moves, 50u);
    EXPECT_LE(copied, 3ull * sb.getSize());
    // The reserve stays at half the block size, so each regrowth widens it along with the text.
    EXPECT_EQ(sb.getSlack(), sb.getHeapSize() / 2);
}

TEST(StringBufferStorage, GrowingAppendsMoveTheBlockRarely)
{
    // 24 MB in base64-line-sized pieces: a block that grows by half each time is moved a few
    // dozen times at most, where a capped slack would move it once per half megabyte.
    StringBuffer sb;
    // A 78-byte line whose last two bytes are CR LF, the size of one base64 output line.
    std::string line(78, 'q');
    line[76] = '\r';
    line[77] = '\n';
    int moves = 0;
    size_t capacity = sb.getHeapSize();
    const uint32_t total = 24u << 20;
    while (sb.getSize() < total) {
        ASSERT_TRUE(sb.appendGrowing(line.data(), static_cast<uint32_t>(line.size())));
        if (sb.getHeapSize() != capacity) {
            ++moves;
            capacity = sb.getHeapSize();
        }
    }
    EXPECT_LE(moves, 32);
    // The first line is intact and the total is a whole number of lines, so no piece was lost or
    // split.
    EXPECT_EQ(std::string(sb.getString(), 78), line);
    EXPECT_EQ(sb.getSize() % 78, 0u);
    // NUL bytes are kept, and a source inside the text itself still works.
    StringBuffer self;
    // appendGrowing keeps the given length exactly, trailing NUL included; appendN would drop that
    // NUL.
    ASSERT_TRUE(self.appendGrowing("ab\0", 3));
    EXPECT_EQ(self.getSize(), 3u);
    // The source points into the buffer's own text, so the bytes must be read before or safely
    // across any move.
    ASSERT_TRUE(self.appendGrowing(self.getString(), self.getSize()));
    EXPECT_EQ(std::string(self.getString(), self.getSize()), std::string("ab\0ab\0", 6));
}

TEST(StringBufferStorage, CreateWithSlackUsesItsOwnReserve)
{
    // createWithSlack returns a heap object whose reserve replaces the default 202; it is released
    // with deleteSb.
    StringBuffer *sb = StringBuffer::createWithSlack(1000);
    ASSERT_NE(sb, nullptr);
    ASSERT_TRUE(sb->append(std::string(90, 'q').c_str()));
    // 90 bytes exceed the inline limit, so the block is the text plus this buffer's own reserve
    // plus the NUL.
    EXPECT_EQ(sb->getHeapSize(), 90u + 1000u + 1u);
    StringBuffer::deleteSb(sb);
}

TEST(StringBufferStorage, ShrinkToFit)
{
    struct Case {
        uint32_t slack;
        uint32_t expectedCapacityBefore;
        uint32_t expectedCapacityAfter;
    };
    // 300 bytes: spare 255 keeps the block, spare 256 reallocates exactly.
    for (const Case &c : {Case{255, 556, 556}, Case{256, 557, 301}}) {
        // 300 bytes go to the heap at once, so the block is 300 + slack + 1: 556 for 255 and 557
        // for 256.
        StringBuffer *sb = StringBuffer::createWithSlack(c.slack);
        ASSERT_NE(sb, nullptr);
        ASSERT_TRUE(sb->append(std::string(300, 'p').c_str()));
        EXPECT_EQ(sb->getHeapSize(), c.expectedCapacityBefore);
        EXPECT_TRUE(sb->shrinkToFit());
        EXPECT_EQ(sb->getHeapSize(), c.expectedCapacityAfter);
        EXPECT_EQ(str(*sb), std::string(300, 'p'));
        StringBuffer::deleteSb(sb);
    }

    // shorten(40) removes 40 bytes from the end, leaving 60, which fits inline.
    StringBuffer shortText(std::string(100, 's').c_str());
    shortText.shorten(40);
    EXPECT_TRUE(shortText.shrinkToFit());
    // Text that fits inline makes shrinkToFit drop the heap block entirely rather than shrink it.
    EXPECT_EQ(shortText.getHeapSize(), 0u);
    EXPECT_EQ(str(shortText), std::string(60, 's'));
}

// The 200-byte constructor gives a 403-byte block that the following steps reuse or release.
TEST(StringBufferStorage, ClearVariants)
{
    StringBuffer sb(std::string(200, 'c').c_str());
    uint32_t capacity = sb.getHeapSize();
    const char *block = sb.getString();
    // clearKeepMemory empties the text but keeps the block and its capacity.
    sb.clearKeepMemory();
    EXPECT_EQ(sb.getSize(), 0u);
    EXPECT_STREQ(sb.getString(), "");
    EXPECT_EQ(sb.getHeapSize(), capacity);
    // A shorter append reuses the same block.
    ASSERT_TRUE(sb.append(std::string(150, 'd').c_str()));
    // The same pointer shows the 150 bytes were written into the kept block without reallocating.
    EXPECT_EQ(sb.getString(), block);
    EXPECT_EQ(sb.getHeapSize(), capacity);

    // clear releases the block and restores the default reserve, and the buffer stays usable
    // afterwards.
    sb.clear();
    EXPECT_EQ(sb.getSize(), 0u);
    EXPECT_EQ(sb.getHeapSize(), 0u);
    EXPECT_EQ(sb.getSlack(), 202u);
    ASSERT_TRUE(sb.append("again"));
    EXPECT_EQ(str(sb), "again");

    // secureClear also leaves no heap block; the SecureClearZeroesWithoutTheFlag test checks that
    // it zeroes it.
    sb.secureClear();
    EXPECT_EQ(sb.getSize(), 0u);
    EXPECT_EQ(sb.getHeapSize(), 0u);
}

TEST(StringBufferStorage, WipeFlagZeroesBlocksBeforeTheyAreFreed)
{
    ProbeSb::Watch watch;
    {
        // With the flag set, every heap block must be zero by the time the Watch sees it freed.
        ProbeSb sb;
        sb.setSecure(true);
        ASSERT_TRUE(sb.append(std::string(100, 'k').c_str()));
        ASSERT_TRUE(sb.append(std::string(300, 'k').c_str())); // regrowth frees the first block
        ASSERT_EQ(ProbeSb::freed().size(), 1u);
        // The first block held 100 bytes: 100 + 202 + 1 = 303.
        EXPECT_EQ(ProbeSb::freed()[0].size, 303u);
        EXPECT_TRUE(ProbeSb::freed()[0].allZero);
    } // destruction frees the second block
    ASSERT_EQ(ProbeSb::freed().size(), 2u);
    // The block freed by the destructor must be zeroed too, not only the one replaced during
    // growth.
    EXPECT_TRUE(ProbeSb::freed()[1].allZero);

    // The same steps without the flag leave the text in the freed block: the observation works.
    // (Without the flag a regrowth may resize the block in place, so only destruction frees.)
    ProbeSb::freed().clear();
    {
        ProbeSb sb;
        ASSERT_TRUE(sb.append(std::string(100, 'k').c_str()));
        ASSERT_TRUE(sb.append(std::string(300, 'k').c_str()));
    }
    ASSERT_EQ(ProbeSb::freed().size(), 1u);
    EXPECT_FALSE(ProbeSb::freed()[0].allZero);
}

TEST(StringBufferStorage, WipeCoversClearShrinkAndTake)
{
    // Three frees are expected: clear drops a 703-byte block; after shorten(100) leaves 400 bytes,
    // shrinkToFit replaces the second 703-byte block, whose 302 spare bytes are over the 256
    // limit, with 401; takeSb then drops the 401-byte block.
    ProbeSb::Watch watch;
    ProbeSb sb;
    sb.setSecure(true);
    ASSERT_TRUE(sb.append(std::string(500, 'w').c_str()));
    sb.clear();
    ASSERT_TRUE(sb.append(std::string(500, 'w').c_str()));
    sb.shorten(100);
    ASSERT_TRUE(sb.shrinkToFit());
    StringBuffer other("replacement");
    ASSERT_TRUE(sb.takeSb(other));
    // "replacement" is inline text, so takeSb frees the old heap block without adopting a new one.
    ASSERT_EQ(ProbeSb::freed().size(), 3u);
    for (const auto &f : ProbeSb::freed())
        EXPECT_TRUE(f.allZero);
    EXPECT_EQ(str(sb), "replacement");
}

TEST(StringBufferStorage, SecureClearZeroesWithoutTheFlag)
{
    ProbeSb::Watch watch;
    ProbeSb sb;
    // 120 bytes go to the heap, so secureClear has exactly one block to zero and free.
    ASSERT_TRUE(sb.append(std::string(120, 'm').c_str()));
    sb.secureClear();
    ASSERT_EQ(ProbeSb::freed().size(), 1u);
    // The text bytes are zero (the reserve past them was never written).
    EXPECT_EQ(ProbeSb::freed()[0].bytes.substr(0, 121), std::string(121, '\0'));
    EXPECT_EQ(sb.getSize(), 0u);
}

TEST(StringBufferStorage, CorruptValidityRefusesGrowthOnly)
{
    // "short" is inline, so corrupting the validity byte leaves existing inline text in place.
    ProbeSb sb;
    ASSERT_TRUE(sb.append("short"));
    sb.corruptValidByte();
    EXPECT_FALSE(sb.isValid());
    // Fits inline: no growth needed, still runs.
    EXPECT_TRUE(sb.append(" text"));
    EXPECT_EQ(str(sb), "short text");
    std::string longText(100, 'L');
    // "short text" plus 100 bytes exceeds the inline limit, so every call here needs growth and
    // must return false with the text unchanged.
    EXPECT_FALSE(sb.append(longText.c_str()));
    EXPECT_FALSE(sb.appendN(longText.data(), 100));
    EXPECT_FALSE(sb.appendCharN('x', 100));
    EXPECT_FALSE(sb.prepend(longText.c_str()));
    EXPECT_FALSE(sb.setString(longText.c_str()));
    EXPECT_FALSE(sb.ensureRoom(100));
    EXPECT_EQ(str(sb), "short text");
    // No heap block was created by any of the refused calls.
    EXPECT_EQ(sb.getHeapSize(), 0u);
}

TEST(StringBufferStorage, GrowthBeyond32BitsIsRefused)
{
    StringBuffer sb("abc");
    // 3 bytes of text plus 0xFFFFFFFF bytes of room cannot be expressed in 32 bits, so the request
    // is refused.
    EXPECT_FALSE(sb.ensureRoom(0xFFFFFFFFu));
    const char source[] = "xyz";
    EXPECT_FALSE(sb.appendN(source, 0xFFFFFFFFu)); // refused before a byte is read
    // appendChar3 succeeds and adds "abc"; only the following ensureRoom fails, so the && is false
    // while the text grew to six bytes.
    EXPECT_FALSE(sb.appendChar3('a', 'b', 'c') && sb.ensureRoom(0xFFFFFFFEu));
    EXPECT_EQ(str(sb), "abcabc");
}

TEST(StringBufferFactories, CreateCloneAndCopies)
{
    StringBuffer *a = StringBuffer::createFrom("hello");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(str(*a), "hello");

    // The raw bytes end in two NULs that createFromN drops, leaving "a\0b".
    const char raw[] = {'a', 0, 'b', 0, 0};
    StringBuffer *b = StringBuffer::createFromN(raw, 5);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(str(*b), std::string("a\0b", 3));

    StringBuffer source;
    ASSERT_TRUE(source.appendN("x\0y", 3));
    ASSERT_TRUE(source.append(std::string(200, 'z').c_str()));
    // The source holds 203 bytes in a 406-byte block; clone allocates exactly 204, the text plus
    // the NUL, with no reserve.
    StringBuffer *c = source.clone();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(str(*c), str(source));
    EXPECT_EQ(c->getHeapSize(), source.getSize() + 1);
    EXPECT_EQ(c->getSlack(), 202u);
    EXPECT_FALSE(c->isSecure());

    StringBuffer *d = StringBuffer::create();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->getSize(), 0u);

    StringBuffer::deleteSb(a);
    StringBuffer::deleteSb(b);
    StringBuffer::deleteSb(c);
    StringBuffer::deleteSb(d);
    // deleteSb accepts null without failing.
    StringBuffer::deleteSb(nullptr);
}

TEST(StringBufferHandOver, TakeSbMovesTheBlock)
{
    // 150 bytes sit in a 353-byte heap block whose pointer should pass to the target unchanged.
    StringBuffer heap(std::string(150, 'h').c_str());
    const char *block = heap.getString();
    StringBuffer target("old");
    ASSERT_TRUE(target.takeSb(heap));
    EXPECT_EQ(target.getString(), block);
    EXPECT_EQ(target.getSize(), 150u);
    // The capacity travels with the block: 150 + 202 + 1 = 353.
    EXPECT_EQ(target.getHeapSize(), 353u);
    EXPECT_EQ(heap.getSize(), 0u);
    EXPECT_EQ(heap.getHeapSize(), 0u);
    EXPECT_EQ(heap.getSlack(), 202u);

    // Inline text cannot be moved as a block, so takeSb copies it and the target gives up its heap
    // block.
    StringBuffer small("tiny");
    ASSERT_TRUE(target.takeSb(small));
    EXPECT_EQ(str(target), "tiny");
    EXPECT_EQ(target.getHeapSize(), 0u);
    EXPECT_EQ(small.getSize(), 0u);

    // Taking from itself succeeds and leaves the text as it was.
    EXPECT_TRUE(target.takeSb(target));
    EXPECT_EQ(str(target), "tiny");
}

TEST(StringBufferHandOver, DetachAndDup)
{
    StringBuffer inlineSb("inline text");
    uint32_t length = 0, capacity = 0;
    // Inline text has no heap block to hand over, so a new one is allocated with room for the text
    // plus the NUL: 11 + 1 = 12.
    char *copy = inlineSb.detachStringWithCapacity(&length, &capacity);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "inline text");
    EXPECT_EQ(length, 11u);
    EXPECT_EQ(capacity, 12u);
    EXPECT_EQ(inlineSb.getSize(), 0u);
    std::free(copy);

    StringBuffer heapSb(std::string(90, 'H').c_str());
    const char *block = heapSb.getString();
    // Heap text hands over its own block, so the pointer and the 90 + 202 + 1 = 293 capacity come
    // back unchanged.
    char *detached = heapSb.detachStringWithCapacity(&length, &capacity);
    EXPECT_EQ(detached, block);
    EXPECT_EQ(length, 90u);
    EXPECT_EQ(capacity, 293u);
    EXPECT_EQ(heapSb.getSize(), 0u);
    EXPECT_EQ(heapSb.getHeapSize(), 0u);
    EXPECT_EQ(heapSb.getSlack(), 202u);
    std::free(detached);

    StringBuffer again("dup me");
    // dupString returns a separate copy and leaves the buffer's text in place; the caller frees it
    // with std::free.
    char *dup = again.dupString();
    ASSERT_NE(dup, nullptr);
    EXPECT_STREQ(dup, "dup me");
    EXPECT_NE(dup, again.getString());
    std::free(dup);
    char *plain = again.detachString(&length);
    EXPECT_STREQ(plain, "dup me");
    std::free(plain);
}

TEST(StringBufferHandOver, TakeDbAdoptsTheByteBuffer)
{
    // An owned DataBuffer block is adopted, which leaves the DataBuffer empty with a null data
    // pointer.
    DataBuffer db;
    ASSERT_TRUE(db.append("abc", 3));
    StringBuffer sb("previous");
    ASSERT_TRUE(sb.takeDb(db));
    EXPECT_EQ(str(sb), "abc");
    EXPECT_EQ(sb.getSize(), 3u);
    EXPECT_NE(sb.getHeapSize(), 0u);
    EXPECT_EQ(db.getSize(), 0u);
    EXPECT_EQ(db.getData(), nullptr);
    ASSERT_TRUE(sb.append(std::string(400, 'g').c_str())); // the adopted block grows normally
    EXPECT_EQ(sb.getSize(), 403u);

    DataBuffer one;
    ASSERT_TRUE(one.appendByte(0));
    ASSERT_TRUE(sb.takeDb(one));
    // A single NUL byte is dropped as a trailing NUL, so adopting it gives empty text.
    EXPECT_EQ(sb.getSize(), 0u);

    // Borrowed bytes are copied, never adopted: they are not ours to free.
    char borrowed[] = {'x', 'y', 0};
    DataBuffer view;
    ASSERT_TRUE(view.borrowData(borrowed, 3));
    ASSERT_TRUE(sb.takeDb(view));
    EXPECT_EQ(str(sb), "xy");
    EXPECT_NE(sb.getString(), borrowed);
    EXPECT_EQ(view.getSize(), 0u);
}

TEST(StringBufferHandOver, DataBufferRoundTrip)
{
    // The 120-byte buffer ensures the empty DataBuffer is appended to real text and leaves it as
    // it was.
    StringBuffer sb(std::string(120, 'r').c_str());
    DataBuffer db;
    ASSERT_TRUE(sb.appendDb(db)); // empty appends nothing
    // The two trailing NULs are dropped, so only the first two bytes arrive.
    ASSERT_TRUE(db.append("\x01\x02\0\0", 4));
    StringBuffer raw;
    ASSERT_TRUE(raw.appendDb(db));
    EXPECT_EQ(str(raw), "\x01\x02");
}

TEST(StringBufferAccessors, PositionsAndBytes)
{
    StringBuffer sb("abc");
    // Offsets from 0 to the size are valid; the size itself points at the terminator.
    EXPECT_STREQ(sb.getStringAt(1), "bc");
    EXPECT_STREQ(sb.getStringAt(3), "");
    // An offset past the terminator gives null rather than a pointer outside the text.
    EXPECT_EQ(sb.getStringAt(4), nullptr);
    EXPECT_EQ(sb.charAt(2), 'c');
    EXPECT_EQ(sb.charAt(3), '\0');
    EXPECT_EQ(sb.lastChar(), 'c');
    StringBuffer empty;
    EXPECT_EQ(empty.lastChar(), '\0');
}

TEST(StringBufferAppend, RawBytesDropTrailingNuls)
{
    StringBuffer sb;
    // Trailing NULs in the source are dropped, so 4 bytes give a size of 2.
    ASSERT_TRUE(sb.appendN("ab\0\0", 4));
    EXPECT_EQ(sb.getSize(), 2u);
    // appendChar keeps a NUL, unlike appendN, so the size becomes 3.
    ASSERT_TRUE(sb.appendChar('\0'));
    EXPECT_EQ(sb.getSize(), 3u);
    EXPECT_EQ(sb.lastChar(), '\0');
    ASSERT_TRUE(sb.appendN("c\0d", 3));
    EXPECT_EQ(str(sb), std::string("ab\0c\0d", 6));
    // A null source or a zero length is a successful no-op.
    EXPECT_TRUE(sb.appendN(nullptr, 5));
    EXPECT_TRUE(sb.appendN("zz", 0));
    EXPECT_EQ(sb.getSize(), 6u);
}

TEST(StringBufferAppend, ByteAppends)
{
    StringBuffer sb;
    ASSERT_TRUE(sb.appendChar2('a', 'b'));
    ASSERT_TRUE(sb.appendChar3('c', 'd', 'e'));
    ASSERT_TRUE(sb.appendCharN('-', 3));
    EXPECT_EQ(str(sb), "abcde---");
    // The call returns true yet adds nothing; the size stays at 8.
    EXPECT_TRUE(sb.appendCharN('x', 0xC00001));
    EXPECT_EQ(sb.getSize(), 8u);
    ASSERT_TRUE(sb.appendCharN('y', 200));
    EXPECT_EQ(sb.getSize(), 208u);
}

TEST(StringBufferAppend, TextsInTurn)
{
    StringBuffer sb;
    ASSERT_TRUE(sb.append(nullptr));
    ASSERT_TRUE(sb.append(""));
    ASSERT_TRUE(sb.append2("a", nullptr));
    ASSERT_TRUE(sb.append3("b", "c", "d"));
    EXPECT_EQ(str(sb), "abcd");
    ASSERT_TRUE(sb.prepend(">>"));
    EXPECT_EQ(str(sb), ">>abcd");
    // The source is the text from offset 2, "abcd", which is put in front of ">>abcd".
    ASSERT_TRUE(sb.prepend(sb.getString() + 2)); // own text as the source
    EXPECT_EQ(str(sb), "abcd>>abcd");
}

TEST(StringBufferAppend, OwnTextAsSourceSurvivesGrowth)
{
    StringBuffer sb(std::string(80, 'o').c_str());
    // 80 inline bytes plus their own copy need a heap block; the source still points into the
    // inline storage being replaced.
    ASSERT_TRUE(sb.appendN(sb.getString(), sb.getSize()));
    EXPECT_EQ(str(sb), std::string(160, 'o'));
    ASSERT_TRUE(sb.append(sb.getString()));
    EXPECT_EQ(str(sb), std::string(320, 'o'));
}

TEST(StringBufferAppend, AppendSb)
{
    ProbeSb other;
    ASSERT_TRUE(other.appendN("q\0r", 3));
    StringBuffer sb;
    ASSERT_TRUE(sb.appendSb(other));
    EXPECT_EQ(str(sb), std::string("q\0r", 3));

    StringBuffer self("same");
    // Appending a buffer to itself is refused, unlike takeSb and setFromSb, which accept
    // themselves.
    EXPECT_FALSE(self.appendSb(self));
    EXPECT_EQ(str(self), "same");

    // A source whose object validity is broken is refused and the target keeps its 3 bytes.
    other.corruptObjectValidity();
    EXPECT_FALSE(sb.appendSb(other));
    EXPECT_EQ(sb.getSize(), 3u);
    other.restoreObjectValidity();

    // The 100-byte source and the empty target show how appendSb sizes its first heap block.
    StringBuffer big(std::string(100, 'b').c_str());
    StringBuffer empty;
    ASSERT_TRUE(empty.appendSb(big));
    EXPECT_EQ(empty.getHeapSize(), 100u + 1u + 202u + 1u); // room for length plus one reserved first
}

TEST(StringBufferAssign, SetString)
{
    StringBuffer sb("hello world");
    // The source is the buffer's own text from offset 4.
    ASSERT_TRUE(sb.setString(sb.getString() + 4));
    EXPECT_EQ(str(sb), "o world");

    StringBuffer heap(std::string(300, 'a').c_str());
    uint32_t capacity = heap.getHeapSize();
    // Shorter text overwrites the existing block rather than freeing it.
    ASSERT_TRUE(heap.setString("short"));
    EXPECT_EQ(str(heap), "short");
    EXPECT_EQ(heap.getHeapSize(), capacity); // the block is kept for reuse
    ASSERT_TRUE(heap.setString(nullptr));
    EXPECT_EQ(heap.getSize(), 0u);
    EXPECT_EQ(heap.getHeapSize(), capacity);

    StringBuffer grow("x");
    // Growing from one inline byte to 100 gives 100 + 202 + 1.
    ASSERT_TRUE(grow.setString(std::string(100, 'n').c_str()));
    EXPECT_EQ(grow.getHeapSize(), 303u); // as emptying then appending would reserve
    EXPECT_EQ(str(grow), std::string(100, 'n'));
}

TEST(StringBufferAssign, SetFromSb)
{
    StringBuffer source;
    ASSERT_TRUE(source.appendN("1\0002", 3));
    StringBuffer target("something longer");
    ASSERT_TRUE(target.setFromSb(source));
    EXPECT_EQ(str(target), std::string("1\0002", 3));
    // Setting from itself keeps its 3 bytes, interior NUL included.
    ASSERT_TRUE(target.setFromSb(target));
    EXPECT_EQ(target.getSize(), 3u);
}

TEST(StringBufferNumbers, Integers)
{
    struct Case {
        int64_t value;
        const char *expected;
    };
    // The extremes of int32 render correctly, including INT32_MIN, whose magnitude does not fit in
    // int32.
    for (const Case &c : {Case{0, "0"}, Case{7, "7"}, Case{-1, "-1"}, Case{INT32_MAX, "2147483647"},
                          Case{INT32_MIN, "-2147483648"}}) {
        StringBuffer sb;
        ASSERT_TRUE(sb.appendInt(static_cast<int32_t>(c.value)));
        EXPECT_EQ(str(sb), c.expected);
    }
    StringBuffer sb;
    ASSERT_TRUE(sb.appendUint(UINT32_MAX));
    ASSERT_TRUE(sb.appendChar(' '));
    ASSERT_TRUE(sb.appendInt64(INT64_MIN));
    ASSERT_TRUE(sb.appendChar(' '));
    ASSERT_TRUE(sb.appendUint64(UINT64_MAX));
    EXPECT_EQ(str(sb), "4294967295 -9223372036854775808 18446744073709551615");
}

// Each operation takes the lock; "count=-42" is 9 bytes, and shorten(3) removes "-42".
TEST(TsStringBuffer, OperationsUnderTheLock)
{
    _tsStringBuffer ts;
    ASSERT_TRUE(ts.append("count="));
    ASSERT_TRUE(ts.appendInt(-42));
    EXPECT_EQ(ts.getSize(), 9u);
    EXPECT_TRUE(ts.endsWith("-42"));
    ts.shorten(3);
    EXPECT_TRUE(ts.endsWith("="));
    StringBuffer target("<");
    ASSERT_TRUE(ts.appendToSb(target));
    EXPECT_EQ(str(target), "<count=");
    ts.clear();
    EXPECT_EQ(ts.getSize(), 0u);
    EXPECT_EQ(ts.getHeapSize(), 0u);
}

TEST(TsStringBuffer, ConcurrentAppendsAreAllKept)
{
    _tsStringBuffer ts;
    std::vector<std::thread> threads;
    // Four threads each append "ab" 2000 times to the same buffer.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&ts] {
            for (int i = 0; i < 2000; ++i)
                ts.append("ab");
        });
    }
    for (auto &t : threads)
        t.join();
    // 4 × 2000 × 2 = 16000 bytes, so no append was lost to a race.
    EXPECT_EQ(ts.getSize(), 4u * 2000u * 2u);
}

TEST(StringBufferFile, LoadFromFileReadsMarksAndKeepsTextOnFailure)
{
    struct Case {
        std::string bytes;
        std::string expected;
    } cases[] = {
        {std::string("\xFF\xFE" "h\0\xE9\0=\xD8\x00\xDE", 10), "h\xC3\xA9\xF0\x9F\x98\x80"},
        {std::string("\xFE\xFF" "\0h\0\xE9", 6), "h\xC3\xA9"},
        {"\xEF\xBB\xBFq", "q"},
        {"\xEF\xBB\xBF", "\xEF\xBB\xBF"}, // nothing after the mark: kept as it is
        {"plain\r\n", "plain\r\n"},
        {"", ""},
    };
    // A UTF-16 text after an FF FE or FE FF byte order mark comes back as UTF-8, including a
    // surrogate pair. A UTF-8 mark followed by text is removed, a mark alone is kept, and other
    // bytes pass through unchanged.
    for (const Case &c : cases) {
        vorlane::testsupport::TempFile file("sb.txt");
        ASSERT_TRUE(vorlane::testsupport::writeFile(file.path(), c.bytes));
        StringBuffer sb;
        EXPECT_TRUE(sb.loadFromFile(file.path().c_str(), nullptr)) << c.bytes;
        EXPECT_EQ(std::string(sb.getString(), sb.getSize()), c.expected) << c.bytes;
    }
    testsupport::RecordingLog log;
    StringBuffer kept("before");
    // A failed load returns false, logs an error and leaves the earlier text untouched.
    EXPECT_FALSE(kept.loadFromFile("/nonexistent/dir/file.txt", &log));
    EXPECT_STREQ(kept.getString(), "before");
    EXPECT_FALSE(log.errors.empty());
}
