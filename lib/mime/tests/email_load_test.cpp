// Loading e-mails from MIME text and POP3 bytes into the part tree: reshaping, recipients and
// dates, body repairs, private fields, failed loads; and the copies, size figures, queue names
// and term values of the tree.
#include <gtest/gtest.h>

#include "lib/core/LogBase.h"
#include "lib/core/StringPair.h"
#include "lib/mime/ClsEmail.h"
#include "lib/mime/Email2.h"
#include "lib/mime/MimeMessage2.h"

#include <set>
#include <string>

using namespace vorlane;

namespace {

// Owns one ClsEmail created at construction and released on destruction; root() returns the
// e-mail's current Email2 tree.
struct Loaded {
    ClsEmail *email = ClsEmail::createNew();
    LogNull log;
    ~Loaded() { email->decRefCount(); }
    Email2 &root() { return *email->getEmailImpl(); }
};

// Copies the text by explicit length so every byte, such as \xE9, reaches the loader unchanged,
// then reports whether the load succeeded.
bool load(Loaded &l, const std::string &text)
{
    StringBuffer sb;
    sb.appendN(text.data(), static_cast<uint32_t>(text.size()));
    return l.email->setFromMimeText(sb, false, nullptr, false, l.log);
}

std::string type(const Email2 &e)
{
    StringBuffer t;
    e.getContentTypeSb(t);
    return t.getString();
}

// Builds the string from the data pointer and size, so body bytes are compared exactly, NULs and
// CRLFs included.
std::string body(const Email2 &e)
{
    return std::string(reinterpret_cast<const char *>(e.getBody().getData()), e.getBody().getSize());
}

std::string field(const Email2 &e, const char *name)
{
    StringBuffer v;
    return e.getHeaderField(name, v) ? v.getString() : "<none>";
}

} // namespace

TEST(EmailLoad, RecipientsSubjectAndBody)
{
    Loaded l;
    // The two To fields together give three To recipients. The encoded From name and Subject are
    // decoded to UTF-8.
    ASSERT_TRUE(load(l, "From: =?utf-8?q?J=C3=B6rg?= <j@x.org>\r\nTo: a@x.org, \"B, b\" <b@x.org>\r\nTo: c@x.org\r\n"
                        "Cc: =?utf-8?b?w6lsw6g=?= <e@x.org>\r\nSubject: =?utf-8?q?gr=C3=BC=C3=9Fe?=\r\n"
                        "Date: Tue, 02 Jan 2024 10:00:00 +0000\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nhello\r\n"));
    Email2 &r = l.root();
    StringBuffer s;
    l.email->getFromName(s);
    EXPECT_STREQ(s.getString(), "J\xC3\xB6rg");
    EXPECT_EQ(r.numRecipients(kRecipientTo), 3);
    EXPECT_EQ(r.numRecipients(kRecipientCc), 1);
    StringBuffer cc;
    r.getRecipientFull(kRecipientCc, 0, cc, l.log);
    EXPECT_NE(std::string(cc.getString()).find("e@x.org"), std::string::npos);
    EXPECT_EQ(field(r, "Subject"), "gr\xC3\xBC\xC3\x9F" "e");
    EXPECT_EQ(body(r), "hello\r\n");
    VorlaneSysTime d;
    // getDate parses the Date field, giving year 2024 and day 2.
    r.getDate(d);
    EXPECT_EQ(d.m_year, 2024);
    EXPECT_EQ(d.m_day, 2);
}

TEST(EmailLoad, DateFromTheFirstReceivedField)
{
    Loaded l;
    // Without a Date field, the date is taken from the Received field's text after the semicolon.
    ASSERT_TRUE(load(l, "Received: from a by b; Wed, 03 Jul 2019 08:09:10 +0000\r\nSubject: x\r\n\r\nbody"));
    VorlaneSysTime d;
    l.root().getDate(d);
    EXPECT_EQ(d.m_year, 2019);
    EXPECT_EQ(d.m_month, 7);
}

TEST(EmailLoad, LoneAttachmentBecomesMixed)
{
    Loaded l;
    // A single-part attachment message is reshaped into multipart/mixed, with a text/plain part
    // first and the PDF second. The PDF's base64 body is decoded to the bytes asserted below.
    ASSERT_TRUE(load(l, "Subject: x\r\nContent-Type: application/pdf; name=\"a.pdf\"\r\n"
                        "Content-Disposition: attachment; filename=\"a.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                        "JVBERi0xLjQK\r\n"));
    Email2 &r = l.root();
    EXPECT_EQ(type(r), "multipart/mixed");
    ASSERT_EQ(r.getNumParts(), 2);
    EXPECT_EQ(type(*r.getPart(0)), "text/plain");
    EXPECT_EQ(type(*r.getPart(1)), "application/pdf");
    EXPECT_EQ(body(*r.getPart(1)), "%PDF-1.4\n");
    EXPECT_STREQ(r.getPart(1)->m_filename.getString(), "a.pdf");
    EXPECT_EQ(r.getNumAttachments(l.log), 1);
}

TEST(EmailLoad, PlainAndHtmlInMixedBecomeAlternatives)
{
    // The CRLF before each boundary belongs to the delimiter, so the part bodies are "plain" and
    // "<p>html</p>" with no line ends.
    const std::string two = "Content-Type: multipart/mixed; boundary=m\r\n\r\n"
                            "--m\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
                            "--m\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n";
    {
        Loaded l;
        // With only plain and HTML parts, the mixed root becomes multipart/alternative.
        ASSERT_TRUE(load(l, two + "--m--\r\n"));
        EXPECT_EQ(type(l.root()), "multipart/alternative");
        EXPECT_EQ(l.root().getNumParts(), 2);
    }
    {
        Loaded l;
        // With an attachment as well, the root stays mixed, and the plain and HTML parts are
        // gathered into a multipart/alternative child placed first.
        ASSERT_TRUE(load(l, two + "--m\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=a.pdf\r\n"
                                  "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--m--\r\n"));
        Email2 &r = l.root();
        EXPECT_EQ(type(r), "multipart/mixed");
        ASSERT_EQ(r.getNumParts(), 2);
        EXPECT_EQ(type(*r.getPart(0)), "multipart/alternative");
        ASSERT_EQ(r.getPart(0)->getNumParts(), 2);
        EXPECT_EQ(body(*r.getPart(0)->getPart(0)), "plain");
        EXPECT_EQ(body(*r.getPart(0)->getPart(1)), "<p>html</p>");
        EXPECT_EQ(type(*r.getPart(1)), "application/pdf");
    }
}

TEST(EmailLoad, UuencodedBlockInTextBecomesAnAttachment)
{
    Loaded l;
    // The begin/end block after the text is split out as a notes.txt attachment whose decoded body
    // is abc. The main body keeps only the text before the block.
    ASSERT_TRUE(load(l, "Subject: x\r\nContent-Type: text/plain\r\n\r\nSee the file.\r\n"
                        "begin 644 notes.txt\r\n#86)C\r\n`\r\nend\r\n"));
    Email2 &r = l.root();
    EXPECT_EQ(type(r), "multipart/mixed");
    ASSERT_EQ(r.getNumAttachments(l.log), 1);
    Email2 *a = r.getAttachment(0);
    EXPECT_STREQ(a->m_filename.getString(), "notes.txt");
    EXPECT_EQ(body(*a), "abc");
    DataBuffer text;
    r.getMainBodyData(text);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(text.getData()), text.getSize()), "See the file.\r\n");
}

TEST(EmailLoad, BodyCharsetRepairs)
{
    {
        Loaded l;
        // UTF-8 bytes without a charset give code page 65001, and the body is unchanged.
        ASSERT_TRUE(load(l, "Content-Type: text/plain\r\n\r\ncaf\xC3\xA9"));
        EXPECT_EQ(l.root().messageCodePage(), 65001);
        EXPECT_EQ(body(l.root()), "caf\xC3\xA9");
    }
    {
        Loaded l;
        // A lone byte E9 is not valid UTF-8, so the body is converted to read as C3 A9 and a
        // non-zero code page is set.
        ASSERT_TRUE(load(l, "Content-Type: text/plain\r\n\r\ncaf\xE9"));
        EXPECT_NE(l.root().messageCodePage(), 0);
        EXPECT_EQ(body(l.root()), "caf\xC3\xA9");
    }
    {
        // UTF-16LE HTML without charset or byte-order mark.
        std::string html;
        // Puts a zero byte after each ASCII character to form UTF-16LE with no byte-order mark.
        // After loading, the body is the eight-bit HTML and the code page is 65001.
        for (char c : std::string("<p>hi</p>")) {
            html += c;
            html += '\0';
        }
        StringBuffer sb;
        sb.append("Content-Type: text/html\r\nContent-Transfer-Encoding: base64\r\n\r\n");
        sb.appendBase64(html.data(), static_cast<uint32_t>(html.size()));
        Loaded l;
        ASSERT_TRUE(l.email->setFromMimeText(sb, false, nullptr, false, l.log));
        EXPECT_EQ(body(l.root()), "<p>hi</p>");
        EXPECT_EQ(l.root().messageCodePage(), 65001);
    }
}

TEST(EmailLoad, PrivateFieldsFromOutsideAreDropped)
{
    Loaded l;
    // VOX- and VOZ- fields in loaded text are dropped whatever their case, in sub-parts too, while
    // ordinary fields such as Subject remain.
    ASSERT_TRUE(load(l, "VOX-Bounce-Address: evil@x.org\r\nvox-ReturnReceipt: YES\r\nVOZ-HeaderOnly: 1\r\nSubject: s\r\n"
                        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nVOX-FileDistList: /etc/x\r\n"
                        "Content-Type: text/plain\r\n\r\nt\r\n--b--\r\n"));
    EXPECT_EQ(field(l.root(), "VOX-Bounce-Address"), "<none>");
    EXPECT_EQ(field(l.root(), "VOX-ReturnReceipt"), "<none>");
    EXPECT_EQ(field(l.root(), "VOZ-HeaderOnly"), "<none>");
    EXPECT_EQ(field(*l.root().getPart(0), "VOX-FileDistList"), "<none>");
    EXPECT_EQ(field(l.root(), "Subject"), "s");
}

TEST(EmailLoad, FailedLoadLeavesTheMessageAsItWas)
{
    Loaded l;
    ASSERT_TRUE(load(l, "Subject: first\r\n\r\nbody one"));
    Email2 *before = &l.root();
    // The load limits are global, so they are saved here and restored before any assertion runs;
    // otherwise the small limit could be left in place for later tests.
    MimeLoadLimits saved = mimeLoadLimits();
    MimeLoadLimits small;
    small.maxDecodedBytes = 10;
    setMimeLoadLimits(small);
    // The body exceeds the 10-byte decoded limit, so the load fails. The earlier tree keeps its
    // subject and body, and the caller's text keeps its content.
    StringBuffer text("Subject: second\r\n\r\nthis body is longer than ten bytes");
    const bool ok = l.email->setFromMimeText(text, true, nullptr, false, l.log);
    setMimeLoadLimits(saved);
    EXPECT_FALSE(ok);
    EXPECT_EQ(&l.root(), before);
    EXPECT_EQ(field(l.root(), "Subject"), "first");
    EXPECT_EQ(body(l.root()), "body one");
    // The caller's text is not taken when the load fails.
    EXPECT_TRUE(std::string(text.getString()).find("second") != std::string::npos);
}

TEST(EmailLoad, TruncationIsReportedToTheCaller)
{
    Loaded l;
    // There is no closing boundary: the load succeeds but is marked truncated, and the part still
    // gets its body. A later complete load clears the flag.
    ASSERT_TRUE(load(l, "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\npart"));
    EXPECT_TRUE(l.email->lastLoadTruncated());
    EXPECT_EQ(body(*l.root().getPart(0)), "part");
    ASSERT_TRUE(load(l, "Subject: whole\r\n\r\nbody"));
    EXPECT_FALSE(l.email->lastLoadTruncated());
}

TEST(EmailLoad, Pop3AnswerUndoesDotStuffing)
{
    _voEmailCommon *common = _voEmailCommon::createNewObject();
    LogNull log;
    DataBuffer bytes;
    // The POP3 lines are dot-stuffed: a leading ".." becomes ".", and the final "." line ends the
    // message and is not part of the body.
    const std::string text = "Subject: p\r\n\r\nline\r\n..\r\n..x\r\n.\r\n";
    bytes.append(text.data(), static_cast<uint32_t>(text.size()));
    Email2 *root = common->createFromPop3(bytes, false, nullptr, log);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(body(*root), "line\r\n.\r\n.x\r\n");
    delete root;
    common->decRefCount();
}

TEST(EmailLoad, AttachmentNamesAreFileNamesOnEveryRoad)
{
    // Both attachment names carry directory paths, one with slashes and one with backslashes.
    const std::string text = "Subject: s\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                             "--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n"
                             "--b\r\nContent-Type: image/jpeg\r\n"
                             "Content-Disposition: attachment; filename=\"/home1/u/../x.jpg\"\r\n\r\nJPG\r\n"
                             "--b\r\nContent-Type: application/pdf; name=\"C:\\Users\\u\\y.pdf\"\r\n\r\nPDF\r\n"
                             "--b--\r\n";
    _voEmailCommon *common = _voEmailCommon::createNewObject();
    LogNull log;
    // Loads the same text as plain MIME and as POP3 bytes. Either way, the reported names are bare
    // file names, and the Content-Disposition and Content-Type values hold no path separators.
    for (const bool pop3 : {false, true}) {
        SCOPED_TRACE(pop3 ? "POP3" : "text");
        Email2 *root;
        if (pop3) {
            DataBuffer bytes;
            bytes.append(text.data(), static_cast<uint32_t>(text.size()));
            root = common->createFromPop3(bytes, false, nullptr, log);
        } else {
            StringBuffer sb(text.c_str());
            root = common->createFromMimeText(sb, false, false, nullptr, log, false);
        }
        ASSERT_NE(root, nullptr);
        ASSERT_EQ(root->getNumParts(), 3);
        StringBuffer jpg, pdf;
        root->getPart(1)->getAttachmentFilename(jpg, log);
        root->getPart(2)->getAttachmentFilename(pdf, log);
        EXPECT_STREQ(jpg.getString(), "x.jpg");
        EXPECT_STREQ(pdf.getString(), "y.pdf");
        EXPECT_EQ(field(*root->getPart(1), "Content-Disposition").find('/'), std::string::npos);
        EXPECT_EQ(field(*root->getPart(2), "Content-Type").find('\\'), std::string::npos);
        delete root;
    }
    common->decRefCount();
}

TEST(EmailLoad, NestingRepairs)
{
    Loaded l;
    // A related part whose first child is an alternative is reshaped. The root becomes
    // alternative, holding the plain part and a related part with the HTML and the image, and the
    // root's Content-Type field is rewritten to match.
    ASSERT_TRUE(load(l, "Content-Type: multipart/related; boundary=r\r\n\r\n"
                        "--r\r\nContent-Type: multipart/alternative; boundary=a\r\n\r\n"
                        "--a\r\nContent-Type: text/plain\r\n\r\nplain\r\n--a\r\nContent-Type: text/html\r\n\r\n<img src=cid:i>\r\n--a--\r\n"
                        "\r\n--r\r\nContent-Type: image/png\r\nContent-ID: <i>\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw==\r\n--r--\r\n"));
    Email2 &r = l.root();
    EXPECT_EQ(type(r), "multipart/alternative");
    ASSERT_EQ(r.getNumParts(), 2);
    EXPECT_EQ(type(*r.getPart(0)), "text/plain");
    Email2 *related = r.getPart(1);
    EXPECT_EQ(type(*related), "multipart/related");
    ASSERT_EQ(related->getNumParts(), 2);
    EXPECT_EQ(type(*related->getPart(0)), "text/html");
    EXPECT_EQ(type(*related->getPart(1)), "image/png");
    EXPECT_NE(field(r, "Content-Type").find("multipart/alternative"), std::string::npos);
}

// ---- copies, sizes, names, terms ------------------------------------------------------------------------

TEST(EmailCopies, CopiesAndBorrowedBodies)
{
    Loaded l;
    ASSERT_TRUE(load(l, "Subject: Hello NAME\r\nTo: NAME <n@x.org>\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                        "--b\r\nContent-Type: text/plain\r\n\r\nDear NAME\r\n"
                        "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=a.pdf\r\n"
                        "Content-Transfer-Encoding: base64\r\n\r\nTkFNRQ==\r\n--b--\r\n"));
    Email2 &r = l.root();
    // clone_v3 with false gets its own common object and copies every body. With true, the PDF
    // body is borrowed and shares the source's data pointer, while the text body is still copied.
    Email2 *own = Email2::clone_v3(r, false, l.log);
    Email2 *borrowed = Email2::clone_v3(r, true, l.log);
    ASSERT_NE(own, nullptr);
    ASSERT_NE(borrowed, nullptr);
    EXPECT_NE(own->getCommon(), r.getCommon());
    EXPECT_FALSE(own->getPart(1)->getBody().isBorrowed());
    EXPECT_TRUE(borrowed->getPart(1)->getBody().isBorrowed());
    EXPECT_FALSE(borrowed->getPart(0)->getBody().isBorrowed());
    EXPECT_EQ(borrowed->getPart(1)->getBody().getData(), r.getPart(1)->getBody().getData());

    // Each pair replaces its first string with its second in the clone's subject, recipients and
    // text bodies, but not in the PDF body. A pattern that matches nothing is harmless, and the
    // source keeps NAME.
    ExtPtrArray patterns;
    patterns.setOwnsObjects(true);
    patterns.appendObject(StringPair::createFrom("NAME", "Ann"));
    patterns.appendObject(StringPair::createFrom("absent", "x"));
    Email2 *merged = Email2::cloneAndReplace(r, false, patterns, l.log);
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(field(*merged, "Subject"), "Hello Ann");
    EXPECT_EQ(body(*merged->getPart(0)), "Dear Ann");
    EXPECT_EQ(body(*merged->getPart(1)), "NAME"); // never in a non-text body
    StringBuffer to;
    merged->getRecipientFull(kRecipientTo, 0, to, l.log);
    EXPECT_NE(std::string(to.getString()).find("Ann"), std::string::npos);
    EXPECT_EQ(body(*r.getPart(0)), "Dear NAME"); // the source is untouched
    delete own;
    delete borrowed;
    delete merged;
}

TEST(EmailCopies, SizeFigures)
{
    _voEmailCommon *common = _voEmailCommon::createNewObject();
    LogNull log;
    Email2 *e = Email2::createPart(common, log);
    // Four fields holding 200 bytes of names and values; a 100-byte base64 body.
    e->m_header.addMimeField("Content-Type", std::string(31, 't').c_str(), false, log);
    e->m_header.addMimeField("Content-Transfer-Encoding", "base64", false, log);
    e->m_header.addMimeField("X-Aaaaaaaaaaa", std::string(50, 'a').c_str(), false, log);
    e->m_header.addMimeField("X-Bbbbbbbbbbb", std::string(50, 'b').c_str(), false, log);
    ASSERT_EQ(e->m_header.totalFieldBytes() - 16, 200u);
    e->m_transferEncoding.setString("base64");
    e->m_body.appendCharN('x', 100);
    EXPECT_EQ(e->getSizeWithHeaderOnly(), 362u);
    // estimateSize counts 60 per field plus the raw body: 4*60+100 = 340.
    EXPECT_EQ(e->estimateSize(), 4u * 60u + 100u);

    // A header-only part that carries VOZ-Size reports that figure instead of measuring itself.
    e->m_header.addMimeField("VOZ-HeaderOnly", "1", false, log);
    e->m_header.addMimeField("VOZ-Size", "52000", false, log);
    EXPECT_EQ(e->getSizeWithHeaderOnly(), 52000u);
    delete e;
    common->decRefCount();

    ClsEmail *empty = ClsEmail::createNew();
    StringBuffer text("X-A: 1\r\n\r\n");
    ASSERT_TRUE(empty->setFromMimeText(text, false, nullptr, false, log));
    // estimateMimeSize is half again the tree's estimate, computed with integer division.
    EXPECT_EQ(empty->estimateMimeSize(), (empty->getEmailImpl()->estimateSize() * 3) / 2);
    StringBuffer sized("vox-imap-totalSize: 12345\r\n\r\nbody");
    // A private size field in loaded text is dropped, so getTotalSize measures the message; when
    // set directly on the tree, the field is used.
    ASSERT_TRUE(empty->setFromMimeText(sized, false, nullptr, false, log));
    // Private fields are dropped from loaded MIME, so the real size counts.
    EXPECT_NE(empty->getTotalSize(), 12345);
    empty->getEmailImpl()->setHeaderField("vox-imap-totalSize", "12345", false, log);
    EXPECT_EQ(empty->getTotalSize(), 12345);
    empty->decRefCount();
}

TEST(EmailCopies, QueueFileNames)
{
    // The name counter is shared by every call, so it is reset to give a known start.
    resetQueueFileNameCounter();
    VorlaneSysTime t;
    t.m_year = 2024;
    t.m_month = 3;
    t.m_day = 5;
    t.m_hour = 7;
    t.m_minute = 8;
    t.m_second = 9;
    StringBuffer a, b;
    makeQueueFileName(t, a);
    makeQueueFileName(t, b);
    const std::string sa = a.getString(), sb = b.getString();
    // The name is "e_" plus date and time and an underscore, then six characters from index 18, a
    // three-character counter at index 24, eight more characters and ".eml".
    ASSERT_EQ(sa.size(), std::string("e_20240305_070809_tttttt").size() + 3 + 8 + 4);
    EXPECT_EQ(sa.substr(0, 18), "e_20240305_070809_");
    EXPECT_EQ(sa.substr(24, 3), "000");
    // The counter rises by one per call.
    EXPECT_EQ(sb.substr(24, 3), "001");
    EXPECT_EQ(sa.substr(sa.size() - 4), ".eml");
    // The counter is written as three hex digits: 999 appears as 3e7, and the call after it wraps
    // to 000.
    resetQueueFileNameCounter(999);
    StringBuffer last, wrapped;
    makeQueueFileName(t, last);
    makeQueueFileName(t, wrapped);
    EXPECT_EQ(std::string(last.getString()).substr(24, 3), "3e7");
    EXPECT_EQ(std::string(wrapped.getString()).substr(24, 3), "000");
}

TEST(EmailCopies, TermValues)
{
    Loaded l;
    ASSERT_TRUE(load(l, "Subject: the subject\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                        "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=a.pdf\r\n\r\n%PDF\r\n"
                        "--b\r\nContent-Type: text/plain\r\n\r\nthe text\r\n--b--\r\n"));
    StringBuffer b, s;
    // Term names match regardless of case. "Body" gives the text part's body even though the PDF
    // part comes first.
    l.root().getTermValue("Body", b);
    l.root().getTermValue("subject", s);
    EXPECT_STREQ(b.getString(), "the text");
    EXPECT_STREQ(s.getString(), "the subject");
}

TEST(EmailCopies, XmlFormOfALoadedMessage)
{
    Loaded l;
    ASSERT_TRUE(load(l, "Subject: x\r\nBcc: hidden <h@x.org>\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                        "--b\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n\r\nplain text\r\n"
                        "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=z.bin\r\n"
                        "Content-Transfer-Encoding: base64\r\n\r\nAAEC\r\n--b--\r\n"));
    StringBuffer xml;
    // The XML form nests parts as subpart elements, puts the text body in CDATA, contains the
    // attachment's base64 text and lists the Bcc address.
    ASSERT_TRUE(l.email->getEmailAsXml(true, xml, l.log));
    const std::string s = xml.getString();
    EXPECT_NE(s.find("<subpart>"), std::string::npos);
    EXPECT_NE(s.find("<![CDATA[plain text]]>"), std::string::npos) << s;
    EXPECT_NE(s.find("AAEC"), std::string::npos);
    EXPECT_NE(s.find("<addr>h@x.org</addr>"), std::string::npos);
}
