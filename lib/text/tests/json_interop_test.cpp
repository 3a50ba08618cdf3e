// JSON emitted by the library against python3's json module with compact separators, on a
// corpus of generated documents.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/text/ClsJson.h"
#include "testsupport/Process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace vorlane;

namespace {

using testsupport::fromHex;
using testsupport::runPythonLines;
using testsupport::toHex;

// Loads text into a new ClsJsonObject, writes it back as compact text and releases the object. A
// failed load or emit is recorded as a test failure, but a string is still returned.
std::string parseAndEmit(const std::string &text)
{
    ClsJsonObject *o = ClsJsonObject::createNewCls();
    DataBuffer db;
    db.append(text.data(), static_cast<uint32_t>(text.size()));
    LogNull log;
    EXPECT_TRUE(o->loadJson(db, log));
    XString xs;
    EXPECT_TRUE(o->getAsText(xs));
    std::string out = xs.getUtf8();
    o->decRefCount();
    return out;
}

// The library writes the hex digits of \u00XX escapes in upper case, python in lower case.
std::string lowerUnicodeEscapes(std::string s)
{
    for (size_t i = 0; i + 5 < s.size(); ++i)
        if (s[i] == '\\' && s[i + 1] == 'u') {
            for (size_t k = i + 2; k < i + 6; ++k)
                if (s[k] >= 'A' && s[k] <= 'F')
                    s[k] = static_cast<char>(s[k] + 32);
            // Together with the loop's own ++i, this steps past all six characters of the escape.
            i += 5;
        } else if (s[i] == '\\') {
            ++i;
        }
    return s;
}

// Generates 300 random objects from a fixed seed. Each is printed as two hex fields: a pretty form
// with a random indent, then the compact form with ',' and ':' separators. Even-numbered documents
// use ensure_ascii and odd ones raw UTF-8. Strings mix JSON-special and control characters, and
// numbers include huge integers and extreme doubles.
const char *const kCorpusScript = R"PY(
import json, random, sys
rnd = random.Random(118)
alphabet = ['a', 'b', 'Z', ' ', '"', '\\', '/', '\n', '\t', '\r', '\b', '\f', '\x01', '\x1f', '\x7f',
            '\u00e9', '\u20ac', '\U0001F600', '\u4e2d', ':', ',', '{', '}', '[', ']']
def text():
    return ''.join(rnd.choice(alphabet) for _ in range(rnd.randint(0, 24)))
def scalar():
    k = rnd.randint(0, 6)
    if k == 0: return text()
    if k == 1: return rnd.randint(-10**12, 10**12)
    if k == 2: return rnd.uniform(-1e6, 1e6)
    if k == 3: return rnd.random() < 0.5
    if k == 4: return None
    if k == 5: return rnd.choice([0, -0.5, 1e-300, 1.5e300, 12345678901234567890])
    return text()
def value(depth):
    k = rnd.randint(0, 9)
    if depth > 6 or k < 5: return scalar()
    if k < 7: return [value(depth + 1) for _ in range(rnd.randint(0, 5))]
    return obj(depth + 1)
def obj(depth):
    return {text(): value(depth) for _ in range(rnd.randint(0, 6))}
for i in range(300):
    doc = obj(0)
    ascii = i % 2 == 0
    pretty = json.dumps(doc, indent=rnd.choice([None, 1, 4, '\t']), ensure_ascii=ascii)
    compact = json.dumps(doc, separators=(',', ':'), ensure_ascii=ascii)
    print(pretty.encode().hex(), compact.encode().hex())
)PY";

} // namespace

TEST(JsonInterop, ParsedDocumentsEmitLikePythonCompact)
{
    // The script reads nothing from stdin, so the input is empty.
    const auto lines = runPythonLines(kCorpusScript, "");
    ASSERT_EQ(lines.size(), 300u);
    for (const std::string &line : lines) {
        const size_t space = line.find(' ');
        ASSERT_NE(space, std::string::npos);
        const std::string pretty = fromHex(line.substr(0, space));
        const std::string compact = fromHex(line.substr(space + 1));
        // Parsing any of Python's pretty layouts and emitting it again must give Python's compact
        // text exactly, including number spellings and escapes.
        EXPECT_EQ(parseAndEmit(pretty), compact) << pretty;
    }
}

TEST(JsonInterop, ApiBuiltDocumentsEmitAndReadLikePython)
{
    // Builds 100 documents of 1 to 6 random strings made of JSON-special characters and multi-byte
    // pieces. Each string is sent to Python as hex, with "-" for an empty one.
    std::mt19937 rng(7120);
    const std::vector<std::string> pieces = {"a",    "Z",   " ",   "\"",   "\\",        "/",  "\n", "\t",
                                             "\r",   "\b",  "\f",  "\x01", "\x1f",      "\x7f", "\xc3\xa9",
                                             "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xe4\xb8\xad"};
    std::string input;
    std::vector<std::vector<std::string>> docs;
    for (int d = 0; d < 100; ++d) {
        std::vector<std::string> values;
        std::string line;
        const int count = 1 + static_cast<int>(rng() % 6);
        for (int i = 0; i < count; ++i) {
            std::string v;
            const int len = static_cast<int>(rng() % 20);
            for (int k = 0; k < len; ++k)
                v += pieces[rng() % pieces.size()];
            values.push_back(v);
            line += (i != 0 ? " " : "") + (v.empty() ? std::string("-") : toHex(v));
        }
        docs.push_back(values);
        input += line + "\n";
    }
    // Python builds the same shape of document: r holds v0, v1 and so on, n is the count, ok is
    // true and list repeats the values. It prints the result compact and without ASCII escaping.
    const auto expected = runPythonLines(
        "import json, sys\n"
        "for line in sys.stdin:\n"
        "    vals = [bytes.fromhex(h).decode() if h != '-' else '' for h in line.split()]\n"
        "    doc = {'r': {'v%d' % i: v for i, v in enumerate(vals)}, 'n': len(vals), 'ok': True,\n"
        "           'list': vals}\n"
        "    print(json.dumps(doc, separators=(',', ':'), ensure_ascii=False).encode().hex())\n",
        input);
    ASSERT_EQ(expected.size(), docs.size());
    for (size_t d = 0; d < docs.size(); ++d) {
        ClsJsonObject *o = ClsJsonObject::createNewCls();
        LogNull log;
        const auto &vals = docs[d];
        for (size_t i = 0; i < vals.size(); ++i)
            ASSERT_TRUE(o->updateString(("r.v" + std::to_string(i)).c_str(), vals[i].c_str(), log));
        ASSERT_TRUE(o->updateInt("n", static_cast<int32_t>(vals.size()), log));
        ASSERT_TRUE(o->updateBool("ok", true));
        for (size_t i = 0; i < vals.size(); ++i) {
            // Each pass sets i to the next index, so the list grows one element at a time in value
            // order.
            o->setIndexI(static_cast<int32_t>(i));
            ASSERT_TRUE(o->updateString("list[i]", vals[i].c_str(), log));
        }
        XString xs;
        ASSERT_TRUE(o->getAsText(xs));
        EXPECT_EQ(lowerUnicodeEscapes(xs.getUtf8()), fromHex(expected[d]));
        for (size_t i = 0; i < vals.size(); ++i) {
            StringBuffer sb;
            // Reading each value back by path must return its exact bytes, control characters
            // included.
            ASSERT_TRUE(o->stringOf(("r.v" + std::to_string(i)).c_str(), sb, log));
            EXPECT_EQ(std::string(sb.getString(), sb.getSize()), vals[i]);
        }
        o->decRefCount();
    }
}
