/*
 * Converts DER bytes to an XML description and back, and builds DER through the AsnItem tree.
 * toXmlText feeds hex through der_to_xml and returns "(fail)" on failure. xmlToDer parses XML text
 * with ClsXml, runs xml_to_der and returns uppercase hex. Cases compare the XML written for each
 * input and, where given, the DER written back from that XML. Further tests cover large contents
 * moved to an external array, SET member ordering, the limits on OID arcs and Der::compare.
 */
#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/pubkey/Asn1.h"
#include "lib/pubkey/AsnItem.h"
#include "lib/pubkey/MpInt.h"
#include "lib/text/ClsXml.h"
#include "testsupport/Hex.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

using namespace vorlane;
using vorlane::testsupport::fromHex;
using vorlane::testsupport::RecordingLog;
using vorlane::testsupport::toHex;
using vorlane::testsupport::upHex;

namespace {

// Every call returns a pointer to the same function-static buffer and overwrites it. A result must
// therefore be used before the next call, and the helper cannot serve two inputs at once.
DataBuffer *der(const std::string &hex)
{
    static DataBuffer buffer;
    buffer.clear();
    std::string bytes = fromHex(hex);
    buffer.append(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return &buffer;
}

std::string toXmlText(const std::string &hex, bool firstOnly = true, LogBase *log = nullptr)
{
    LogNull quiet;
    StringBuffer xml;
    // No external array is passed, so all contents stay inline in the XML. The caller's log is
    // used only when one is given.
    if (!der_to_xml(*der(hex), false, firstOnly, xml, nullptr, log != nullptr ? *log : quiet))
        return "(fail)";
    return xml.getString();
}

std::string xmlToDer(const std::string &xmlText)
{
    ClsXml *xml = ClsXml::createNewCls();
    StringBuffer sb;
    sb.append(xmlText.c_str());
    LogNull log;
    xml->loadXml(sb, true, log);
    DataBuffer out;
    bool ok = xml_to_der(*xml, out, log);
    // The ClsXml object is reference counted, and decRefCount releases it whether or not the
    // conversion succeeded.
    xml->decRefCount();
    return ok ? upHex(out.getData(), out.getSize()) : "(fail)";
}

} // namespace

TEST(DerXml, WritesTheXmlForm)
{
    // The written-back DER can differ from the input. Bit string 030205A0 returns as 030200A0,
    // 010101 returns as 0101FF, and the indefinite-length constructed octet string returns as the
    // single primitive 0403414243.
    struct Case {
        const char *der;
        const char *xml;
        const char *back; // xml_to_der of the XML; null: not checked
    } cases[] = {
        {"30050601 2A0500", "<sequence><oid>1.2</oid><null /></sequence>", "300506012A0500"},
        {"030205A0", "<bits n=\"3\">A0</bits>", "030200A0"},
        {"010101", "<bool>1</bool>", "0101FF"},
        {"020180", "<int>80</int>", "02020080"},
        {"24800402414204014300 00", "<octets>QUJD</octets>", "0403414243"},
        {"A003020102", "<contextSpecific tag=\"0\" constructed=\"1\"><int>02</int></contextSpecific>", "A003020102"},
        {"8001FF", "<contextSpecific tag=\"0\" constructed=\"0\">/w==</contextSpecific>", "8001FF"},
        {"8000", "<contextSpecific tag=\"0\" constructed=\"0\" />", nullptr},
        {"180F32303234303130313030303030305A",
         "<universal tag=\"24\" constructed=\"0\">MjAyNDAxMDEwMDAwMDBa</universal>",
         "180F32303234303130313030303030305A"},
        {"1303612662", "<printable>a&amp;b</printable>", "1303612662"},
        {"170D3234303130313030303030305A", "<utctime>240101000000Z</utctime>", "170D3234303130313030303030305A"},
        {"0D03012A03", "<relativeOid>1.42.3</relativeOid>", nullptr},
        {"3000", "<sequence />", "3000"},
        {"0400", "<octets />", "0400"},
        {"0C04F09F9880", "<utf8>\xF0\x9F\x98\x80</utf8>", "0C04F09F9880"}, // outside the BMP
        {"3006 0201050201 06", "<sequence><int>05</int><int>06</int></sequence>", nullptr},
    };
    for (const Case &c : cases) {
        std::string in(c.der);
        // Spaces in the hex only group bytes for reading and are removed before decoding.
        std::erase(in, ' ');
        std::string xml = toXmlText(in);
        EXPECT_EQ(xml, c.xml) << c.der;
        if (c.back != nullptr) {
            EXPECT_EQ(xmlToDer(xml), c.back) << c.der;
        }
    }
}

TEST(DerXml, TopLevelElementsAndErrors)
{
    EXPECT_EQ(toXmlText("30030201053003020106", false),
              "<sequence><sequence><int>05</int></sequence><sequence><int>06</int></sequence></sequence>");
    // With firstOnly true, only the first of two top-level sequences is written.
    EXPECT_EQ(toXmlText("30030201053003020106", true), "<sequence><int>05</int></sequence>");
    EXPECT_EQ(toXmlText("02010502", true), "<int>05</int>"); // a header failure keeps what came before
    // Two top-level integers with firstOnly true still come out together inside a sequence
    // element.
    EXPECT_EQ(toXmlText("020105020106", true), "<sequence><int>05</int><int>06</int></sequence>");

    RecordingLog log;
    // A bit string that cannot be decoded inside a sequence keeps the elements before it and logs
    // the error.
    EXPECT_EQ(toXmlText("3006020101030100", true, &log), "<sequence><int>01</int></sequence>");
    EXPECT_TRUE(log.hasError("Invalid ASN.1 - cannot decode bit string."));

    RecordingLog empty;
    StringBuffer xml;
    DataBuffer none;
    EXPECT_FALSE(der_to_xml(none, false, true, xml, nullptr, empty));
    EXPECT_TRUE(empty.hasError("Failed to decode DER -- number of bytes in DER is zero."));

    // Input that ends inside an element is refused, not half read.
    for (const char *truncated : {"3005020101", "30800201", "04050102"}) {
        std::string in(truncated);
        std::erase(in, ' ');
        EXPECT_EQ(toXmlText(in), "(fail)") << truncated;
    }
    // The input is 20000 nested indefinite-length sequence headers, and conversion must fail.
    std::string deep;
    for (int i = 0; i < 20000; ++i)
        deep += "3080";
    EXPECT_EQ(toXmlText(deep), "(fail)");

    RecordingLog badXml;
    ClsXml *x = ClsXml::createNewCls();
    StringBuffer sb;
    sb.append("<application tag=\"1\" constructed=\"0\">AA==</application>");
    x->loadXml(sb, true, badXml);
    DataBuffer out;
    EXPECT_FALSE(xml_to_der(*x, out, badXml));
    EXPECT_TRUE(badXml.hasError("Failed to convert XML to DER."));
    x->decRefCount();
}

TEST(DerXml, LargeContentsGoToTheExternalArray)
{
    // 256 bytes of contents stay inline as base64. 257 bytes go to the external array, and the
    // element carries src="ext" with the text 0.
    for (uint32_t size : {256u, 257u}) {
        std::string bytes(size, 'x');
        DataBuffer input;
        input.appendByte(0x04);
        input.appendByte(0x82);
        input.appendUint16Be(static_cast<uint16_t>(size));
        input.append(bytes.data(), size);
        ExtPtrArray external;
        // The array owns its objects, so the DataBuffer stored in it is freed along with it.
        external.setOwnsObjects(true);
        StringBuffer xml;
        LogNull log;
        ASSERT_TRUE(der_to_xml(input, false, true, xml, &external, log));
        if (size == 257) {
            EXPECT_STREQ(xml.getString(), "<octets src=\"ext\">0</octets>");
            ASSERT_EQ(external.getSize(), 1);
            EXPECT_EQ(static_cast<DataBuffer *>(external.elementAt(0))->getSize(), 257u);
        } else {
            EXPECT_EQ(external.getSize(), 0);
            EXPECT_EQ(std::string(xml.getString()).rfind("<octets>eHh4", 0), 0u);
        }
    }
}

TEST(AsnItemTree, BuildersAndSetOrdering)
{
    LogNull log;
    AsnItem seq;
    ASSERT_NE(seq.initAsSequence(), nullptr);
    vorlane::mp_int v128, zero;
    v128.setFromDecimal("128");
    zero.setFromDecimal("0");
    // 128 needs a leading zero byte to stay positive (02 02 00 80), and zero encodes as a single
    // zero byte (02 01 00).
    EXPECT_TRUE(seq.appendMpInt(v128, log));
    EXPECT_TRUE(seq.appendMpInt(zero, log));
    DataBuffer out;
    EXPECT_TRUE(seq.encodeToDer(out));
    EXPECT_EQ(upHex(out.getData(), out.getSize()), "300702020080020100");

    RecordingLog info;
    vorlane::mp_int negative;
    negative.setFromDecimal("-5");
    AsnItem s2;
    s2.initAsSequence();
    // A negative mp_int is refused by appendMpInt.
    EXPECT_FALSE(s2.appendMpInt(negative, info));
    EXPECT_EQ(s2.numParts(), 1);

    // DigestInfo as the RSA signer builds it.
    AsnItem digestInfo;
    digestInfo.initAsSequence();
    AsnItem *alg = AsnItem::createNew();
    alg->initAsSequence();
    Oid sha1;
    const uint32_t arcs[] = {1, 3, 14, 3, 2, 26};
    sha1.setArcs(arcs, 6);
    EXPECT_TRUE(alg->appendOid(sha1));
    EXPECT_TRUE(alg->appendNull());
    EXPECT_TRUE(digestInfo.appendPart(alg));
    const unsigned char hash[2] = {0xAA, 0xBB};
    EXPECT_TRUE(digestInfo.appendOctets(hash, 2));
    out.clear();
    EXPECT_TRUE(digestInfo.encodeToDer(out));
    EXPECT_EQ(upHex(out.getData(), out.getSize()), "300F300906052B0E03021A05000402AABB");

    // The SET writer sorts its members; members of different kinds are refused.
    uint32_t consumed = 0;
    // The decoded SET lists 04 01 02 before 04 01 01, and re-encoding puts the members into sorted
    // order.
    std::string set = fromHex("3106040102040101");
    AsnItem *item = decodeAsn(reinterpret_cast<const unsigned char *>(set.data()), 8, consumed, log);
    ASSERT_NE(item, nullptr);
    out.clear();
    EXPECT_TRUE(item->encodeToDer(out));
    EXPECT_EQ(upHex(out.getData(), out.getSize()), "3106040101040102");
    delete item;
    std::string mixed = fromHex("3106020101040101");
    // A SET that mixes an integer and an octet string decodes but is refused when encoded.
    item = decodeAsn(reinterpret_cast<const unsigned char *>(mixed.data()), 8, consumed, log);
    out.clear();
    EXPECT_FALSE(item->encodeToDer(out));
    delete item;

    struct OidCase {
        uint32_t a, b;
        const char *der;
    } oids[] = {{1, 40, nullptr}, {2, 999, "06028837"}, {3, 1, nullptr}, {0, 39, "060127"}};
    for (const OidCase &c : oids) {
        AsnItem holder;
        holder.initAsSequence();
        Oid oid;
        const uint32_t two[] = {c.a, c.b};
        oid.setArcs(two, 2);
        holder.appendOid(oid);
        out.clear();
        bool ok = holder.getPart(0)->encodeToDer(out);
        EXPECT_EQ(ok ? upHex(out.getData(), out.getSize()) : std::string("(fail)"), c.der ? c.der : "(fail)");
    }

    // Der::compare counts 01 00 as equal to 01, but 01 02 as greater than 01.
    EXPECT_EQ(Der::compare(reinterpret_cast<const unsigned char *>("\x01\x00"), 2,
                           reinterpret_cast<const unsigned char *>("\x01"), 1),
              0);
    EXPECT_GT(Der::compare(reinterpret_cast<const unsigned char *>("\x01\x02"), 2,
                           reinterpret_cast<const unsigned char *>("\x01"), 1),
              0);

    StringBuffer text;
    AsnItem notOid;
    // An integer item gives "NOT AN OID" as its OID text, yet can still be read back as an mp_int.
    notOid.setInteger(hash, 2);
    notOid.getOidStr(text);
    EXPECT_STREQ(text.getString(), "NOT AN OID");
    vorlane::mp_int back;
    EXPECT_TRUE(notOid.getMpInt(back));
}

TEST(DerXml, VerboseTraceNamesKnownOids)
{
    RecordingLog log;
    // With verbose logging, each OID is recorded with its known name and each integer with its
    // bytes in hex.
    log.setVerbose(true);
    StringBuffer xml;
    DataBuffer *input = der("300E06092A864886F70D010702020105");
    ASSERT_TRUE(der_to_xml(*input, false, true, xml, nullptr, log));
    EXPECT_TRUE(log.hasData("Oid=1.2.840.113549.1.7.2 (PKCS7 SignedData)"));
    EXPECT_TRUE(log.hasData("intBytes=05"));
}
