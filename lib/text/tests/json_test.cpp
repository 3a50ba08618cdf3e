// The JSON tree, parser, emitter, paths and API objects.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/text/ClsJson.h"
#include "lib/text/Json.h"
#include "lib/text/LogResultJson.h"
#include "lib/text/tests/JsonNodeWalk.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace vorlane;

namespace {

using RecordingLog = testsupport::RecordingLog;

// Loads text into a new API object (caller releases it).
ClsJsonObject *load(const std::string &text, const char *options = nullptr)
{
    // Uncommon options are set before the load, since they change how the text is read, for
    // example PostmanVariables.
    ClsJsonObject *o = ClsJsonObject::createNewCls();
    if (options != nullptr)
        o->put_UncommonOptions(options);
    DataBuffer db;
    db.append(text.data(), static_cast<uint32_t>(text.size()));
    LogNull log;
    // A failed load is a test failure, but the object is still returned so that the caller can
    // release it.
    EXPECT_TRUE(o->loadJson(db, log)) << text;
    return o;
}

std::string emit(ClsJsonObject *o)
{
    XString xs;
    EXPECT_TRUE(o->getAsText(xs));
    return xs.getUtf8();
}

// Loads, emits compact text and releases the object; used where only the written form matters.
std::string roundTrip(const std::string &text, const char *options = nullptr)
{
    ClsJsonObject *o = load(text, options);
    std::string out = emit(o);
    o->decRefCount();
    return out;
}

std::string stringOf(ClsJsonObject *o, const char *path)
{
    StringBuffer sb;
    LogNull log;
    if (!o->stringOf(path, sb, log))
        return "<none>";
    return sb.getString();
}

std::string emitNode(const _voJsonObject *obj)
{
    StringBuffer sb;
    EXPECT_TRUE(obj->emitJson(sb));
    return sb.getString();
}

} // namespace

// The inline limit is 15 bytes: 15 bytes stay inline and 16 move to the heap.
TEST(JsonText, InlineAndHeapStorage)
{
    JsonTextSlot slot;
    const std::string fifteen(15, 'x');
    const std::string sixteen(16, 'y');
    ASSERT_TRUE(slot.set(fifteen.data(), 15));
    EXPECT_EQ(slot.kind(), JsonTextSlot::kInline);
    const char *bytes = nullptr;
    uint32_t n = 0;
    ASSERT_TRUE(slot.view(nullptr, bytes, n));
    EXPECT_EQ(std::string(bytes, n), fifteen);
    ASSERT_TRUE(slot.set(sixteen.data(), 16));
    EXPECT_EQ(slot.kind(), JsonTextSlot::kHeap);
    ASSERT_TRUE(slot.view(nullptr, bytes, n));
    EXPECT_EQ(std::string(bytes, n), sixteen);
    slot.setReference(3, 4);
    EXPECT_FALSE(slot.view(nullptr, bytes, n)) << "a reference needs its document";
}

// Texts and the compact JSON they are written back as: lenient syntax included.
struct RoundTripCase {
    const char *in;
    const char *out;
};
// Several cases show lenient reading. Text before the first '{' and after its match is ignored,
// and a top-level array gives {}. Missing or extra commas and '|' between items are normalised.
// Duplicate names are kept, bare literals and escapes are written as read, and text after // is
// read as members.
const RoundTripCase kRoundTrips[] = {
        {"{}", "{}"},
        {"", "{}"},
        {"[1,2]", "{}"},
        {"{\"a\":1,}", "{\"a\":1}"},
        {"{\"a\":1 \"b\":2}", "{\"a\":1,\"b\":2}"},
        {"{\"a\":[1,,2]}", "{\"a\":[1,2]}"},
        {"{\"a\":[1|2]}", "{\"a\":[1,2]}"},
        {"{\"a\":tru}", "{\"a\":tru}"},
        {"{\"a\":\"x\\\"y\"}", "{\"a\":\"x\\\"y\"}"},
        {"{\"a\":[1}}", "{\"a\":[1]}"},
        {"{\"a\":1}{\"b\":2}", "{\"a\":1}"},
        {"junk {\"a\" : { \"b\" : [ 1 , \"x\" ] } }", "{\"a\":{\"b\":[1,\"x\"]}}"},
        {"{\"a\":[],\"b\":{},\"c\":[[],[{}]]}", "{\"a\":[],\"b\":{},\"c\":[[],[{}]]}"},
        {"{\"a\":1,\"a\":2}", "{\"a\":1,\"a\":2}"},
        {"{\"s\":\"\\u00e9\\n\",\"n\":-1.5e3,\"t\":true,\"f\":false,\"z\":null}",
         "{\"s\":\"\\u00e9\\n\",\"n\":-1.5e3,\"t\":true,\"f\":false,\"z\":null}"},
        {"{// \"c\": 1\n\"d\":2}", "{\"c\":1,\"d\":2}"},
    };

TEST(JsonParse, RoundTripsAndTolerances)
{
    // Each text goes through the API object and must come out as its compact form.
    for (const RoundTripCase &c : kRoundTrips)
        EXPECT_EQ(roundTrip(c.in), c.out) << c.in;
}

TEST(JsonParse, NodesMadeOnFirstUseMatchTheText)
{
    // A parsed document is written the same whether its containers are still as parsed, all
    // made into nodes, half made, or copied into another object (which takes no references).
    for (const RoundTripCase &c : kRoundTrips) {
        // Parses straight into a document so that its root node can be reached without the API
        // object.
        _voJsonDoc *doc = _voJsonDoc::create();
        DataBuffer text;
        text.appendStr(c.in);
        LogNull log;
        ASSERT_TRUE(parseJsonDoc(doc, text, nullptr, log)) << c.in;
        EXPECT_EQ(emitNode(doc->m_root), c.out) << c.in;
        doc->m_root->numMembers(); // the top level's nodes, the rest still as parsed
        EXPECT_EQ(emitNode(doc->m_root), c.out) << c.in << " (top level made)";
        // Makes every container into nodes by asking each one for its members or elements.
        visitAllJsonNodes(doc->m_root);
        EXPECT_EQ(emitNode(doc->m_root), c.out) << c.in << " (all made)";

        // With a target object, the second parse copies into the target instead of replacing the
        // document's root.
        _voJsonObject *target = _voJsonObject::create(doc);
        DataBuffer again;
        again.appendStr(c.in);
        ASSERT_TRUE(parseJsonDoc(doc, again, target, log)) << c.in;
        EXPECT_EQ(again.getSize(), std::strlen(c.in)) << "a copy leaves the text with the caller";
        delete doc; // the copy refers to nothing of the document's
        EXPECT_EQ(emitNode(target), c.out) << c.in << " (copy)";
        delete target;
    }

    // Reads and updates reach into containers not yet made; made-up template texts survive a copy.
    ClsJsonObject *o = load("{\"a\":[{\"b\":[1,{\"c\":\"x\"}]}],\"d\":{\"e\":{}}}");
    // This path reads through an array and objects that were not yet made into nodes.
    EXPECT_EQ(stringOf(o, "a[0].b[1].c"), "x");
    LogNull log;
    EXPECT_TRUE(o->updateString("d.e.f", "y", log));
    EXPECT_EQ(emit(o), "{\"a\":[{\"b\":[1,{\"c\":\"x\"}]}],\"d\":{\"e\":{\"f\":\"y\"}}}");
    // ObjectAt(1) is the member d, so the load below replaces d's members in place.
    ClsJsonObject *sub = o->ObjectAt(1);
    ASSERT_NE(sub, nullptr);
    // With PostmanVariables, the {{u}} after "userId" becomes 123. Any other placeholder becomes a
    // string naming its member, so {{v}} under "m" gives "{{m}}".
    sub->put_UncommonOptions("PostmanVariables");
    DataBuffer db;
    db.appendStr("{\"userId\": {{u}}, \"n\": [{\"m\": {{v}}}]}");
    EXPECT_TRUE(sub->loadJson(db, log));
    // Releasing the handle before the emit shows that the copied members belong to the tree, not
    // to the handle.
    sub->decRefCount();
    EXPECT_EQ(emit(o), "{\"a\":[{\"b\":[1,{\"c\":\"x\"}]}],\"d\":{\"userId\":123,\"n\":[{\"m\":\"{{m}}\"}]}}");
    o->decRefCount();
}

// A text cut off inside an open object, array or string must fail with one specific error. The
// document, the caller's buffer and every API object must stay unchanged.
TEST(JsonParse, TextEndingInsideAnOpenPieceFailsAndLosesNothing)
{
    const char *const truncated[] = {
        "{",
        "{\"a",
        "{\"a\":",
        "{\"a\":1",
        "{\"a\":tru",
        "{\"a\":\"x",
        "{\"a\":\"x\\\"}",
        "{\"a\":[1,2",
        "{\"a\":[1}",
        "{\"a\":{\"b\":1}",
        "{\"a\":[{\"b\":[]}]",
        "junk {\"a\":1,",
    };
    for (const char *text : truncated) {
        // A new document: the call fails with a clear error and the caller keeps the text.
        _voJsonDoc *doc = _voJsonDoc::create();
        // resetRoot gives the document an empty root before the first parse.
        ASSERT_TRUE(doc->resetRoot());
        DataBuffer first;
        first.appendStr("{\"kept\":[1,\"two\"]}");
        LogNull quiet;
        // A first successful parse supplies content that the failing parse must not disturb.
        ASSERT_TRUE(parseJsonDoc(doc, first, nullptr, quiet));
        DataBuffer input;
        input.appendStr(text);
        RecordingLog log;
        EXPECT_FALSE(parseJsonDoc(doc, input, nullptr, log)) << text;
        EXPECT_TRUE(log.hasEvent("E:JSON text ends inside an open object, array or string.")) << text;
        // The buffer still holds the exact text after the failure, so nothing was taken from it.
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(input.getData()), input.getSize()), text);
        StringBuffer out;
        ASSERT_TRUE(doc->m_root->emitJson(out));
        EXPECT_STREQ(out.getString(), "{\"kept\":[1,\"two\"]}") << text;
        delete doc;

        // A loaded API object and a sub-object keep their members.
        ClsJsonObject *o = load("{\"k\":{\"x\":1},\"n\":2}");
        ClsJsonObject *sub = o->ObjectAt(0);
        ASSERT_NE(sub, nullptr);
        // Both the top object and its sub-object are tried as load targets.
        for (ClsJsonObject *target : {o, sub}) {
            DataBuffer again;
            again.appendStr(text);
            EXPECT_FALSE(target->loadJson(again, quiet)) << text;
        }
        EXPECT_EQ(emit(sub), "{\"x\":1}") << text;
        EXPECT_EQ(emit(o), "{\"k\":{\"x\":1},\"n\":2}") << text;
        sub->decRefCount();
        o->decRefCount();
    }

    // The leniencies stay: closed documents with stray or missing separators still load.
    EXPECT_EQ(roundTrip("{\"a\":[1}}"), "{\"a\":[1]}");
    // Text with no '{' loads as an empty object rather than failing.
    EXPECT_EQ(roundTrip("no object at all"), "{}");
    // Once the first object closes, anything after it is ignored, even an unclosed object.
    EXPECT_EQ(roundTrip("{\"a\":1} trailing {\"b\":"), "{\"a\":1}");
    ClsJsonArray *array = ClsJsonArray::createNewCls();
    StringBuffer open("[1,2");
    LogNull log;
    // Array text that never closes fails, just as an unclosed object does.
    EXPECT_FALSE(array->loadArrayText(open, log));
    array->decRefCount();
}

TEST(JsonParse, TypesAndDecodedReads)
{
    ClsJsonObject *o = load("{\"s\":\"x\\\"y\",\"n\":12,\"T\":True,\"t\":true,\"q\":\"true\",\"z\":null,"
                            "\"o\":{},\"a\":[1],\"a\":2,\"m\":}");
    // These are the expected TypeAt values per index. Strings give 1, the object 3, the array 4,
    // true 5 and null 6. Numbers, the bare True and the empty literal all give 2. Index 10, one
    // past the ten members, gives -1.
    const int32_t expected[] = {1, 2, 2, 5, 1, 6, 3, 4, 2, 2, -1};
    ASSERT_EQ(o->get_Size(), 10);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(o->TypeAt(i), expected[i]) << i;
    // stringOf returns the decoded value, so the escaped quote comes back as a plain quote.
    EXPECT_EQ(stringOf(o, "s"), "x\"y");
    // An array member reads back as its JSON text.
    EXPECT_EQ(stringOf(o, "a"), "[1]") << "the first of two equal names";
    EXPECT_EQ(emit(o), "{\"s\":\"x\\\"y\",\"n\":12,\"T\":True,\"t\":true,\"q\":\"true\",\"z\":null,\"o\":{},"
                       "\"a\":[1],\"a\":2,\"m\":}")
        << "an empty bare literal";
    XString name;
    EXPECT_TRUE(o->NameAt(0, name));
    EXPECT_STREQ(name.getUtf8(), "s");
    // An index past the members fails instead of giving an empty name.
    EXPECT_FALSE(o->NameAt(99, name));
    o->decRefCount();
}

TEST(JsonParse, PostmanVariables)
{
    // PostmanVariables rewrites values in three ways. A userId placeholder becomes 123. Other
    // placeholders become a string naming their member in braces, with the escaped quote kept. A
    // parenthesised bare value becomes a string. The option matches in any letter case, and
    // without it (x+1) stays bare.
    EXPECT_EQ(roundTrip("{\"userId\": {{uid}}, \"name\": {{n}}}", "PostmanVariables"),
              "{\"userId\":123,\"name\":\"{{name}}\"}");
    EXPECT_EQ(roundTrip("{\"d\": (x+1)}", "postmanvariables"), "{\"d\":\"(x+1)\"}");
    EXPECT_EQ(roundTrip("{\"q\\\"n\": {{v}}}", "PostmanVariables"), "{\"q\\\"n\":\"{{q\\\"n}}\"}");
    EXPECT_EQ(roundTrip("{\"d\": (x+1)}"), "{\"d\":(x+1)}");
}

TEST(JsonParse, DeepNestingFailsCleanlyAndKeepsText)
{
    std::string deep;
    // Each repeat opens an object and an array, so the text nests 2 × (kMaxJsonDepth + 10) levels.
    for (int i = 0; i < kMaxJsonDepth + 10; ++i)
        deep += "{\"a\":[";
    _voJsonDoc *doc = _voJsonDoc::create();
    DataBuffer input;
    input.append(deep.data(), static_cast<uint32_t>(deep.size()));
    RecordingLog log;
    EXPECT_FALSE(parseJsonDoc(doc, input, nullptr, log));
    EXPECT_TRUE(log.hasEvent("E:JSON nesting too deep."));
    EXPECT_EQ(input.getSize(), deep.size()) << "the caller's text is given back";
    EXPECT_EQ(doc->m_root, nullptr) << "the document is as it was";
    delete doc;

    // Within the bound: deep trees parse, emit and are deleted without deep recursion.
    std::string ok = "{";
    // Each "a":[{ adds two levels, so with the outer brace the depth is 1 + 2 × (kMaxJsonDepth / 2
    // - 1). With a bound of 64, for example, that is 63, just under the limit.
    for (int i = 0; i < kMaxJsonDepth / 2 - 1; ++i)
        ok += "\"a\":[{";
    for (int i = 0; i < kMaxJsonDepth / 2 - 1; ++i)
        ok += "}]";
    ok += "}";
    EXPECT_EQ(roundTrip(ok), ok);

    // The bound counts objects and arrays alike.
    for (const char *open : {"[", "{\"k\":"}) {
        // The outer object plus kMaxJsonDepth - 2 opens gives a depth of kMaxJsonDepth - 1, which
        // must parse. The over text nests kMaxJsonDepth + 2 levels and must fail.
        std::string atLimit = "{\"a\":";
        std::string over = atLimit;
        for (int i = 0; i < kMaxJsonDepth - 2; ++i)
            atLimit += open;
        // Arrays are closed with as many ']'. The innermost object first needs a value, so a 1
        // goes before the '}' characters.
        atLimit += open[0] == '[' ? std::string(kMaxJsonDepth - 2, ']') : "1" + std::string(kMaxJsonDepth - 2, '}');
        atLimit += "}";
        for (int i = 0; i < kMaxJsonDepth + 1; ++i)
            over += open;
        _voJsonDoc *d = _voJsonDoc::create();
        DataBuffer in1;
        in1.appendStr(atLimit.c_str());
        LogNull quiet;
        EXPECT_TRUE(parseJsonDoc(d, in1, nullptr, quiet)) << open;
        DataBuffer in2;
        in2.appendStr(over.c_str());
        EXPECT_FALSE(parseJsonDoc(d, in2, nullptr, quiet)) << open;
        delete d;
    }

    // The API object's load refuses the same too-deep text.
    ClsJsonObject *o = load("{}");
    DataBuffer again;
    again.append(deep.data(), static_cast<uint32_t>(deep.size()));
    LogNull quiet;
    EXPECT_FALSE(o->loadJson(again, quiet));
    o->decRefCount();
}

TEST(JsonModel, SelfHandlesAndReplacement)
{
    ClsJsonObject *o = load("{\"a\":{\"b\":1},\"list\":[1,{\"x\":2},[3]]}");
    ClsJsonObject *sub = o->ObjectAt(0);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->get_Size(), 1);
    EXPECT_EQ(o->ObjectAt(1), nullptr) << "a member holding an array";
    // A negative index counts from the end: -1 is the last member, list.
    ClsJsonArray *last = o->ArrayAt(-1);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->get_Size(), 3);
    EXPECT_EQ(last->TypeAt(0), 2);
    EXPECT_EQ(last->TypeAt(1), 3);
    EXPECT_EQ(last->TypeAt(2), 4);
    EXPECT_EQ(last->TypeAt(3), -1);
    XString xs;
    EXPECT_TRUE(last->StringAt(1, xs));
    EXPECT_STREQ(xs.getUtf8(), "{\"x\":2}");
    // ArrayAt on a scalar element gives an empty array handle, while ObjectAt on the same element
    // gives nullptr.
    ClsJsonArray *scalar = last->ArrayAt(0);
    ASSERT_NE(scalar, nullptr) << "a scalar element gives an array object on it";
    EXPECT_EQ(scalar->get_Size(), 0);
    EXPECT_EQ(scalar->TypeAt(0), -1);
    EXPECT_EQ(last->ObjectAt(0), nullptr);
    ClsJsonObject *elem = last->ObjectAt(1);
    ASSERT_NE(elem, nullptr);

    // The sub-object outlives its parent API object, until its node is replaced.
    o->decRefCount();
    // sub still reads its member after the parent's handle has been released.
    EXPECT_EQ(sub->get_Size(), 1);
    LogNull log;
    // An update through the element handle shows up in the array handle's text, because both
    // handles share one tree.
    EXPECT_TRUE(elem->updateString("x", "new", log));
    EXPECT_TRUE(last->getAsText(xs));
    EXPECT_STREQ(xs.getUtf8(), "[1,{\"x\":\"new\"},[3]]");
    scalar->decRefCount();
    elem->decRefCount();
    last->decRefCount();
    sub->decRefCount();
}

TEST(JsonModel, UpdateThroughParentDeletesSubObject)
{
    ClsJsonObject *o = load("{\"a\":{\"b\":1},\"list\":[{\"b\":1}]}");
    ClsJsonArray *list = o->ArrayAt(1);
    ASSERT_NE(list, nullptr);
    ClsJsonObject *sub = list->ObjectAt(0);
    ASSERT_NE(sub, nullptr);
    RecordingLog log;
    // Overwriting list with a string removes the array node and its element. The handles on them
    // now report size 0, and sub can no longer be written out.
    EXPECT_TRUE(o->updateString("list", "text", log));
    EXPECT_EQ(sub->get_Size(), 0);
    EXPECT_EQ(list->get_Size(), 0);
    XString xs;
    EXPECT_FALSE(sub->getAsText(xs));
    EXPECT_EQ(emit(o), "{\"a\":{\"b\":1},\"list\":\"text\"}");
    // A path that ends at an object is no value to overwrite.
    EXPECT_FALSE(o->updateString("a", "text", log));
    EXPECT_TRUE(log.hasEvent("E:Path did not end at a JSON value (1)"));
    sub->decRefCount();
    list->decRefCount();
    o->decRefCount();
}

TEST(JsonApi, UpdatesBuildStructure)
{
    ClsJsonObject *o = ClsJsonObject::createNewCls();
    EXPECT_EQ(emit(o), "{}");
    LogNull log;
    // Missing objects along a dotted path are created, and new members are added at the end in
    // update order.
    EXPECT_TRUE(o->updateString("a.b", "x", log));
    EXPECT_EQ(emit(o), "{\"a\":{\"b\":\"x\"}}");
    EXPECT_TRUE(o->updateInt("a.c", 5, log));
    EXPECT_EQ(emit(o), "{\"a\":{\"b\":\"x\",\"c\":5}}");
    EXPECT_TRUE(o->updateBool("d", true));
    EXPECT_EQ(emit(o), "{\"a\":{\"b\":\"x\",\"c\":5},\"d\":true}");
    // Index 4 on an array that does not exist yet still gives a one-element array, so the element
    // is appended rather than placed at 4.
    o->setIndexI(4);
    EXPECT_TRUE(o->updateString("list[i]", "v", log));
    EXPECT_EQ(o->sizeOfArray("list", log), 1);
    EXPECT_TRUE(o->updateString("q", "say \"hi\"\nnow\x01", log));
    EXPECT_EQ(emit(o), "{\"a\":{\"b\":\"x\",\"c\":5},\"d\":true,\"list\":[\"v\"],"
                       "\"q\":\"say \\\"hi\\\"\\nnow\\u0001\"}");
    EXPECT_EQ(stringOf(o, "q"), "say \"hi\"\nnow\x01");

    // Spaces around the prefix are trimmed, and an all-whitespace prefix clears it.
    o->setPathPrefix("  pkcs7.verify.  ");
    XString prefix;
    o->getPathPrefix(prefix);
    EXPECT_STREQ(prefix.getUtf8(), "pkcs7.verify.");
    // Updates put the prefix in front of the path, so x is written at pkcs7.verify.x.
    EXPECT_TRUE(o->updateString("x", "1", log));
    EXPECT_EQ(stringOf(o, "pkcs7.verify.x"), "1");
    EXPECT_EQ(stringOf(o, "x"), "<none>") << "reads ignore the prefix";
    o->setPathPrefix(" \t ");
    o->getPathPrefix(prefix);
    EXPECT_TRUE(prefix.isEmpty());
    o->decRefCount();
}

TEST(JsonApi, ReadsByPath)
{
    ClsJsonObject *o = load("{\"b1\":\"true\",\"b2\":TRUE,\"b3\":\"True\",\"b4\":1,\"s\":\"str\",\"o\":{\"k\":\"12\"},"
                            "\"arr\":[1,2,3],\"x.y\":7}");
    LogNull log;
    // boolOf accepts true in any letter case, quoted or bare, but 1 counts as false.
    EXPECT_TRUE(o->boolOf("b1", log));
    EXPECT_TRUE(o->boolOf("b2", log));
    EXPECT_TRUE(o->boolOf("b3", log));
    EXPECT_FALSE(o->boolOf("b4", log));
    RecordingLog rec;
    // Neither a string nor an object is an array, so both give -1. Only the object case logs an
    // error.
    EXPECT_EQ(o->sizeOfArray("s", rec), -1);
    EXPECT_TRUE(rec.events.empty());
    EXPECT_EQ(o->sizeOfArray("o", rec), -1);
    EXPECT_TRUE(rec.hasEvent("E:Path did not end at a JSON array."));
    EXPECT_EQ(o->sizeOfArray("arr", log), 3);
    EXPECT_EQ(o->sizeOfArray("missing", log), -1);
    // A quoted path segment keeps its dot as part of the member name.
    EXPECT_EQ(stringOf(o, "\"x.y\""), "7");
    EXPECT_TRUE(o->pathExists("arr[2]", log));
    EXPECT_FALSE(o->pathExists("arr[3]", log));
    // objectOf gives a new handle on the member object, and IntAt reads its quoted "12" as 12.
    ClsJsonObject *inner = o->objectOf("o", log);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->IntAt(0), 12);
    EXPECT_EQ(o->IntAt(5), 0) << "an object member";
    RecordingLog rec2;
    EXPECT_EQ(o->objectOf("s", rec2), nullptr);
    EXPECT_TRUE(rec2.hasEvent("E:Path did not end at a JSON object."));
    StringBuffer sb;
    EXPECT_FALSE(o->stringOf("o", sb, rec2));
    EXPECT_TRUE(rec2.hasEvent("E:Path did not end at a JSON value (3)"));
    inner->decRefCount();
    o->decRefCount();
}

TEST(JsonApi, ReloadThroughSubObjectReplacesMembersInPlace)
{
    ClsJsonObject *o = load("{\"a\":{\"b\":1},\"c\":2}");
    ClsJsonObject *sub = o->ObjectAt(0);
    DataBuffer db;
    db.appendStr("{\"z\":[true]}");
    LogNull log;
    // Loading through the sub-object replaces a's members and leaves the parent's other members as
    // they were.
    EXPECT_TRUE(sub->loadJson(db, log));
    EXPECT_EQ(db.getSize(), 12u) << "copy mode leaves the text alone";
    EXPECT_EQ(emit(o), "{\"a\":{\"z\":[true]},\"c\":2}");
    sub->decRefCount();
    o->decRefCount();
}

TEST(JsonApi, ArrayObjects)
{
    ClsJsonArray *a = ClsJsonArray::createNewCls();
    XString xs;
    // A new array object writes out as [] before anything has been loaded.
    EXPECT_TRUE(a->getAsText(xs));
    EXPECT_STREQ(xs.getUtf8(), "[]");
    StringBuffer text("[1,\"two\",{\"three\":3},[4]]");
    LogNull log;
    EXPECT_TRUE(a->loadArrayText(text, log));
    EXPECT_EQ(a->get_Size(), 4);
    EXPECT_TRUE(a->StringAt(1, xs));
    EXPECT_STREQ(xs.getUtf8(), "two");
    EXPECT_TRUE(a->getAsText(xs));
    EXPECT_STREQ(xs.getUtf8(), "[1,\"two\",{\"three\":3},[4]]");
    // inner is taken before a is released, so the element array must outlive a's handle.
    ClsJsonArray *inner = a->ArrayAt(3);
    ASSERT_NE(inner, nullptr);
    a->decRefCount();
    EXPECT_EQ(inner->get_Size(), 1) << "the document lives while any API object refers to it";
    inner->decRefCount();
}

#if !defined(__SANITIZE_ADDRESS__)
namespace {

// In a child process: loads a large object and a large array (a parse keeps their members as
// compact entries), then caps the address space a little above what is in use, so the nodes
// the reads need cannot be made. Exit 0 when both containers say so instead of reading as
// empty.
[[noreturn]] void readContainersWithoutMemory()
{
    // Each container holds a million entries, far more than the 16 MiB head-room under the cap can
    // turn into nodes.
    std::string object = "{", array = "{\"arr\":[";
    for (int i = 0; i < 1000000; ++i) {
        object += (i != 0 ? ",\"m" : "\"m") + std::to_string(i) + "\":" + std::to_string(i);
        array += (i != 0 ? "," : "") + std::to_string(i);
    }
    object += "}";
    array += "]}";
    ClsJsonObject *o = load(object);
    ClsJsonObject *withArray = load(array);
    // Exit codes 2 to 4 mark setup failures and keep them apart from the checked outcome.
    ClsJsonArray *a = withArray->ArrayAt(0);
    if (a == nullptr)
        _exit(2);
    long pages = 0;
    FILE *statm = fopen("/proc/self/statm", "r");
    if (statm == nullptr || fscanf(statm, "%ld", &pages) != 1)
        _exit(3);
    fclose(statm);
    // The first field of statm is the total program size in pages. Pages times page size plus 16
    // MiB becomes both the soft and the hard address-space limit.
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (16u << 20);
    const struct rlimit cap = {limit, limit};
    if (setrlimit(RLIMIT_AS, &cap) != 0)
        _exit(4);
    const int32_t objectSize = o->get_Size(), arraySize = a->get_Size();
    // The exit code is 0 when both sizes are -1. Otherwise it is 10, plus 1 if only the object
    // said -1 and plus 2 if only the array did. For example, 12 means only the array reported it.
    _exit(objectSize == -1 && arraySize == -1 ? 0 : 10 + (objectSize == -1) + 2 * (arraySize == -1));
}

} // namespace
#endif

// A container whose nodes cannot be made for lack of memory reports -1, not an empty size.
TEST(JsonApi, ContainerWithoutMemoryForItsNodesSaysSo)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory does not live under an address-space cap";
#else
    // The threadsafe style runs the test binary again for the child instead of forking the current
    // process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(readContainersWithoutMemory(), ::testing::ExitedWithCode(0), "");
#endif
}

TEST(JsonPath, NavigationAndCreation)
{
    _voJsonDoc *doc = _voJsonDoc::create();
    ASSERT_TRUE(doc->resetRoot());
    _voJsonObject *root = doc->m_root;
    LogNull log;
    // With creation on, each missing member is made along the way, and a new leaf is a value that
    // is written as an empty string.
    _voJsonBase *c = root->navigatePath("a.b.c", '.', true, 0, 0, 0, log);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->m_kind, _voJsonBase::kKindValue);
    // Creating x[2] on a new array makes a single element, not three.
    _voJsonBase *e = root->navigatePath("x[2]", '.', true, 0, 0, 0, log);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(root->navigatePath("x[0]", '.', false, 0, 0, 0, log), e) << "appended at index 0";
    ASSERT_NE(root->navigatePath("y[0].z", '.', true, 0, 0, 0, log), nullptr);
    // [*] and [] each create an array element here, giving an array inside an array that holds one
    // empty string.
    ASSERT_NE(root->navigatePath("w[*][]", '.', true, 0, 0, 0, log), nullptr);
    StringBuffer out;
    ASSERT_TRUE(root->emitJson(out));
    EXPECT_STREQ(out.getString(), "{\"a\":{\"b\":{\"c\":\"\"}},\"x\":[\"\"],\"y\":[{\"z\":\"\"}],\"w\":[[\"\"]]}");
    // A leading dot, a doubled dot and a leading space are all ignored, so each pair reaches the
    // same node.
    EXPECT_EQ(root->navigatePath(".a", '.', false, 0, 0, 0, log), root->navigatePath("a", '.', false, 0, 0, 0, log));
    EXPECT_EQ(root->navigatePath("a..b", '.', false, 0, 0, 0, log),
              root->navigatePath(" a.b", '.', false, 0, 0, 0, log));
    // With the three index arguments all 0, [i] reaches element 0.
    EXPECT_EQ(root->navigatePath("x[i]", '.', false, 0, 0, 0, log), e);
    // Empty, blank and null paths give nullptr rather than the root.
    EXPECT_EQ(root->navigatePath("", '.', false, 0, 0, 0, log), nullptr);
    EXPECT_EQ(root->navigatePath("   ", '.', false, 0, 0, 0, log), nullptr);
    EXPECT_EQ(root->navigatePath(nullptr, '.', false, 0, 0, 0, log), nullptr);

    struct Failure {
        const char *path;
        std::vector<std::string> lines;
    } failures[] = {
        {"a.b.c.d", {"E:Value expected to be an object.", "E:JSON path syntax error..", "D:jsonPath2=c.d"}},
        {"a[0]", {"E:Value expected to be an array.", "E:JSON path syntax error.."}},
        {"x[5]", {"E:JSON array index out-of-bounds", "D:jsonPath=[5]"}},
        {"x[0", {"E:Did not find closing ']' in JSON path."}},
        {"nope", {"E:JSON member not found.", "D:memberName=nope", "D:jsonPath2=nope"}},
        {"x[0].q", {"E:JSON path error: expected an object.", "E:JSON path syntax error (1)."}},
        {"y[0][1]", {"E:JSON path error: expected an array."}},
        {"\"a\\", {"E:JSON path syntax error.."}},
        {"x[0]z", {"E:Expected a '.' or '[' char.", "E:JSON path syntax error (1)."}},
    };
    // Each path fails with creation off, and every listed E: error and D: detail line must be in
    // its log.
    for (const Failure &f : failures) {
        RecordingLog rec;
        EXPECT_EQ(root->navigatePath(f.path, '.', false, 0, 0, 0, rec), nullptr) << f.path;
        for (const auto &l : f.lines)
            EXPECT_TRUE(rec.hasEvent(l)) << f.path << " missing " << l;
    }
    delete doc;
}

TEST(JsonApi, DeepTreesBuiltByPathEmitAndDeleteWithoutRecursion)
{
    // Paths can build trees far deeper than the parser accepts; emitting and deleting them
    // must not recurse per level.
    std::string path = "a";
    // A single path update builds 100001 nested members, far deeper than kMaxJsonDepth.
    for (int i = 0; i < 100000; ++i)
        path += ".a";
    ClsJsonObject *o = ClsJsonObject::createNewCls();
    LogNull log;
    ASSERT_TRUE(o->updateString(path.c_str(), "leaf", log));
    StringBuffer sb;
    ASSERT_TRUE(o->emitToSb(sb, log));
    std::string expected = "{";
    for (int i = 0; i < 100000; ++i)
        expected += "\"a\":{";
    // One closing brace is written for each of the 100000 inner objects plus one for the root.
    expected += "\"a\":\"leaf\"" + std::string(100001, '}');
    EXPECT_EQ(std::string(sb.getString(), sb.getSize()), expected);

    // The parser refuses the text cleanly and the caller keeps it.
    ClsJsonObject *again = ClsJsonObject::createNewCls();
    DataBuffer db;
    db.append(sb.getString(), sb.getSize());
    RecordingLog rec;
    EXPECT_FALSE(again->loadJson(db, rec));
    EXPECT_TRUE(rec.hasEvent("E:JSON nesting too deep."));
    // The buffer keeps its full length after the refusal.
    EXPECT_EQ(db.getSize(), sb.getSize());
    again->decRefCount();
    o->decRefCount();
}

TEST(JsonResult, LogCarriesItsResultObject)
{
    LogNull log;
    // A log starts with no result object, and the first result update creates one.
    EXPECT_EQ(log.getResultJsonObject(), nullptr);
    // setResultIndexI gives [i] its value in the next paths, so entries 0 and 1 of decrypt are
    // written.
    setResultIndexI(log, 0);
    EXPECT_TRUE(resultJsonUpdateString(log, "pkcs7.decrypt[i].alg.name", "des"));
    setResultIndexI(log, 1);
    EXPECT_TRUE(resultJsonUpdateString(log, "pkcs7.decrypt[i].alg.name", "aes"));
    EXPECT_TRUE(resultJsonUpdateInt(log, "pkcs7.decrypt[i].alg.keyLength", 256));
    EXPECT_TRUE(resultJsonUpdateBool(log, "pkcs7.ok", true));
    StringBuffer prefix("pkcs7.signer");
    // The At forms join the prefix and a name into one path and leave the caller's prefix buffer
    // unchanged.
    EXPECT_TRUE(resultJsonUpdateStringAt(log, prefix, "cn", "Ann \"A\""));
    EXPECT_TRUE(resultJsonUpdateIntAt(log, prefix, "serial", -7));
    EXPECT_STREQ(prefix.getString(), "pkcs7.signer");
    ClsJsonObject *json = getResultJson(log);
    ASSERT_NE(json, nullptr);
    EXPECT_EQ(json, log.getResultJsonObject());
    // Every call returns the same object, the one the log holds.
    EXPECT_EQ(json, getResultJson(log));
    EXPECT_EQ(emit(json), "{\"pkcs7\":{\"decrypt\":[{\"alg\":{\"name\":\"des\"}},{\"alg\":{\"name\":\"aes\","
                          "\"keyLength\":256}}],\"ok\":true,\"signer\":{\"cn\":\"Ann \\\"A\\\"\",\"serial\":-7}}}");
    // Releasing the result empties the log's slot.
    log.releaseResultJson();
    EXPECT_EQ(log.getResultJsonObject(), nullptr);
}

TEST(JsonResult, UpdatesIgnoreMutingAndStayOutOfTheCallersLog)
{
    RecordingLog log;
    // Result updates still take place while the log is muted.
    log.pushSuppress(true);
    EXPECT_TRUE(resultJsonUpdateString(log, "a", "1"));
    log.popSuppress();
    // A path that cannot end at a value fails without a line in the caller's log.
    EXPECT_FALSE(resultJsonUpdateString(log, "a[0", "2"));
    // The failing update left no event in the caller's log, and only the first update appears in
    // the result.
    EXPECT_TRUE(log.events.empty());
    EXPECT_EQ(emit(getResultJson(log)), "{\"a\":\"1\"}");
}

TEST(JsonResult, AnotherCountedObjectInTheSlotIsReplaced)
{
    struct Counted : RefCountedObject {
        ~Counted() override { *destroyed = true; }
        bool *destroyed = nullptr;
    };
    bool destroyed = false;
    auto *other = new Counted();
    other->destroyed = &destroyed;
    other->incRefCount();
    LogNull log;
    // Puts a counted object that is not a ClsJsonObject into the result slot.
    log.setResultJsonObject(other);
    // getResultJson releases the other object, which destroys it here, and puts a new JSON object
    // in its place.
    ClsJsonObject *json = getResultJson(log);
    ASSERT_NE(json, nullptr);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(log.getResultJsonObject(), json);
}

TEST(JsonParse, OptionWordsComeFromTheLog)
{
    _voJsonDoc *doc = _voJsonDoc::create();
    DataBuffer input;
    input.appendStr("{\"userId\": {{u}}}");
    LogNull log;
    // Option words come from the log as a comma-separated list, and PostmanVariables among them
    // turns on the rewrite for a direct parse too.
    log.setOptions("Foo,PostmanVariables");
    ASSERT_TRUE(parseJsonDoc(doc, input, nullptr, log));
    StringBuffer out;
    ASSERT_TRUE(doc->m_root->emitJson(out));
    EXPECT_STREQ(out.getString(), "{\"userId\":123}");
    delete doc;
}

TEST(JsonApi, ObjectsAreImplementationObjects)
{
    ClsJsonObject *o = load("{\"a\":[1,{\"b\":2}],\"c\":\"x\"}");
    // A new object and a handle from ArrayAt each start with a reference count of 1, held by the
    // caller.
    EXPECT_EQ(o->getRefCount(), 1);
    EXPECT_TRUE(o->isValidObject());
    ClsJsonArray *a = o->ArrayAt(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->getRefCount(), 1);

    // An indexed operation starts a fresh log: its own context with the version line, and no
    // success or failure line.
    XString text;
    EXPECT_EQ(o->TypeAt(7), -1);
    o->get_LastErrorText(text);
    // The lines are separated by CRLF and indented by two spaces per level, and each context ends
    // with a --name line.
    EXPECT_STREQ(text.getUtf8(), "VorlaneLog:\r\n  TypeAt:\r\n    VorlaneVersion: 1.0.0.0\r\n  --TypeAt\r\n--VorlaneLog\r\n");
    ClsJsonObject *sub = a->ObjectAt(1);
    ASSERT_NE(sub, nullptr);
    // The log belongs to a, the object that was called, not to the handle it returned.
    a->get_LastErrorText(text);
    EXPECT_STREQ(text.getUtf8(), "VorlaneLog:\r\n  ObjectAt:\r\n    VorlaneVersion: 1.0.0.0\r\n  --ObjectAt\r\n--VorlaneLog\r\n");
    EXPECT_EQ(sub->IntAt(0), 2);
    sub->get_LastErrorText(text);
    // sub has a log of its own, holding its IntAt context.
    EXPECT_NE(std::string(text.getUtf8()).find("  IntAt:\r\n"), std::string::npos);

    // Updates with a path prefix log into the object's own log.
    o->setPathPrefix("c.");
    RecordingLog caller;
    // The prefixed path c.d fails because c holds a string, not an object.
    EXPECT_FALSE(o->updateString("d", "v", caller));
    EXPECT_TRUE(caller.events.empty());
    o->get_LastErrorText(text);
    EXPECT_NE(std::string(text.getUtf8()).find("Value expected to be an object."), std::string::npos) << text.getUtf8();
    sub->decRefCount();
    a->decRefCount();
    o->decRefCount();
}
