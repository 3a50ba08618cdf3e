/*
 * Checks the ASN.1 tree codec end to end: hex input is decoded by DecodeToAsn or
 * DecodeToAsnShallow, encoded again with encodeToDer and compared as uppercase hex. Refusals are
 * checked through the error text a RecordingLog keeps, and both BER decoders must refuse the same
 * high-tag forms with the same message. Node builders, OID text, XML-to-ASN.1 conversion and
 * RSASSA-PSS parameter parsing are pinned by the exact DER or values they produce. Each node is
 * reference-counted and released with decRefCount once its checks are done.
 */
#include "lib/core/DataBuffer.h"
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

// Returns uppercase hex of the DER, or "(null)" and "(fail)" so that a missing node or a failed
// encode shows up as a mismatch in EXPECT_EQ rather than a crash. keepIndefinite defaults to
// false, which turns indefinite lengths into definite ones.
std::string encode(Asn1 *node, bool keepIndefinite = false)
{
    if (node == nullptr)
        return "(null)";
    DataBuffer out;
    LogNull log;
    bool ok = node->encodeToDer(out, keepIndefinite, log);
    std::string hex = ok ? upHex(out.getData(), out.getSize()) : "(fail)";
    return hex;
}

Asn1 *decode(const std::string &hex, uint32_t &consumed, LogBase &log)
{
    std::string bytes = fromHex(hex);
    return DecodeToAsn(reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                       consumed, log);
}

// The node is released only when decoding produced one.
std::string roundTrip(const std::string &hex, bool keepIndefinite)
{
    uint32_t consumed = 0;
    LogNull log;
    Asn1 *node = decode(hex, consumed, log);
    std::string out = encode(node, keepIndefinite);
    if (node != nullptr)
        node->decRefCount();
    return out;
}

// The XML document is released before the node is used; the tests encode the node afterwards, so
// the tree outlives the ClsXml. loadXml's result is not checked: a parse failure shows up later as
// no node.
Asn1 *fromXml(const char *text, LogBase &log)
{
    ClsXml *xml = ClsXml::createNewCls();
    StringBuffer sb;
    sb.append(text);
    xml->loadXml(sb, true, log);
    Asn1 *node = Asn1::createFromXml(*xml, log);
    xml->decRefCount();
    return node;
}

} // namespace

TEST(Asn1Codec, EncodesBackWhatItDecodes)
{
    // A long-form length of 3 comes back as 81 03 whether it arrived with one or two length
    // octets. 30 80 ... 00 00 stays indefinite when keepIndefinite is true and becomes 30 03
    // otherwise.
    struct Case {
        const char *input;
        bool keepIndefinite;
        const char *expected;
    } cases[] = {
        {"3081030201 05", false, "3081030201 05"},
        {"308200030201 05", false, "3081030201 05"},
        {"30800201050000", true, "30800201050000"},
        {"30800201050000", false, "3003020105"},
        {"BF876700", false, "BF876700"},
        {"04800401410000", false, "0400"}, // indefinite length on a primitive identifier
        {"0203008000", false, "0203008000"}, // content is never re-normalised
    };
    for (const Case &c : cases) {
        std::string in(c.input), want(c.expected);
        // Spaces in the literals only group bytes for reading; std::erase strips them before
        // fromHex.
        std::erase(in, ' ');
        std::erase(want, ' ');
        EXPECT_EQ(roundTrip(in, c.keepIndefinite), want) << c.input;
    }
}

TEST(Asn1Codec, HighTagAndSequenceShape)
{
    uint32_t consumed = 0;
    LogNull log;
    Asn1 *node = decode("BF876700", consumed, log);
    ASSERT_NE(node, nullptr);
    // BF sets the context-specific class, the constructed form and the high-tag marker; the octets
    // 87 67 then give 7 × 128 + 0x67 = 999.
    EXPECT_EQ(node->tagClass(), Asn1::kContextSpecific);
    EXPECT_FALSE(node->isPrimitive());
    EXPECT_EQ(node->tagNumber(), 999u);
    node->decRefCount();

    node = decode("30800201050000", consumed, log);
    ASSERT_NE(node, nullptr);
    // consumed is 7 because it includes the two end-of-contents octets after the one INTEGER.
    EXPECT_EQ(consumed, 7u);
    ASSERT_EQ(node->numParts(), 1);
    uint32_t v = 0;
    EXPECT_TRUE(node->getPartInt(0, v));
    EXPECT_EQ(v, 5u);
    // An index past the last part yields null.
    EXPECT_EQ(node->getPart(1), nullptr);
    node->decRefCount();

    node = decode("02010500", consumed, log); // one trailing octet is ignored
    ASSERT_NE(node, nullptr);
    // Only the three octets of 02 01 05 are consumed; the trailing 00 is left to the caller.
    EXPECT_EQ(consumed, 3u);
    node->decRefCount();
}

TEST(Asn1Codec, RefusesMalformedAndTruncatedInput)
{
    struct Case {
        const char *input;
        const char *error; // "" for a refusal without a message
    } cases[] = {
        {"0000", ""},
        {"0005", "error in BER encoding: tag is zero but length is not."},
        {"1F8180808001", "cannot parse BER tag > 4 octets"},
        {"048500000000 01", "ASN.1 length cannot be more than 4 bytes in definite long-form."},
        {"04050102", "premature end of BER encoding (F2)"},
        {"3005", "premature end of BER encoding (E)"},
        {"1F", "invalid length passed to BER decoder"},
        {"1F81", "premature end of BER encoding (B)"},
        {"0481", "premature end of BER encoding (D)"},
        {"0480", "premature end of BER encoding (E)"},
        {"3080020105", "premature end of BER encoding (no end-of-contents marker)"},
        {"30803080020105", "premature end of BER encoding (no end-of-contents marker)"},
    };
    // Each input must yield no node. An empty expected message means the refusal must log no error
    // at all, as for the lone 00 00 pair; otherwise that exact message must appear.
    for (const Case &c : cases) {
        std::string in(c.input);
        std::erase(in, ' ');
        RecordingLog log;
        uint32_t consumed = 0;
        Asn1 *node = decode(in, consumed, log);
        EXPECT_EQ(node, nullptr) << c.input;
        if (node != nullptr)
            node->decRefCount();
        if (*c.error == '\0')
            EXPECT_TRUE(log.errors.empty()) << c.input;
        else
            EXPECT_TRUE(log.hasError(c.error)) << c.input;
    }
    // For 04 05 01 02 the header claims five content octets while only two remain after the two
    // header octets; the log records both numbers.
    RecordingLog log;
    uint32_t consumed = 0;
    EXPECT_EQ(decode("04050102", consumed, log), nullptr);
    EXPECT_TRUE(log.hasData("length=5"));
    EXPECT_TRUE(log.hasData("numBytesLeft=2"));
}

TEST(Asn1Codec, HighTagFormOnlyWhereItReencodesTheSame)
{
    // The high-tag-number form for a number below 31, or with a leading zero group, would come
    // back as other bytes: both decoders refuse it. The lowest true high tags round-trip.
    struct Case {
        const char *input;
        const char *error;
    } refused[] = {
        {"1F0500", "BER tag number below 31 in the high-tag-number form"},
        {"BF1E00", "BER tag number below 31 in the high-tag-number form"},
        {"1F0000", "BER tag number below 31 in the high-tag-number form"},
        {"1F801F00", "BER tag number has a leading zero group"},
        {"3F80817F00", "BER tag number has a leading zero group"},
    };
    // The same bytes go to DecodeToAsn and to the AsnItem decoder decodeAsn, and each must refuse
    // and log the same message. delete on a null item does nothing.
    for (const Case &c : refused) {
        const std::string bytes = fromHex(c.input);
        const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
        RecordingLog log;
        uint32_t consumed = 0;
        Asn1 *node = DecodeToAsn(p, static_cast<uint32_t>(bytes.size()), consumed, log);
        EXPECT_EQ(node, nullptr) << c.input;
        if (node != nullptr)
            node->decRefCount();
        EXPECT_TRUE(log.hasError(c.error)) << c.input;
        RecordingLog itemLog;
        AsnItem *item = decodeAsn(p, static_cast<uint32_t>(bytes.size()), consumed, itemLog);
        EXPECT_EQ(item, nullptr) << c.input;
        delete item;
        EXPECT_TRUE(itemLog.hasError(c.error)) << c.input;
    }
    // 1F 1F is tag 31, the lowest number that needs the high form; 81 00 is 128. In 5F 8F 7F, 5F
    // is application class in primitive form and 8F 7F gives 15 × 128 + 127 = 2047.
    for (const char *kept : {"1F1F00", "BF1F00", "1F7F00", "1F810000", "5F8F7F0101"})
        EXPECT_EQ(roundTrip(kept, false), kept);
}

TEST(Asn1Codec, DeepNestingIsRefusedWithoutExhaustingTheStack)
{
    // 100000 nested indefinite SEQUENCEs: a decoder without a bound would recurse 100000 times.
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "\x30\x80";
    RecordingLog log;
    uint32_t consumed = 0;
    EXPECT_EQ(DecodeToAsn(reinterpret_cast<const unsigned char *>(deep.data()), static_cast<uint32_t>(deep.size()),
                          consumed, log),
              nullptr);
    EXPECT_TRUE(log.hasError("ASN.1 nesting is too deep."));

    // Definite lengths nested below the bound still decode.
    std::string ok = fromHex("020101");
    // Wraps the INTEGER in kMaxAsnDepth − 2 SEQUENCEs, each adding a tag and a one-octet length,
    // so from 3 octets the size after k wraps is 3 + 2k.
    for (int i = 0; i < kMaxAsnDepth - 2; ++i)
        ok = std::string("\x30", 1) + static_cast<char>(ok.size()) + ok;
    // The single length octet written above is valid only in short form, below 128, so this check
    // guards the construction itself.
    ASSERT_LT(ok.size(), 128u);
    // log still holds the error from the deep input; only the returned node is checked here.
    Asn1 *node = DecodeToAsn(reinterpret_cast<const unsigned char *>(ok.data()), static_cast<uint32_t>(ok.size()),
                             consumed, log);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(encode(node), upHex(ok));
    node->decRefCount();
}

TEST(Asn1Codec, ShallowDecodingKeepsContentUntilAsked)
{
    std::string in = fromHex("3008300602010502017F");
    LogNull log;
    // 30 08 wraps 30 06, which holds the INTEGERs 5 and 127. A shallow decode leaves the outer
    // content undecoded, so the node has no parts yet still encodes to the original ten octets.
    Asn1 *node = DecodeToAsnShallow(reinterpret_cast<const unsigned char *>(in.data()), 10, log);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->numParts(), 0);
    EXPECT_EQ(encode(node), upHex(in));
    // With false only one level is decoded and the inner SEQUENCE stays pending; with true the
    // inner node's two INTEGERs become parts. The encoding is unchanged after each step.
    EXPECT_TRUE(node->decodePendingContent(false, log));
    ASSERT_EQ(node->numParts(), 1);
    Asn1 *inner = node->getPart(0);
    EXPECT_TRUE(inner->hasPendingContent());
    EXPECT_TRUE(inner->decodePendingContent(true, log));
    EXPECT_EQ(inner->numParts(), 2);
    EXPECT_EQ(encode(node), upHex(in));
    node->decRefCount();
}

TEST(Asn1Builders, IntegersBitStringsAndStrings)
{
    // Contents are minimal two's complement: 128 needs a 00 octet so it does not read as negative,
    // and −129 needs FF 7F because 7F alone would read as +127.
    struct IntCase {
        int32_t value;
        const char *hex;
    } ints[] = {{0, "020100"},        {127, "02017F"},     {128, "02020080"},       {256, "02020100"},
                {-1, "0201FF"},       {-128, "020180"},    {-129, "0202FF7F"},      {-256, "0202FF00"},
                {-65536, "0203FF0000"}, {2147483647, "02047FFFFFFF"}, {INT32_MIN, "020480000000"}};
    for (const IntCase &c : ints) {
        Asn1 *node = Asn1::newInteger(c.value);
        EXPECT_EQ(encode(node), c.hex) << c.value;
        node->decRefCount();
    }
    const unsigned char b80[] = {0x80}, b0080[] = {0x00, 0x80}, ab[] = {0xAB};
    // newUnsignedInteger puts 00 before a set high bit, but input already starting 00 80 is not
    // padded twice. A zero length yields no node.
    Asn1 *n1 = Asn1::newUnsignedInteger(b80, 1), *n2 = Asn1::newUnsignedInteger(b0080, 2);
    EXPECT_EQ(encode(n1), "02020080");
    EXPECT_EQ(encode(n2), "02020080");
    EXPECT_EQ(Asn1::newUnsignedInteger(b80, 0), nullptr);
    // With zero octets the BIT STRING has empty content and no unused-bits octet; with one octet
    // the 00 unused-bits octet comes first.
    Asn1 *bits0 = Asn1::newBitString(ab, 0), *bits = Asn1::newBitString(ab, 1);
    EXPECT_EQ(encode(bits0), "0300");
    EXPECT_EQ(encode(bits), "030200AB");
    DataBuffer value;
    EXPECT_TRUE(bits->getBitString(value));
    EXPECT_EQ(upHex(value.getData(), value.getSize()), "AB");
    // getBitString refuses a node that is not a BIT STRING, here an INTEGER.
    EXPECT_FALSE(n1->getBitString(value));

    vorlane::mp_int big;
    ASSERT_TRUE(big.setFromDecimal("340282366920938463463374607431768211456")); // 2^128
    Asn1 *mp = Asn1::newMpInteger(big);
    // 2^128 needs 129 bits, so 17 content octets: 01 and then sixteen zero octets, written as 32
    // hex zeros.
    EXPECT_EQ(encode(mp), "021101" + std::string(32, '0'));
    vorlane::mp_int back;
    EXPECT_TRUE(mp->getMpInt(back));
    uint32_t low = 1;
    // getInt accepts this 129-bit value and yields 0.
    EXPECT_TRUE(mp->getInt(low));
    EXPECT_EQ(low, 0u);

    // Tag 19 is 0x13, the PrintableString tag, seen as the first output octet.
    Asn1 *str = Asn1::newString(19, "Hi");
    EXPECT_EQ(encode(str), "13024869");
    Asn1 *b = Asn1::newBoolean(true);
    EXPECT_EQ(encode(b), "0101FF");
    for (Asn1 *n : {n1, n2, bits0, bits, mp, str, b})
        n->decRefCount();

    Asn1 *now = Asn1::newUtcTimeNow();
    DataBuffer t;
    now->getContent(t);
    // Thirteen content octets fit the UTCTime form of twelve digits followed by Z.
    EXPECT_EQ(t.getSize(), 13u);
    EXPECT_EQ(t.lastByte(), 'Z');
    now->decRefCount();
}

TEST(Asn1Builders, TreesHoldTheirChildren)
{
    Asn1 *seq = Asn1::newSequence();
    EXPECT_TRUE(seq->appendPart(Asn1::newOid("1.2.840.113549.1.1.1")));
    EXPECT_TRUE(seq->appendPart(Asn1::newNull()));
    Asn1 *ctx = Asn1::newContextSpecific(0);
    EXPECT_TRUE(ctx->appendPart(Asn1::newInteger(2)));
    EXPECT_TRUE(seq->appendPart(ctx));
    EXPECT_FALSE(seq->appendPart(nullptr));
    Asn1 *prim = Asn1::newNull();
    Asn1 *child = Asn1::newNull();
    // A primitive node refuses parts. The refused child stays with the caller, which releases it,
    // while appended children are not released separately.
    EXPECT_FALSE(prim->appendPart(child));
    child->decRefCount();
    prim->decRefCount();
    // 0x12 = 18 content octets: 11 for the OID, 2 for NULL and 5 for the [0] wrapper A0 03 around
    // INTEGER 2.
    EXPECT_EQ(encode(seq), "3012" "06092A864886F70D010101" "0500" "A003020102");
    EXPECT_TRUE(seq->removePart(1));
    // Index 1 removes the NULL; index 5 is past the end and is refused.
    EXPECT_FALSE(seq->removePart(5));
    EXPECT_EQ(seq->numParts(), 2);
    seq->decRefCount();

    Asn1 *cs = Asn1::newContextSpecific(16);
    // A context-specific node numbered 16 is reported as a sequence, 16 being SEQUENCE's number in
    // the universal class.
    EXPECT_TRUE(cs->isSequence());
    cs->decRefCount();

    DataBuffer *content = DataBuffer::create();
    content->append("12345", 5);
    // The test does not release content after handing it over; 81 is context-specific primitive
    // tag 1.
    Asn1 *p = Asn1::newContextSpecificPrimitive(1, content);
    EXPECT_EQ(encode(p), "81053132333435");
    p->decRefCount();
}

TEST(Asn1Oid, TextAndContent)
{
    // In "1.3.6" the first two arcs join as 40 × 1 + 3 = 43 = 2B; in "2.999.3" they join as 2 × 40
    // + 999 = 1079 = 8 × 128 + 55, giving 88 37. Spaces, a plus sign and a leading zero are
    // accepted, so "1. +06 .7" gives 2E 07. A trailing dot, a non-digit, a single arc or an arc
    // beyond 32 bits yields no node.
    struct Case {
        const char *text;
        const char *content; // null: refused
    } cases[] = {
        {"1.2.840.113549.1.1.1", "2A864886F70D010101"},
        {"2.999.3", "883703"},
        {"  1.3.6  ", "2B06"},
        {"1. +06 .7", "2E07"},
        {"1.2.", nullptr},
        {"1.2.3x", nullptr},
        {"1", nullptr},
        {"1.2.99999999999", nullptr},
    };
    for (const Case &c : cases) {
        Asn1 *node = Asn1::newOid(c.text);
        if (c.content == nullptr) {
            EXPECT_EQ(node, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(node, nullptr) << c.text;
        DataBuffer content;
        node->getContent(content);
        EXPECT_EQ(upHex(content.getData(), content.getSize()), c.content) << c.text;
        node->decRefCount();
    }
    struct Back {
        const char *der;
        const char *text;
    } back[] = {{"0603550403", "2.5.4.3"}, {"06028100", "2.48"}, {"0603883703", "2.999.3"}};
    for (const Back &b : back) {
        uint32_t consumed = 0;
        LogNull log;
        Asn1 *node = decode(b.der, consumed, log);
        ASSERT_NE(node, nullptr);
        StringBuffer text;
        EXPECT_TRUE(node->getOidStr(text));
        EXPECT_STREQ(text.getString(), b.text);
        node->decRefCount();
    }
    Oid oid;
    const uint32_t arcs[] = {1, 3, 14, 3, 2, 26};
    oid.setArcs(arcs, 6);
    StringBuffer text;
    oid.toText(text);
    EXPECT_STREQ(text.getString(), "1.3.14.3.2.26");
    // A count of 11 leaves the six arcs set before in place, as m_count shows.
    oid.setArcs(arcs, 11);
    EXPECT_EQ(oid.m_count, 6u);
}

TEST(Asn1Xml, ElementsBuildNodes)
{
    // <int>80</int> gains the 00 sign octet, while <octets> and primitive tagged elements hold
    // base64. <numeric> keeps its text unchecked, &amp; becomes one '&', and <ia5> drops the
    // non-ASCII é so only "caf" remains. <application>, <relativeOid> and <bits> without n build
    // nothing.
    struct Case {
        const char *xml;
        const char *der; // null: no node
    } cases[] = {
        {"<int>80</int>", "02020080"},
        {"<bool>1</bool>", "0101FF"},
        {"<bits n=\"3\">A0</bits>", "030200A0"},
        {"<octets>QUJD</octets>", "0403414243"},
        {"<sequence><oid>1.2</oid><null /></sequence>", "30050601" "2A0500"},
        {"<contextSpecific tag=\"0\" constructed=\"1\"><int>02</int></contextSpecific>", "A003020102"},
        {"<contextSpecific tag=\"0\" constructed=\"0\">/w==</contextSpecific>", "8001FF"},
        {"<universal tag=\"24\" constructed=\"0\">MjAyNDAxMDEwMDAwMDBa</universal>", "180F32303234303130313030303030305A"},
        {"<printable>a&amp;b</printable>", "1303612662"},
        {"<numeric>12 a3</numeric>", "120431322033"},
        {"<visible>v</visible>", "1A0176"},
        {"<t61>abc</t61>", "1403616263"},
        {"<ia5>caf\xC3\xA9</ia5>", "1603636166"},
        {"<utf8>\xC3\xA9</utf8>", "0C02C3A9"},
        {"<set><int>01</int></set>", "3103020101"},
        {"<application tag=\"1\" constructed=\"0\">AA==</application>", nullptr},
        {"<relativeOid>1.2</relativeOid>", nullptr},
        {"<bits>A0</bits>", nullptr},
    };
    for (const Case &c : cases) {
        RecordingLog log;
        Asn1 *node = fromXml(c.xml, log);
        if (c.der == nullptr) {
            EXPECT_EQ(node, nullptr) << c.xml;
            if (node != nullptr)
                node->decRefCount();
            continue;
        }
        EXPECT_EQ(encode(node), c.der) << c.xml;
        if (node != nullptr)
            node->decRefCount();
    }
    RecordingLog log;
    EXPECT_EQ(fromXml("<bits>A0</bits>", log), nullptr);
    EXPECT_TRUE(log.hasError("XML is missing the 'n' attribute that specifies the number of bits in an ASN.1 bitstring."));
    // An empty <utctime /> element is filled with the current time, thirteen content octets.
    Asn1 *now = fromXml("<utctime />", log);
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->contentLength(), 13u);
    now->decRefCount();

    StringBuffer seven;
    // The two-octet é is dropped and the ASCII around it is kept.
    toSevenBitAsn1Text("caf\xC3\xA9!", seven);
    EXPECT_STREQ(seven.getString(), "caf!");
}

TEST(Asn1Pss, ParametersByPosition)
{
    // AlgorithmIdentifier of RSASSA-PSS with SHA-256, MGF1(SHA-256) and no salt length.
    const char *der = "303C" "06092A864886F70D01010A" "302F"
                      "A00F300D06096086480165030402010500"
                      "A11C301A06092A864886F70D010108300D06096086480165030402010500";
    uint32_t consumed = 0;
    RecordingLog log;
    Asn1 *alg = decode(der, consumed, log);
    ASSERT_NE(alg, nullptr);
    // With no saltLength field the parser reports 32, and the MGF1 hash comes out equal to the
    // main hash.
    int hash = 0, mgf = 0, salt = 0;
    EXPECT_TRUE(alg->parseRsaSsaPssParams(hash, mgf, salt, log));
    EXPECT_EQ(salt, 32);
    EXPECT_EQ(hash, mgf);
    EXPECT_NE(hash, 0);
    EXPECT_TRUE(log.hasData("rsaSsaPssHashAlgOid=2.16.840.1.101.3.4.2.1"));
    alg->decRefCount();

    // An rsaEncryption AlgorithmIdentifier is refused, with a message naming the PSS OID.
    Asn1 *other = decode("300D06092A864886F70D0101010500", consumed, log);
    EXPECT_FALSE(other->parseRsaSsaPssParams(hash, mgf, salt, log));
    EXPECT_TRUE(log.hasError("Expected OID of 1.2.840.113549.1.1.10"));
    other->decRefCount();
}
