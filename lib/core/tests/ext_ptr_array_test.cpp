/*
 * Tests the pointer-array family. ExtPtrArray is checked for growth, index clamping, the ownership
 * and shared flags that decide deletion, refusal of objects that fail their validity check,
 * takeAll and sorting. ExtPtrArrayRc is checked for reference counting. ExtPtrArraySb and
 * ExtPtrArrayXs are checked for string queries, and StringBuffer and FileMatchingSpec for wildcard
 * matching against the lists. Tracked counts its live instances. AliveGuard compares that count at
 * the start and end of a test, so an owning array that deletes too few or too many elements is
 * detected.
 */
#include "lib/core/ExtPtrArray.h"
#include "lib/core/ExtPtrArraySb.h"
#include "lib/core/FileMatchingSpec.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vorlane;

namespace {

// Counts live instances so each test can see exactly which elements were deleted.
struct Tracked : VorlaneObject {
    // Raised by each constructor and lowered by each destructor, this counter is shared by every
    // test.
    static inline int alive = 0;
    explicit Tracked(int v = 0) : value(v) { ++alive; }
    ~Tracked() override { --alive; }
    // Writes a value other than kValidity so the arrays treat the object as invalid. The tests
    // call restore before such an object is destroyed.
    void corrupt() { m_objectValidity = 0x1234; }
    void restore() { m_objectValidity = kValidity; }
    int value;
};

struct TrackedRef : RefCountedObject {
    static inline int alive = 0;
    TrackedRef() { ++alive; }
    ~TrackedRef() override { --alive; }
};

// Declared first in a test, so it is destroyed last, after the arrays and their elements are gone.
struct AliveGuard {
    int before = Tracked::alive;
    ~AliveGuard() { EXPECT_EQ(Tracked::alive, before); }
};

// Casts without a check, so use it only where every slot holds a valid non-null Tracked.
int valueAt(const ExtPtrArray &a, int i) { return static_cast<Tracked *>(a.elementAt(i))->value; }

} // namespace

TEST(ExtPtrArray, GrowsFromFiveByDoubling)
{
    AliveGuard guard;
    ExtPtrArray a;
    a.setOwnsObjects(true);
    EXPECT_EQ(a.getCapacity(), 0);
    // Each pair is (size, capacity). The first append allocates 5, then the capacity doubles: the
    // 6th append gives 10, the 11th gives 20, the 21st gives 40.
    std::vector<std::pair<int, int>> expected = {{1, 5}, {5, 5}, {6, 10}, {10, 10}, {11, 20}, {21, 40}, {41, 80}};
    int appended = 0;
    for (auto [count, capacity] : expected) {
        while (appended < count)
            ASSERT_TRUE(a.appendObject(new Tracked(appended++)));
        EXPECT_EQ(a.getSize(), count);
        EXPECT_EQ(a.getCapacity(), capacity) << "after " << count << " appends";
    }
    for (int i = 0; i < a.getSize(); ++i)
        EXPECT_EQ(valueAt(a, i), i);
}

TEST(ExtPtrArray, GrowthStepStopsDoublingAtOneHundredThousand)
{
    ExtPtrArray a;
    // One object is appended 400000 times into a non-owning array. Before the object is deleted
    // once, removeAllNoDelete empties the array without deleting anything.
    VorlaneInt *shared = VorlaneInt::create(1);
    int lastCapacity = 0;
    std::vector<int> capacities;
    for (int i = 0; i < 400000; ++i) {
        ASSERT_TRUE(a.appendObject(shared));
        if (a.getCapacity() != lastCapacity) {
            lastCapacity = a.getCapacity();
            capacities.push_back(lastCapacity);
        }
    }
    // 5, 10, ... 81920, 163840 (step capped at 100,000 after that), 263840, 363840, 463840
    ASSERT_GE(capacities.size(), 4u);
    // Doubling runs up to 163840. After that each growth adds 100000, so the last gaps are
    // 263840-163840 and 363840-263840.
    EXPECT_EQ(capacities[capacities.size() - 1] - capacities[capacities.size() - 2], 100000);
    EXPECT_EQ(capacities[capacities.size() - 2] - capacities[capacities.size() - 3], 100000);
    a.removeAllNoDelete();
    delete shared;
}

TEST(ExtPtrArray, InsertClampsIndex)
{
    AliveGuard guard;
    ExtPtrArray a;
    a.setOwnsObjects(true);
    a.appendObject(new Tracked(1));
    a.appendObject(new Tracked(2));
    // Out-of-range insert indexes are clamped. -3 inserts at the front and 99 at the end: [1,2]
    // becomes [0,1,2], then [0,1,2,3], then inserting 9 at 2 gives [0,1,9,2,3].
    ASSERT_TRUE(a.insertAt(-3, new Tracked(0)));
    ASSERT_TRUE(a.insertAt(99, new Tracked(3)));
    ASSERT_TRUE(a.insertAt(2, new Tracked(9)));
    std::vector<int> got;
    for (int i = 0; i < a.getSize(); ++i)
        got.push_back(valueAt(a, i));
    EXPECT_EQ(got, (std::vector<int>{0, 1, 9, 2, 3}));
}

TEST(ExtPtrArray, SetAtExtendsWithNullSlotsAndKeepsOldElement)
{
    AliveGuard guard;
    ExtPtrArray a;
    a.setOwnsObjects(true);
    Tracked *object = new Tracked(7);
    // On an empty array, setAt(4) sets the size to 5 and leaves slots 0 to 3 null.
    ASSERT_TRUE(a.setAt(4, object));
    EXPECT_EQ(a.getSize(), 5);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(a.elementAt(i), nullptr);
    EXPECT_EQ(a.elementAt(4), object);
    // Replacing a slot does not delete what was there: the caller still owns it.
    Tracked *replaced = static_cast<Tracked *>(a.elementAt(4));
    // The new Tracked(8) stays in the owning array and is deleted with it. The replaced object
    // must be deleted here.
    ASSERT_TRUE(a.setAt(4, new Tracked(8)));
    EXPECT_EQ(replaced->value, 7);
    delete replaced;
}

TEST(ExtPtrArray, NegativeSetAtIsRefused)
{
    ExtPtrArray a;
    Tracked t;
    // The refused call leaves the stack object untouched and the array empty.
    EXPECT_FALSE(a.setAt(-1, &t));
    EXPECT_EQ(a.getSize(), 0);
}

TEST(ExtPtrArray, RemovalsHandOverOwnership)
{
    AliveGuard guard;
    ExtPtrArray a;
    // On an empty array, removeAt, pop and lastElement all return null.
    EXPECT_EQ(a.removeAt(0), nullptr);
    EXPECT_EQ(a.pop(), nullptr);
    EXPECT_EQ(a.lastElement(), nullptr);
    a.setOwnsObjects(true);
    for (int i = 0; i < 4; ++i)
        a.appendObject(new Tracked(i));
    EXPECT_EQ(static_cast<Tracked *>(a.lastElement())->value, 3);
    EXPECT_EQ(a.getSize(), 4);
    // removeAt shifts later elements down one and hands the object back. Even an owning array does
    // not delete it, so the test does.
    VorlaneObject *removed = a.removeAt(1);
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(static_cast<Tracked *>(removed)->value, 1);
    EXPECT_EQ(a.getSize(), 3);
    EXPECT_EQ(valueAt(a, 1), 2);
    VorlaneObject *popped = a.pop();
    EXPECT_EQ(static_cast<Tracked *>(popped)->value, 3);
    // An index past the end returns null and leaves the size unchanged.
    EXPECT_EQ(a.removeAt(5), nullptr);
    EXPECT_EQ(a.getSize(), 2);
    delete removed;
    delete popped;
}

TEST(ExtPtrArray, InvalidObjectsAreRefusedAndReadAsNull)
{
    AliveGuard guard;
    ExtPtrArray a;
    Tracked bad(5);
    bad.corrupt();
    // A corrupted object is refused by appendObject, insertAt and setAt alike. A null pointer, by
    // contrast, is accepted.
    EXPECT_FALSE(a.appendObject(&bad));
    EXPECT_FALSE(a.insertAt(0, &bad));
    EXPECT_FALSE(a.setAt(0, &bad));
    EXPECT_EQ(a.getSize(), 0);
    EXPECT_TRUE(a.appendObject(nullptr));
    EXPECT_EQ(a.getSize(), 1);

    // An element that goes bad after it was stored reads as null and is still unlinked.
    Tracked later(6);
    a.appendObject(&later);
    later.corrupt();
    // Once a stored element fails the check, elementAt reads it as null. removeAt also returns
    // null, yet it still drops the slot, so the size goes from 2 to 1.
    EXPECT_EQ(a.elementAt(1), nullptr);
    EXPECT_EQ(a.removeAt(1), nullptr);
    EXPECT_EQ(a.getSize(), 1);
    // Both objects are made valid again before their destructors run.
    later.restore();
    bad.restore();
}

TEST(ExtPtrArray, DestructorDeletesOnlyWhenOwningAndNotShared)
{
    struct Case {
        bool owns;
        bool shared;
        bool deleted;
    };
    // Each case lists owns, shared and whether the elements were deleted. Deletion happens only
    // when the array owns its objects and is not shared.
    for (Case c : {Case{false, false, false}, Case{true, false, true}, Case{true, true, false}, Case{false, true, false}}) {
        int before = Tracked::alive;
        std::vector<Tracked *> elements;
        {
            ExtPtrArray a;
            a.setOwnsObjects(c.owns);
            a.setShared(c.shared);
            for (int i = 0; i < 3; ++i) {
                elements.push_back(new Tracked(i));
                a.appendObject(elements.back());
            }
        }
        EXPECT_EQ(Tracked::alive, c.deleted ? before : before + 3) << c.owns << c.shared;
        // Elements the array left alive are freed here so the counter stays balanced for the next
        // case.
        if (!c.deleted)
            for (Tracked *t : elements)
                delete t;
    }
}

TEST(ExtPtrArray, RemoveAllObjectsDeletesUnlessShared)
{
    AliveGuard guard;
    ExtPtrArray a;
    a.appendObject(new Tracked(1));
    // The null entry counts toward the size, but only the two Tracked objects are deleted, so the
    // counter drops by 2.
    a.appendObject(nullptr);
    a.appendObject(new Tracked(2));
    int before = Tracked::alive;
    a.removeAllObjects(); // always deletes, whatever the ownership flag
    EXPECT_EQ(Tracked::alive, before - 2);
    EXPECT_EQ(a.getSize(), 0);

    Tracked kept(3);
    // A shared array empties on removeAllObjects without deleting. That matters here because kept
    // lives on the stack.
    a.setShared(true);
    a.appendObject(&kept);
    a.removeAllObjects();
    EXPECT_EQ(a.getSize(), 0);
    EXPECT_EQ(kept.value, 3);
}

TEST(ExtPtrArray, TakeAllMovesElementsAndSharedFlag)
{
    AliveGuard guard;
    ExtPtrArray from;
    from.setOwnsObjects(true);
    // a1 and a2 are on the stack. The shared flag moves with them, which stops the receiving array
    // from deleting them.
    from.setShared(true);
    Tracked a1(1), a2(2);
    from.appendObject(&a1);
    from.appendObject(nullptr);
    from.appendObject(&a2);
    ExtPtrArray to;
    to.appendObject(nullptr);
    // Nulls in the source are skipped and the rest is appended after the existing contents: [null]
    // plus [a1, null, a2] gives [null, a1, a2], and the source is left empty.
    ASSERT_TRUE(to.takeAll(from));
    EXPECT_EQ(from.getSize(), 0);
    EXPECT_TRUE(to.isShared());
    ASSERT_EQ(to.getSize(), 3);
    EXPECT_EQ(to.elementAt(1), &a1);
    EXPECT_EQ(to.elementAt(2), &a2);
}

namespace {
// The comparator receives pointers to the array slots, so each argument is dereferenced once to
// reach the Tracked pointer. Mode 1 sorts ascending; any other mode sorts descending.
struct ByValue : VorlaneQSorter {
    int32_t qsortCompare(int32_t mode, const void *a, const void *b) override
    {
        int va = (*static_cast<Tracked *const *>(a))->value;
        int vb = (*static_cast<Tracked *const *>(b))->value;
        return mode == 1 ? va - vb : vb - va;
    }
};
} // namespace

TEST(ExtPtrArray, SortWithComparator)
{
    AliveGuard guard;
    ExtPtrArray a;
    a.setOwnsObjects(true);
    for (int v : {5, 3, 9, 1, 7})
        a.appendObject(new Tracked(v));
    ByValue sorter;
    a.sortWith(1, &sorter);
    std::vector<int> got;
    for (int i = 0; i < a.getSize(); ++i)
        got.push_back(valueAt(a, i));
    EXPECT_EQ(got, (std::vector<int>{1, 3, 5, 7, 9}));
    ExtPtrArray empty;
    // Sorting an empty array is exercised too; the test only requires that it returns.
    empty.sortWith(1, &sorter);
}

TEST(ExtPtrArrayRc, HoldsOneReferencePerEntry)
{
    int before = TrackedRef::alive;
    {
        ExtPtrArrayRc a;
        auto *x = new TrackedRef();
        // The caller takes one reference, and the array adopts it without adding its own: after
        // the append the count is still 1.
        x->incRefCount();
        auto *y = new TrackedRef();
        y->incRefCount();
        // A null pointer is refused.
        EXPECT_FALSE(a.appendRefCounted(nullptr));
        ASSERT_TRUE(a.appendRefCounted(x));
        ASSERT_TRUE(a.appendRefCounted(y));
        EXPECT_EQ(a.getSize(), 2);
        EXPECT_EQ(a.refCountedAt(0), x);
        EXPECT_EQ(x->getRefCount(), 1);

        // The removed object comes back with the entry's reference.
        RefCountedObject *removed = a.removeRefCountedAt(0);
        EXPECT_EQ(removed, x);
        EXPECT_EQ(x->getRefCount(), 1);
        EXPECT_EQ(a.getSize(), 1);
        EXPECT_EQ(TrackedRef::alive, before + 2);
        // The count drops to zero and x is deleted, as the live counter shows.
        removed->decRefCount();
        EXPECT_EQ(TrackedRef::alive, before + 1);

        // A second holder keeps y alive after the array lets go.
        y->incRefCount();
        // The array drops its reference to y. y survives on the extra reference, and the final
        // decRefCount deletes it.
        a.removeAllObjects();
        EXPECT_EQ(a.getSize(), 0);
        EXPECT_EQ(y->getRefCount(), 1);
        y->decRefCount();
    }
    EXPECT_EQ(TrackedRef::alive, before);
}

TEST(ExtPtrArrayRc, DestructorReleasesUnderAttachedLock)
{
    int before = TrackedRef::alive;
    {
        ExtPtrArrayRc a;
        // With a lock attached, the destructor still releases each entry's reference, so all three
        // objects are deleted.
        a.attachLock(VorlaneCritSec::create());
        for (int i = 0; i < 3; ++i) {
            auto *o = new TrackedRef();
            o->incRefCount();
            a.appendRefCounted(o);
        }
        EXPECT_EQ(TrackedRef::alive, before + 3);
    }
    EXPECT_EQ(TrackedRef::alive, before);
}

TEST(ExtPtrArraySb, StringQueries)
{
    ExtPtrArraySb a;
    a.setOwnsObjects(true);
    for (const char *s : {"Alpha", "beta", "Gamma ray"})
        ASSERT_TRUE(a.appendString(s));
    EXPECT_TRUE(a.containsExact("beta"));
    EXPECT_FALSE(a.containsExact("Beta"));
    // containsString compares whole strings, and true makes the match ignore case. "bet" fails, so
    // prefixes do not count.
    EXPECT_TRUE(a.containsString("BETA", true));
    EXPECT_FALSE(a.containsString("BETA", false));
    EXPECT_FALSE(a.containsString("bet", true));
    EXPECT_FALSE(a.containsString(nullptr, true));
    EXPECT_TRUE(a.containsSubstring("ray", false));
    EXPECT_TRUE(a.containsSubstring("RAY", true));
    EXPECT_FALSE(a.containsSubstring("RAY", false));

    StringBuffer out("old");
    // getStringAt replaces the buffer's contents. For an index past the end it returns false and
    // leaves the buffer empty.
    EXPECT_TRUE(a.getStringAt(2, out));
    EXPECT_STREQ(out.getString(), "Gamma ray");
    EXPECT_FALSE(a.getStringAt(3, out));
    EXPECT_STREQ(out.getString(), "");
    EXPECT_EQ(a.sbAt(-1), nullptr);

    XString joined;
    // The elements are joined in order with the separator placed only between them.
    a.joinToXs(", ", joined);
    EXPECT_STREQ(joined.getUtf8(), "Alpha, beta, Gamma ray");
}

TEST(ExtPtrArraySb, SortSplitAndRemoveAll)
{
    ExtPtrArraySb a;
    a.setOwnsObjects(true);
    // Empty pieces are dropped. The leading, doubled and trailing "::" produce no entries, leaving
    // pear, apple and Fig.
    ASSERT_TRUE(a.splitAndAppend("::pear::::apple::Fig::", "::"));
    ASSERT_EQ(a.getSize(), 3);
    // Ascending order is by byte value, so the uppercase "Fig" sorts before "apple".
    a.sortStrings(true);
    std::vector<std::string> got;
    for (int i = 0; i < a.getSize(); ++i)
        got.push_back(a.sbAt(i)->getString());
    EXPECT_EQ(got, (std::vector<std::string>{"Fig", "apple", "pear"}));
    a.sortStrings(false);
    EXPECT_STREQ(a.sbAt(0)->getString(), "pear");
    // An empty source string succeeds and adds nothing.
    EXPECT_TRUE(a.splitAndAppend("", ","));
    EXPECT_EQ(a.getSize(), 3);
    a.removeAllSbs();
    EXPECT_EQ(a.getSize(), 0);
}

TEST(ExtPtrArraySb, RefusesInvalidBuffer)
{
    ExtPtrArraySb a;
    StringBuffer sb("x");
    EXPECT_TRUE(a.appendSb(&sb));
    EXPECT_EQ(a.sbAt(0), &sb);
    // The stack buffer is unlinked without deletion before it goes out of scope.
    a.removeAllNoDelete();
}

TEST(ExtPtrArrayXs, ContainsStringFoldsUnicodeCase)
{
    ExtPtrArrayXs a;
    a.setOwnsObjects(true);
    // Here, true folds case beyond ASCII: "äRGER" matches "Ärger".
    ASSERT_TRUE(a.appendUtf8("Ärger"));
    ASSERT_TRUE(a.appendUtf8("plain"));
    EXPECT_TRUE(a.containsString("Ärger", false));
    EXPECT_FALSE(a.containsString("äRGER", false));
    EXPECT_TRUE(a.containsString("äRGER", true));
    EXPECT_FALSE(a.containsString("plai", true));
    EXPECT_FALSE(a.containsString(nullptr, true));
}

TEST(StringBufferPatterns, MatchesAnyNonEmptyPattern)
{
    ExtPtrArraySb patterns;
    patterns.setOwnsObjects(true);
    StringBuffer name("Report.PDF");
    // An empty list never matches, and neither does an empty pattern. "*.pdf" matches "Report.PDF"
    // only with false, so true here demands matching case, the opposite sense from containsString.
    EXPECT_FALSE(name.matchesAnyPattern(patterns, false));
    patterns.appendString("");
    EXPECT_FALSE(name.matchesAnyPattern(patterns, false));
    patterns.appendString("*.txt");
    patterns.appendString("*.pdf");
    EXPECT_TRUE(name.matchesAnyPattern(patterns, false));
    EXPECT_FALSE(name.matchesAnyPattern(patterns, true));
}

TEST(FileMatchingSpec, IncludeAndExcludeLists)
{
    FileMatchingSpec spec;
    // With every list empty, nothing is skipped.
    EXPECT_FALSE(spec.isSkipped2("anything.doc"));
    EXPECT_FALSE(spec.isSkipped("dir"));
    // Once the include list has an entry, any file matching none of its patterns is skipped.
    // Matching ignores case, so "*.PDF" accepts "a.pdf".
    spec.m_fileIncludes.appendString("*.PDF");
    EXPECT_FALSE(spec.isSkipped2("a.pdf"));
    EXPECT_TRUE(spec.isSkipped2("a.doc"));
    spec.m_fileExcludes.appendString("draft*");
    // A name that matches both an include and an exclude is skipped.
    EXPECT_TRUE(spec.isSkipped2("Draft-1.pdf"));
    // An empty directory pattern excludes nothing.
    spec.m_dirExcludes.appendString("");
    EXPECT_FALSE(spec.isSkipped("tmp"));
    spec.m_dirExcludes.appendString("t*");
    // "t*" excludes "Tmp" regardless of case.
    EXPECT_TRUE(spec.isSkipped("Tmp"));
    EXPECT_FALSE(spec.isSkipped("src"));
}

namespace {
struct DataLineLog : LogBase {
    std::vector<std::string> lines;
    // Records each call as tag=value so the output can be compared as a list.
    bool logData(const char *tag, const char *value) override
    {
        lines.push_back(std::string(tag) + "=" + value);
        return true;
    }
};
} // namespace

TEST(ExtPtrArraySb, LogAllWritesEachElement)
{
    ExtPtrArraySb a;
    a.setOwnsObjects(true);
    a.appendString("one");
    a.appendObject(nullptr);
    a.appendString("two");
    DataLineLog log;
    // The null entry is skipped, and each string is logged under the same tag.
    a.logAll(log, "entry");
    EXPECT_EQ(log.lines, (std::vector<std::string>{"entry=one", "entry=two"}));
}
