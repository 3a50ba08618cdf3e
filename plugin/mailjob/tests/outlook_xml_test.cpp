// The XML file of the script transport, byte for byte.
#include <gtest/gtest.h>

#include "platform/framework/CodePageConvert.h"
#include "plugin/mailjob/OutlookTransport.h"

namespace {

// Converts to UTF-8 so the expected values can be compared byte for byte.
std::string utf8(const CStringW &text) { return framework::WideToUtf8(text.Str()); }

// A base message with two To addresses, a body with a line break and one attachment.
COutlookXmlEmail plainEmail() {
    COutlookXmlEmail e;
    e.To = u"anna@acme.example;bob@acme.example";
    e.Subject = u"Invoice 1001";
    e.Body = u"Dear customer,\nplease pay.";
    e.Files.Add(CStringW(u"/tmp/in/invoice-1001.pdf"));
    return e;
}

} // namespace

TEST(OutlookXml, PlainEmailInTheFileLayout) {
    // Each attribute goes on a line of its own as name = "value", and the body's line break
    // becomes &#10;. Empty mailcc, mailbcc and from are still written, and the file ends with a
    // blank line, "/>" and "</Emails>" with no final newline.
    EXPECT_EQ(utf8(BuildOutlookXml(plainEmail())),
              "<?xml version = \"1.0\" encoding=\"UTF-8\" ?>\n<Emails>\n<Email "
              "mailto = \"anna@acme.example;bob@acme.example\"\n"
              "mailcc = \"\"\n"
              "mailbcc = \"\"\n"
              "subject = \"Invoice 1001\"\n"
              "from = \"\"\n"
              "body = \"Dear customer,&#10;please pay.\"\n"
              "receipt = \"no\"\n"
              "priority = \"1\"\n"
              "files = \"/tmp/in/invoice-1001.pdf\"\n"
              "\n/>\n</Emails>");
}

// With HtmlBody set, the text goes into htmlbody and there is no body. ReadReceipt gives "yes",
// Priority 3 gives "2", and files are joined with ";". All five XML special characters are
// escaped, even the ampersand of an entity already in the body.
TEST(OutlookXml, EveryValueIsEscapedAndOptionsFollowTheSettings) {
    COutlookXmlEmail e = plainEmail();
    e.To = u"\"O'Brien\" <ob@acme.example>;x@acme.example\" evil=\"1";
    e.CC = u"<cc&co@acme.example>";
    e.BCC = u"a>b@acme.example";
    e.From = u"\"Billing & Co\" <billing@vendor.example>";
    e.Subject = u"5 < 6 & \"quoted\"";
    e.Body = u"<p>Total &gt; 0</p>";
    e.HtmlBody = true;
    e.ReadReceipt = true;
    e.Priority = 3;
    e.Files.Add(CStringW(u"/tmp/a&b.pdf"));
    EXPECT_EQ(utf8(BuildOutlookXml(e)),
              "<?xml version = \"1.0\" encoding=\"UTF-8\" ?>\n<Emails>\n<Email "
              "mailto = \"&quot;O&apos;Brien&quot; &lt;ob@acme.example&gt;;x@acme.example&quot; evil=&quot;1\"\n"
              "mailcc = \"&lt;cc&amp;co@acme.example&gt;\"\n"
              "mailbcc = \"a&gt;b@acme.example\"\n"
              "subject = \"5 &lt; 6 &amp; &quot;quoted&quot;\"\n"
              "from = \"&quot;Billing &amp; Co&quot; &lt;billing@vendor.example&gt;\"\n"
              "htmlbody = \"&lt;p&gt;Total &amp;gt; 0&lt;/p&gt;\"\n"
              "receipt = \"yes\"\n"
              "priority = \"2\"\n"
              "files = \"/tmp/in/invoice-1001.pdf;/tmp/a&amp;b.pdf\"\n"
              "\n/>\n</Emails>");
}

TEST(OutlookXml, PriorityAndFilesLines) {
    struct Case {
        int priority;
        const char *line;
    } cases[] = {{0, "priority = \"1\"\n"}, {1, "priority = \"0\"\n"}, {2, "priority = \"1\"\n"},
                 {3, "priority = \"2\"\n"}, {7, "priority = \"1\"\n"}};
    for (const Case &c : cases) {
        COutlookXmlEmail e = plainEmail();
        e.Priority = c.priority;
        EXPECT_NE(utf8(BuildOutlookXml(e)).find(c.line), std::string::npos) << c.priority;
    }
    COutlookXmlEmail none = plainEmail();
    none.Files.RemoveAll();
    const std::string text = utf8(BuildOutlookXml(none));
    // With no files there is no files attribute at all, and the priority line is followed directly
    // by the blank line and the closing.
    EXPECT_EQ(text.find("files"), std::string::npos);
    const std::string tail = "receipt = \"no\"\npriority = \"1\"\n\n/>\n</Emails>";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}
