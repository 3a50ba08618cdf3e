/*
 * Tests DataBuffer, a growable byte block, through its public calls. The groups cover the capacity
 * steps taken on growth, ownership of the block (owned, borrowed, adopted or handed over), the
 * appenders, adding and removing padding, reads and searches, in-place transforms, hex output, and
 * the validity byte that makes a damaged object refuse work. Whole-file and chunk loading and
 * saving come last. The helpers contents and fill convert between a buffer and a byte vector, and
 * PokableDataBuffer reaches the protected validity field. DataBufferFileTest gives each file test
 * a temporary directory of its own. Many capacities are asserted exactly, so a change to the
 * growth rules shows up here first.
 */
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace vorlane;

namespace {

using Bytes = std::vector<unsigned char>;

// An empty buffer may have a null data pointer, so the helper returns before building a range from
// it.
Bytes contents(const DataBuffer &db)
{
    if (db.getSize() == 0)
        return {};
    return Bytes(db.getData(), db.getData() + db.getSize());
}

// clear keeps an owned block, so capacity from earlier use carries over into the refilled buffer.
DataBuffer &fill(DataBuffer &db, const Bytes &bytes)
{
    db.clear();
    EXPECT_TRUE(db.append(bytes.data(), uint32_t(bytes.size())));
    return db;
}

// Lets a test damage the validity byte the way a stray write or a destroyed object would.
struct PokableDataBuffer : DataBuffer {
    // Writes a value other than kValidByte, after which isValid reports false and checked calls
    // refuse to run.
    void corrupt() { m_validity = 0x5A; }
    // Puts the valid marker back so that later calls and the destructor treat the object normally
    // again.
    void restore() { m_validity = kValidByte; }
};

// Keeps every error, data line and context name, so tests can check what was reported.
using RecordingLog = testsupport::RecordingLog;

// ---- growth -----------------------------------------------------------------------------

TEST(DataBufferGrowth, SingleByteAppendsUseSmallSteps)
{
    // A new buffer has no block. The first single-byte append allocates 64, and each later step is
    // chosen by the current capacity: 64 grows by 256 to 320, 320 by 1024 to 1344, and 1344 by
    // 10000 to 11344.
    DataBuffer db;
    EXPECT_EQ(db.getCapacity(), 0u);
    EXPECT_EQ(db.getData(), nullptr);
    ASSERT_TRUE(db.appendByte(1));
    EXPECT_EQ(db.getCapacity(), 64u);
    for (int i = 1; i < 64; ++i)
        ASSERT_TRUE(db.appendByte(uint8_t(i)));
    EXPECT_EQ(db.getCapacity(), 64u);
    ASSERT_TRUE(db.appendByte(0x41)); // the 65th byte
    EXPECT_EQ(db.getCapacity(), 64u + 256u);
    ASSERT_TRUE(db.appendByte(0x42));
    // Size is 66 here, so the pairs land exactly on 318. The pair after the loop fills the block
    // to 320 without growing it, and only the next byte triggers the 1024 step.
    while (db.getSize() < 318)
        ASSERT_TRUE(db.appendTwoBytes(1, 2));
    ASSERT_TRUE(db.appendTwoBytes(1, 2));
    EXPECT_EQ(db.getCapacity(), 320u);
    ASSERT_TRUE(db.appendByte(3));
    EXPECT_EQ(db.getCapacity(), 320u + 1024u);
    while (db.getSize() < 1344)
        ASSERT_TRUE(db.appendByte(4));
    ASSERT_TRUE(db.appendByte(5));
    EXPECT_EQ(db.getCapacity(), 1344u + 10000u);
    // The byte written at the first growth point must survive every later reallocation.
    EXPECT_EQ(db.byteAt(64), 0x41);
}

// The first small block append reserves 20000. A 30000-byte block that does not fit makes the
// capacity exactly the new size (10 + 30000 = 30010). At 60000 the step is larger: a 10-byte
// append grows the block by 50000 to 110000.
TEST(DataBufferGrowth, BlockAppendsUseSizeDependentSteps)
{
    std::vector<unsigned char> big(60000, 0x61);
    DataBuffer db;
    ASSERT_TRUE(db.append(big.data(), 10));
    EXPECT_EQ(db.getCapacity(), 20000u);
    ASSERT_TRUE(db.append(big.data(), 30000));
    EXPECT_EQ(db.getCapacity(), 30010u);

    DataBuffer full;
    // ensureCapacity allocates exactly what was asked for, so a 60000-byte append fits without any
    // growth.
    ASSERT_TRUE(full.ensureCapacity(60000));
    EXPECT_EQ(full.getCapacity(), 60000u);
    ASSERT_TRUE(full.append(big.data(), 60000));
    EXPECT_EQ(full.getCapacity(), 60000u);
    ASSERT_TRUE(full.append(big.data(), 10));
    EXPECT_EQ(full.getCapacity(), 110000u);
    EXPECT_EQ(full.getSize(), 60010u);
}

// The first fixed-width append uses the 20000 bulk step. Be writes the most significant byte first
// and Le the least significant first, which the expected byte sequence spells out value by value.
TEST(DataBufferGrowth, FixedWidthValuesUseTheBulkStepAndTheirByteOrder)
{
    DataBuffer db;
    ASSERT_TRUE(db.appendUint16Be(0x0102));
    EXPECT_EQ(db.getCapacity(), 20000u);
    ASSERT_TRUE(db.appendUint16Le(0x0102));
    ASSERT_TRUE(db.appendUint32Be(0x03040506));
    ASSERT_TRUE(db.appendUint32Le(0x03040506));
    ASSERT_TRUE(db.appendUint64Le(0x0102030405060708ull));
    EXPECT_EQ(contents(db), (Bytes{1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 4, 3, 8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST(DataBufferGrowth, CharRunsAndUtf16TerminatorGrowByExactAmounts)
{
    DataBuffer db;
    // appendCharN on an empty buffer reserves the count plus 10000 (5 gives 10005), and a count of
    // zero still succeeds.
    ASSERT_TRUE(db.appendCharN('x', 5));
    EXPECT_EQ(db.getCapacity(), 10005u);
    EXPECT_EQ(contents(db), Bytes(5, 'x'));
    ASSERT_TRUE(db.appendCharN('y', 0));

    DataBuffer wide;
    // A null UTF-16 string appends just the two-byte zero terminator. The later string appends its
    // units plus another terminator, so the first zero stays at the front.
    ASSERT_TRUE(wide.appendUtf16Str(nullptr));
    EXPECT_EQ(wide.getSize(), 2u);
    EXPECT_EQ(wide.getCapacity(), 10002u);
    ASSERT_TRUE(wide.appendUtf16Str(u"ab"));
    ASSERT_EQ(wide.getSize(), 8u);
    const char16_t expected[] = {0, u'a', u'b', 0};
    EXPECT_EQ(std::memcmp(wide.getData(), expected, 8), 0);
}

// getAppendSpace(n) makes room for size + n + 1 bytes (2 + 10 + 1 = 13) and returns the end of the
// data without changing the size. addToSize then commits the bytes written, but refuses 6 + 8 =
// 14, which is past the 13-byte capacity, and keeps the size.
TEST(DataBufferGrowth, AppendSpaceIsFilledInPlaceThenCommitted)
{
    DataBuffer db;
    ASSERT_TRUE(db.ensureCapacity(2));
    ASSERT_TRUE(db.appendStr("ab"));
    EXPECT_EQ(db.getCapacity(), 2u);
    unsigned char *space = db.getAppendSpace(10);
    ASSERT_NE(space, nullptr);
    EXPECT_EQ(db.getCapacity(), 13u); // size + n + 1
    std::memcpy(space, "cdef", 4);
    ASSERT_TRUE(db.addToSize(4));
    EXPECT_EQ(contents(db), (Bytes{'a', 'b', 'c', 'd', 'e', 'f'}));
    EXPECT_FALSE(db.addToSize(8)); // beyond the capacity
    EXPECT_EQ(db.getSize(), 6u);
    EXPECT_EQ(db.getAppendSpace(3), db.getData() + 6); // room already there: no reallocation
    EXPECT_EQ(db.getCapacity(), 13u);
}

// Growth past the tables is geometric (each step at least half the size), so filling a buffer
// moves it a few dozen times and copies at most about twice its final size in all (a little
// more for the small table steps at the start), whether it is filled by block appends
// (inflate output), in-place writes (socket receives) or single bytes. The rule is the same at
// every size past 24 MB, so 64 MB shows it for the 1 GB an emit or inflate may reach; a fixed
// step would copy a 1 GB buffer once per step, hundreds of gigabytes in all.
TEST(DataBufferGrowth, FillingCopiesLinearly)
{
    std::vector<unsigned char> piece(1u << 20, 0x5A);
    enum Way { kAppend, kAppendSpace, kAppendByte };
    for (Way way : {kAppend, kAppendSpace, kAppendByte}) {
        SCOPED_TRACE(way);
        // Single bytes are the slowest writer; a smaller total shows the same rule.
        const uint32_t target = way == kAppendByte ? 8u << 20 : 64u << 20;
        // A change in capacity counts as one move, and the bytes held just before it are what that
        // move copied.
        DataBuffer db;
        uint32_t capacity = 0, moves = 0;
        uint64_t copied = 0;
        while (db.getSize() < target) {
            const uint32_t before = db.getSize();
            if (way == kAppend) {
                ASSERT_TRUE(db.append(piece.data(), static_cast<uint32_t>(piece.size())));
            } else if (way == kAppendSpace) {
                unsigned char *space = db.getAppendSpace(65536);
                ASSERT_NE(space, nullptr);
                memset(space, 0x5A, 65536);
                ASSERT_TRUE(db.addToSize(65536));
            } else {
                ASSERT_TRUE(db.appendByte(0x5A));
            }
            if (db.getCapacity() != capacity) {
                ++moves;
                copied += before;
                capacity = db.getCapacity();
            }
        }
        // Bounds for all three writers: at most 50 moves, less than three times the final size
        // copied in all, and spare capacity no more than half the size plus 1 MB.
        EXPECT_LE(moves, 50u);
        EXPECT_LE(copied, 3ull * db.getSize());
        EXPECT_LE(db.getCapacity(), db.getSize() + db.getSize() / 2 + (1u << 20));
    }
}

TEST(DataBufferGrowth, SizeAdjustmentsClampAndTrim)
{
    // appendStr took the 20000 bulk step, so setDataSize can raise the size up to 20000 and no
    // further. shorten removes up to n bytes and returns how many remain: 5 - 2 = 3, then all
    // three go.
    DataBuffer db;
    ASSERT_TRUE(db.appendStr("hello"));
    EXPECT_EQ(db.setDataSize(3), 3u);
    EXPECT_EQ(db.setDataSize(50000), 20000u); // clamped to the capacity
    EXPECT_EQ(db.setDataSize(5), 5u);
    EXPECT_EQ(db.shorten(2), 2u);
    EXPECT_EQ(db.shorten(10), 3u);
    EXPECT_EQ(db.getSize(), 0u);
    ASSERT_TRUE(db.appendStr("abc"));
    // trimCapacity shrinks the block to size + 4 (3 + 4 = 7), and ensureCapacity(0) succeeds
    // without any change.
    ASSERT_TRUE(db.trimCapacity());
    EXPECT_EQ(db.getCapacity(), 7u);
    ASSERT_TRUE(db.ensureCapacity(0));
    ASSERT_TRUE(db.ensureCapacity(100));
    EXPECT_EQ(db.getCapacity(), 100u);
    ASSERT_TRUE(db.trimCapacity());
    EXPECT_EQ(db.getCapacity(), 7u); // size + 4
    EXPECT_EQ(contents(db), (Bytes{'a', 'b', 'c'}));
    // getDataAt checks against the size, while getBufferAt checks against the capacity, so offset
    // 6 is still inside the 7-byte block.
    EXPECT_EQ(db.getDataAt(2), db.getData() + 2);
    EXPECT_EQ(db.getDataAt(3), nullptr);
    EXPECT_EQ(db.getBufferAt(6), db.getData() + 6);
    EXPECT_EQ(db.getBufferAt(7), nullptr);
}

// ---- storage and ownership --------------------------------------------------------------

TEST(DataBufferOwnership, BorrowedMemoryIsNeverFreedNorReportedAsHeap)
{
    // Borrowing drops the owned contents and points at the caller's memory, with the capacity set
    // to its length and a heap size of 0, since the buffer allocated nothing.
    unsigned char mine[4] = {1, 2, 3, 4};
    DataBuffer db;
    ASSERT_TRUE(db.appendStr("owned"));
    ASSERT_TRUE(db.borrowData(mine, 4));
    EXPECT_TRUE(db.isBorrowed());
    EXPECT_EQ(db.getData(), mine);
    EXPECT_EQ(db.getCapacity(), 4u);
    EXPECT_EQ(db.getHeapSize(), 0u);

    // Clearing a borrowed buffer lets go of the pointer entirely and leaves the lent bytes
    // untouched, unlike an owned block, which clear keeps.
    db.clear();
    EXPECT_EQ(db.getData(), nullptr);
    EXPECT_EQ(db.getCapacity(), 0u);
    EXPECT_FALSE(db.isBorrowed());
    EXPECT_EQ(mine[0], 1);

    // An append that must grow borrowed memory copies it into an owned block using the 64-byte
    // single-byte step (4 + 64). The lender's array is never written.
    ASSERT_TRUE(db.borrowDataThunk(mine, 4));
    ASSERT_TRUE(db.appendByte(5)); // reallocation copies into an owned block
    EXPECT_FALSE(db.isBorrowed());
    EXPECT_NE(db.getData(), mine);
    EXPECT_EQ(db.getHeapSize(), db.getCapacity());
    EXPECT_EQ(db.getCapacity(), 4u + 64u);
    EXPECT_EQ(contents(db), (Bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(mine[3], 4);
}

// clear empties the buffer but keeps the owned block and its capacity. secureClear also zeroes the
// bytes that were in use first, and clearAndFree releases the block.
TEST(DataBufferOwnership, ClearVariants)
{
    DataBuffer db;
    ASSERT_TRUE(db.appendStr("secret"));
    unsigned char *block = db.getData();
    db.clear();
    EXPECT_EQ(db.getSize(), 0u);
    EXPECT_EQ(db.getData(), block); // owned memory kept
    EXPECT_EQ(db.getCapacity(), 20000u);

    ASSERT_TRUE(db.appendStr("secret"));
    db.secureClear();
    EXPECT_EQ(db.getSize(), 0u);
    EXPECT_EQ(db.getData(), block);
    EXPECT_EQ(std::memcmp(block, "\0\0\0\0\0\0", 6), 0);

    ASSERT_TRUE(db.clearAndFree());
    EXPECT_EQ(db.getData(), nullptr);
    EXPECT_EQ(db.getCapacity(), 0u);

    // secureClear zeroes borrowed memory too and keeps pointing at it; wipeAndFree zeroes it and
    // then drops the borrow.
    unsigned char lent[3] = {7, 8, 9};
    ASSERT_TRUE(db.borrowData(lent, 3));
    db.secureClear(); // zeroes borrowed memory too
    EXPECT_EQ(lent[0] | lent[1] | lent[2], 0);
    EXPECT_EQ(db.getData(), lent);

    unsigned char lent2[2] = {7, 8};
    ASSERT_TRUE(db.borrowData(lent2, 2));
    db.wipeAndFree();
    EXPECT_EQ(lent2[0] | lent2[1], 0);
    EXPECT_EQ(db.getData(), nullptr);
    EXPECT_EQ(db.getCapacity(), 0u);
    EXPECT_FALSE(db.isBorrowed());
}

TEST(DataBufferOwnership, AdoptTakeAndForget)
{
    // The block comes from std::malloc and is never freed by the test while the buffer holds it.
    auto *block = static_cast<unsigned char *>(std::malloc(8));
    std::memcpy(block, "abcdefgh", 8);
    DataBuffer db;
    ASSERT_TRUE(db.appendStr("old"));
    // adoptData replaces the old contents with the block, with size and capacity both set to its
    // length.
    ASSERT_TRUE(db.adoptData(block, 8));
    EXPECT_EQ(db.getData(), block);
    EXPECT_EQ(db.getSize(), 8u);
    EXPECT_EQ(db.getCapacity(), 8u);

    auto *bigger = static_cast<unsigned char *>(std::malloc(32));
    std::memcpy(bigger, "xy", 2);
    EXPECT_FALSE(db.adoptDataWithCapacity(bigger, 33, 32)); // size above capacity is refused
    ASSERT_TRUE(db.adoptDataWithCapacity(bigger, 2, 32));
    EXPECT_EQ(db.getCapacity(), 32u);
    EXPECT_EQ(contents(db), (Bytes{'x', 'y'}));

    // takeData hands the block back and leaves the buffer with no block. adoptBytes then takes the
    // same block again.
    unsigned char *taken = db.takeData();
    EXPECT_EQ(taken, bigger);
    EXPECT_EQ(db.getData(), nullptr);
    EXPECT_EQ(db.getSize(), 0u);
    EXPECT_EQ(db.getCapacity(), 0u);
    ASSERT_TRUE(db.adoptBytes(taken, 2));

    unsigned char *handed = db.getData();
    // forgetData drops the pointer without releasing it, so the test must free the block itself.
    db.forgetData();
    EXPECT_EQ(db.getData(), nullptr);
    std::free(handed);
}

TEST(DataBufferOwnership, TakeDbMovesStorageAndLeavesTheOtherEmpty)
{
    // takeDb moves the other buffer's very block across, with no copy, and leaves the other with
    // no block and no capacity.
    DataBuffer a;
    DataBuffer b;
    ASSERT_TRUE(a.appendStr("first"));
    ASSERT_TRUE(b.appendStr("second"));
    unsigned char *bBlock = b.getData();
    ASSERT_TRUE(a.takeDb(b));
    EXPECT_EQ(a.getData(), bBlock);
    EXPECT_EQ(contents(a), (Bytes{'s', 'e', 'c', 'o', 'n', 'd'}));
    EXPECT_EQ(b.getData(), nullptr);
    EXPECT_EQ(b.getCapacity(), 0u);

    // An empty other only empties this buffer; its memory stays.
    ASSERT_TRUE(a.takeDbThunk(b));
    EXPECT_EQ(a.getSize(), 0u);
    EXPECT_EQ(a.getData(), bBlock);

    // A borrowed block moves with its flag.
    unsigned char lent[2] = {1, 2};
    ASSERT_TRUE(b.borrowData(lent, 2));
    ASSERT_TRUE(a.takeDb(b));
    EXPECT_TRUE(a.isBorrowed());
    EXPECT_EQ(a.getData(), lent);
    EXPECT_FALSE(b.isBorrowed());

    // Secret data keeps its wipe protection after the move.
    DataBuffer key;
    key.setSecure(true);
    ASSERT_TRUE(key.appendStr("k"));
    DataBuffer holder;
    ASSERT_TRUE(holder.takeDb(key));
    EXPECT_TRUE(holder.isSecure());
}

TEST(DataBufferOwnership, TakeDbRecycleHandsTheOldBlockBack)
{
    // The consumer gets the producer's block, and the producer gets the consumer's old block,
    // emptied but still at its full 20000 capacity, so later appends can reuse it without
    // allocating.
    DataBuffer consumer;
    DataBuffer producer;
    ASSERT_TRUE(consumer.appendStr("old data"));
    ASSERT_TRUE(producer.appendStr("new"));
    unsigned char *oldBlock = consumer.getData();
    unsigned char *newBlock = producer.getData();
    ASSERT_TRUE(consumer.takeDbRecycle(producer));
    EXPECT_EQ(consumer.getData(), newBlock);
    EXPECT_EQ(contents(consumer), (Bytes{'n', 'e', 'w'}));
    EXPECT_EQ(producer.getData(), oldBlock);
    EXPECT_EQ(producer.getSize(), 0u);
    EXPECT_EQ(producer.getCapacity(), 20000u);
    EXPECT_EQ(producer.getHeapSize(), 20000u);

    // Borrowed memory is not given back.
    unsigned char lent[1] = {9};
    DataBuffer borrower;
    ASSERT_TRUE(borrower.borrowData(lent, 1));
    DataBuffer source;
    ASSERT_TRUE(source.appendStr("x"));
    ASSERT_TRUE(borrower.takeDbRecycle(source));
    EXPECT_EQ(source.getData(), nullptr);
    EXPECT_EQ(source.getCapacity(), 0u);

    // With the wipe flag on, the recycled block reaches the other already zeroed.
    DataBuffer secret;
    secret.setSecure(true);
    ASSERT_TRUE(secret.appendStr("password"));
    unsigned char *secretBlock = secret.getData();
    DataBuffer next;
    ASSERT_TRUE(next.appendStr("n"));
    ASSERT_TRUE(secret.takeDbRecycle(next));
    ASSERT_EQ(next.getData(), secretBlock);
    EXPECT_EQ(std::memcmp(secretBlock, "\0\0\0\0\0\0\0\0", 8), 0);
}

// 200 characters put the text in a block of its own; that block moves with its capacity and the
// StringBuffer is left empty.
TEST(DataBufferOwnership, TakesStringBufferStorage)
{
    StringBuffer sb;
    std::string text(200, 'q');
    ASSERT_TRUE(sb.append(text.c_str()));
    uint32_t sbCapacity = sb.getCapacity();
    DataBuffer db;
    ASSERT_TRUE(db.takeSbStorage(sb));
    EXPECT_EQ(db.getSize(), 200u);
    EXPECT_EQ(db.getCapacity(), sbCapacity);
    EXPECT_EQ(sb.getSize(), 0u);
    EXPECT_TRUE(db.equalsBytes(text.data(), 200));

    // A short (inline) text is copied out into a block of length + 1.
    StringBuffer small;
    ASSERT_TRUE(small.append("hi"));
    ASSERT_TRUE(db.takeSbStorage(small));
    EXPECT_EQ(contents(db), (Bytes{'h', 'i'}));
    EXPECT_EQ(db.getCapacity(), 3u);
}

// The reverse handover: the StringBuffer takes the block and the DataBuffer is left with none.
TEST(DataBufferOwnership, HandsItsBlockToStringBuffer)
{
    DataBuffer db;
    ASSERT_TRUE(db.appendStr("text"));
    StringBuffer sb;
    ASSERT_TRUE(sb.takeDb(db));
    EXPECT_STREQ(sb.getString(), "text");
    EXPECT_EQ(db.getData(), nullptr);
}

TEST(DataBufferOwnership, CreateGivesAnEmptyHeapBuffer)
{
    // The object comes from create and is destroyed through VorlaneObject::deleteObject rather
    // than delete.
    DataBuffer *db = DataBuffer::create();
    ASSERT_NE(db, nullptr);
    EXPECT_TRUE(db->isValid());
    EXPECT_EQ(db->getSize(), 0u);
    EXPECT_FALSE(db->isSecure());
    VorlaneObject::deleteObject(db);
}

// ---- appenders --------------------------------------------------------------------------

TEST(DataBufferAppend, NullOrEmptyInputSucceedsAtOnce)
{
    // A null pointer or a zero length is a successful no-op, and no block is allocated.
    DataBuffer db;
    EXPECT_TRUE(db.append(nullptr, 5));
    EXPECT_TRUE(db.append("x", 0));
    EXPECT_TRUE(db.appendStr(nullptr));
    EXPECT_TRUE(db.appendSkipNuls(nullptr, 3));
    EXPECT_TRUE(db.prepend(nullptr, 3));
    EXPECT_EQ(db.getSize(), 0u);
    EXPECT_EQ(db.getCapacity(), 0u);
}

// appendSkipNuls drops every zero byte. appendWithOrder reverses the bytes when its flag is true
// and keeps their order when it is false.
TEST(DataBufferAppend, VariantsAppendTheRightBytes)
{
    DataBuffer db;
    ASSERT_TRUE(db.appendStr("ab"));
    const unsigned char withNuls[] = {0, 'c', 0, 0, 'd', 0};
    ASSERT_TRUE(db.appendSkipNuls(withNuls, sizeof withNuls));
    const unsigned char order[] = {1, 2, 3};
    ASSERT_TRUE(db.appendWithOrder(order, 3, true));
    ASSERT_TRUE(db.appendWithOrder(order, 3, false));
    EXPECT_EQ(contents(db), (Bytes{'a', 'b', 'c', 'd', 3, 2, 1, 1, 2, 3}));

    DataBuffer other;
    ASSERT_TRUE(other.appendStr("0123456789"));
    DataBuffer range;
    // appendRange copies only the bytes that exist from the start offset onward (8 with 5 gives
    // "89"), and fails when the start is at or past the end.
    ASSERT_TRUE(range.appendRange(other, 8, 5)); // only what is there
    ASSERT_TRUE(range.appendRange(other, 2, 3));
    EXPECT_FALSE(range.appendRange(other, 10, 1));
    EXPECT_EQ(contents(range), (Bytes{'8', '9', '2', '3', '4'}));

    StringBuffer sb;
    ASSERT_TRUE(sb.append("sb"));
    ASSERT_TRUE(range.appendSb(sb));
    ASSERT_TRUE(range.appendDb(other));
    // 5 bytes, then 2 from the StringBuffer, then 10 from other, make 17.
    EXPECT_EQ(range.getSize(), 17u);
    EXPECT_TRUE(range.endsWithStr("sb0123456789"));
}

TEST(DataBufferAppend, AppendingFromItselfSurvivesReallocation)
{
    // Each step starts from a full buffer, so the append must reallocate.
    auto makeFull = [](DataBuffer &db) {
        // Rebuilds the buffer with its capacity equal to its size, so the next append or prepend
        // must reallocate while its source still points into the old block.
        Bytes keep = contents(db);
        db.clearAndFree();
        ASSERT_TRUE(db.ensureCapacity(uint32_t(keep.size())));
        ASSERT_TRUE(db.append(keep.data(), uint32_t(keep.size())));
        ASSERT_EQ(db.getCapacity(), db.getSize());
    };
    DataBuffer db;
    ASSERT_TRUE(db.appendStr("abcd"));
    makeFull(db);
    ASSERT_TRUE(db.appendDb(db));
    EXPECT_EQ(contents(db), (Bytes{'a', 'b', 'c', 'd', 'a', 'b', 'c', 'd'}));

    makeFull(db);
    // Appends "bc" taken from its own data, then prepends the "bc" at offset 8, giving the twelve
    // bytes checked below.
    ASSERT_TRUE(db.append(db.getData() + 1, 2));
    makeFull(db);
    ASSERT_TRUE(db.prepend(db.getData() + 8, 2));
    EXPECT_EQ(contents(db), (Bytes{'b', 'c', 'a', 'b', 'c', 'd', 'a', 'b', 'c', 'd', 'b', 'c'}));
}

// Prepend grows to exactly the size needed, 5 and then 11, with no spare room.
TEST(DataBufferAppend, PrependGrowsToTheExactSize)
{
    DataBuffer db;
    ASSERT_TRUE(db.prepend("world", 5));
    EXPECT_EQ(db.getCapacity(), 5u);
    ASSERT_TRUE(db.prepend("hello ", 6));
    EXPECT_EQ(db.getCapacity(), 11u);
    EXPECT_TRUE(db.equalsBytes("hello world", 11));
}

// Trailing zeros collapse to a single one, one is added when there is none, and an empty buffer
// becomes a single zero.
TEST(DataBufferAppend, NulTerminateLeavesExactlyOneZero)
{
    struct Case {
        Bytes in;
        Bytes out;
    };
    const Case cases[] = {
        {{}, {0}},
        {{'a', 'b'}, {'a', 'b', 0}},
        {{'a', 'b', 0}, {'a', 'b', 0}},
        {{'a', 'b', 0, 0, 0}, {'a', 'b', 0}},
        {{0, 0}, {0}},
    };
    for (const auto &c : cases) {
        DataBuffer db;
        if (!c.in.empty())
            fill(db, c.in);
        ASSERT_TRUE(db.nulTerminate());
        EXPECT_EQ(contents(db), c.out);
    }
}

// Values from 0 to 255 may be split by commas, spaces, tabs, line breaks or semicolons, and may
// carry '+' and leading zeros. An empty field or an out-of-range value fails, but the bytes before
// it stay appended. Text with no digits appends nothing and succeeds.
TEST(DataBufferAppend, DecimalLists)
{
    struct Case {
        const char *text;
        bool ok;
        Bytes bytes;
    };
    const Case cases[] = {
        {"1,2,,300", false, {1, 2}},
        {" +007\t, 255\r\n0", true, {7, 255, 0}},
        {"10 20 30", true, {10, 20, 30}},
        {"abc", true, {}},
        {"1;2", true, {1, 2}},
        {"", true, {}},
        {"4,99999999999999999999", false, {4}},
        {"256", false, {}},
    };
    for (const auto &c : cases) {
        DataBuffer db;
        EXPECT_EQ(db.appendDecimalList(c.text), c.ok) << c.text;
        EXPECT_EQ(contents(db), c.bytes) << c.text;
    }
    DataBuffer db;
    EXPECT_TRUE(db.appendDecimalList(nullptr));
    EXPECT_EQ(db.getSize(), 0u);
}

// ---- padding ----------------------------------------------------------------------------

TEST(DataBufferPadding, AppendPaddingKinds)
{
    // Cases are kind, block size, starting size and expected pad count. Kind 0 fills to the next
    // multiple with bytes equal to the count, adding a full block when already aligned: 5 bytes in
    // 16 get 11 bytes of value 11. A block size of 12 behaves like 16. Kind 1 also adds a full
    // block when aligned and only its last byte is checked. Kinds 2, 3 and 4 add nothing when
    // aligned. Kind 4 pads with spaces and kind 7 adds nothing.
    struct Case {
        int kind;
        int blockSize;
        uint32_t startSize;
        uint32_t expectedCount;
    };
    const Case cases[] = {
        {0, 16, 16, 16}, {0, 16, 5, 11}, {0, 8, 5, 3},  {0, 12, 5, 11}, {1, 16, 5, 11}, {1, 8, 8, 8},
        {2, 16, 16, 0},  {2, 16, 5, 11}, {3, 16, 16, 0}, {3, 8, 5, 3},  {4, 16, 3, 13}, {4, 8, 0, 0},
        {7, 16, 5, 0},
    };
    for (const auto &c : cases) {
        DataBuffer db;
        ASSERT_TRUE(db.appendCharN('a', c.startSize));
        uint32_t count = db.appendPadding(c.kind, c.blockSize);
        EXPECT_EQ(count, c.expectedCount) << c.kind << "/" << c.blockSize << "/" << c.startSize;
        ASSERT_EQ(db.getSize(), c.startSize + count);
        const unsigned char *pad = db.getData() + c.startSize;
        for (uint32_t i = 0; i < count; ++i) {
            if (c.kind == 0) {
                EXPECT_EQ(pad[i], count);
            } else if (c.kind == 3) {
                EXPECT_EQ(pad[i], 0);
            } else if (c.kind == 4) {
                EXPECT_EQ(pad[i], ' ');
            }
        }
        if (c.kind == 1) {
            EXPECT_EQ(pad[count - 1], count);
        }
        if (count != 0) {
            // When padding was added, the new size must be a multiple of 8 for an 8-byte block and
            // of 16 otherwise.
            EXPECT_EQ(db.getSize() % (c.blockSize == 8 ? 8 : 16), 0u);
        }
    }
}

TEST(DataBufferPadding, RandomPaddingDiffersBetweenCalls)
{
    DataBuffer a;
    DataBuffer b;
    // An empty buffer is already aligned, so random padding adds nothing. One byte then needs 15
    // bytes to reach 16.
    ASSERT_EQ(a.appendPadding(2, 16), 0u);
    ASSERT_TRUE(a.appendByte(1));
    ASSERT_TRUE(b.appendByte(1));
    ASSERT_EQ(a.appendPadding(2, 16), 15u);
    ASSERT_EQ(b.appendPadding(2, 16), 15u);
    EXPECT_FALSE(a.equalsDb(b)); // 120 random bits: a collision means no randomness at all
}

TEST(DataBufferPadding, RemovePaddingKeepsItsLenientContract)
{
    // removePadding always returns true. Kind 0 strips L bytes only when the last byte L is
    // between 1 and the block size, no larger than the size, and every one of the L bytes equals
    // L; otherwise the data stays. Kind 1 trusts the last byte and clamps it to the size, and kind
    // 2 leaves the data unchanged.
    struct Case {
        Bytes in;
        int kind;
        int blockSize;
        Bytes out;
    };
    const Case cases[] = {
        {{9, 3, 3, 2}, 0, 16, {9, 3, 3, 2}},   // malformed: left in place
        {{9, 3, 3, 3}, 0, 16, {9}},
        {{9, 1}, 0, 16, {9}},
        {{3, 3}, 0, 16, {3, 3}},                // L above the size
        {{9, 0}, 0, 16, {9, 0}},                // L of 0
        {{9, 17}, 0, 16, {9, 17}},              // L above the block size
        {{9, 7, 7, 3}, 1, 16, {9}},             // kind 1 does not check
        {{9, 5}, 1, 16, {}},                    // kind 1: at most the size
        {{9, 2, 2}, 2, 16, {9, 2, 2}},
        {{}, 0, 16, {}},
    };
    for (const auto &c : cases) {
        DataBuffer db;
        if (!c.in.empty())
            fill(db, c.in);
        EXPECT_TRUE(db.removePadding(c.kind, c.blockSize));
        EXPECT_EQ(contents(db), c.out);
    }
}

TEST(DataBufferPadding, CheckedPkcs7RemovalRejectsBadPadding)
{
    // Follows the same rules as kind 0, but reports each rejection as false and keeps the data.
    // Padding that makes up the whole buffer, such as {2, 2}, is removed to leave it empty.
    struct Case {
        Bytes in;
        int blockSize;
        bool ok;
        Bytes out;
    };
    const Case cases[] = {
        {{9, 3, 3, 3}, 16, true, {9}},
        {{9, 3, 3, 2}, 16, false, {9, 3, 3, 2}},
        {{9, 2, 3, 3}, 16, false, {9, 2, 3, 3}},
        {{9, 0}, 16, false, {9, 0}},
        {{9, 9}, 8, false, {9, 9}},   // L above the block size
        {{3, 3}, 16, false, {3, 3}},  // L above the size
        {{2, 2}, 16, true, {}},
        {{}, 16, false, {}},
    };
    for (const auto &c : cases) {
        DataBuffer db;
        if (!c.in.empty())
            fill(db, c.in);
        EXPECT_EQ(db.removePkcs7PaddingChecked(c.blockSize), c.ok);
        EXPECT_EQ(contents(db), c.out);
    }
    // A full block of padding.
    DataBuffer db;
    ASSERT_EQ(db.appendPadding(0, 16), 16u);
    EXPECT_TRUE(db.removePkcs7PaddingChecked(16));
    EXPECT_EQ(db.getSize(), 0u);
}

TEST(DataBufferPadding, TlsPaddingCheck)
{
    // The last byte L needs L + 1 bytes in all, and the L bytes before it must all equal L; {7, 0}
    // passes with no padding at all. The check never changes the data and logs exactly one error
    // for each kind of failure.
    struct Case {
        Bytes in;
        bool ok;
        const char *error;
    };
    const Case cases[] = {
        {{7, 2, 2, 2}, true, nullptr},
        {{7, 0}, true, nullptr},
        {{5}, false, "data buffer not large enough for indicated padding."},
        {{7, 1, 2, 2}, false, "incorrect padding byte value."},
        {{}, false, "size is 0"},
    };
    for (const auto &c : cases) {
        DataBuffer db;
        if (!c.in.empty())
            fill(db, c.in);
        RecordingLog log;
        EXPECT_EQ(db.checkTlsPadding(log), c.ok);
        EXPECT_EQ(contents(db), c.in);
        if (c.error != nullptr) {
            EXPECT_EQ(log.errors, std::vector<std::string>{c.error});
        } else {
            EXPECT_TRUE(log.errors.empty());
        }
    }
}

// ---- reading and searching --------------------------------------------------------------

TEST(DataBufferRead, ByteAccessAndUint16Reads)
{
    // firstByte, lastByte and byteAt return 0 on an empty buffer or out of range. readUint16At
    // advances pos by 2 only on success. Its flag selects the byte order: false reads 12 34 as
    // 0x1234, true reads 34 56 as 0x5634.
    DataBuffer db;
    EXPECT_EQ(db.firstByte(), 0);
    EXPECT_EQ(db.lastByte(), 0);
    fill(db, {0x12, 0x34, 0x56});
    EXPECT_EQ(db.byteAt(1), 0x34);
    EXPECT_EQ(db.byteAt(3), 0);
    EXPECT_EQ(db.firstByte(), 0x12);
    EXPECT_EQ(db.lastByte(), 0x56);
    uint32_t pos = 0;
    uint16_t v = 0;
    ASSERT_TRUE(db.readUint16At(pos, false, v));
    EXPECT_EQ(v, 0x1234);
    EXPECT_EQ(pos, 2u);
    EXPECT_FALSE(db.readUint16At(pos, true, v));
    EXPECT_EQ(pos, 2u);
    pos = 1;
    ASSERT_TRUE(db.readUint16At(pos, true, v));
    EXPECT_EQ(v, 0x5634);
    pos = 7;
    EXPECT_FALSE(db.readUint16At(pos, true, v));
}

TEST(DataBufferRead, ComparisonsAndSearches)
{
    DataBuffer db;
    ASSERT_TRUE(db.appendStr("hello world, hello"));
    EXPECT_TRUE(db.beginsWithBytes("hell", 4));
    EXPECT_FALSE(db.beginsWithBytes("world", 5));
    EXPECT_TRUE(db.endsWithStr("hello"));
    // An empty suffix matches, while a null one does not.
    EXPECT_TRUE(db.endsWithStr(""));
    EXPECT_FALSE(db.endsWithStr(nullptr));
    EXPECT_FALSE(db.endsWithStr("world"));
    EXPECT_TRUE(db.equalsBytes("hello world, hello", 18));
    EXPECT_FALSE(db.equalsBytes("hello", 5));
    EXPECT_FALSE(db.equalsBytes(nullptr, 18));
    DataBuffer empty;
    EXPECT_TRUE(empty.equalsBytes("", 0));
    DataBuffer copy;
    ASSERT_TRUE(copy.appendDb(db));
    EXPECT_TRUE(copy.equalsDb(db));

    EXPECT_TRUE(db.containsByte(','));
    EXPECT_FALSE(db.containsByte('z'));
    // The second argument of containsSubstring is how many leading bytes a match must fit within:
    // "world" ends at 11, so 11 finds it and 10 does not. Both 0 and a limit past the size search
    // the whole buffer.
    EXPECT_TRUE(db.containsSubstring("world", 0));
    EXPECT_TRUE(db.containsSubstring("world", 11));
    EXPECT_FALSE(db.containsSubstring("world", 10));
    EXPECT_TRUE(db.containsSubstring("world", 1000));

    uint32_t pos = 99;
    // findSubstrFrom takes a start offset and a count of bytes it may cover from there, with 0
    // meaning up to the end. From 1, 17 bytes reach offset 18, where the second "hello" ends, and
    // 16 stop one byte short. A start equal to the size finds nothing.
    ASSERT_TRUE(db.findSubstrFrom("hello", 1, 0, pos));
    EXPECT_EQ(pos, 13u);
    EXPECT_FALSE(db.findSubstrFrom("hello", 1, 16, pos));
    ASSERT_TRUE(db.findSubstrFrom("hello", 1, 17, pos));
    EXPECT_FALSE(db.findSubstrFrom("hello", 18, 0, pos));

    EXPECT_EQ(db.findBytes("o w", 3), db.getData() + 4);
    EXPECT_EQ(db.findBytes("xyz", 3), nullptr);
    const char range[] = "aaab";
    // findBytesIn returns a pointer into the searched range itself. A range too short for the
    // needle, or an empty needle, gives nullptr.
    EXPECT_EQ(DataBuffer::findBytesIn(range, 4, "ab", 2), reinterpret_cast<const unsigned char *>(range + 2));
    EXPECT_EQ(DataBuffer::findBytesIn(range, 3, "ab", 2), nullptr);
    EXPECT_EQ(DataBuffer::findBytesIn(range, 4, "ab", 0), nullptr);
}

// Every needle position in every range length up to three 16-byte steps, with decoys that
// match the needle's first byte or its first and last bytes, against std::string's find.
TEST(DataBufferRead, FindBytesInAgreesWithFind)
{
    for (const std::string needle : {"\r\n", "a", "aXb", "--boundary"}) {
        // For needles longer than two bytes, the decoy keeps the first byte and the bytes from the
        // third on, with '?' in between. For short needles it is just the first byte.
        const std::string decoy = needle.size() > 2 ? needle.substr(0, 1) + "?" + needle.substr(2) : needle.substr(0, 1);
        for (size_t length = 0; length <= 48; ++length) {
            for (size_t at = 0; at <= length; ++at) {
                std::string hay(length, '.');
                // Decoys go every 7 bytes, and only where they end at or before the needle's
                // position.
                for (size_t i = 0; i + decoy.size() <= at; i += 7)
                    hay.replace(i, decoy.size(), decoy);
                if (at + needle.size() <= length)
                    hay.replace(at, needle.size(), needle);
                // A block of exactly the range, so that a read past it shows under the sanitizer.
                std::unique_ptr<char[]> exact(new char[length]);
                std::memcpy(exact.get(), hay.data(), length);
                const unsigned char *found = DataBuffer::findBytesIn(exact.get(), static_cast<uint32_t>(length),
                                                                     needle.data(), static_cast<uint32_t>(needle.size()));
                const size_t expected = hay.find(needle);
                if (expected == std::string::npos)
                    EXPECT_EQ(found, nullptr) << needle << " " << length << " " << at;
                else
                    EXPECT_EQ(found, reinterpret_cast<const unsigned char *>(exact.get()) + expected)
                        << needle << " " << length << " " << at;
            }
        }
    }
}

// A line end is bare when a CR is not followed by LF or an LF has no CR before it, including a CR
// at the very end.
TEST(DataBufferRead, BareLineEndsAnd7bit)
{
    struct Case {
        const char *text;
        bool bare;
    };
    const Case cases[] = {
        {"a\r\nb\r\n", false}, {"a\nb", true}, {"a\rb", true}, {"a\r\nb\r", true}, {"plain", false}, {"", false},
    };
    for (const auto &c : cases) {
        DataBuffer db;
        ASSERT_TRUE(db.appendStr(c.text));
        EXPECT_EQ(db.hasBareLineEnd(), c.bare) << c.text;
    }
    DataBuffer db;
    fill(db, {'a', 'b', 0x80, 'c'});
    // is7bit(n) checks the first n bytes, and 0 means the whole buffer, so every count that
    // includes the 0x80 fails.
    EXPECT_TRUE(db.is7bit(2));
    EXPECT_FALSE(db.is7bit(3));
    EXPECT_FALSE(db.is7bit(0));
    EXPECT_FALSE(db.is7bit(4));
    ASSERT_TRUE(db.remove8bitAndNul());
    EXPECT_TRUE(db.is7bit(0));
}

// ---- in-place transforms ----------------------------------------------------------------

TEST(DataBufferTransform, ByteSwapsAndReverse)
{
    // byteSwap32 reverses each group of four and also reverses a shorter tail as a unit ({5,6} and
    // {5,6,7}). byteSwap16 swaps pairs and leaves an odd last byte where it is.
    DataBuffer db;
    fill(db, {1, 2, 3, 4, 5, 6});
    db.byteSwap32();
    EXPECT_EQ(contents(db), (Bytes{4, 3, 2, 1, 6, 5}));
    fill(db, {1, 2, 3, 4, 5, 6, 7});
    db.byteSwap32();
    EXPECT_EQ(contents(db), (Bytes{4, 3, 2, 1, 7, 6, 5}));
    fill(db, {1, 2, 3, 4, 5});
    db.byteSwap16();
    EXPECT_EQ(contents(db), (Bytes{2, 1, 4, 3, 5}));
    db.reverseBytes();
    EXPECT_EQ(contents(db), (Bytes{5, 3, 4, 1, 2}));
}

TEST(DataBufferTransform, ByteFilters)
{
    // remove8bitAndNul drops zero bytes and every byte from 0x80 up, but keeps 0x7F.
    DataBuffer db;
    fill(db, {'a', 0, 0xC3, 0xA9, 'b', 0x7F, 'a'});
    ASSERT_TRUE(db.replaceByte('a', 'z'));
    ASSERT_TRUE(db.remove8bitAndNul());
    EXPECT_EQ(contents(db), (Bytes{'z', 'b', 0x7F, 'z'}));
}

TEST(DataBufferTransform, ReplaceAll)
{
    struct Case {
        const char *in;
        const char *pattern;
        const char *replacement;
        uint32_t count;
        const char *out;
    };
    // Matches are found left to right without overlap, so "aaaa" with "aa" gives 2. A pattern
    // longer than the data matches nothing.
    const Case cases[] = {
        {"aXbXc", "X", "--", 2, "a--b--c"},
        {"aaaa", "aa", "b", 2, "bb"},
        {"aaa", "aa", "", 1, "a"},
        {"abab", "ab", "", 2, ""},
        {"hello", "xyz", "q", 0, "hello"},
        {"ab", "abc", "q", 0, "ab"},
    };
    for (const auto &c : cases) {
        DataBuffer db;
        ASSERT_TRUE(db.appendStr(c.in));
        EXPECT_EQ(db.replaceAll(c.pattern, uint32_t(std::strlen(c.pattern)), c.replacement,
                                uint32_t(std::strlen(c.replacement))),
                  c.count)
            << c.in;
        EXPECT_TRUE(db.equalsBytes(c.out, uint32_t(std::strlen(c.out)))) << c.in;
    }

    // No match leaves the very same block; a match builds a block as large as the old size.
    DataBuffer db;
    ASSERT_TRUE(db.appendStr("abcabc"));
    unsigned char *before = db.getData();
    EXPECT_EQ(db.replaceAll("zz", 2, "y", 1), 0u);
    EXPECT_EQ(db.getData(), before);
    // Removing the two "b"s builds a new block of 6 bytes, the size before the replacement, even
    // though only 4 are used.
    EXPECT_EQ(db.replaceAll("b", 1, "", 0), 2u);
    EXPECT_EQ(db.getCapacity(), 6u);

    // Borrowed memory is never freed and stays unchanged.
    char lent[] = "a.b";
    DataBuffer borrower;
    ASSERT_TRUE(borrower.borrowData(lent, 3));
    EXPECT_EQ(borrower.replaceAll(".", 1, "::", 2), 1u);
    EXPECT_FALSE(borrower.isBorrowed());
    EXPECT_TRUE(borrower.equalsBytes("a::b", 4));
    EXPECT_STREQ(lent, "a.b");
}

TEST(DataBufferTransform, RemoveRangeAndFront)
{
    struct Case {
        int32_t start;
        int32_t n;
        const char *out;
    };
    // A negative start or length, a zero length, or a start at or past the size leave the data
    // alone. A length running past the end stops at the end.
    const Case cases[] = {
        {-1, 2, "abcdef"}, {1, 0, "abcdef"}, {1, -3, "abcdef"}, {6, 1, "abcdef"},
        {4, 10, "abcd"},   {1, 2, "adef"},   {0, 6, ""},
    };
    for (const auto &c : cases) {
        DataBuffer db;
        ASSERT_TRUE(db.appendStr("abcdef"));
        db.removeRange(c.start, c.n);
        EXPECT_TRUE(db.equalsBytes(c.out, uint32_t(std::strlen(c.out)))) << c.start << "," << c.n;
    }
    DataBuffer db;
    ASSERT_TRUE(db.appendStr("abcdef"));
    // removeFromFront removes at most the whole buffer: 10 from the remaining "cdef" empties it
    // and still succeeds.
    ASSERT_TRUE(db.removeFromFront(2));
    EXPECT_TRUE(db.equalsBytes("cdef", 4));
    ASSERT_TRUE(db.removeFromFront(10));
    EXPECT_EQ(db.getSize(), 0u);
}

TEST(DataBufferTransform, SetXor)
{
    DataBuffer a;
    DataBuffer b;
    DataBuffer out;
    fill(a, {0x0F, 0xFF, 0x00});
    fill(b, {0xF0, 0x0F, 0x00});
    // setXor needs inputs of equal size and gives a block of exactly that size. It may write into
    // one of its own inputs. On a size mismatch it fails and the output keeps what it held, and
    // two empty inputs give an empty result.
    ASSERT_TRUE(out.setXor(a, b));
    EXPECT_EQ(contents(out), (Bytes{0xFF, 0xF0, 0x00}));
    EXPECT_EQ(out.getCapacity(), 3u);
    ASSERT_TRUE(a.setXor(a, b)); // in place
    EXPECT_EQ(contents(a), (Bytes{0xFF, 0xF0, 0x00}));
    DataBuffer shorter;
    fill(shorter, {1});
    EXPECT_FALSE(out.setXor(a, shorter));
    EXPECT_EQ(out.getSize(), 3u);
    DataBuffer e1;
    DataBuffer e2;
    ASSERT_TRUE(out.setXor(e1, e2));
    EXPECT_EQ(out.getSize(), 0u);
}

TEST(DataBufferTransform, Utf16UnitOperations)
{
    // Builds a heap buffer of raw UTF-16 units in host order; the caller wraps it in unique_ptr.
    auto wide = [](const std::u16string &s) {
        DataBuffer *db = new DataBuffer;
        EXPECT_TRUE(db->append(s.data(), uint32_t(s.size() * 2)));
        return db;
    };
    auto text = [](const DataBuffer &db) {
        std::u16string s(db.getSize() / 2, u'\0');
        std::memcpy(s.data(), db.getData(), s.size() * 2);
        return s;
    };
    std::unique_ptr<DataBuffer> db(wide(u"a/b/c"));
    EXPECT_TRUE(db->replaceUtf16Unit(u'/', u'\\'));
    EXPECT_EQ(text(*db), u"a\\b\\c");
    // Replacing with the zero unit is refused, and removing a unit that is absent returns false.
    EXPECT_FALSE(db->replaceUtf16Unit(u'\\', 0));
    EXPECT_TRUE(db->removeUtf16Unit(u'\\'));
    EXPECT_EQ(text(*db), u"abc");
    EXPECT_FALSE(db->removeUtf16Unit(u'x'));
    // The text before the character is kept and a zero unit is left in its place. A character that
    // is missing, or zero itself, gives false.
    EXPECT_TRUE(db->truncateAtUtf16Char(u'b'));
    EXPECT_EQ(text(*db), std::u16string(u"a\0", 2));
    EXPECT_FALSE(db->truncateAtUtf16Char(u'q'));
    EXPECT_FALSE(db->truncateAtUtf16Char(0));
    // Units are whole 16-bit values: 0x0141 is not 0x4101.
    std::unique_ptr<DataBuffer> mixed(wide(u"\u0141\u4101"));
    EXPECT_TRUE(mixed->removeUtf16Unit(u'\u4101'));
    EXPECT_EQ(text(*mixed), u"\u0141");
}

// ---- text output ------------------------------------------------------------------------

TEST(DataBufferText, HexOutput)
{
    DataBuffer db;
    fill(db, {0x00, 0xAB, 0x7F});
    StringBuffer sb;
    ASSERT_TRUE(sb.append("x="));
    // Uppercase hex is appended after the text already in the StringBuffer.
    ASSERT_TRUE(db.appendHexToSb(sb));
    EXPECT_STREQ(sb.getString(), "x=00AB7F");
    StringBuffer colons;
    // With the separator flag on, each byte after the first is preceded by a colon, so n bytes
    // make 3n - 1 characters: 2099 for 700.
    ASSERT_TRUE(DataBuffer::appendBytesAsHex(db.getData(), db.getSize(), true, colons));
    EXPECT_STREQ(colons.getString(), "00:AB:7F");
    // Longer than one internal slice.
    Bytes many(700, 0x5A);
    StringBuffer big;
    ASSERT_TRUE(DataBuffer::appendBytesAsHex(many.data(), 700, true, big));
    EXPECT_EQ(big.getSize(), 700u * 3 - 1);
}

// ---- validity byte ----------------------------------------------------------------------

TEST(DataBufferValidity, CorruptedBufferRefusesCheckedOperations)
{
    // Once the validity byte is damaged, every checked call returns false, 0 or nullptr and logs
    // nothing. The block, the size and the other buffer are all left as they were. restore is
    // needed before the object is compared or destroyed.
    PokableDataBuffer db;
    ASSERT_TRUE(db.appendStr("abc"));
    unsigned char *block = db.getData();
    db.corrupt();
    EXPECT_FALSE(db.isValid());
    EXPECT_FALSE(db.append("x", 1));
    EXPECT_FALSE(db.appendByte('x'));
    EXPECT_FALSE(db.appendTwoBytes('x', 'y'));
    EXPECT_FALSE(db.appendCharN('x', 3));
    EXPECT_FALSE(db.appendUint32Be(1));
    EXPECT_FALSE(db.appendUtf16Str(u"x"));
    EXPECT_FALSE(db.prepend("x", 1));
    EXPECT_EQ(db.appendPadding(0, 16), 0u);
    EXPECT_FALSE(db.ensureCapacity(1000));
    EXPECT_EQ(db.getAppendSpace(10), nullptr);
    EXPECT_FALSE(db.containsByte('a'));
    EXPECT_FALSE(db.replaceByte('a', 'b'));
    EXPECT_FALSE(db.remove8bitAndNul());
    EXPECT_FALSE(db.removeFromFront(1));
    EXPECT_FALSE(db.removePadding(0, 16));
    EXPECT_FALSE(db.removePkcs7PaddingChecked(16));
    EXPECT_FALSE(db.hasBareLineEnd());
    EXPECT_FALSE(db.is7bit(0));
    EXPECT_FALSE(db.clearAndFree());
    EXPECT_EQ(db.takeData(), nullptr);
    unsigned char lent[1] = {0};
    EXPECT_FALSE(db.borrowData(lent, 1));
    DataBuffer other;
    ASSERT_TRUE(other.appendStr("o"));
    EXPECT_FALSE(db.takeDb(other));
    EXPECT_FALSE(other.takeDb(db));
    EXPECT_FALSE(db.takeDbRecycle(other));
    StringBuffer sb;
    EXPECT_FALSE(db.appendHexToSb(sb));
    RecordingLog log;
    EXPECT_FALSE(db.checkTlsPadding(log));
    EXPECT_FALSE(db.loadFileX("/dev/null", log));
    EXPECT_FALSE(db.saveToFileUtf8("/tmp/never-written", log));
    EXPECT_TRUE(log.errors.empty());

    EXPECT_EQ(db.getData(), block);
    EXPECT_EQ(db.getSize(), 3u);
    EXPECT_EQ(other.getSize(), 1u);
    db.restore();
    EXPECT_TRUE(db.equalsBytes("abc", 3));
}

// ---- files ------------------------------------------------------------------------------

class DataBufferFileTest : public ::testing::Test {
protected:
    // Each test gets a fresh directory from mkdtemp, so the file names may repeat between tests.
    void SetUp() override
    {
        char tmpl[] = "/tmp/vo_databuffer_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
    }
    // Only recorded paths are unlinked, and rmdir succeeds only when the directory is empty, so
    // every file a test creates must go through write or pathOf.
    void TearDown() override
    {
        for (const auto &f : m_files)
            ::unlink(f.c_str());
        ::rmdir(m_dir.c_str());
    }
    std::string write(const char *name, const std::string &bytes)
    {
        std::string path = m_dir + "/" + name;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        ::close(fd);
        m_files.push_back(path);
        return path;
    }
    // Records a path the test will create by other means, so that TearDown removes it.
    std::string pathOf(const char *name)
    {
        std::string path = m_dir + "/" + name;
        m_files.push_back(path);
        return path;
    }
    std::string m_dir;
    std::vector<std::string> m_files;
};

TEST_F(DataBufferFileTest, LoadsWholeFilesWithZeroedTail)
{
    // Loading replaces the previous contents. The five bytes sit in a 37-byte block whose other 32
    // bytes are zero, and the log records one context named loadFileX.
    std::string five = write("five.bin", std::string("ab\0de", 5));
    DataBuffer db;
    ASSERT_TRUE(db.appendStr("previous"));
    RecordingLog log;
    ASSERT_TRUE(db.loadFileX(five.c_str(), log));
    EXPECT_EQ(db.getSize(), 5u);
    EXPECT_EQ(db.getCapacity(), 37u);
    EXPECT_TRUE(db.equalsBytes("ab\0de", 5));
    for (uint32_t i = 5; i < 37; ++i)
        EXPECT_EQ(*db.getBufferAt(i), 0);
    EXPECT_TRUE(log.errors.empty());
    EXPECT_EQ(log.contexts, std::vector<std::string>{"loadFileX"});

    // An empty file loads successfully as an empty buffer, and loadFileUtf8 accepts a null log.
    std::string empty = write("empty.bin", "");
    ASSERT_TRUE(db.loadFileX(empty.c_str(), log));
    EXPECT_EQ(db.getSize(), 0u);

    ASSERT_TRUE(db.loadFileUtf8(five.c_str(), nullptr));
    EXPECT_EQ(db.getSize(), 5u);
}

TEST_F(DataBufferFileTest, MissingFileIsReportedAndLeavesTheBufferEmpty)
{
    // A failed open logs a single error, and the earlier contents are gone afterwards.
    DataBuffer db;
    ASSERT_TRUE(db.appendStr("previous"));
    RecordingLog log;
    std::string missing = m_dir + "/missing.bin";
    EXPECT_FALSE(db.loadFileX(missing.c_str(), log));
    EXPECT_EQ(log.errors, std::vector<std::string>{"Failed to open for read."});
    EXPECT_EQ(db.getSize(), 0u);
    EXPECT_FALSE(db.loadFileUtf8(missing.c_str(), nullptr));
}

TEST_F(DataBufferFileTest, ReadErrorLogsPathAndDirectory)
{
    // A directory opens for reading but cannot be read (an entry keeps its size above 0).
    write("entry", "x");
    struct stat st;
    ASSERT_EQ(::stat(m_dir.c_str(), &st), 0);
    if (st.st_size == 0)
        GTEST_SKIP() << "this file system reports directories as empty";
    DataBuffer db;
    RecordingLog log;
    // A read error logs the path and the current directory as data, and leaves the buffer with no
    // block at all.
    EXPECT_FALSE(db.loadFileX(m_dir.c_str(), log));
    EXPECT_TRUE(log.hasDataTag("path"));
    EXPECT_TRUE(log.hasDataTag("current_dir"));
    EXPECT_EQ(db.getSize(), 0u);
    EXPECT_EQ(db.getData(), nullptr);
}

TEST_F(DataBufferFileTest, LoadsChunks)
{
    std::string path = write("chunk.bin", "0123456789");
    struct Case {
        int64_t offset;
        uint32_t n;
        bool ok;
        const char *out;
    };
    // Reads up to n bytes from the offset, stopping at the end of the file, into a block exactly
    // as large as the data. An offset at the end fails with the buffer emptied, while a negative
    // offset or a zero count fail before anything changes.
    const Case cases[] = {
        {0, 4, true, "0123"}, {6, 100, true, "6789"}, {9, 1, true, "9"}, {10, 1, false, ""},
        {-1, 4, false, "previous"}, {2, 0, false, "previous"}, // bad arguments change nothing
    };
    for (const auto &c : cases) {
        DataBuffer db;
        ASSERT_TRUE(db.appendStr("previous"));
        RecordingLog log;
        EXPECT_EQ(db.loadFileChunk(path.c_str(), c.offset, c.n, log), c.ok) << c.offset << "," << c.n;
        EXPECT_TRUE(db.equalsBytes(c.out, uint32_t(std::strlen(c.out))));
        if (c.ok) {
            EXPECT_EQ(db.getCapacity(), db.getSize());
        }
    }
    DataBuffer db;
    RecordingLog log;
    // A null path and a missing file both fail.
    EXPECT_FALSE(db.loadFileChunk(nullptr, 0, 4, log));
    EXPECT_FALSE(db.loadFileChunk((m_dir + "/missing").c_str(), 0, 4, log));
}

TEST_F(DataBufferFileTest, SavesTheWholeData)
{
    // Saving truncates the longer file already there, so reading it back gives exactly the three
    // bytes, including the zero.
    std::string path = write("out.bin", "much longer old contents");
    DataBuffer db;
    fill(db, {'x', 0, 'y'});
    RecordingLog log;
    ASSERT_TRUE(db.saveToFileUtf8(path.c_str(), log));
    DataBuffer back;
    ASSERT_TRUE(back.loadFileX(path.c_str(), log));
    EXPECT_TRUE(back.equalsDb(db));

    DataBuffer empty;
    // An empty buffer still writes a file, of size zero.
    ASSERT_TRUE(empty.saveToFileUtf8(path.c_str(), log));
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);

    // A path through directories that do not exist fails, logging that error line and the file
    // name as data.
    std::string bad = m_dir + "/no/such/dir/file";
    EXPECT_FALSE(db.saveToFileUtf8(bad.c_str(), log));
    EXPECT_TRUE(log.hasError("Failed to write complete file (7)"));
    EXPECT_TRUE(log.hasDataTag("filename"));
}

} // namespace
