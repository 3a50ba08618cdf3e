// XML round trips against documents written by python3's xml.etree and lxml: every document is
// loaded from its file, saved again in its declared charset, and compared with the original by
// lxml (elements, attributes, text, processing instructions); xmllint must accept our output.
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/text/ClsXml.h"
#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vorlane;

namespace {

// The Debian interpreter, which carries python3-lxml.
const char *kPython = "/usr/bin/python3";

// Writes the corpus into the folder given as argument and prints one line per file:
// name, encoding, and whether the file starts with a byte-order mark.
const char *kXmlCorpusScript = R"PY(
import random, sys, os
import xml.etree.ElementTree as ET
from lxml import etree
out = sys.argv[1]
rnd = random.Random(15)
words = ['alpha', 'b&c', 'x<y', 'q"uote', "ap'os", 'caf\u00e9', '\u20ac uro', '\u65e5\u672c', 'tab\there', 'a > b']
def text():
    return ' '.join(rnd.choice(words) for _ in range(rnd.randint(1, 3)))
def build_lxml(parent, depth):
    for i in range(rnd.randint(1, 4)):
        ns = rnd.random() < 0.3
        tag = '{urn:x-test:%d}item%d' % (depth % 2, i) if ns else 'node%d' % i
        e = etree.SubElement(parent, tag)
        for a in range(rnd.randint(0, 3)):
            e.set('attr%d' % a, text())
        kind = rnd.random()
        if depth < 5 and kind < 0.4:
            build_lxml(e, depth + 1)
        elif kind < 0.55:
            e.text = etree.CDATA(text().replace(']]>', ''))
        elif kind < 0.7:
            e.append(etree.Comment(' note %d ' % i))
            e.append(etree.ProcessingInstruction('proc', 'data %d' % i))
        else:
            e.text = text()
n = 0
def emit(data, enc, bom):
    global n
    name = 'doc%02d.xml' % n
    n += 1
    with open(os.path.join(out, name), 'wb') as f:
        f.write(data)
    print(name, enc, 1 if bom else 0)
for enc in ['utf-8', 'iso-8859-1', 'windows-1252', 'utf-16']:
    for k in range(4):
        root = etree.Element('root', nsmap={'p': 'urn:x-test:0', 'q': 'urn:x-test:1'})
        root.set('id', str(k))
        build_lxml(root, 0)
        data = etree.tostring(root, xml_declaration=True, encoding=enc, pretty_print=(k % 2 == 0))
        emit(data, enc, data[:2] in (b'\xff\xfe', b'\xfe\xff'))
for k in range(4):
    root = ET.Element('config', {'version': str(k)})
    for i in range(5):
        c = ET.SubElement(root, 'entry', {'key': 'k%d' % i, 'v': text()})
        c.text = text()
        ET.SubElement(c, 'empty')
    ET.indent(root) if k % 2 else None
    emit(ET.tostring(root, encoding='utf-8', xml_declaration=True), 'utf-8', False)
# Entities from an internal subset, a stylesheet instruction and numeric references in text.
emit(b'<?xml version="1.0" encoding="utf-8"?>\n<?xml-stylesheet type="text/xsl" href="s.xsl"?>\n'
     b'<!DOCTYPE r [<!ENTITY e "expanded">]>\n<r a="&#169;&#x20AC;"><t>&e; &#169; &amp; &lt;</t>'
     b'<?keep me?></r>\n', 'utf-8', False)
)PY";

// Compares documents in pairs (arguments: first1 second1 first2 second2 ...) by lxml's reading
// of them; prints one line per pair: "same" or the first difference.
const char *kCompareScript = R"PY(
import sys
from lxml import etree
def norm(s):
    return ' '.join((s or '').split())
def shape(path):
    parser = etree.XMLParser(resolve_entities=True, remove_comments=True)
    tree = etree.parse(path, parser)
    pis = []
    def walk(e):
        if isinstance(e, etree._ProcessingInstruction):
            pis.append((e.target, e.text))
            return None
        texts = [e.text or '']
        kids = []
        for c in e:
            k = walk(c)
            if k is not None:
                kids.append(k)
            texts.append(c.tail or '')
        return (e.tag, sorted(e.attrib.items()), norm(' '.join(texts)), kids)
    for p in tree.getroot().itersiblings(preceding=True):
        if isinstance(p, etree._ProcessingInstruction):
            pis.append((p.target, p.text))
    body = walk(tree.getroot())
    return body, sorted(pis), tree.docinfo.encoding.lower()
def compare(first, second):
    try:
        a, b = shape(first), shape(second)
    except Exception as e:
        return 'unreadable: %r' % (e,)
    if a[0] != b[0]:
        return 'elements differ: %r / %r' % (a[0], b[0])
    if a[1] != b[1]:
        return 'instructions differ: %r / %r' % (a[1], b[1])
    if a[2] != b[2]:
        return 'encoding differs: %r / %r' % (a[2], b[2])
    return 'same'
for first, second in zip(sys.argv[1::2], sys.argv[2::2]):
    print(compare(first, second))
)PY";

bool haveLxml() { return testsupport::runCommand(std::string(kPython) + " -c 'import lxml' 2>/dev/null").exit == 0; }

std::string quoted(const std::vector<std::string> &paths)
{
    std::string words;
    for (const std::string &p : paths)
        words += " '" + p + "'";
    return words;
}

// One xmllint run checks every file: its report names each file it refuses, in lines that
// start with the file's path.
struct LintReport {
    int exit = -1;
    std::string out;
    bool refused(const std::string &path) const { return ("\n" + out).find("\n" + path + ":") != std::string::npos; }
};

LintReport lintAll(const std::vector<std::string> &paths)
{
    const testsupport::CommandResult r = testsupport::runCommand("xmllint --noout" + quoted(paths) + " 2>&1");
    return {r.exit, r.out};
}

} // namespace

TEST(XmlInterop, CorpusRoundTripsThroughLoadAndSave)
{
    if (!haveLxml() || !testsupport::haveCommand("xmllint"))
        GTEST_SKIP() << "python3-lxml or xmllint missing";
    testsupport::TempDir dir("xmlcorpus");
    ASSERT_TRUE(dir.ok());
    testsupport::TempFile script("corpus.py");
    ASSERT_TRUE(testsupport::writeFile(script.path(), kXmlCorpusScript));
    auto lines = testsupport::splitLines(
        testsupport::runCommand(std::string(kPython) + " '" + script.path() + "' '" + dir.path() + "'").out);
    ASSERT_GE(lines.size(), 20u);
    testsupport::TempFile compare("compare.py");
    ASSERT_TRUE(testsupport::writeFile(compare.path(), kCompareScript));
    std::vector<std::string> outs, pairs;
    for (const std::string &line : lines) {
        std::string name = line.substr(0, line.find(' '));
        bool bom = line.back() == '1';
        std::string in = dir.file(name);
        std::string out = dir.file("out_" + name);
        ClsXml *xml = ClsXml::createNewCls();
        LogNull log;
        ASSERT_TRUE(xml->loadXmlFile(in.c_str(), false, log)) << line;
        xml->put_EmitBom(bom);
        ASSERT_TRUE(xml->saveXml(out.c_str(), log)) << line;
        xml->decRefCount();
        outs.push_back(out);
        pairs.push_back(in);
        pairs.push_back(out);
    }
    // xmllint and lxml each start once and read every saved document.
    const LintReport lint = lintAll(outs);
    EXPECT_EQ(lint.exit, 0) << lint.out;
    const std::vector<std::string> verdicts =
        testsupport::splitLines(testsupport::runCommand(std::string(kPython) + " '" + compare.path() + "'" + quoted(pairs)).out);
    ASSERT_EQ(verdicts.size(), lines.size()) << "the comparison did not run to the end";
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_FALSE(lint.refused(outs[i])) << lines[i] << "\n" << lint.out;
        EXPECT_EQ(verdicts[i], "same") << lines[i];
    }
}

// Reads each saved document named on the command line with lxml and prints one line for each:
// its root's tag, attributes, text and encoding.
static const char *kReadScript = R"PY(
import json, sys
from lxml import etree
for path in sys.argv[1:]:
    try:
        t = etree.parse(path, etree.XMLParser(resolve_entities=True))
    except Exception as e:
        print('unreadable: %r' % (e,))
        continue
    r = t.getroot()
    print(json.dumps([r.tag, sorted(r.attrib.items()), ''.join(r.itertext()), t.docinfo.encoding.lower()]))
)PY";

TEST(XmlInterop, EdgeDocumentsSaveToWhatLxmlReads)
{
    // Internal subsets with '>' in literals, comments and instructions; text after CDATA; and
    // characters the declared encoding lacks, in text, attribute values and CDATA.
    if (!haveLxml() || !testsupport::haveCommand("xmllint"))
        GTEST_SKIP() << "python3-lxml or xmllint missing";
    struct Case {
        const char *xml; // loaded as UTF-8 text
        const char *encoding;
        const char *expected; // lxml's reading of the saved file
    } cases[] = {
        {"<!DOCTYPE r [<!ENTITY e \"a > b\"><!-- x > y --><?pi q > r?><!ENTITY f 'c>d'>]><r>&e;&f;</r>", "utf-8",
         R"(["r", [], "a > bc>d", "utf-8"])"},
        {"<r><![CDATA[x<y]]> tail &amp; more</r>", "utf-8", R"(["r", [], "x<y tail & more", "utf-8"])"},
        {"<r a=\"\xC5\x81\">\xC3\xBF \xE2\x82\xAC <![CDATA[\xE2\x82\xAC<]]></r>", "iso-8859-1",
         R"(["r", [["a", "\u0141"]], "\u00ff \u20ac \u20ac<", "iso-8859-1"])"},
        {"<r a=\"\xC5\x81\">\xC3\xBF \xE6\x97\xA5 <![CDATA[\xE2\x82\xAC<]]></r>", "iso-2022-jp",
         R"(["r", [["a", "\u0141"]], "\u00ff \u65e5 \u20ac<", "iso-2022-jp"])"},
        {"<r>\xE6\x97\xA5\xF0\x9F\x98\x80</r>", "us-ascii", R"(["r", [], "\u65e5\ud83d\ude00", "us-ascii"])"},
    };
    testsupport::TempFile script("read.py");
    ASSERT_TRUE(testsupport::writeFile(script.path(), kReadScript));
    testsupport::TempDir dir("xmledge");
    ASSERT_TRUE(dir.ok());
    std::vector<std::string> files;
    for (const Case &c : cases) {
        files.push_back(dir.file("edge" + std::to_string(files.size()) + ".xml"));
        ClsXml *xml = ClsXml::createNewCls();
        StringBuffer text(c.xml);
        LogNull log;
        ASSERT_TRUE(xml->loadXml(text, false, log)) << c.xml;
        xml->setDeclEncoding(c.encoding);
        ASSERT_TRUE(xml->saveXml(files.back().c_str(), log)) << c.xml;
        xml->decRefCount();
    }
    // xmllint and lxml each start once and read every saved document.
    const LintReport lint = lintAll(files);
    EXPECT_EQ(lint.exit, 0) << lint.out;
    const std::vector<std::string> read =
        testsupport::splitLines(testsupport::runCommand(std::string(kPython) + " '" + script.path() + "'" + quoted(files)).out);
    ASSERT_EQ(read.size(), files.size()) << "lxml did not read every document";
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_FALSE(lint.refused(files[i])) << cases[i].xml << "\n" << lint.out;
        EXPECT_EQ(read[i], cases[i].expected) << cases[i].xml << "\n" << testsupport::readFile(files[i]);
    }
}
