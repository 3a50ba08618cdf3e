// The HTML charset helpers: completing html/head/body, adding, reading and removing META tags.
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/tests/TextTestUtil.h"
#include "lib/text/HtmlCharset.h"

#include <gtest/gtest.h>

#include <string>

using namespace vorlane;

namespace {

using vorlane::testutil::str;

// Returns the charset that getCharsetFromHtml finds in html, or an empty string when it finds
// none.
std::string declared(const char *html)
{
    StringBuffer sb(html);
    StringBuffer out;
    LogNull log;
    _voHtmlHelp::getCharsetFromHtml(sb, out, log);
    return str(out);
}

} // namespace

TEST(HtmlCharset, CompletesMissingElements)
{
    struct Case {
        const char *in;
        bool changed;
        const char *out;
    } cases[] = {
        {"hello", true, "<html><head></head><body>hello</body></html>"},
        {"<html><head></head><body>x</body></html>", false, "<html><head></head><body>x</body></html>"},
        {"<HTML><BODY>x</BODY></HTML>", true, "<html><head></head><body>x</BODY></HTML>"},
        // Mixed case matches neither replacement of the html start tag: no head start tag appears.
        {"<Html><body>x</body></Html>", true, "<Html></head><body>x</body></Html>"},
    };
    // Each case checks both the returned flag and the rewritten text. An already complete document
    // is left byte for byte.
    for (const Case &c : cases) {
        StringBuffer sb(c.in);
        EXPECT_EQ(_voHtmlHelp::ensureHtmlHeadBody(sb), c.changed) << c.in;
        EXPECT_EQ(str(sb), c.out) << c.in;
    }
}

TEST(HtmlCharset, AddsMetaTagAfterHead)
{
    LogNull log;
    // Both the open and the self-closed head become an open <head> followed by the META, with
    // nothing added before <body>.
    for (const char *head : {"<head>", "<head/>"}) {
        StringBuffer sb(std::string("<html>").append(head).append("<body>x</body></html>").c_str());
        EXPECT_TRUE(_voHtmlHelp::addCharsetMetaTag(sb, "utf-8", log));
        EXPECT_EQ(str(sb), "<html><head><META http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\">"
                           "<body>x</body></html>");
    }
}

TEST(HtmlCharset, ReadsTheDeclaredCharset)
{
    EXPECT_EQ(declared("<meta charset=\"utf-8\">"), "utf-8");
    EXPECT_EQ(declared("<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=iso-8859-1\">"), "iso-8859-1");
    EXPECT_EQ(declared("<meta http-equiv=content-type content=\"text/html;charset=koi8-r\">"), "koi8-r");
    EXPECT_EQ(declared("<meta charset=\"utf-16\">"), "utf-16");
    EXPECT_EQ(declared("<?xml version=\"1.0\" encoding=\"UTF-16\"?><html></html>"), "");
    // Unlike UTF-16, an XML declaration naming a single-byte charset counts as the declared
    // charset.
    EXPECT_EQ(declared("<?xml version=\"1.0\" encoding=\"windows-1250\"?><html></html>"), "windows-1250");
    EXPECT_EQ(declared("<meta http-equiv=\"content-type\" content=\"text/html\"><meta charset=\"utf-8\">"), "");
    // With two <meta charset> tags, the later one is returned.
    EXPECT_EQ(declared("<meta charset=\"utf-16\"><meta charset=\"big5\">"), "big5");
    EXPECT_EQ(declared("<p>no meta</p>"), "");
}

TEST(HtmlCharset, RemovesOnlyContentTypeTags)
{
    StringBuffer sb("<head><meta http-equiv=\"Content-Type\" content=\"text/html\"><meta charset=\"utf-8\">"
                    "<meta name=\"author\" content=\"x\"></head>");
    // Only the http-equiv Content-Type META goes; <meta charset> is a separate kind of tag and
    // stays.
    _voHtmlHelp::removeCharsetMetaTags(sb);
    EXPECT_EQ(str(sb), "<head><meta charset=\"utf-8\"><meta name=\"author\" content=\"x\"></head>");
}

TEST(HtmlCharset, CleanTagQuotesEveryValue)
{
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"<meta  a=1 b='x y' c=\"q\" d>", "<meta a=\"1\" b='x y' c=\"q\" d>"},
        {"<meta\r\na=\"v\"\n>", "<meta a=\"v\">"},
        {"<meta a=x\"y>", "<meta a='x\"y'>"},
        {"<meta>", "<meta>"},
        {"no tag", ""},
        {"<meta a=\"unterminated", "<meta a=\"unterminated\">"},
    };
    // cleanTag turns whitespace and line breaks between attributes into one space. It puts bare
    // values in double quotes, or in single quotes when the value holds a double quote. It keeps
    // single-quoted values as they are, closes an unterminated value, and gives an empty result
    // when there is no tag.
    for (const Case &c : cases) {
        StringBuffer out;
        _voHtmlHelp::cleanTag(c.in, out);
        EXPECT_EQ(str(out), c.out) << c.in;
    }
}
