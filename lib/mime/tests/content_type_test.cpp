/*
 * Sets _voContentType fields directly and compares the rendered header value, then parses values
 * back into fields, charset and extra parameters. It also checks the shape and spread of generated
 * MIME boundaries and the extension table's pairs and end marker. setNoFormatFlowed changes later
 * renders, so the test turns it back off before it ends.
 */
#include <gtest/gtest.h>

#include "lib/mime/ContentType.h"
#include "lib/core/Charset.h"

#include <set>
#include <string>

using namespace vorlane;

TEST(ContentTypeRender, FixedParameterOrder)
{
    _voCharset none, utf8;
    utf8.setByName("utf-8");
    struct Case {
        const char *media;
        const char *type, *name, *smimeType, *boundary, *reportType;
        const _voCharset *charset;
        const char *expected;
    };
    const Case cases[] = {
        {"multipart/related", "text/html", "", "", "--b", "", &none, "multipart/related; boundary=\"--b\""},
        {"application/pkcs7-mime", "", "smime.p7m", "enveloped-data", "", "", &none,
         "application/pkcs7-mime; name=\"smime.p7m\"; smime-type=enveloped-data"},
        {"text/plain", "", "", "", "", "", &utf8, "text/plain; charset=utf-8; format=flowed"},
        {"text/plain", "", "", "", "", "", &none, "text/plain; charset=us-ascii; format=flowed"},
        {"application/pdf", "", "", "", "", "", &utf8, "application/pdf"},
        {"multipart/report", "", "", "", "b1", "delivery-status", &none,
         "multipart/report; report-type=\"delivery-status\"; boundary=\"b1\""},
        {"application/pdf", "", "a \"quoted\" \\ name.pdf", "", "", "", &none,
         "application/pdf; name=\"a \\\"quoted\\\" \\\\ name.pdf\""},
    };
    for (const Case &c : cases) {
        _voContentType ct;
        ct.m_mediaType.setString(c.media);
        ct.m_type.setString(c.type);
        ct.m_name.setString(c.name);
        ct.m_smimeType.setString(c.smimeType);
        ct.m_boundary.setString(c.boundary);
        ct.m_reportType.setString(c.reportType);
        StringBuffer out;
        ct.renderValue(out, *c.charset, true, true);
        EXPECT_STREQ(out.getString(), c.expected) << c.media;
    }
    setNoFormatFlowed(true);
    _voContentType plain;
    plain.m_mediaType.setString("text/plain");
    StringBuffer out;
    plain.renderValue(out, utf8, true, true);
    EXPECT_STREQ(out.getString(), "text/plain; charset=utf-8");
    // Reset so that later renders get format=flowed again.
    setNoFormatFlowed(false);
}

TEST(ContentTypeParse, MediaTypeParametersAndExtendedNames)
{
    _voContentType ct;
    _voCharset cs;
    // The media type is lowercased, ISO-8859-1 becomes code page 28591 and FORMAT=flowed sets
    // m_flowed. Only the unknown x-extra stays in m_params, with its quotes removed.
    ct.parseValue("Text/HTML; CharSet=\"ISO-8859-1\"; FORMAT=flowed; x-extra=\"1 2\"", cs);
    EXPECT_STREQ(ct.m_mediaType.getString(), "text/html");
    EXPECT_EQ(cs.getCodePage(), 28591);
    EXPECT_TRUE(ct.m_flowed);
    StringBuffer name, value;
    ASSERT_EQ(ct.m_params.getNumParams(), 1);
    ct.m_params.getParamByIndex(0, name, value);
    EXPECT_STREQ(value.getString(), "1 2");

    // The two continuation pieces are percent-decoded as UTF-8 and joined into one name.
    ct.parseValue("application/pdf; name*0*=utf-8''Gr%C3%BC; name*1*=%C3%9Fe.pdf", cs);
    EXPECT_STREQ(ct.m_name.getString(), "Grüße.pdf");

    // Report-Type is lowercased but the boundary keeps its case after unescaping. With no charset
    // given, the code page reads 0.
    ct.parseValue("multipart/report; Report-Type=Delivery-Status; boundary=\"AbC \\\"x\\\"\"", cs);
    EXPECT_STREQ(ct.m_reportType.getString(), "delivery-status");
    EXPECT_STREQ(ct.m_boundary.getString(), "AbC \"x\"");
    EXPECT_EQ(cs.getCodePage(), 0);
}

TEST(ContentTypeBoundary, ShapeAndVariety)
{
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        StringBuffer b;
        makeMimeBoundary(b);
        // 12 dashes followed by 12 pairs of '0' and a digit: 12 + 24 = 36 characters.
        ASSERT_EQ(b.getSize(), 36u);
        const std::string s = b.getString();
        EXPECT_EQ(s.substr(0, 12), std::string(12, '-'));
        for (int k = 0; k < 12; ++k) {
            EXPECT_EQ(s[12 + 2 * k], '0');
            EXPECT_TRUE(isdigit(static_cast<unsigned char>(s[13 + 2 * k])));
        }
        seen.insert(s);
    }
    // At least 16 of the 20 boundaries must differ.
    EXPECT_GT(seen.size(), 15u);
}

TEST(ContentTypeTable, PairsAndRealTypes)
{
    int32_t pairs = 0;
    std::set<std::string> types;
    // Even entries are media types and odd entries are extensions; an empty even entry ends the
    // table.
    while (*mimeExtensionTableEntry(2 * pairs) != '\0') {
        types.insert(mimeExtensionTableEntry(2 * pairs));
        ++pairs;
    }
    EXPECT_EQ(pairs, 198);
    EXPECT_STREQ(mimeExtensionTableEntry(2 * pairs + 1), "");
    for (const char *t : {"application/internet-property-stream", "application/x-internet-signup", "application/x-sh",
                          "application/x-shar", "application/x-stuffit", "application/x-sv4cpio", "application/x-sv4crc",
                          "application/x-wais-source", "application/vnd.ms-pkipko", "video/x-sgi-movie"})
        EXPECT_EQ(types.count(t), 1u) << t;
    // These are near-miss spellings of the names checked above and must not match any entry.
    for (const char *t : {"application/internet-property-tream", "application/x-h", "application/x-tuffit",
                          "application/ynd.ms-pkipko", "video/x-gi-movie"})
        EXPECT_EQ(types.count(t), 0u) << t;
}
