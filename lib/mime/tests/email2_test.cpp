#include <gtest/gtest.h>

#include "lib/core/LogBase.h"
#include "lib/mime/Email2.h"

#include <memory>
#include <string>

using namespace vorlane;

namespace {

// Members are initialized in declaration order (log, common, root), so log and common already
// exist when root is built from them. Reordering the fields would hand createNew a log or common
// that is not yet constructed.
struct Message {
    Message() : common(_voEmailCommon::createNewObject()), root(Email2::createNew(common, log)) {}
    // Tears down in the reverse of construction: the root part first, then the fixture's reference
    // on the shared common object.
    ~Message()
    {
        delete root;
        common->decRefCount();
    }
    std::string field(const char *name) const
    {
        StringBuffer v;
        return root->getHeaderField(name, v) ? v.getString() : "<none>";
    }
    // Lists the root's header names in stored order, each followed by a comma, e.g.
    // "MIME-Version,Date,..." This lets one string check both order and presence.
    std::string fieldNames() const
    {
        std::string s;
        for (int32_t i = 0; i < root->m_header.numFields(); ++i) {
            StringBuffer n;
            root->m_header.getFieldNameAt(i, n);
            s += std::string(n.getString()) + ",";
        }
        return s;
    }
    // Sets the root's body from text through setBody with the given media type; the result tells
    // whether the body was accepted.
    bool body(const char *text, const char *type)
    {
        DataBuffer b;
        b.appendStr(text);
        return root->setBody(b, true, type, nullptr, log);
    }
    LogNull log;
    _voEmailCommon *common;
    Email2 *root;
};

// Renders a part as its media type, followed by a bracketed, comma-separated list of its children
// rendered the same way. A leaf is its type alone, e.g.
// "multipart/alternative[text/plain,text/html]".
std::string tree(Email2 &e)
{
    std::string s = e.m_contentType.m_mediaType.getString();
    if (e.getNumParts() == 0)
        return s;
    s += "[";
    for (int32_t i = 0; i < e.getNumParts(); ++i)
        s += (i ? "," : "") + tree(*e.getPart(i));
    return s + "]";
}

} // namespace

// A new message carries exactly these six fields in this order, with plain-text, 7bit and
// normal-priority defaults.
TEST(Email2Tree, NewMessageHasSixFields)
{
    Message m;
    EXPECT_EQ(m.fieldNames(), "MIME-Version,Date,Message-ID,Content-Type,Content-Transfer-Encoding,X-Priority,");
    EXPECT_EQ(m.field("Content-Type"), "text/plain; charset=us-ascii; format=flowed");
    EXPECT_EQ(m.field("Content-Transfer-Encoding"), "7bit");
    EXPECT_EQ(m.field("X-Priority"), "3 (Normal)");
    const std::string id = m.field("Message-ID");
    // The Message-ID is '<' and then hex digits from index 1 through 40, so the first non-hex
    // character sits at index 41: 40 hex digits, then whatever follows.
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF", 1), 41u) << id;
    EXPECT_EQ(id.front(), '<');
    EXPECT_EQ(id.back(), '>');
}

TEST(Email2Tree, BodiesFindTheirPlace)
{
    Message m;
    // An HTML body on a new single-part message replaces the root's type instead of adding a part.
    ASSERT_TRUE(m.body("<html><body>x</body></html>", "text/html"));
    EXPECT_EQ(tree(*m.root), "text/html");
    DataBuffer plain;
    plain.appendStr("x");
    // Adding a plain alternative turns the root into multipart/alternative. The plain part comes
    // first even though it was added after the HTML, and the root loses its
    // Content-Transfer-Encoding field.
    ASSERT_TRUE(m.root->addAlternativeBody(plain, true, "text/plain", nullptr, m.log));
    EXPECT_EQ(tree(*m.root), "multipart/alternative[text/plain,text/html]");
    EXPECT_EQ(m.field("Content-Transfer-Encoding"), "<none>");

    Message invalid;
    // A multipart type is not a body type: the body is accepted but stored as text/plain.
    ASSERT_TRUE(invalid.body("text", "multipart/mixed"));
    EXPECT_EQ(tree(*invalid.root), "text/plain");

    Message mixed;
    // Converting an empty message gives a multipart/mixed root with no children yet.
    mixed.root->convertToMultipartX("multipart/mixed", mixed.log);
    EXPECT_EQ(tree(*mixed.root), "multipart/mixed");
    ASSERT_TRUE(mixed.body("plain", "text/plain"));
    ASSERT_TRUE(mixed.body("<p>h</p>", "text/html"));
    // The plain body becomes a direct child. The HTML body is wrapped in a new
    // multipart/alternative that is placed first, ahead of the plain part.
    EXPECT_EQ(tree(*mixed.root), "multipart/mixed[multipart/alternative[text/html],text/plain]");
}

// An existing empty text/plain part is reused for the HTML body and becomes text/html in place, so
// no alternative is created.
TEST(Email2Tree, EmptyPlainPartTakesTheHtml)
{
    Message m;
    m.root->convertToMultipartX("multipart/mixed", m.log);
    Email2 *plain = Email2::createPart(m.common, m.log);
    plain->setContentType("text/plain", nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, m.log);
    m.root->insertPart(0, plain);
    ASSERT_TRUE(m.body("<p>h</p>", "text/html"));
    EXPECT_EQ(tree(*m.root), "multipart/mixed[text/html]");
}

TEST(Email2Recipients, FieldsAndLists)
{
    Message m;
    ASSERT_TRUE(m.root->addRecipient(kRecipientTo, "Ann", "ann@x.org", m.log));
    ASSERT_TRUE(m.root->addRecipient(kRecipientCc, nullptr, "ANN@x.org", m.log));
    ASSERT_TRUE(m.root->addRecipient(kRecipientBcc, nullptr, "hidden@x.org", m.log));
    // An empty address is refused, while the three before it were accepted into To, Cc and Bcc.
    EXPECT_FALSE(m.root->addRecipient(kRecipientTo, nullptr, "", m.log));
    EXPECT_EQ(m.field("To"), "Ann <ann@x.org>");
    EXPECT_EQ(m.field("Cc"), "ANN@x.org");
    // Without the UseBccHeader option, Bcc recipients are kept but written to no Bcc field.
    EXPECT_EQ(m.field("Bcc"), "<none>");
    EXPECT_EQ(m.root->addRecipientList(kRecipientCc, "b@x.org, c@x.org", m.log), 2);
    // After a list is added, the Cc field is stored under the name spelled "CC".
    EXPECT_EQ(m.fieldNames().find("CC,") != std::string::npos, true);
    EXPECT_EQ(m.root->addRecipientList(kRecipientBcc, "d@x.org", m.log), 1);
    EXPECT_EQ(m.field("Bcc"), "<none>");

    ExtPtrArraySb all;
    all.setOwnsObjects(true);
    ExtPtrArray noPatterns;
    ASSERT_TRUE(m.root->getAllRecipientAddressesA(all, noPatterns, m.log));
    EXPECT_EQ(all.getSize(), 5);
    StringBuffer joined;
    // getCcAndToAddrs joins the To, Cc and then Bcc addresses with commas, keeping both spellings
    // of ann's address.
    m.root->getCcAndToAddrs(joined);
    EXPECT_STREQ(joined.getString(), "ann@x.org,ANN@x.org,b@x.org,c@x.org,hidden@x.org,d@x.org");

    LogNull withBcc;
    // With UseBccHeader set on the log passed in, the add also writes a Bcc field listing all
    // three Bcc addresses, including the two added earlier.
    withBcc.setOptions("UseBccHeader");
    ASSERT_TRUE(m.root->addRecipient(kRecipientBcc, nullptr, "e@x.org", withBcc));
    EXPECT_EQ(m.field("Bcc"), "hidden@x.org, d@x.org, e@x.org");
    m.root->removeHeaderField("To", m.log);
    EXPECT_EQ(m.root->numRecipients(kRecipientTo), 0);
    // Removing the To field cleared the To recipients, but removing the Bcc field leaves the three
    // Bcc recipients in place.
    m.root->removeHeaderField("Bcc", m.log);
    EXPECT_EQ(m.root->numRecipients(kRecipientBcc), 3);
}

TEST(Email2Header, FromReplyToAndContentType)
{
    Message m;
    // setFrom keeps the quoted display name as given and copies the bare address into
    // VOX-Bounce-Address.
    ASSERT_TRUE(m.root->setFrom("\"Smith, John\" <john@x.org>", m.log));
    EXPECT_EQ(m.field("From"), "\"Smith, John\" <john@x.org>");
    EXPECT_EQ(m.field("VOX-Bounce-Address"), "john@x.org");
    m.root->setHeaderField("From", "Just A Name", false, m.log);
    EXPECT_EQ(m.field("From"), "Just A Name");
    StringBuffer addr;
    m.root->getFromAddress(addr);
    EXPECT_STREQ(addr.getString(), "john@x.org");

    // The From name is encoded with the charset held in the shared common object: Q encoding for
    // utf-8 and B encoding for shift_jis, as the next checks expect.
    m.common->m_charset.setByName("utf-8");
    m.root->setFromName("Jürgen", m.log);
    EXPECT_EQ(m.field("From"), "=?utf-8?Q?J=C3=BCrgen?= <john@x.org>");
    m.common->m_charset.setByName("shift_jis");
    m.root->setFromName("山田", m.log);
    EXPECT_EQ(m.field("From").rfind("=?shift_jis?B?", 0), 0u);

    // Field names match without regard to case, so reply-to sets Reply-To; setting it to an empty
    // value then removes it.
    m.root->setHeaderField("reply-to", "Replies <r@x.org>", false, m.log);
    EXPECT_EQ(m.field("Reply-To"), "Replies <r@x.org>");
    m.root->setHeaderField("Reply-To", "", false, m.log);
    EXPECT_EQ(m.field("Reply-To"), "<none>");

    // An empty value keeps an ordinary field with nothing in it, but removes Content-Type, as it
    // did Reply-To.
    m.root->setHeaderField("X-Empty", "", false, m.log);
    EXPECT_EQ(m.field("X-Empty"), "");
    m.root->setHeaderField("Content-Type", "", false, m.log);
    EXPECT_EQ(m.field("Content-Type"), "<none>");

    Message adopt;
    // The first charset in a Content-Type value is adopted by the common object, koi8-r giving
    // code page 20866; a later charset does not replace it.
    adopt.root->setHeaderField("Content-Type", "text/plain; charset=koi8-r", false, adopt.log);
    EXPECT_EQ(adopt.common->m_charset.getCodePage(), 20866);
    adopt.root->setHeaderField("Content-Type", "text/plain; charset=iso-8859-2", false, adopt.log);
    EXPECT_EQ(adopt.common->m_charset.getCodePage(), 20866);

    Message ct;
    // For multipart/mixed only the boundary appears in the field, quoted; the last argument does
    // not show.
    ct.root->setContentType("multipart/mixed", nullptr, nullptr, nullptr, 0, "b", nullptr, "text/html", ct.log);
    EXPECT_EQ(ct.field("Content-Type"), "multipart/mixed; boundary=\"b\"");
    // Setting a non-text type leaves the common code page at 0, even though 28591 is passed.
    ct.root->setContentType("application/pdf", "x.pdf", nullptr, nullptr, 28591, nullptr, nullptr, nullptr, ct.log);
    EXPECT_EQ(ct.common->m_charset.getCodePage(), 0);
    ct.root->setDisposition("attachment", "say \"hi\".pdf", ct.log);
    // Quotes inside the filename are escaped with a backslash within the quoted parameter.
    EXPECT_EQ(ct.field("Content-Disposition"), "attachment; filename=\"say \\\"hi\\\".pdf\"");
}

TEST(Email2Header, ReversePathSources)
{
    // Each case sets some reverse-path sources and gives the address getSmtpReversePath should
    // choose. VOX-Bounce-Address wins over Return-Path, Return-Path over From, and Reply-To is
    // used when the others are absent. With none set the result is empty, and spaces and angle
    // brackets are stripped.
    const struct {
        const char *bounce, *returnPath, *from, *replyTo, *expected;
    } cases[] = {
        {" < bounce@x.org > ", "rp@x.org", "f@x.org", "r@x.org", "bounce@x.org"},
        {nullptr, "<rp@x.org>", "f@x.org", "r@x.org", "rp@x.org"},
        {nullptr, nullptr, nullptr, "<r@x.org>", "r@x.org"},
        {nullptr, nullptr, nullptr, nullptr, ""},
    };
    for (const auto &c : cases) {
        // Each case starts from a fresh message, so sources from an earlier case cannot leak in.
        Message m;
        if (c.bounce)
            m.root->setHeaderField("VOX-Bounce-Address", c.bounce, false, m.log);
        if (c.returnPath)
            m.root->setHeaderField("Return-Path", c.returnPath, false, m.log);
        if (c.from)
            m.root->m_header.replaceMimeField("From", c.from, m.log);
        if (c.replyTo)
            m.root->m_header.replaceMimeField("Reply-To", c.replyTo, m.log);
        StringBuffer out;
        m.root->getSmtpReversePath(out, m.log);
        EXPECT_STREQ(out.getString(), c.expected);
    }
}

TEST(Email2Header, BodyEncodingReachesTextParts)
{
    Message m;
    m.root->convertToMultipartX("multipart/mixed", m.log);
    Email2 *text = Email2::createPart(m.common, m.log);
    text->setContentType("text/plain", nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, m.log);
    Email2 *pdf = Email2::createPart(m.common, m.log);
    pdf->setContentType("application/pdf", nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, m.log);
    pdf->setTransferEncoding("base64", m.log);
    m.root->insertPart(-1, text);
    m.root->insertPart(-1, pdf);
    // Setting the body encoding on the multipart root writes it into the text part's header and
    // into the root's m_transferEncoding. The root itself gets no Content-Transfer-Encoding field.
    m.root->setBodyEncoding("base64", m.log);
    StringBuffer v;
    EXPECT_TRUE(text->getHeaderField("Content-Transfer-Encoding", v));
    EXPECT_STREQ(v.getString(), "base64");
    EXPECT_STREQ(m.root->m_transferEncoding.getString(), "base64");
    EXPECT_EQ(m.field("Content-Transfer-Encoding"), "<none>");
}

TEST(Email2Attachments, Decisions)
{
    // Each case sets type, disposition, filename, name and transfer encoding on the root, plus
    // whether the part sits under multipart/mixed, and gives the expected verdict.
    struct Case {
        const char *type, *disposition, *filename, *name, *encoding;
        bool underMixed, expected;
    };
    // An inline image counts only under multipart/mixed. A named text part counts when base64, but
    // not when quoted-printable unless the name is key.pem. A PKCS#7 signature counts only with an
    // attachment disposition. message/rfc822 counts for Mail.MHT but not mail.eml, and multipart
    // never counts.
    const Case cases[] = {
        {"image/png", "inline", "", "", "base64", true, true},
        {"image/png", "inline", "", "", "base64", false, false},
        {"application/pdf", "", "", "", "base64", false, true},
        {"text/plain", "", "", "a.txt", "base64", false, true},
        {"text/plain", "", "", "a.txt", "quoted-printable", false, false},
        {"text/plain", "", "", "key.pem", "quoted-printable", false, true},
        {"application/pkcs7-signature", "", "", "", "base64", false, false},
        {"application/pkcs7-signature", "attachment", "", "", "base64", false, true},
        {"message/rfc822", "attachment", "Mail.MHT", "", "", false, true},
        {"message/rfc822", "attachment", "mail.eml", "", "", false, false},
        {"multipart/mixed", "attachment", "", "", "", false, false},
    };
    for (const Case &c : cases) {
        Message m;
        m.root->setContentType(c.type, c.name, nullptr, nullptr, 0, nullptr, nullptr, nullptr, m.log);
        m.root->m_disposition.setString(c.disposition);
        m.root->m_filename.setString(c.filename);
        m.root->m_transferEncoding.setString(c.encoding);
        EXPECT_EQ(Email2::isEmailAttachment(*m.root, c.underMixed, m.log), c.expected)
            << c.type << " " << c.disposition << " " << c.name;
    }
}

// Builds mixed[alternative[plain, html], trailing plain] and expects only the trailing text part
// to count as an attachment; the alternative bodies do not.
TEST(Email2Attachments, FollowsAlternativeAndIndexes)
{
    Message m;
    ASSERT_TRUE(m.body("plain", "text/plain"));
    DataBuffer html;
    html.appendStr("<p>x</p>");
    m.root->addAlternativeBody(html, true, "text/html", nullptr, m.log);
    m.root->convertToMultipartX("multipart/mixed", m.log);
    Email2 *trailing = Email2::createPart(m.common, m.log);
    trailing->setContentType("text/plain", nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, m.log);
    m.root->insertPart(-1, trailing);
    EXPECT_EQ(m.root->getNumAttachments(m.log), 1);
    EXPECT_EQ(m.root->getAttachment(0), trailing);
    // Attachment indexes run from 0 to below the count, so index 1 gives null and
    // addAttachmentHeader refuses it.
    EXPECT_EQ(m.root->getAttachment(1), nullptr);
    EXPECT_TRUE(m.root->addAttachmentHeader(0, "X-Att", "1", m.log));
    EXPECT_FALSE(m.root->addAttachmentHeader(1, "X-Att", "1", m.log));
}
