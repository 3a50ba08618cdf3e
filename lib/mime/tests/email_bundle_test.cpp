// E-mail bundles: insertion order and the reversed XML form, references handed out, the
// header-only e-mail built from MIME text, and sorting by each key in both directions.
#include <gtest/gtest.h>

#include "lib/mime/ClsEmail.h"
#include "lib/mime/ClsEmailBundle.h"
#include "lib/mime/EmailContainer.h"
#include "testsupport/RecordingLog.h"

#include <string>
#include <vector>

using namespace vorlane;

namespace {

// Builds a new e-mail from MIME text using its own silent log. The tests hand the result straight
// to the bundle and never release it here, so the bundle holds the reference.
ClsEmail *emailFromMime(const std::string &mime)
{
    ClsEmail *e = ClsEmail::createNew();
    StringBuffer text;
    text.append(mime.c_str());
    LogNull quiet;
    e->setFromMimeText(text, false, nullptr, true, quiet);
    return e;
}

// Gives a minimal CRLF message whose body is "body of " plus the subject, so a test can find each
// e-mail's position in rendered output.
std::string message(const char *subject, const char *from, const char *to, const char *date)
{
    return std::string("From: ") + from + "\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nDate: " + date +
           "\r\n\r\nbody of " + subject + "\r\n";
}

// Holds one reference on a new bundle and releases it on scope exit; operator-> forwards to the
// bundle.
struct Bundle {
    Bundle() : b(ClsEmailBundle::createNew()) {}
    ~Bundle() { b->decRefCount(); }
    ClsEmailBundle *operator->() { return b; }
    std::vector<std::string> subjects()
    {
        std::vector<std::string> out;
        LogNull quiet;
        for (int32_t i = 0; i < b->numEmails(); ++i) {
            // Each getEmailReference hands out a reference, so each one is released after its
            // subject is read.
            ClsEmail *e = b->getEmailReference(i, quiet);
            StringBuffer s;
            e->getSubjectSb(s);
            out.push_back(s.getString());
            e->decRefCount();
        }
        return out;
    }
    ClsEmailBundle *b;
};

} // namespace

TEST(EmailBundle, XmlListsTheLastEmailFirst)
{
    Bundle bundle;
    for (const char *s : {"A", "B", "C"})
        ASSERT_TRUE(bundle->addEmailNoLog(emailFromMime(message(s, "x@example.com", "y@example.com",
                                                                "Mon, 1 Jan 2024 10:00:00 +0000"))));
    // A null e-mail is refused and does not change the count.
    EXPECT_FALSE(bundle->addEmailNoLog(nullptr));
    EXPECT_EQ(bundle->numEmails(), 3);
    XString xml;
    ASSERT_TRUE(bundle->getXmlText(xml));
    const std::string x = xml.getUtf8();
    // The XML starts with the opening tag and a newline and ends with the 16-character closing tag
    // and newline. The size guard comes first so that substr cannot start before index 0.
    ASSERT_EQ(x.rfind("<email_bundle>\n", 0), 0u) << x;
    ASSERT_GE(x.size(), 16u);
    EXPECT_EQ(x.substr(x.size() - 16), "</email_bundle>\n");
    // Bodies appear in the order C, B, A: the XML lists e-mails from the last added to the first.
    const size_t a = x.find("body of A"), b = x.find("body of B"), c = x.find("body of C");
    ASSERT_NE(a, std::string::npos) << x;
    EXPECT_LT(c, b);
    EXPECT_LT(b, a);
    EXPECT_EQ(x.find("<?xml"), std::string::npos);
}

TEST(EmailBundle, ReferencesAndMissingIndexes)
{
    Bundle bundle;
    for (const char *s : {"A", "B", "C"})
        bundle->addEmailNoLog(emailFromMime(message(s, "x@example.com", "y@example.com", "Mon, 1 Jan 2024")));
    testsupport::RecordingLog log;
    // Index 3 equals the count, so it is out of range: it yields null and logs the error, as does
    // -1.
    EXPECT_EQ(bundle->getEmailReference(3, log), nullptr);
    EXPECT_TRUE(log.hasError("No email container at index."));
    EXPECT_EQ(bundle->getEmailReference(-1, log), nullptr);
    // Two references at one index give the same object. Releasing both leaves the bundle's own
    // reference, so a third fetch still gets a valid e-mail.
    ClsEmail *first = bundle->getEmailReference(1, log);
    ClsEmail *second = bundle->getEmailReference(1, log);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    first->decRefCount();
    second->decRefCount();
    // Still alive in the bundle.
    ClsEmail *again = bundle->getEmailReference(1, log);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->isValidObject());
    again->decRefCount();
    bundle->clearEmails();
    EXPECT_EQ(bundle->numEmails(), 0);
}

TEST(EmailBundle, ContainerBuildsHeaderOnlyAndWholeEmailsFromMimeText)
{
    // Each header end the container knows, and a text without any empty line.
    const std::vector<std::string> texts = {
        "Subject: crlf\r\nTo: a@example.com\r\n\r\nbody\r\n",
        "Subject: lf\nTo: a@example.com\n\nbody\n",
        "Subject: mixed\nTo: a@example.com\n\r\nbody\r\n",
        "Subject: noBody\r\nTo: a@example.com\r\n",
    };
    LogNull quiet;
    for (const std::string &t : texts) {
        // Each text gets a fresh container. The heap StringBuffer is handed to the container and
        // is not freed here, and the Bcc pair is added before any e-mail is built.
        _clsEmailContainer *c = _clsEmailContainer::createNew();
        auto *sb = new StringBuffer();
        sb->append(t.c_str());
        c->setMimeText(sb);
        c->addBcc("Hidden", "hidden@example.com");
        ClsEmail *h = c->getHeaderOnlyEmail(true, quiet);
        ASSERT_NE(h, nullptr) << t;
        StringBuffer subject, bcc;
        h->getSubjectSb(subject);
        // The subject must be non-empty and come from the text, whichever line ending ends the
        // header, and also when no blank line follows it.
        EXPECT_NE(t.find(subject.getString()), std::string::npos) << t;
        EXPECT_NE(subject.getSize(), 0u) << t;
        // The Bcc pairs reach every e-mail built from the text.
        XString all;
        ExtPtrArraySb recipients;
        recipients.setOwnsObjects(true);
        h->getAllRecipients(recipients, quiet);
        bool sawHidden = false;
        for (int32_t i = 0; i < recipients.getSize(); ++i)
            sawHidden |= std::string(recipients.sbAt(i)->getString()) == "hidden@example.com";
        EXPECT_TRUE(sawHidden) << t;
        h->decRefCount();
        // The whole e-mail is built from the text, which the header-only build kept.
        ClsEmail *whole = c->getFromEmailContainer(nullptr, true, quiet);
        ASSERT_NE(whole, nullptr);
        // The body check is skipped for the text that has no body.
        if (t.find("body") != std::string::npos) {
            XString mime;
            whole->getMimeText(mime);
            EXPECT_NE(std::string(mime.getUtf8()).find("body"), std::string::npos) << t;
        }
        whole->decRefCount();
        delete c;
    }
    // An empty container answers an empty e-mail.
    _clsEmailContainer *empty = _clsEmailContainer::createNew();
    ClsEmail *e = empty->getHeaderOnlyEmail(true, quiet);
    ASSERT_NE(e, nullptr);
    e->decRefCount();
    delete empty;
}

TEST(EmailBundle, SortsByEachKeyInBothDirections)
{
    Bundle bundle;
    // Added in the order b, c, a. Subjects and dates sort alike, while From sorts c (alice), a
    // (bob), b (carol) and To sorts c (amy), a (mia), b (zed).
    bundle->addEmailNoLog(emailFromMime(message("b", "carol@example.com", "zed@example.com",
                                                "Tue, 2 Jan 2024 10:00:00 +0000")));
    bundle->addEmailNoLog(emailFromMime(message("c", "alice@example.com", "amy@example.com",
                                                "Wed, 3 Jan 2024 10:00:00 +0000")));
    bundle->addEmailNoLog(emailFromMime(message("a", "bob@example.com", "mia@example.com",
                                                "Mon, 1 Jan 2024 10:00:00 +0000")));
    // The code 0x77 is expected to give b, a, c, the reverse of the To order.
    const struct {
        int32_t code;
        std::vector<std::string> order;
    } cases[] = {
        {ClsEmailBundle::kSubjectAscending, {"a", "b", "c"}},
        {ClsEmailBundle::kSubjectDescending, {"c", "b", "a"}},
        {ClsEmailBundle::kDateAscending, {"a", "b", "c"}},
        {ClsEmailBundle::kDateDescending, {"c", "b", "a"}},
        {ClsEmailBundle::kFromAscending, {"c", "a", "b"}},
        {ClsEmailBundle::kFromDescending, {"b", "a", "c"}},
        {ClsEmailBundle::kToAscending, {"c", "a", "b"}},
        {0x77, {"b", "a", "c"}},
    };
    // No two e-mails tie on any key, so each sort gives the same order whatever the previous sort
    // left.
    for (const auto &c : cases) {
        bundle->sortEmails(c.code);
        EXPECT_EQ(bundle.subjects(), c.order) << std::hex << c.code;
    }
}
