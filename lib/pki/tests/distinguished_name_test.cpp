/*
 * Round-trips distinguished names between text, DER and an ASN.1 tree, and checks how
 * DistinguishedName writes them back as text. Text goes through dnTextToDer or dnTextToAsn1 into
 * DER. DistinguishedName loads that DER, and toDnString renders it, with RecordingLog options
 * switching the output style. Other checks load ASN.1 XML straight into the name's tree to reach
 * attributes and value types the text parser does not produce. The rest covers the small text
 * helpers that pull out one part or turn comma separators into slashes.
 */
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/pki/DistinguishedName.h"
#include "lib/pubkey/Asn1.h"
#include "lib/pubkey/AsnItem.h"
#include "lib/text/ClsXml.h"
#include "testsupport/Hex.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <string>

using namespace vorlane;
using vorlane::testsupport::RecordingLog;

namespace {

// Loads DER into a fresh DistinguishedName and renders it as text. The options string goes onto
// the log because toDnString reads its style switches from there; for example "dn_lowercase" turns
// "CN" into "cn". A failed load returns a marker string, so the comparison in the caller fails
// with readable output.
std::string dnText(const DataBuffer &der, const char *options = "")
{
    RecordingLog log;
    log.setOptions(options);
    DistinguishedName dn;
    if (!dn.loadDer(der, log))
        return "(load failed)";
    XString out;
    dn.toDnString(out, log);
    return out.getUtf8();
}

DataBuffer *derOf(const char *text)
{
    // Every call writes into this one static buffer, so the returned pointer is only good until
    // the next call; callers dereference it at once.
    static DataBuffer der;
    LogNull log;
    dnTextToDer(text, der, log);
    return &der;
}

} // namespace

TEST(DistinguishedNames, WrittenInOneStyle)
{
    // Each case gives the text to parse, the log options and the exact text expected back. The
    // fourth case shows that a quoted value keeps its comma and quotes, and that '=' and '"'
    // inside an unquoted value come back as written.
    struct Case {
        const char *parsed;
        const char *options;
        const char *written;
    } cases[] = {
        {"C=US, O=Example Org, CN=host", "", "C=US, O=Example Org, CN=host"},
        {"C=US, O=Example Org, CN=host", "DN_NoSpaceAfterComma", "C=US,O=Example Org,CN=host"},
        {"C=US, O=Example Org, CN=host", "dn_lowercase", "c=US, o=Example Org, cn=host"},
        {"O=\"Widgets, Inc.\", CN=a=b\"c", "", "O=\"Widgets, Inc.\", CN=a=b\"c"},
        {"CN=M\xC3\xBCller, E=x@y.org, DC=example", "", "CN=M\xC3\xBCller, E=x@y.org, DC=example"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(dnText(*derOf(c.parsed), c.options), c.written) << c.parsed;
}

TEST(DistinguishedNames, RdnDetails)
{
    // SET holding CN=a and UID=b: only the first value counts. Then an attribute of 2.5.4.46
    // and a BMPString value.
    const char *xml = "<sequence>"
                      "<set><sequence><oid>2.5.4.3</oid><utf8>a</utf8></sequence>"
                      "<sequence><oid>0.9.2342.19200300.100.1.1</oid><utf8>b</utf8></sequence></set>"
                      "<set><sequence><oid>2.5.4.46</oid><printable>q</printable></sequence></set>"
                      "<set><sequence><oid>2.5.4.10</oid><universal tag=\"30\" constructed=\"0\">AOkAeA==</universal>"
                      "</sequence></set>"
                      "<set><sequence><oid>2.5.4.97</oid><utf8>VATDE-1</utf8></sequence></set>"
                      "</sequence>";
    DistinguishedName dn;
    StringBuffer sb;
    sb.append(xml);
    LogNull log;
    // Loading XML into the name's tree builds it without any DER, which lets the test use a
    // multi-valued RDN and a BMPString that the text parser would not create.
    ASSERT_TRUE(dn.xml()->loadXml(sb, true, log));
    XString out;
    EXPECT_TRUE(dn.toDnString(out, log));
    EXPECT_STREQ(out.getUtf8(), "CN=a, OID.2.5.4.46=q, O=\xC3\xA9x, OrganizationID=VATDE-1");

    RecordingLog hexLog;
    // With OrgID_OID_Hex the organization identifier is written by dotted OID, then '#' and the
    // hex of its whole DER value: tag 0c (UTF8String), length 07, then the seven bytes of
    // "VATDE-1".
    hexLog.setOptions("OrgID_OID_Hex");
    XString hexOut;
    dn.toDnString(hexOut, hexLog);
    EXPECT_NE(std::string(hexOut.getUtf8()).find("2.5.4.97=#0c0756415444452d31"), std::string::npos) << hexOut.getUtf8();

    RecordingLog empty;
    DistinguishedName none;
    DataBuffer seq;
    // An empty SEQUENCE (30 00) has no RDNs, so toDnString returns false and logs that the name
    // holds nothing.
    seq.append("\x30\x00", 2);
    none.loadDer(seq, empty);
    XString nothing;
    EXPECT_FALSE(none.toDnString(nothing, empty));
    EXPECT_TRUE(empty.hasError("Nothing in DistinguishedName"));
}

TEST(DistinguishedNames, ManyRdnsAreCut)
{
    std::string text;
    // Builds "CN=0, CN=1, ..., CN=149". The output keeps CN=100 but not CN=101, so writing stops
    // after 101 RDNs.
    for (int i = 0; i < 150; ++i)
        text += (i ? ", CN=" : "CN=") + std::to_string(i);
    std::string written = dnText(*derOf(text.c_str()));
    EXPECT_NE(written.find("CN=100"), std::string::npos);
    EXPECT_EQ(written.find("CN=101"), std::string::npos);
}

TEST(DistinguishedNames, TextParsing)
{
    RecordingLog log;
    // The quoted "A, B" stays one value, which gives three RDNs. Each RDN is a SET whose first
    // element is a SEQUENCE of OID and value, so getPart(1)->getPart(0)->getPart(1) reaches the
    // value of O.
    Asn1 *name = dnTextToAsn1("CN=Test, O=\"A, B\", C=DE", log);
    ASSERT_NE(name, nullptr);
    ASSERT_EQ(name->numParts(), 3);
    DataBuffer value;
    name->getPart(1)->getPart(0)->getPart(1)->getContent(value);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(value.getData()), value.getSize()), "A, B");
    struct Type {
        int rdn;
        uint32_t tag;
    } types[] = {{0, 12}, {2, 19}};
    for (const Type &t : types)
        EXPECT_EQ(name->getPart(t.rdn)->getPart(0)->getPart(1)->tagNumber(), t.tag);
    name->decRefCount();

    // An unknown attribute is dropped, with an error and the attribute name logged, while the
    // known CN still produces one RDN.
    name = dnTextToAsn1("CN=x, FOO=y", log);
    EXPECT_EQ(name->numParts(), 1);
    EXPECT_TRUE(log.hasError("Unrecognized distinguished name attribute."));
    EXPECT_TRUE(log.hasData("dnAttr=FOO"));
    name->decRefCount();

    struct ValueType {
        const char *text;
        uint32_t tag;
    } valueTypes[] = {{"E=a@b.org", 22}, {"CN=M\xC3\xBCller", 12}, {"C=DE", 19}, {"CN=R&D", 22}, {"DC=com", 22}};
    for (const ValueType &v : valueTypes) {
        Asn1 *n = dnTextToAsn1(v.text, log);
        EXPECT_EQ(n->getPart(0)->getPart(0)->getPart(1)->tagNumber(), v.tag) << v.text;
        n->decRefCount();
    }
    DataBuffer der;
    // Empty text still succeeds and gives an empty SEQUENCE, hex 3000.
    EXPECT_TRUE(dnTextToDer("", der, log));
    EXPECT_EQ(vorlane::testsupport::toHex(der.getData(), der.getSize()), "3000");

    StringBuffer part;
    EXPECT_TRUE(dnTextGetPart("C=US, O=\"X, Y\", CN=host", "O", part));
    EXPECT_STREQ(part.getString(), "X, Y");
    // The attribute name is matched case-sensitively, so "cn" does not find "CN".
    EXPECT_FALSE(dnTextGetPart("C=US, CN=host", "cn", part));

    XString slash;
    slash.appendUtf8("C=US, O=X, OU=A, OU=B, CN=Y");
    // Rewrites the string in place, turning each ", " separator into '/' and keeping the RDN
    // order.
    dnToSlashForm(slash);
    EXPECT_STREQ(slash.getUtf8(), "C=US/O=X/OU=A/OU=B/CN=Y");
}
