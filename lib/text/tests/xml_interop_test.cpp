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
const char *kCorpusScript = R"PY(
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

// Compares two documents by lxml's reading of them; prints "same" or the first difference.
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
a = shape(sys.argv[1])
b = shape(sys.argv[2])
if a[0] != b[0]:
    print('elements differ'); print(a[0]); print(b[0])
elif a[1] != b[1]:
    print('instructions differ', a[1], b[1])
elif a[2] != b[2]:
    print('encoding differs', a[2], b[2])
else:
    print('same')
)PY";

bool haveLxml() { return testsupport::runCommand(std::string(kPython) + " -c 'import lxml' 2>/dev/null").exit == 0; }

} // namespace

TEST(XmlInterop, CorpusRoundTripsThroughLoadAndSave)
{
    if (!haveLxml() || !testsupport::haveCommand("xmllint"))
        GTEST_SKIP() << "python3-lxml or xmllint missing";
    testsupport::TempDir dir("xmlcorpus");
    ASSERT_TRUE(dir.ok());
    testsupport::TempFile script("corpus.py");
    ASSERT_TRUE(testsupport::writeFile(script.path(), kCorpusScript));
    auto lines = testsupport::splitLines(
        testsupport::runCommand(std::string(kPython) + " '" + script.path() + "' '" + dir.path() + "'").out);
    ASSERT_GE(lines.size(), 20u);
    testsupport::TempFile compare("compare.py");
    ASSERT_TRUE(testsupport::writeFile(compare.path(), kCompareScript));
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
        auto lint = testsupport::runCommand("xmllint --noout '" + out + "' 2>&1");
        EXPECT_EQ(lint.exit, 0) << line << "\n" << lint.out;
        auto same = testsupport::runCommand(std::string(kPython) + " '" + compare.path() + "' '" + in + "' '" + out + "'");
        EXPECT_EQ(same.out, "same\n") << line;
    }
}

// Reads a saved document with lxml and prints its root's tag, attributes, text and encoding.
static const char *kReadScript = R"PY(
import json, sys
from lxml import etree
t = etree.parse(sys.argv[1], etree.XMLParser(resolve_entities=True))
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
    for (const Case &c : cases) {
        testsupport::TempFile file("edge.xml");
        ClsXml *xml = ClsXml::createNewCls();
        StringBuffer text(c.xml);
        LogNull log;
        ASSERT_TRUE(xml->loadXml(text, false, log)) << c.xml;
        xml->setDeclEncoding(c.encoding);
        ASSERT_TRUE(xml->saveXml(file.path().c_str(), log)) << c.xml;
        xml->decRefCount();
        auto lint = testsupport::runCommand("xmllint --noout '" + file.path() + "' 2>&1");
        EXPECT_EQ(lint.exit, 0) << c.xml << "\n" << lint.out;
        auto read = testsupport::runCommand(std::string(kPython) + " '" + script.path() + "' '" + file.path() + "'");
        EXPECT_EQ(read.out, std::string(c.expected) + "\n") << c.xml << "\n" << testsupport::readFile(file.path());
    }
}
