// The XML attribute set, tree, parser, serialiser, XML object and path language.
#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/core/tests/TextTestUtil.h"
#include "lib/text/ClsXml.h"
#include "lib/text/XmlParser.h"
#include "lib/text/XmlTree.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vorlane;

namespace {

using RecordingLog = testsupport::RecordingLog;

using vorlane::testutil::str;

// Parses text; the tree is deleted with the holder.
struct Parsed {
    // Copies the text into a StringBuffer and builds a tree from it, with parse messages going to
    // the recorded log. A null root means the parse failed. The two trailing false flags are
    // passed unchanged to every parse in these tests.
    explicit Parsed(const std::string &text, bool autoTrim = false)
    {
        StringBuffer sb;
        sb.appendN(text.data(), static_cast<uint32_t>(text.size()));
        root = parseXmlToTree(sb, &log, autoTrim, false, false);
    }
    // The tree is freed by deleting its document rather than the root node. Deleting through
    // getDoc() frees every node together, and a failed parse has nothing to free.
    ~Parsed()
    {
        if (root != nullptr)
            delete root->getDoc();
    }
    // Writes the whole tree. Compact output without the declaration is the default, so most
    // expectations compare only the element markup.
    std::string xml(bool compact = true, bool skipDecl = true)
    {
        StringBuffer sb;
        root->serializeXml(compact, sb, 0, 0, skipDecl);
        return str(sb);
    }
    TreeNode *root = nullptr;
    RecordingLog log;
};

// The object comes back even if loading failed; the EXPECT only records the failure. The caller
// owns one reference and must call decRefCount.
ClsXml *loadXml(const std::string &text)
{
    ClsXml *x = ClsXml::createNewCls();
    StringBuffer sb(text.c_str());
    LogNull log;
    EXPECT_TRUE(x->loadXml(sb, false, log)) << text;
    return x;
}

// Runs a path against the object and returns its UTF-8 result. The success flag is optional
// because many cases check only the text.
std::string vpath(ClsXml *x, const char *path, bool *ok = nullptr)
{
    XString out;
    LogNull log;
    bool r = x->vorlanePath(path, out, log);
    if (ok != nullptr)
        *ok = r;
    return out.getUtf8();
}

} // namespace

// ---- attribute set ----------------------------------------------------------------------------

TEST(XmlAttributeSet, DuplicatesRemovalAndFlags)
{
    AttributeSet set;
    // The second "a" is stored beside the first rather than replacing it. A lookup returns the
    // first value, while the count includes both.
    set.addAttribute("a", 1, "1", 1);
    set.addAttribute("b", 1, "2", 1);
    set.addAttribute("a", 1, "3", 1);
    StringBuffer v;
    ASSERT_TRUE(set.getAttribute("a", v));
    EXPECT_EQ(str(v), "1");
    EXPECT_EQ(set.getNumAttributes(), 3);
    // Removing by name drops both "a" entries, which is why the count falls from 3 to 1.
    EXPECT_TRUE(set.removeAttribute("a"));
    EXPECT_EQ(set.getNumAttributes(), 1);
    EXPECT_TRUE(set.getAttribute("b", v));
    EXPECT_EQ(str(v), "2");
    // An empty name is accepted without error but is not stored, so the count stays at 1.
    EXPECT_TRUE(set.addAttribute("", 0, "x", 1));
    EXPECT_EQ(set.getNumAttributes(), 1);

    AttributeSet dups;
    // With duplicate replacement and lower-casing on, "ID" is stored as "id". The new pair
    // replaces the old one and goes to the end, so x is written first.
    dups.setReplaceDuplicates(true);
    dups.setLowerCaseNames(true);
    dups.addAttribute("id", 2, "1", 1);
    dups.addAttribute("x", 1, "y", 1);
    dups.addAttribute("ID", 2, "2", 1);
    EXPECT_EQ(dups.getNumAttributes(), 2);
    // Lookups are not lower-cased, so the upper-case name is not found even though it was added
    // under that spelling.
    EXPECT_FALSE(dups.hasAttribute("ID"));
    StringBuffer out;
    dups.writeAttributes(out);
    EXPECT_EQ(str(out), " x=\"y\" id=\"2\"");
}

TEST(XmlAttributeSet, MatchingAndEscaping)
{
    AttributeSet set;
    set.addAttribute("type", 4, "abc", 3);
    set.addAttribute("xsi:type", 8, "ABC", 3);
    set.addAttribute("e", 1, "", 0);
    // A "*:" prefix matches any namespace prefix. The flag governs case for both the name and the
    // value pattern, so "TYPE" with "ab*" matches only when it is false.
    EXPECT_TRUE(set.hasAttrMatching("*:type", true, "ABC"));
    EXPECT_TRUE(set.hasAttrMatching("TYPE", false, "ab*"));
    EXPECT_FALSE(set.hasAttrMatching("TYPE", true, "ab*"));
    EXPECT_FALSE(set.hasAttrMatching("type", true, "AB*"));
    // An empty value matches an empty pattern, and a null value to compare counts the same as an
    // empty one.
    EXPECT_TRUE(set.hasAttrMatching("e", true, ""));
    EXPECT_TRUE(set.hasAttrWithValue("e", nullptr));
    EXPECT_TRUE(set.hasAttrWithValue("e", ""));

    AttributeSet esc;
    std::string value = "\t\n\r\"&'<>z";
    esc.addAttribute("v", 1, value.data(), static_cast<uint32_t>(value.size()));
    StringBuffer out;
    esc.writeAttributes(out);
    // Tab, LF and CR become hex character references so they survive reading back, and all five
    // markup characters become entities.
    EXPECT_EQ(str(out), " v=\"&#x9;&#xA;&#xD;&quot;&amp;&apos;&lt;&gt;z\"");
    // Long values are staged in pieces; nothing may be lost at the piece boundaries.
    AttributeSet longSet;
    std::string big(1000, '<');
    longSet.addAttribute("v", 1, big.data(), 1000);
    StringBuffer bigOut;
    longSet.writeAttributes(bigOut);
    // Each '<' becomes the four bytes "&lt;": 1000 × 4 = 4000, plus the five bytes of ` v=""`. A
    // shortfall would show bytes lost between pieces.
    EXPECT_EQ(bigOut.getSize(), 5u + 4000u);
}

TEST(XmlAttributeSet, ByIndexInAnyOrderAcrossChanges)
{
    // Reading by index walks from the last position asked for; every order of reads, and reads
    // after removals and additions, must still find the right pair.
    AttributeSet set;
    std::vector<std::string> names, values;
    for (int i = 0; i < 300; ++i) {
        names.push_back("n" + std::to_string(i));
        // Values of differing lengths, from 0 to 6 'v's plus the number, make a wrong index show
        // up as a wrong value, not only a wrong name.
        values.push_back(std::string(static_cast<size_t>(i % 7), 'v') + std::to_string(i));
        set.addAttribute(names.back().c_str(), static_cast<uint32_t>(names.back().size()), values.back().data(),
                         static_cast<uint32_t>(values.back().size()));
    }
    auto expectAt = [&](int i) {
        StringBuffer n, v;
        ASSERT_TRUE(set.getAttributeName(i, n)) << i;
        ASSERT_TRUE(set.getAttributeValue(i, v)) << i;
        EXPECT_EQ(str(n), names[static_cast<size_t>(i)]) << i;
        EXPECT_EQ(str(v), values[static_cast<size_t>(i)]) << i;
    };
    for (int i = 0; i < 300; ++i)
        expectAt(i);
    // Jumps forwards, backwards, to neighbours and repeats of the same index exercise every
    // direction the remembered position can move.
    for (int i : {299, 0, 150, 149, 151, 7, 298, 1, 1, 200})
        expectAt(i);
    ASSERT_TRUE(set.removeAttribute("n100"));
    // The expected lists mirror the removal, so index 100 must now yield "n101".
    names.erase(names.begin() + 100);
    values.erase(values.begin() + 100);
    for (int i : {250, 99, 100, 101, 298})
        expectAt(i);
    set.addAttribute("late", 4, "x", 1);
    names.push_back("late");
    values.push_back("x");
    // After one removal and one addition the count is back to 300, with "late" at index 299. That
    // makes 300 out of range below, as is -1.
    for (int i : {299, 298, 0})
        expectAt(i);
    StringBuffer none;
    EXPECT_FALSE(set.getAttributeName(300, none));
    EXPECT_FALSE(set.getAttributeValue(-1, none));
}

// ---- tree ---------------------------------------------------------------------------------------

TEST(XmlTree, TagsAndContent)
{
    // Spaces and angle brackets are dropped from the tag, so "a b<c>" becomes "abc".
    TreeNode *root = TreeNode::createRoot("a b<c>");
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->getTag(), "abc");
    // Tags of 15 and 16 bytes must both read back whole.
    root->setTag("exactly15bytes_");
    EXPECT_STREQ(root->getTag(), "exactly15bytes_");
    root->setTag("sixteen_bytes_xx");
    EXPECT_STREQ(root->getTag(), "sixteen_bytes_xx");
    root->setTag("s");
    // Setting the tag from its own stored string must still leave "s" when source and destination
    // are the same.
    root->setTag(root->getTag());
    EXPECT_STREQ(root->getTag(), "s");

    // Plain content is stored escaped, as "a&lt;b". appendContent and contentEquals work on the
    // decoded text.
    root->setContent("a<b");
    EXPECT_STREQ(root->getContent(), "a&lt;b");
    StringBuffer plain;
    root->appendContent(plain);
    EXPECT_EQ(str(plain), "a<b");
    EXPECT_TRUE(root->contentEquals("a<b", true));

    root->setContent("x & y");
    // Switching to CDATA re-stores the content unescaped, and switching back re-escapes it. While
    // CDATA is set, setContent stores the text raw.
    root->setCdata(true);
    EXPECT_STREQ(root->getContent(), "x & y");
    root->setCdata(false);
    EXPECT_STREQ(root->getContent(), "x &amp; y");
    root->setCdata(true);
    root->setContent("a<b");
    EXPECT_STREQ(root->getContent(), "a<b");
    delete root->getDoc();
}

TEST(XmlTree, ChildPlacementSearchesAndRemoval)
{
    TreeNode *root = TreeNode::createRoot("r");
    TreeNode::createChild(root, "a", nullptr);
    TreeNode::createChild(root, "b", nullptr);
    TreeNode::createChild(root, "b", nullptr);
    // "b,c" places the new "c" right after the first "b" child, giving a, b, c, b. An anchor tag
    // that no child has, such as "z", appends at the end.
    TreeNode *c = TreeNode::createChild(root, "b,c", nullptr);
    EXPECT_EQ(root->getChild(2), c);
    // With "*" as the anchor, the new child becomes child 0.
    TreeNode *first = TreeNode::createChild(root, "*,first", nullptr);
    EXPECT_EQ(first, root->getChild(0));
    TreeNode *last = TreeNode::createChild(root, "z,last", nullptr);
    EXPECT_EQ(last, root->getChild(root->getNumChildren() - 1));

    // getChild(1) is "a" here, because "first" now sits at index 0.
    TreeNode *item = TreeNode::createChild(root->getChild(1), "ns:item", "x");
    // searchTag looks at the node itself as well as its descendants, and "*:" matches any prefix.
    EXPECT_EQ(root->searchTag("*:item"), item);
    EXPECT_EQ(root->searchTag("r"), root);
    EXPECT_EQ(root->searchTagContent("ns:item", "x"), item);

    // Removal: a root stays, the node becomes its own document with its handles.
    EXPECT_EQ(root->removeFromTree(false), nullptr);
    TreeNode *parent = item->getParent();
    // The two extra handles must follow the node: after removal its new document counts 2 and the
    // old one 0, so each document is deleted separately.
    item->addRef();
    item->addRef();
    TreeInfo *old = item->removeFromTree(false);
    EXPECT_EQ(old, root->getDoc());
    EXPECT_EQ(parent->getNumChildren(), 0);
    EXPECT_EQ(item->getParent(), nullptr);
    EXPECT_EQ(item->nextSibling(), nullptr);
    EXPECT_EQ(item->getRoot(), item);
    EXPECT_EQ(item->documentRefCount(), 2);
    EXPECT_EQ(root->documentRefCount(), 0);
    delete item->getDoc();
    delete root->getDoc();
}

TEST(XmlTree, BinaryContentWithParts)
{
    TreeNode *root = TreeNode::createRoot("r");
    TreeNode *ext = TreeNode::createChild(root, "p", "1");
    StringBuffer src("src");
    // The first argument is the attribute name, so this sets src="ext" on "p".
    ext->addAttribute(src, "ext", 3);
    TreeNode::createChild(root, "q", "aGVsbG8gd29ybGQ=");
    ExtPtrArray parts;
    parts.setOwnsObjects(true);
    DataBuffer *p0 = new DataBuffer();
    DataBuffer *p1 = new DataBuffer();
    p0->append("zero", 4);
    p1->append("one", 3);
    parts.appendObject(p0);
    parts.appendObject(p1);
    DataBuffer db;
    // "p" has src="ext", so its content "1" picks entry 1 of parts, "one". "q" has no such
    // attribute, so its base64 text is decoded. Results are appended in child order, giving
    // "onehello world".
    EXPECT_TRUE(root->getBinaryContent(db, &parts));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(db.getData()), db.getSize()), "onehello world");
    delete root->getDoc();
}

// ---- parser -------------------------------------------------------------------------------------

TEST(XmlParser, DocumentsAndTheirCompactForm)
{
    // Text on both sides of a child element is gathered into one content written before the
    // children. autoTrim drops whitespace-only text. Comments are discarded and adjacent CDATA
    // sections merge. A mismatched end tag still closes the element, a second top-level element is
    // ignored, and an attribute name starting with a digit gains an "A" prefix. Input with no
    // element yields a root named "empty". A leading UTF-8 BOM is skipped, and a processing
    // instruction inside the root is written ahead of it.
    struct Case {
        const char *input;
        bool autoTrim;
        const char *expected; // compact output without declaration
    } cases[] = {
        {"<a x=\"1\" y='2'>t</a>", false, "<a x=\"1\" y=\"2\">t</a>"},
        {"<a>\n  <b/>\n</a>", false, "<a><b/></a>"},
        {"<b>  </b>", false, "<b>  </b>"},
        {"<b>  </b>", true, "<b/>"},
        {"<a>x<b/>y</a>", false, "<a>x y<b/></a>"},
        {"<a>x<b/>y</a>", true, "<a>x y<b/></a>"},
        {"<a>x <b/> y</a>", true, "<a>x y<b/></a>"},
        {"<a>x <b/> y</a>", false, "<a>x  y<b/></a>"},
        {"<a><![CDATA[1<2]]><![CDATA[]]]]></a>", false, "<a><![CDATA[1<2]]]]></a>"},
        {"<a><!-- c --><b/></a>", false, "<a><b/></a>"},
        {"<a></b>", false, "<a/>"},
        {"<a/><b/>", false, "<a/>"},
        {"<a 1st=\"&#xA;\" v=\"&amp;lt;\"/>", false, "<a A1st=\"&#xA;\" v=\"&amp;lt;\"/>"},
        {"hello", false, "<empty/>"},
        {"\xEF\xBB\xBF<r>&#169; &amp; &lt;</r>", false, "<r>&#169; &amp; &lt;</r>"},
        {"<a><?pi x?><b/></a>", false, "<?pi x?>\n<a><b/></a>"},
    };
    for (const Case &c : cases) {
        Parsed p(c.input, c.autoTrim);
        ASSERT_NE(p.root, nullptr) << c.input;
        EXPECT_EQ(p.xml(), c.expected) << c.input;
    }
}

TEST(XmlParser, AttributeValuesAreDecoded)
{
    // Single-quoted values may contain '"' and come back with the quote intact.
    Parsed p("<a v=\"&#xA;\" w=\"&amp;lt;\" q='a\"b'/>");
    ASSERT_NE(p.root, nullptr);
    StringBuffer v;
    p.root->getAttrValue("v", v);
    EXPECT_EQ(str(v), "\n");
    p.root->getAttrValue("w", v);
    EXPECT_EQ(str(v), "&lt;");
    p.root->getAttrValue("q", v);
    EXPECT_EQ(str(v), "a\"b");
    // Character references become their characters, so writing the value back keeps it; broken
    // ones stay as text.
    Parsed refs("<a v=\"&#169;&#x20AC;&#0;&#xZZ;&#65\"/>");
    ASSERT_NE(refs.root, nullptr);
    refs.root->getAttrValue("v", v);
    EXPECT_EQ(str(v), "\xC2\xA9\xE2\x82\xAC&#0;&#xZZ;&#65");
}

TEST(XmlParser, PrologIsKept)
{
    // The declaration attributes go to m_decl, the stylesheet instruction to m_stylesheets, and
    // the DOCTYPE text to m_doctype. The root element follows them.
    Parsed p("<?xml standalone=\"yes\" version=\"1.0\" encoding=\"utf-8\"?>\n"
             "<?xml-stylesheet type=\"text/xsl\" href=\"s.xsl\"?>\n"
             "<!DOCTYPE r [<!ELEMENT r ANY>]>\n<r/>");
    ASSERT_NE(p.root, nullptr);
    TreeInfo *doc = p.root->getDoc();
    EXPECT_EQ(doc->m_decl.getNumAttributes(), 3);
    EXPECT_EQ(doc->m_stylesheets.getSize(), 1);
    EXPECT_EQ(str(*static_cast<StringBuffer *>(doc->m_stylesheets.elementAt(0))),
              "<?xml-stylesheet type=\"text/xsl\" href=\"s.xsl\"?>");
    // The DOCTYPE is kept verbatim including the newline after it, and it is written back exactly
    // so.
    EXPECT_EQ(str(doc->m_doctype), "<!DOCTYPE r [<!ELEMENT r ANY>]>\n");
    // standalone moves last, for good.
    EXPECT_EQ(p.xml(true, false), "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\r\n"
                                  "<?xml-stylesheet type=\"text/xsl\" href=\"s.xsl\"?>\r\n"
                                  "<!DOCTYPE r [<!ELEMENT r ANY>]>\n<r/>");
    // The indented layout adds a CRLF after the prolog and after the root element.
    EXPECT_EQ(p.xml(false, true), "<?xml-stylesheet type=\"text/xsl\" href=\"s.xsl\"?>\r\n"
                                  "<!DOCTYPE r [<!ELEMENT r ANY>]>\n\r\n<r/>\r\n");
}

TEST(XmlParser, DoctypeSubsetIsReadWhole)
{
    // A '>' inside a quoted literal, a comment or a processing instruction of the internal
    // subset does not end the declaration.
    const char *subsets[] = {
        "<!DOCTYPE r [<!ENTITY e \"a > b\">]>",
        "<!DOCTYPE r [<!ENTITY e 'a>b'><!ATTLIST r v CDATA \"<x>\">]>",
        "<!DOCTYPE r [<!-- a > b --><!ELEMENT r ANY>]>",
        "<!DOCTYPE r [<?pi a > b?><!ELEMENT r ANY>]>",
        "<!DOCTYPE r SYSTEM \"r>.dtd\">",
        "<!DOCTYPE r [<!ENTITY e \"it's\"><!-- '\" --><!ENTITY f 'q\"'>]>",
    };
    for (const char *subset : subsets) {
        Parsed p(std::string(subset) + "<r>t</r>");
        ASSERT_NE(p.root, nullptr) << subset;
        EXPECT_EQ(str(p.root->getDoc()->m_doctype), std::string(subset) + "\n") << subset;
        EXPECT_STREQ(p.root->getTag(), "r") << subset;
        // What is written back reads again to the same document.
        Parsed again(p.xml(true, false));
        ASSERT_NE(again.root, nullptr) << subset;
        EXPECT_EQ(again.xml(true, false), p.xml(true, false)) << subset;
    }
    // A quoted literal left open swallows the rest of the input, so the parse fails instead of
    // guessing where the DOCTYPE ends.
    Parsed open("<!DOCTYPE r [<!ENTITY e \"never closed>]><r/>");
    EXPECT_EQ(open.root, nullptr);
}

TEST(XmlParser, TextAfterCdataIsKept)
{
    struct Case {
        const char *input;
        bool autoTrim;
        const char *content; // the text of the first element that has one, decoded
    } cases[] = {
        {"<a><![CDATA[x]]>tail</a>", false, "xtail"},
        {"<a><![CDATA[x]]> tail &amp; more </a>", false, "x tail & more "},
        {"<a><![CDATA[x]]> tail &amp; more </a>", true, "xtail & more"},
        {"<a>a &lt; b <![CDATA[<c>]]> &#169;</a>", false, "a < b <c> \xC2\xA9"},
        {"<a><![CDATA[1]]>2<![CDATA[3]]>4</a>", false, "1234"},
        {"<a><![CDATA[x]]>\n  </a>", false, "x"},
        {"<a><b><![CDATA[x]]>y</b><c/></a>", false, "xy"},
        {"<a><![CDATA[x]]>y<b/>z &amp; w</a>", false, "xy z & w"},
    };
    for (const Case &c : cases) {
        Parsed p(c.input, c.autoTrim);
        ASSERT_NE(p.root, nullptr) << c.input;
        // The text lives either on the root or, when the root has none, on its first child, as in
        // the nested "<b>" case.
        TreeNode *node = p.root->hasContent() ? p.root : p.root->getChild(0);
        ASSERT_NE(node, nullptr) << c.input;
        StringBuffer *content = node->contentBuffer();
        ASSERT_NE(content, nullptr) << c.input;
        EXPECT_EQ(str(*content), c.content) << c.input;
        // Mixed CDATA and text must also survive a write and a second parse unchanged.
        Parsed again(p.xml());
        ASSERT_NE(again.root, nullptr) << c.input;
        EXPECT_EQ(again.xml(), p.xml()) << c.input;
    }
}

TEST(XmlParser, WhatIsWrittenBackLoadsToTheSameTree)
{
    // Inputs the lenient reader accepts; the text written from each must read back to the same
    // tree (compared by writing it once more).
    const char *inputs[] = {
        "<<!--/>", "<<?pi/>", "< !x/>", "<a><<!--b/></a>", "<a><</a>", "<a><!x>t</!x></a>", "<a ?b=\"1\"/>",
        "<a><![CDATA[]]>t</a>", "<a>t<![CDATA[]]]]>]]></a>", "<a b=\"]]>\"><![CDATA[<]]></a>", "<a/>trailing",
        "<a>&bogus; &#xZZ;</a>", "<x:a xmlns:x=\"u\"><x:b/></x:a>", "<a\tb=\"1\"\n/>",
    };
    for (const char *input : inputs) {
        Parsed p(input);
        // An input the reader rejects has nothing to round-trip, so it is skipped.
        if (p.root == nullptr)
            continue;
        const std::string first = p.xml(true, false);
        Parsed again(first);
        ASSERT_NE(again.root, nullptr) << input << " wrote " << first;
        EXPECT_EQ(again.xml(true, false), first) << input;
    }
    // The stray '<' does not make a comment of an element.
    Parsed p("<<!--/>");
    ASSERT_NE(p.root, nullptr);
    // The tag is read as "--", and the element is not mistaken for a comment.
    EXPECT_EQ(p.xml(), "<--/>");
}

TEST(XmlParser, TruncatedOrMalformedInputFails)
{
    // Every unfinished construct must fail with the same logged message and no tree.
    const char *cases[] = {
        "<a></a", "<a><![CDATA[x", "<a><!-- c", "<a><b>", "<a", "<a x=\"1", "<!-- never closed", "<a>text",
        "<!DOCTYPE r [<!ELEMENT r ANY>", "<r><?pi",
    };
    for (const char *c : cases) {
        Parsed p(c);
        EXPECT_EQ(p.root, nullptr) << c;
        EXPECT_TRUE(p.log.hasError("XML document is truncated.")) << c;
    }
    StringBuffer empty;
    // Empty input returns no tree, and a null log must be accepted.
    EXPECT_EQ(parseXmlToTree(empty, nullptr, false, false, false), nullptr);
}

TEST(XmlParser, DepthIsBoundedAndDeepTreesNeedNoStack)
{
    // Exactly kMaxXmlDepth nested elements are accepted, and one more level is rejected with its
    // own message.
    const int depth = kMaxXmlDepth;
    std::string deep;
    for (int i = 0; i < depth; ++i)
        deep += "<d>";
    deep += "x";
    for (int i = 0; i < depth; ++i)
        deep += "</d>";
    {
        Parsed p(deep);
        ASSERT_NE(p.root, nullptr);
        std::string out = p.xml();
        // The compact form of the chain writes back as exactly the input.
        EXPECT_EQ(out, deep);
        EXPECT_EQ(p.root->searchTagContent("d", "x")->getContent(), std::string("x"));
        // The indented layout caps its indentation at 200 spaces.
        std::string indented = p.xml(false);
        // At depth the innermost element sits on its own line with 200 spaces of indent, and no
        // run of 201 spaces appears anywhere.
        EXPECT_NE(indented.find("\r\n" + std::string(200, ' ') + "<d>x</d>"), std::string::npos);
        EXPECT_EQ(indented.find(std::string(201, ' ')), std::string::npos);
    }
    Parsed tooDeep("<d>" + deep + "</d>");
    EXPECT_EQ(tooDeep.root, nullptr);
    EXPECT_TRUE(tooDeep.log.hasError("XML nesting is too deep."));
}

// ---- serialiser ---------------------------------------------------------------------------------

TEST(XmlSerializer, IndentedAndCompactLayouts)
{
    TreeNode *r = TreeNode::createRoot("r");
    r->setDeclEncoding("utf-8");
    TreeNode::createChild(r, "a", "t");
    TreeNode *b = TreeNode::createChild(r, "b", nullptr);
    StringBuffer one("x");
    b->addAttribute(one, "1", 1);
    TreeNode *cdata = TreeNode::createChild(r, "c", nullptr);
    cdata->setCdata(true);
    cdata->setContent("a]]>b");
    TreeNode::createChild(r, "", nullptr);
    StringBuffer sb;
    r->serializeXml(false, sb, 0, 0, false);
    // Each level indents four spaces and lines end in CRLF. The CDATA text "a]]>b" is split into
    // two sections so no section contains its terminator. A child with an empty tag is written as
    // "nothing".
    EXPECT_EQ(str(sb), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<r>\r\n    <a>t</a>\r\n    <b x=\"1\"/>\r\n"
                       "    <c><![CDATA[a]]]]><![CDATA[>b]]></c>\r\n    <nothing/>\r\n</r>\r\n");
    sb.clear();
    r->serializeXml(true, sb, 0, 0, false);
    EXPECT_EQ(str(sb), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<r><a>t</a><b x=\"1\"/><c><![CDATA[a]]]]><![CDATA[>b]]></c>"
                       "<nothing/></r>");
    // The split terminator reads back as the text it came from.
    {
        LogNull log;
        ClsXml *back = ClsXml::createNewCls();
        // Reading the split sections back must join them into the original "a]]>b".
        EXPECT_TRUE(back->loadXml(sb, true, log));
        StringBuffer c;
        EXPECT_TRUE(back->getChildContentByIndex(2, c));
        EXPECT_STREQ(c.getString(), "a]]>b");
        back->decRefCount();
    }
    sb.clear();
    r->getChild(0)->serializeXml(false, sb, 0, 0, false);
    // A child written on its own is framed by CRLFs and carries no declaration, even though
    // skipDecl is false.
    EXPECT_EQ(str(sb), "\r\n<a>t</a>\r\n");
    delete r->getDoc();
}

// ---- XML object -----------------------------------------------------------------------------------

TEST(ClsXml, NewObjectLoadAndHandles)
{
    ClsXml *x = ClsXml::createNewCls();
    StringBuffer sb;
    x->getXmlSb(false, sb);
    // A new object holds one element named "unnamed" and writes a UTF-8 declaration.
    EXPECT_EQ(str(sb), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<unnamed/>\r\n");

    // Text that looks like a file name is parsed as XML, never opened.
    x->put_EmitCompact(true);
    x->put_EmitBom(true);
    LogNull log;
    StringBuffer pathLike("/etc/hostname.xml");
    // The string holds no element, so the root becomes "empty". The compact and BOM flags set
    // beforehand survive the load.
    EXPECT_TRUE(x->loadXml(pathLike, false, log));
    EXPECT_TRUE(x->tagEquals("empty"));
    EXPECT_TRUE(x->getTreeNode()->getEmitCompact());
    EXPECT_TRUE(x->getTreeNode()->getEmitBom());

    StringBuffer doc("<r><a id=\"1\">one</a><b/><a>two</a></r>");
    ASSERT_TRUE(x->loadXml(doc, false, log));
    ClsXml *child = x->getChildWithTag("a");
    ASSERT_NE(child, nullptr);
    // Each ClsXml handle counts against its document: x plus the child make 2.
    EXPECT_EQ(x->getTreeNode()->documentRefCount(), 2);
    // Detaching moves the child into its own document, so x's document drops back to one handle
    // and x keeps 2 children.
    child->RemoveFromTree();
    EXPECT_FALSE(child->GetParent2());
    EXPECT_EQ(x->get_NumChildren(), 2);
    EXPECT_EQ(x->getTreeNode()->documentRefCount(), 1);
    child->decRefCount();

    ClsXml *again = x->GetChild(0);
    // Releasing x does not free the tree while another handle still points into it.
    x->decRefCount(); // the document lives on through the other object
    EXPECT_TRUE(again->tagEquals("b"));
    EXPECT_TRUE(again->GetParent2());
    EXPECT_EQ(again->get_NumChildren(), 2);
    again->decRefCount();
}

TEST(ClsXml, ChildrenAttributesAndPathsOfNewChildren)
{
    ClsXml *x = ClsXml::createNewCls();
    // Missing elements along the path are created, and the space in "b c" becomes '_'.
    ClsXml *bc = x->newChild("a|b c", "v<1");
    ASSERT_NE(bc, nullptr);
    EXPECT_TRUE(bc->tagEquals("b_c"));
    StringBuffer content;
    bc->getContentSb(content);
    EXPECT_EQ(str(content), "v<1");
    bc->decRefCount();
    // Updating the content of "a|n" creates n under the existing a.
    EXPECT_TRUE(x->updateChildContentInt("a|n", -5));
    EXPECT_TRUE(x->addAttributeAtPath("a|n", false, "k", "v"));
    StringBuffer got;
    EXPECT_TRUE(x->getChildContentByPath("a|n", got, false));
    EXPECT_EQ(str(got), "-5");
    EXPECT_TRUE(x->newChild2("x", ""));
    EXPECT_TRUE(x->newChild2("x", ""));
    // Neither "x" child has an id attribute, so no object is returned.
    ClsXml *second = x->findChildWithAttr("x[1]", "id", "");
    EXPECT_EQ(second, nullptr);
    // The value pattern may end in '*', so "v*" matches "v".
    ClsXml *n = x->findChildWithAttr("a|n", "k", "v*");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->getContentInt(), -5);
    n->decRefCount();
    // The name is trimmed and, since it starts with a digit, prefixed with "A".
    x->addAttribute(" 9lives ", "x");
    StringBuffer v;
    EXPECT_TRUE(x->getAttrValue("A9lives", v));
    x->decRefCount();
}

TEST(ClsXml, SaveConvertsToTheDeclaredCharset)
{
    testsupport::TempFile file("saved.xml");
    ClsXml *x = ClsXml::createNewCls();
    x->put_Tag("r");
    x->put_Content("caf\xC3\xA9");
    // Surrounding spaces in the encoding name are dropped, as the written declaration shows.
    x->setDeclEncoding(" windows-1252 ");
    LogNull quiet;
    // Characters windows-1252 lacks are saved as decimal references, while "é" becomes the single
    // byte 0xE9.
    x->setAttribute("n", "\xE6\x97\xA5\xF0\x9F\x98\x80", quiet);
    x->put_EmitCompact(true);
    RecordingLog log;
    ASSERT_TRUE(x->saveXml(file.path().c_str(), log));
    EXPECT_EQ(testsupport::readFile(file.path()),
              "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<r n=\"&#26085;&#128512;\">caf\xE9</r>");
    ClsXml *y = ClsXml::createNewCls();
    // Loading the file converts its declared charset back to UTF-8 content.
    ASSERT_TRUE(y->loadXmlFile(file.path().c_str(), false, log));
    StringBuffer content;
    y->getContentSb(content);
    EXPECT_EQ(str(content), "caf\xC3\xA9");

    ClsXml *plain = ClsXml::createNewCls();
    plain->put_EmitBom(true);
    // For UTF-8 with the BOM flag on, the BOM precedes the declaration.
    ASSERT_TRUE(plain->saveXml(file.path().c_str(), log));
    EXPECT_EQ(testsupport::readFile(file.path()),
              "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<unnamed/>\r\n");
    // An empty path fails rather than reading anything.
    EXPECT_FALSE(plain->LoadXmlFile2(XString(), false));
    x->decRefCount();
    y->decRefCount();
    plain->decRefCount();
}

TEST(ClsXml, TextIsUtf8AndSaysSo)
{
    // The document keeps its declared encoding for saving; its text form is UTF-8 and its
    // declaration says so.
    ClsXml *x = loadXml("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?><r>caf\xC3\xA9</r>");
    x->put_EmitCompact(true);
    StringBuffer text;
    // The text form always declares utf-8 and keeps the other declaration attributes, while saving
    // still uses the loaded ISO-8859-1.
    ASSERT_TRUE(x->getXmlSb(true, text));
    EXPECT_EQ(str(text), "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\r\n<r>caf\xC3\xA9</r>");
    testsupport::TempFile file("declared.xml");
    RecordingLog log;
    ASSERT_TRUE(x->saveXml(file.path().c_str(), log));
    EXPECT_EQ(testsupport::readFile(file.path()),
              "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?>\r\n<r>caf\xE9</r>");
    x->decRefCount();
}

TEST(ClsXml, SaveNeverDropsACharacter)
{
    // A character the declared encoding lacks becomes a reference in text and attribute values,
    // and closes the CDATA section around its reference; in a name there is no way to write it,
    // and bytes that are no UTF-8 are no characters at all: the save fails and says why.
    struct Case {
        const char *encoding;
        const char *xml;     // loaded as UTF-8
        const char *written; // the body as saved, or null when the save must fail
        // The expected log message for a failed save; it is empty where the save succeeds.
        const char *error;
    } cases[] = {
        {"iso-8859-1", "<r a=\"\xC5\x81\">\xC3\xBF \xE2\x82\xAC</r>", "<r a=\"&#321;\">\xFF &#8364;</r>", ""},
        {"iso-8859-1", "<r><![CDATA[a\xE2\x82\xAC<b]]></r>", "<r><![CDATA[a]]>&#8364;<![CDATA[<b]]></r>", ""},
        {"iso-2022-jp", "<r>\xC3\xBF\xE6\x97\xA5</r>", "<r>&#255;\x1B$BF|\x1B(B</r>", ""},
        {"us-ascii", "<r>\xF0\x9F\x98\x80</r>", "<r>&#128512;</r>", ""},
        {"iso-8859-1", "<r\xE2\x82\xAC/>", nullptr, "A character the encoding cannot hold stands in a name or the prolog."},
        {"iso-8859-1", "<r>\xFF</r>", nullptr, "The document holds bytes that are not UTF-8 text."},
        {"iso-2022-jp", "<r a=\"\xFFx\"/>", nullptr, "The document holds bytes that are not UTF-8 text."},
    };
    for (const Case &c : cases) {
        ClsXml *x = loadXml(c.xml);
        x->put_EmitCompact(true);
        // The declaration is turned off so the comparison covers only the body.
        x->put_EmitXmlDecl(false);
        x->setDeclEncoding(c.encoding);
        testsupport::TempFile file("charset.xml");
        RecordingLog log;
        const bool saved = x->saveXml(file.path().c_str(), log);
        if (c.written == nullptr) {
            EXPECT_FALSE(saved) << c.xml;
            EXPECT_TRUE(log.hasError(c.error)) << c.xml;
        } else {
            ASSERT_TRUE(saved) << c.xml;
            EXPECT_EQ(testsupport::readFile(file.path()), c.written) << c.encoding << " " << c.xml;
        }
        x->decRefCount();
    }
}

// ---- path language ----------------------------------------------------------------------------------

TEST(XmlPath, ReturnCommandsAndSteps)
{
    ClsXml *x = loadXml("<cert><sequence><sequence><set><sequence><oid>2.5.4.3</oid>"
                        "<printable>Alice</printable></sequence></set></sequence>"
                        "<sequence><oid>1.2</oid></sequence><sequence id=\"3\"/></sequence>"
                        "<contextSpecific tag=\"0\"><x>in</x></contextSpecific></cert>");
    struct Case {
        const char *path;
        bool ok;
        const char *out;
    } cases[] = {
        {"sequence|sequence|/C/oid,2.5.4.3|..|printable|*", true, "Alice"},
        {"sequence|sequence[1]|oid|*", true, "1.2"},
        {"sequence|sequence[5]|*", false, ""},
        {"sequence|[2]|(id)", true, "3"},
        {"sequence|[2]|(nope)", false, ""},
        {"sequence|2|(id)", true, "3"},
        {"/T/cert|contextSpecific|x|*", true, "in"},
        {"/A/contextSpecific,tag,0|x|*", true, "in"},
        {"/A/contextSpecific,tag|*", false, ""},
        {"sequence|{nothing}|*", false, ""},
        {"sequence|sequence|++|--|set|sequence|{Alice}|*", true, "Alice"},
        {"sequence|sequence|", true, ""},
        {"sequence|sequence", false, ""},
        {"..|*", false, ""},
        {"sequence|q[x]|*", false, ""},
        {"|", true, ""},
    };
    for (const Case &c : cases) {
        bool ok = false;
        EXPECT_EQ(vpath(x, c.path, &ok), c.out) << c.path;
        EXPECT_EQ(ok, c.ok) << c.path;
    }
    // '$' moves the object.
    XString out;
    XString path;
    path.setFromUtf8("contextSpecific|x|$");
    // A final "$" leaves the object on the node the path reached instead of returning text.
    EXPECT_TRUE(x->VorlanePath(path, out));
    EXPECT_TRUE(x->tagEquals("x"));
    x->decRefCount();
}

TEST(XmlPath, CreatingModeAndVerboseMessages)
{
    ClsXml *x = loadXml("<r><a/><b/><b/></r>");
    // Only one "b" is added, not enough to pad up to index 5: the count goes from 3 to 4.
    EXPECT_TRUE(x->updateChildContent("b[5]", "new"));
    EXPECT_EQ(x->get_NumChildren(), 4);
    EXPECT_TRUE(x->updateChildContent("x", "1"));
    // "a,y" creates y right after a, so it becomes child 1.
    EXPECT_TRUE(x->updateChildContent("a,y", "2"));
    StringBuffer tag;
    x->getChildTagByIndex(1, tag);
    EXPECT_EQ(str(tag), "y");
    // A bare number names no tag to create, so the update fails.
    EXPECT_FALSE(x->updateChildContent("7", "no"));

    RecordingLog verbose;
    verbose.setVerbose(true);
    XString out;
    // "b" is no return command. A verbose log records the error text.
    EXPECT_FALSE(x->vorlanePath("a|b", out, verbose));
    EXPECT_TRUE(verbose.hasError("Invalid return command in Vorlane XML path."));
    RecordingLog quiet;
    // A missing child fails without logging an error.
    EXPECT_FALSE(x->vorlanePath("zz|*", out, quiet));
    EXPECT_TRUE(quiet.errors.empty());
    // "/A/" without a value is an invalid command, logged as data with the command's text.
    EXPECT_FALSE(x->vorlanePath("/A/a,b|*", out, quiet));
    EXPECT_TRUE(quiet.hasData("InvalidCmd=/A/a,b"));
    x->decRefCount();
}

TEST(ClsXml, NavigationMovesAndCountsHandles)
{
    ClsXml *x = loadXml("<r><a>1</a><b>2</b></r>");
    EXPECT_FALSE(x->GetParent2());
    ASSERT_TRUE(x->FirstChild2());
    EXPECT_TRUE(x->tagEquals("a"));
    ASSERT_TRUE(x->NextSibling2());
    EXPECT_TRUE(x->tagEquals("b"));
    EXPECT_FALSE(x->NextSibling2());
    x->GetRoot2();
    EXPECT_TRUE(x->tagEquals("r"));
    EXPECT_FALSE(x->GetChild2(2));
    ClsXml *b = x->GetChild(1);
    ClsXml *self = b->GetSelf();
    // x, b and the handle from GetSelf each count, making 3.
    EXPECT_EQ(x->getTreeNode()->documentRefCount(), 3);
    EXPECT_EQ(b->getContentInt(), 2);
    // The child tag is trimmed before matching, so " a " finds "a".
    EXPECT_TRUE(x->childContentEquals(" a ", "1"));
    XString text;
    b->getAsText(text);
    EXPECT_STREQ(text.getUtf8(), "\r\n<b>2</b>\r\n");
    // Clear gives x a fresh "unnamed" document. b and self keep the old one, whose count drops to
    // 2.
    EXPECT_TRUE(x->Clear());
    EXPECT_TRUE(x->tagEquals("unnamed"));
    EXPECT_EQ(b->getTreeNode()->documentRefCount(), 2);
    b->decRefCount();
    self->decRefCount();
    x->decRefCount();
}
