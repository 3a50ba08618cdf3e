// The XML form of header fields and whole messages.
#include <gtest/gtest.h>

#include "lib/core/ContentCoding.h"
#include "lib/core/LogBase.h"
#include "lib/mime/ClsEmail.h"
#include "lib/mime/MimeField.h"
#include "lib/mime/VoEmail.h"
#include "lib/text/ClsXml.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/TempFiles.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace vorlane;
using vorlane::testsupport::RecordingLog;

namespace {

// The field's element as compact XML inside a root "r".
std::string fieldXml(const char *name, const char *value, int32_t codePage)
{
    // LogNull throws away the log output, and the same control, with m_emailHeader set before
    // mfSetContents runs, is passed to both the parse and the conversion to XML.
    LogNull log;
    MimeControl control;
    control.m_emailHeader = true;
    MimeField f;
    f.mfSetContents(name, value, control, log);
    // The XML object is reference counted, so the text is copied into out before decRefCount
    // releases it and the returned string never reads from a released object.
    ClsXml *xml = ClsXml::createNewCls();
    xml->put_Tag("r");
    // Turning off the declaration lets each case compare the whole text exactly, starting at <r>.
    xml->put_EmitXmlDecl(false);
    EXPECT_TRUE(mimeFieldToXml(f, *xml, codePage, control, log));
    StringBuffer out;
    // The true argument gives the compact form that the expected strings use, with no indentation
    // or line breaks between elements.
    xml->getXmlSb(true, out);
    xml->decRefCount();
    return out.getString();
}

} // namespace

// Expected forms: addresses split into addr and name, with an empty name element when there is no
// display name. A quoted comma stays inside the name. An empty CC gives a description element.
// Parameters become attributes, while "=x" and "junk" are dropped and the quoted semicolon is
// kept. An 8-bit subject becomes a B-encoded word, and markup characters are escaped.
TEST(EmailXml, FieldForms)
{
    const struct {
        const char *name, *value;
        int32_t codePage;
        const char *xml;
    } cases[] = {
        {"From", "Ann Lee <ann@x.org>", 65001,
         "<r><from><address><addr>ann@x.org</addr><name>Ann Lee</name></address></from></r>"},
        {"Reply-To", "b@x.org", 65001, "<r><reply-to><address><addr>b@x.org</addr><name/></address></reply-to></r>"},
        {"To", "a@x.org, \"Bob, Jr\" <b@x.org>", 65001,
         "<r><to><address><addr>a@x.org</addr><name/></address>"
         "<address><addr>b@x.org</addr><name>Bob, Jr</name></address></to></r>"},
        {"CC", "", 65001, "<r><cc><description/></cc></r>"},
        {"Content-Type", "text/plain; charset=\"utf-8\"; format=flowed", 65001,
         "<r><content-type charset=\"utf-8\" format=\"flowed\">text/plain</content-type></r>"},
        {"Content-Disposition", "attachment; filename=\"a;b.txt\"; =x; junk", 65001,
         "<r><content-disposition filename=\"a;b.txt\">attachment</content-disposition></r>"},
        {"Content-Type", "text/html", 65001, "<r><content-type>text/html</content-type></r>"},
        {"Subject", "Gr\xC3\xBC\xC3\x9F" "e", 65001, "<r><subject>=?utf-8?B?R3LDvMOfZQ==?=</subject></r>"},
        {"X-Note", "a < b & c", 65001, "<r><x-note>a &lt; b &amp; c</x-note></r>"},
    };
    // The field name and value are streamed so a failure shows which row of the table did not
    // match.
    for (const auto &c : cases)
        EXPECT_EQ(fieldXml(c.name, c.value, c.codePage), c.xml) << c.name << ": " << c.value;
}

// The attachment holds six bytes, among them a NUL and 0xFF, so its content cannot pass through as
// text.
TEST(EmailXml, WholeMessageWithBccAndBinaryAttachment)
{
    testsupport::TempDir dir("email_xml");
    ASSERT_TRUE(dir.ok());
    // The length argument is needed because the literal contains a NUL byte; without it the string
    // would stop after "PK".
    const std::string bytes("PK\x00\x01\x02\xFF", 6);
    const std::string path = dir.path() + "/data.bin";
    ASSERT_TRUE(testsupport::writeFile(path, bytes));
    VoEmail e;
    e.put_Utf8(true);
    e.put_From("Ann <ann@x.org>");
    ASSERT_TRUE(e.AddTo("Bob", "bob@x.org"));
    ASSERT_TRUE(e.AddBcc("Hidden", "hid@x.org"));
    e.put_Subject("Report");
    e.put_Body("Hello <there> & co\r\n");
    VoString type;
    // type receives the content type given to the attachment; this test does not check it.
    ASSERT_TRUE(e.AddFileAttachment(path.c_str(), type));

    RecordingLog log;
    StringBuffer out;
    out.append("kept:");
    ASSERT_TRUE(e.getEmail()->getEmailAsXml(true, out, log));
    const std::string xml = out.getString();
    // rfind from position 0 can only match at the start, so a result of 0 means the text begins
    // with this prefix.
    EXPECT_EQ(xml.rfind("kept:<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0), 0u) << xml;
    if (getenv("VO_SHOW_XML") != nullptr)
        printf("%s\n", xml.c_str());
    EXPECT_NE(xml.find("<bcc>"), std::string::npos) << "Bcc recipients appear only here";
    EXPECT_NE(xml.find("<addr>hid@x.org</addr>"), std::string::npos);
    EXPECT_NE(xml.find("<![CDATA[Hello <there> & co\r\n]]>"), std::string::npos) << "an unencoded body as CDATA";
    StringBuffer b64;
    // The expected base64 comes from the same encoder run on the same six bytes, so the message
    // must carry the attachment as exactly that text.
    ContentCoding().encodeBase64(bytes.data(), uint32_t(bytes.size()), b64);
    EXPECT_NE(xml.find(b64.getString()), std::string::npos) << xml;

    // The text reads back as XML.
    ClsXml *back = ClsXml::createNewCls();
    StringBuffer text;
    // Skipping the five characters of "kept:" hands the parser text that starts at the XML
    // declaration.
    text.append(xml.c_str() + 5);
    ASSERT_TRUE(back->loadXml(text, false, log)) << xml;
    StringBuffer tag;
    back->getTag(tag);
    EXPECT_STREQ(tag.getString(), "mime_message");
    back->decRefCount();
}
