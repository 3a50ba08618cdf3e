/*
 * Tests the _voHtmlHelp charset helpers on short HTML strings. They cover completing the html,
 * head and body elements, reading a declared charset, and inserting a Content-Type META after
 * head. They also cover removing only the http-equiv Content-Type tags.
 */
#include <gtest/gtest.h>

#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/text/HtmlCharset.h"

using namespace vorlane;

TEST(HtmlCharsetHelp, CompletesTheElements)
{
    const struct {
        const char *in, *out;
        bool added;
    } cases[] = {
        {"hello", "<html><head></head><body>hello</body></html>", true},
        {"<html><head></head><body>x</body></html>", "<html><head></head><body>x</body></html>", false},
        {"<HTML><BODY>x</BODY></HTML>", "<html><head></head><body>x</BODY></HTML>", true},
        {"<Html><body>x</body></Html>", "<Html></head><body>x</body></Html>", true},
    };
    // Only all-lower or all-upper tags are recognised. Upper-case start tags are rewritten in
    // lower case while their end tags stay. A mixed-case <Html> gets a head end tag but no head
    // start tag.
    for (const auto &c : cases) {
        StringBuffer html(c.in);
        EXPECT_EQ(_voHtmlHelp::ensureHtmlHeadBody(html), c.added) << c.in;
        EXPECT_STREQ(html.getString(), c.out) << c.in;
    }
}

TEST(HtmlCharsetHelp, ReadsAddsAndRemovesTheDeclaredCharset)
{
    LogNull log;
    const struct {
        const char *html, *charset;
    } reads[] = {
        {"<meta charset=\"utf-8\">", "utf-8"},
        {"<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=iso-8859-1\">", "iso-8859-1"},
        {"<meta http-equiv=content-type content=\"text/html;charset=koi8-r\">", "koi8-r"},
        {"<meta charset=\"utf-16\">", "utf-16"},
        {"<?xml version=\"1.0\" encoding=\"UTF-16\"?><html></html>", ""},
        {"<meta http-equiv=\"Content-Type\" content=\"text/html\"><meta charset=\"utf-8\">", ""},
    };
    // A Content-Type META without a charset parameter yields an empty result even when a <meta
    // charset> follows it. An XML declaration naming UTF-16 also yields nothing.
    for (const auto &r : reads) {
        StringBuffer html(r.html), out;
        _voHtmlHelp::getCharsetFromHtml(html, out, log);
        EXPECT_STREQ(out.getString(), r.charset) << r.html;
    }
    // Both a head with content and a self-closed <head/> end with the META directly after an open
    // <head>.
    for (const char *head : {"<html><head><title>t</title></head></html>", "<html><head/></html>"}) {
        StringBuffer html(head);
        ASSERT_TRUE(_voHtmlHelp::addCharsetMetaTag(html, "utf-8", log));
        EXPECT_NE(html.findSubstr("<head><META http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\">"),
                  nullptr)
            << html.getString();
    }
    StringBuffer html("<meta http-equiv=\"Content-Type\" content=\"text/html\"><meta charset=\"utf-8\">"
                      "<meta name=\"author\" content=\"x\">");
    // The http-equiv Content-Type tag is removed, while <meta charset> and the other META tags
    // remain.
    _voHtmlHelp::removeCharsetMetaTags(html);
    EXPECT_STREQ(html.getString(), "<meta charset=\"utf-8\"><meta name=\"author\" content=\"x\">");
}
