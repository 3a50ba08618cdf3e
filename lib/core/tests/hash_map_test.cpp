#include "lib/core/HashMap.h"
#include "lib/core/StringBuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vorlane;

namespace {

struct CountedEntry : VorlaneObject {
    static inline int alive = 0;
    CountedEntry() { ++alive; }
    ~CountedEntry() override { --alive; }
};

} // namespace

TEST(HashMap, BucketCountRule)
{
    struct Case {
        uint32_t requested, expected;
    };
    for (Case c : {Case{0, 521}, Case{1, 101}, Case{50, 101}, Case{100, 101}, Case{101, 101}, Case{1000, 1000}}) {
        _voHashMap map(c.requested);
        EXPECT_EQ(map.getNumBuckets(), c.expected) << c.requested;
    }
    _voHashMap byDefault;
    EXPECT_EQ(byDefault.getNumBuckets(), 521u);
    _voHashMap *heap = _voHashMap::create(400);
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(heap->getNumBuckets(), 400u);
    delete heap;
}

TEST(HashMap, HashTakesBytesAsSigned)
{
    // djb2 with signed bytes: h = h * 33 + (signed char)b, starting at 5381.
    uint32_t h = 5381;
    h = h * 33 + 'a';
    EXPECT_EQ(_voHashMap::hashKey("a"), h);
    uint32_t withHigh = 5381u * 33u + static_cast<uint32_t>(-23);
    EXPECT_EQ(_voHashMap::hashKey("\xE9"), withHigh);
    EXPECT_NE(_voHashMap::hashKey("\xE9"), 5381u * 33u + 0xE9u);

    // Keys of every length around the eight-byte steps, high bytes included, hash exactly as
    // one byte at a time.
    const std::string pattern = "cert-\xE9\x80/CN=\xFFhost.example.org/O=\x80\xFE\x7F Mail Dept";
    for (size_t n = 0; n <= pattern.size(); ++n) {
        const std::string key = pattern.substr(0, n);
        uint32_t expected = 5381;
        for (char c : key)
            expected = expected * 33u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
        EXPECT_EQ(_voHashMap::hashKey(key.c_str()), expected) << n;
        EXPECT_EQ(_voHashMap::hashKeyN(key.data(), n), expected) << n;
    }
}

TEST(HashMap, KeysWithTheSameHashStayApart)
{
    // "Aa" and "B@" have the same hash (65 * 33 + 97 == 66 * 33 + 64), so one bucket and one
    // stored hash: only the key comparison tells them apart.
    ASSERT_EQ(_voHashMap::hashKey("Aa"), _voHashMap::hashKey("B@"));
    _voHashMap map;
    ASSERT_TRUE(map.hashInsertString("Aa", "first"));
    ASSERT_TRUE(map.hashInsertString("B@", "second"));
    ASSERT_TRUE(map.hashAddKey("Aa\xE9"));
    EXPECT_EQ(map.getCount(), 3);
    StringBuffer out;
    ASSERT_TRUE(map.hashLookupString("Aa", out));
    EXPECT_STREQ(out.getString(), "first");
    ASSERT_TRUE(map.hashLookupString("B@", out));
    EXPECT_STREQ(out.getString(), "second");
    EXPECT_FALSE(map.hashContains("A"));
    EXPECT_TRUE(map.hashDelete("Aa"));
    EXPECT_FALSE(map.hashContains("Aa"));
    ASSERT_TRUE(map.hashLookupString("B@", out));
    EXPECT_STREQ(out.getString(), "second");
    EXPECT_TRUE(map.hashContains("Aa\xE9"));

    // Eight keys built of those pairs share one hash: a bucket longer than one group of
    // stored hashes where every hash matches; each key still finds its own value, also after
    // deletions close the gaps.
    _voHashMap same(101);
    std::vector<std::string> keys;
    for (int bits = 0; bits < 8; ++bits) {
        std::string key;
        for (int i = 0; i < 3; ++i)
            key += (bits >> i & 1) ? "B@" : "Aa";
        ASSERT_EQ(_voHashMap::hashKey(key.c_str()), _voHashMap::hashKey("AaAaAa"));
        ASSERT_TRUE(same.hashInsertString(key.c_str(), std::to_string(bits).c_str()));
        keys.push_back(key);
    }
    ASSERT_TRUE(same.hashDelete(keys[2].c_str()));
    ASSERT_TRUE(same.hashDelete(keys[5].c_str()));
    for (int bits = 0; bits < 8; ++bits) {
        const bool kept = bits != 2 && bits != 5;
        EXPECT_EQ(same.hashLookupString(keys[bits].c_str(), out), kept) << keys[bits];
        if (kept) {
            EXPECT_EQ(std::string(out.getString()), std::to_string(bits)) << keys[bits];
        }
    }
}

TEST(HashMap, InsertLookupReplaceDelete)
{
    int before = CountedEntry::alive;
    {
        _voHashMap map;
        auto *first = new CountedEntry();
        auto *second = new CountedEntry();
        EXPECT_FALSE(map.hashInsert(nullptr, first));
        ASSERT_TRUE(map.hashInsert("abc", first));
        EXPECT_TRUE(map.hashContains("abc"));
        EXPECT_FALSE(map.hashContains("ABC")); // keys are case-sensitive
        EXPECT_EQ(map.hashLookup("abc"), first);
        EXPECT_EQ(map.hashLookup("ABC"), nullptr);

        // Same key again: one entry, the first value deleted.
        ASSERT_TRUE(map.hashInsert("abc", second));
        EXPECT_EQ(map.getCount(), 1);
        EXPECT_EQ(CountedEntry::alive, before + 1);
        EXPECT_EQ(map.hashLookup("abc"), second);
        // The same object again changes nothing.
        ASSERT_TRUE(map.hashInsert("abc", second));
        EXPECT_EQ(CountedEntry::alive, before + 1);

        EXPECT_FALSE(map.hashDelete("missing"));
        EXPECT_EQ(map.getCount(), 1);
        EXPECT_TRUE(map.hashDelete("abc"));
        EXPECT_EQ(map.getCount(), 0);
        EXPECT_EQ(CountedEntry::alive, before);
        EXPECT_FALSE(map.hashDelete("abc"));

        map.hashInsert("kept", new CountedEntry());
    }
    EXPECT_EQ(CountedEntry::alive, before); // the destructor deletes every value
}

TEST(HashMap, ManyKeysPerBucketAllReachable)
{
    _voHashMap map(101);
    for (int i = 0; i < 5000; ++i)
        ASSERT_TRUE(map.hashInsertString(("key" + std::to_string(i)).c_str(), std::to_string(i * 7).c_str()));
    EXPECT_EQ(map.getCount(), 5000);
    StringBuffer out;
    for (int i = 0; i < 5000; i += 37) {
        ASSERT_TRUE(map.hashLookupString(("key" + std::to_string(i)).c_str(), out));
        EXPECT_EQ(std::string(out.getString()), std::to_string(i * 7));
    }
    for (int i = 0; i < 5000; i += 2)
        ASSERT_TRUE(map.hashDelete(("key" + std::to_string(i)).c_str()));
    EXPECT_EQ(map.getCount(), 2500);
    EXPECT_FALSE(map.hashContains("key10"));
    EXPECT_TRUE(map.hashContains("key11"));
}

TEST(HashMap, SetOfKeysAndStringValues)
{
    _voHashMap map;
    ASSERT_TRUE(map.hashAddKey("flag"));
    EXPECT_TRUE(map.hashContains("flag"));
    EXPECT_EQ(map.hashLookup("flag"), nullptr);
    StringBuffer out("previous");
    EXPECT_FALSE(map.hashLookupString("flag", out));
    EXPECT_STREQ(out.getString(), "");
    EXPECT_FALSE(map.hashLookupString(nullptr, out));

    // A non-text value is not read as text.
    map.hashInsert("obj", VorlaneInt::create(5));
    EXPECT_FALSE(map.hashLookupString("obj", out));

    StringBuffer key("name");
    ASSERT_TRUE(map.hashInsertSb(key, StringBuffer::createFrom("value")));
    EXPECT_NE(map.hashLookupSb(key), nullptr);
    ASSERT_TRUE(map.hashLookupString("name", out));
    EXPECT_STREQ(out.getString(), "value");
    // A key that was present as a plain key loses nothing but gains a value.
    ASSERT_TRUE(map.hashInsertString("flag", "on"));
    ASSERT_TRUE(map.hashLookupString("flag", out));
    EXPECT_STREQ(out.getString(), "on");
    EXPECT_TRUE(map.hashDeleteSb(key));
    EXPECT_FALSE(map.hashContains("name"));
}

TEST(VoList, NewestAtHeadAndUnlinking)
{
    VO_List *list = VO_List::create();
    ASSERT_NE(list, nullptr);
    list->addAtHead("a", nullptr);
    list->addAtHead("b", nullptr);
    list->addAtHead("c", nullptr);
    EXPECT_EQ(list->getCount(), 3);
    EXPECT_STREQ(list->getHead()->getKey(), "c");
    EXPECT_STREQ(list->getTail()->getKey(), "a");
    VO_ListItem *middle = list->getHead()->getNext();
    EXPECT_TRUE(middle->keyEquals("b"));
    list->removeItem(middle);
    EXPECT_EQ(list->getCount(), 2);
    EXPECT_EQ(list->getHead()->getNext(), list->getTail());
    EXPECT_EQ(list->getTail()->getPrev(), list->getHead());
    // The same key twice: the one nearer the head is found, and the older one once that goes.
    list->addAtHead("a", nullptr);
    const uint32_t hash = _voHashMap::hashKey("a");
    EXPECT_EQ(list->find("a", 1, hash), list->getHead());
    list->removeItem(list->getHead());
    EXPECT_EQ(list->find("a", 1, hash), list->getTail());
    EXPECT_EQ(list->find("c", 1, _voHashMap::hashKey("c")), list->getHead());
    EXPECT_EQ(list->find("b", 1, _voHashMap::hashKey("b")), nullptr);
    list->removeItem(list->getTail());
    list->removeItem(list->getHead());
    EXPECT_EQ(list->getHead(), nullptr);
    EXPECT_EQ(list->getTail(), nullptr);
    EXPECT_EQ(list->getCount(), 0);
    delete list;
}
