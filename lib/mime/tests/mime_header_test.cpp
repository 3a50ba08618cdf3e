/*
 * Uses MimeHeader as an ordered list of fields with case-insensitive names: adding, replacing,
 * removing, joining repeats, searching values, reading parameters, and writing the header as email
 * or HTTP text. fieldsText flattens a header into name=value; pairs, so one string comparison
 * checks both the values and the field order.
 */
#include <gtest/gtest.h>

#include "lib/core/LogBase.h"
#include "lib/mime/MimeHeader.h"

#include <string>

using namespace vorlane;

namespace {

std::string fieldsText(const MimeHeader &h)
{
    std::string s;
    for (int32_t i = 0; i < h.numFields(); ++i) {
        StringBuffer n, v;
        h.getFieldNameAt(i, n);
        h.getFieldValueAt(i, v);
        s += std::string(n.getString()) + "=" + v.getString() + ";";
    }
    return s;
}

} // namespace

TEST(MimeHeaderFields, SetReplaceRemove)
{
    LogNull log;
    MimeHeader h;
    h.addMimeField("Received", "one", false, log);
    h.addMimeField("X-A", "a", false, log);
    h.addMimeField("Received", "two", false, log);
    h.addMimeField("Received", "three", false, log);
    // The lower-case name still matches. The first Received keeps its place with the new spelling
    // and value, and the two later ones are dropped.
    h.setMimeField("received", "new", false, false, log);
    EXPECT_EQ(fieldsText(h), "received=new;X-A=a;");

    // With the fourth argument true, the empty value stays as an empty field; with it false, the
    // blank-only value below removes X-A.
    h.setMimeField("X-A", "", false, true, log);
    EXPECT_EQ(fieldsText(h), "received=new;X-A=;");
    h.setMimeField("X-A", "  ", false, false, log);
    EXPECT_EQ(fieldsText(h), "received=new;");
    h.setMimeField("X-Front", "f", true, false, log);
    EXPECT_EQ(fieldsText(h), "X-Front=f;received=new;");

    MimeHeader c;
    c.addMimeField("X-L", "a", false, log);
    c.addMimeField("Other", "o", false, log);
    c.addMimeField("x-l", "b", false, log);
    c.addMimeField("X-L", "c", false, log);
    // The three X-L fields, whatever their case, are joined with commas in their order, in the
    // place of the first one.
    c.collapseMultiple("X-L", log);
    EXPECT_EQ(fieldsText(c), "X-L=a,b,c;Other=o;");
    EXPECT_TRUE(c.hasFieldWithValue("x-l", "A,B,C"));
    EXPECT_TRUE(c.fieldContains("other", "O*", true));
    EXPECT_FALSE(c.fieldContains("other", "O*", false));
    c.removeMimeField("X-L", true);
    EXPECT_EQ(fieldsText(c), "Other=o;");
    StringBuffer v;
    // Only the first 5 characters of the name are compared, so OtherXYZ finds Other.
    EXPECT_TRUE(c.getFieldValueN("OtherXYZ", 5, v));
    EXPECT_STREQ(v.getString(), "o");
}

TEST(MimeHeaderText, SkipsPrivateFieldsAndEndsWithoutLineEnd)
{
    LogNull log;
    MimeHeader h;
    h.m_control.m_emailHeader = true;
    h.addMimeField("Subject", "s", false, log);
    h.addMimeField("VOX-Bounce-Address", "b@x.org", false, log);
    h.addMimeField("vox-imap-totalSize", "12", false, log);
    h.addMimeField("Content-Type", "text/plain", false, log);
    StringBuffer out;
    // The prefix list ends in nullptr and matches VOX- in any case. Fields are separated by CRLF,
    // with none after the last.
    const char *const vox[] = {"VOX-", nullptr};
    h.getMimeHeader(out, vox, 0, false, log);
    EXPECT_STREQ(out.getString(), "Subject: s\r\nContent-Type: text/plain");
    StringBuffer content;
    h.getMimeHeader(content, nullptr, 0, true, log);
    EXPECT_STREQ(content.getString(), "Content-Type: text/plain");
}

TEST(MimeHeaderText, AttributeLookupAndHttpOrder)
{
    LogNull log;
    MimeHeader h;
    h.addMimeField("Content-Type", "text/plain; charset=\"iso-8859-1\"; name=\"a;b.txt\"", false, log);
    h.addMimeField("Content-Type", "text/html; charset=utf-8", false, log);
    StringBuffer v;
    EXPECT_TRUE(h.getFieldAttribute("content-type", "charset", v));
    EXPECT_STREQ(v.getString(), "iso-8859-1");
    EXPECT_TRUE(h.getFieldAttribute("content-type", "name", v));
    EXPECT_STREQ(v.getString(), "a;b.txt");
    EXPECT_FALSE(h.getFieldAttribute("content-type", "boundary", v));

    MimeHeader http;
    http.m_control.m_httpHeader = true;
    http.addMimeField("X-Custom", "1", false, log);
    http.addMimeField("Expect", "x", false, log);
    http.addMimeField("Content-Type", "skip", false, log);
    StringBuffer out, cookies, length;
    StringBuffer ctLine("Content-Type: text/xml\r\n");
    // The passed Content-Type line replaces the header's own Content-Type, and Expect is written
    // as 100-continue. The lines come in the order shown, each ending in CRLF, even though
    // X-Custom was added first.
    http.getMimeHeaderHttp3(out, 0, cookies, ctLine, length, true, log);
    EXPECT_STREQ(out.getString(), "Content-Type: text/xml\r\nExpect: 100-continue\r\nX-Custom: 1\r\n");
}
