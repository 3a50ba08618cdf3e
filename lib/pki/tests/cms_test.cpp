// The CMS model, its algorithm identifiers and signing options; loading, verification and
// decryption of fixed messages (written once by openssl, see data/cms/make-fixtures.sh) with the
// result entries compared to golden files; and the edge cases of each step.
#include "lib/core/DataBuffer.h"
#include "lib/text/LogResultJson.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/crypto/Cipher.h"
#include "lib/crypto/SymSettings.h"
#include "lib/pki/CadesOptions.h"
#include "lib/pki/Certificate.h"
#include "lib/pki/CertificateStore.h"
#include "lib/pki/CmsAlgorithmIdentifier.h"
#include "lib/pki/CmsAsn.h"
#include "lib/pki/CmsDecrypt.h"
#include "lib/pki/CmsLoad.h"
#include "lib/pki/CmsRecipientInfo.h"
#include "lib/pki/CmsSignerInfo.h"
#include "lib/pki/CmsVerify.h"
#include "lib/pki/Pkcs7.h"
#include "lib/pki/SystemCerts.h"
#include "lib/pubkey/Asn1.h"
#include "lib/pubkey/AsnItem.h"
#include "lib/runtime/DataSource.h"
#include "lib/text/ClsJson.h"
#include "lib/text/ClsXml.h"
#include "testsupport/DataBufferText.h"
#include "testsupport/Hex.h"
#include "testsupport/Process.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace vorlane;
using namespace vorlane::testsupport;

namespace {

// VO_TEST_DATA_DIR is supplied at build time, and every fixture lives in its cms folder.
std::string fixturePath(const std::string &name) { return std::string(VO_TEST_DATA_DIR) + "/cms/" + name; }
std::string cmsFixture(const std::string &name) { return readFile(fixturePath(name)); }

using vorlane::testsupport::BufferOf;

// Copies the buffer's bytes into a string, which makes comparisons and golden text simple.
std::string text(const DataBuffer &db) { return std::string(reinterpret_cast<const char *>(db.getData()), db.getSize()); }

// A fixture file decoded into an ASN.1 tree (null when it does not decode).
Asn1 *decodeFixture(const std::string &name)
{
    // The caller owns the returned tree, and these tests wrap it in AsnHold.
    LogNull log;
    uint32_t consumed = 0;
    const std::string full = cmsFixture(name);
    return DecodeToAsn(reinterpret_cast<const unsigned char *>(full.data()), static_cast<uint32_t>(full.size()),
                       consumed, log);
}

std::string der(Asn1 *node)
{
    DataBuffer out;
    LogNull log;
    // A null node gives an empty string, so calling this on a missing part compares unequal rather
    // than crashing.
    if (node != nullptr)
        node->encodeToDer(out, false, log);
    return text(out);
}

std::string resultText(LogBase &log)
{
    StringBuffer sb;
    // The JSON is emitted to a separate quiet log, so emitting it adds nothing to the result being
    // read. A log without a result gives an empty string.
    LogNull quiet;
    if (ClsJsonObject *json = getResultJson(log))
        json->emitToSb(sb, quiet);
    return sb.getString();
}

// An XML object on the root of a text of the XML form of ASN.1.
ClsXml *xmlOf(const char *xmlText)
{
    // The caller takes the returned object, and the tests hold it in XmlHold.
    ClsXml *xml = ClsXml::createNewCls();
    StringBuffer sb(xmlText);
    LogNull log;
    xml->loadXml(sb, true, log);
    return xml;
}

// A message from the XML form, the way loading reads it after the DER conversion.
bool loadXmlText(Pkcs7 &p7, const char *xmlText, bool &windows, LogBase &log)
{
    StringBuffer sb(xmlText);
    return loadPkcs7Xml_inner(p7, sb, nullptr, true, nullptr, false, windows, log);
}

// Golden result files: compared as emitted; with VO_UPDATE_GOLDEN set they are rewritten.
void expectGolden(const std::string &name, const std::string &actual)
{
    // When the variable is set, the file is rewritten with a trailing newline and nothing is
    // compared, so the run always passes.
    if (std::getenv("VO_UPDATE_GOLDEN") != nullptr) {
        writeFile(fixturePath(name), actual + "\n");
        return;
    }
    std::string expected = cmsFixture(name);
    // Trailing LF and CR are stripped, so a golden file saved with either line ending still equals
    // the emitted text, which has none.
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r'))
        expected.pop_back();
    EXPECT_EQ(actual, expected) << name;
}

// Trust for the fixtures: their root in the ROOT store of a settings folder of this test.
class CmsFixtures : public ::testing::Test {
protected:
    // Each test gets its own settings folder, so a test that empties ROOT or fills MY leaves the
    // other tests unaffected.
    void SetUp() override
    {
        m_settings = uniqueTempPath("cms-settings");
        setenv("XDG_CONFIG_HOME", m_settings.c_str(), 1);
        // The machine's CA bundle plays no part in these checks.
        m_systemStore = CertificateStore::systemStorePath();
        CertificateStore::setSystemStorePath((m_settings + "/no-system-store").c_str());
        const std::string root = CertificateStore::folderOf("ROOT", false);
        const std::string my = CertificateStore::folderOf("MY", false);
        // Only the root goes in. MY stays empty until a test calls addRecipientKeyToStore, so
        // decryption fails by default.
        ASSERT_EQ(runCommand("mkdir -p '" + root + "' '" + my + "' && cp '" + fixturePath("root.pem") + "' '" + root +
                             "/'")
                      .exit,
                  0);
        m_my = my;
    }
    void TearDown() override
    {
        CertificateStore::setSystemStorePath(m_systemStore.c_str());
        runCommand("rm -rf '" + m_settings + "'");
    }

    // signer-with-key.pem holds the recipient certificate with its private key. With it in MY, the
    // fixture's enveloped message can be opened.
    void addRecipientKeyToStore()
    {
        ASSERT_EQ(runCommand("cp '" + fixturePath("signer-with-key.pem") + "' '" + m_my + "/'").exit, 0);
    }

    std::string m_settings;
    std::string m_my;
    std::string m_systemStore;
};

} // namespace

// ---- algorithm identifiers ----------------------------------------------------------------------

TEST(CmsAlgorithmIdentifier, EmptyOidBecomesSha1AndStays)
{
    // A default identifier has an empty OID. toAsn fills in SHA-1 and writes it into m_oid, so the
    // second call encodes the same OID.
    AlgorithmIdentifier alg;
    AsnHold withNull(alg.toAsn(true));
    EXPECT_EQ(toHex(der(withNull.p)), "300906052b0e03021a0500");
    EXPECT_TRUE(alg.m_oid.equals("1.3.14.3.2.26"));
    AsnHold bare(alg.toAsn(false));
    // The flag is the only difference between this call and the first, and the second expected
    // encoding is the first one shortened at the end.
    EXPECT_EQ(toHex(der(bare.p)), "300706052b0e03021a");
}

// The RC2 parameter version depends on the effective key length. Its INTEGER is one or two content
// bytes long, so the expected encodings differ in size.
TEST(CmsAlgorithmIdentifier, Rc2VersionsFollowTheKeyLength)
{
    struct Case {
        int32_t bits;
        const char *versionHex; // the INTEGER's encoding
    } cases[] = {{40, "020200a0"}, {56, "020134"}, {64, "020178"}, {128, "02013a"}, {256, "02020100"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits);
        AlgorithmIdentifier alg;
        alg.m_oid.setString("1.2.840.113549.3.2");
        alg.m_keyLengthBits = c.bits;
        alg.m_iv.append("12345678", 8);
        LogNull log;
        AsnHold seq(alg.generateEncryptAsn(log));
        ASSERT_NE(seq.p, nullptr);
        // Part 1 is the parameters SEQUENCE. Skipping 4 hex digits passes its tag and short-form
        // length, so the comparison starts at the version INTEGER.
        const std::string params = toHex(der(seq.p->getPart(1)));
        EXPECT_EQ(params.substr(4, std::string(c.versionHex).size()), c.versionHex);
        EXPECT_NE(params.find(toHex(std::string("12345678"))), std::string::npos);
    }
}

TEST(CmsAlgorithmIdentifier, Rc2WithAShortIvGetsAFreshOne)
{
    AlgorithmIdentifier alg;
    alg.m_oid.setString("1.2.840.113549.3.2");
    alg.m_keyLengthBits = 128;
    // Seven bytes is one short of RC2's 8-byte block, so the IV is replaced rather than kept or
    // padded.
    alg.m_iv.append("1234567", 7);
    LogNull log;
    AsnHold seq(alg.generateEncryptAsn(log));
    ASSERT_NE(seq.p, nullptr);
    EXPECT_EQ(alg.m_iv.getSize(), 8u);
}

// A PKCS #12 triple-DES PBE, RSAES-OAEP with hash ids 7 and 3, and AES-256-CBC are each written,
// turned into DER, then into the XML form, and read back. Every field is compared for all three,
// so fields a kind does not use must stay at their defaults.
TEST(CmsAlgorithmIdentifier, EncryptionIdentifiersReadBackAsWritten)
{
    LogNull log;
    AlgorithmIdentifier pbe;
    pbe.m_oid.setString("1.2.840.113549.1.12.1.3");
    pbe.m_pbeSalt.append("saltsalt", 8);
    pbe.m_pbeIterations = 2048;
    AlgorithmIdentifier oaep;
    oaep.m_oid.setString("1.2.840.113549.1.1.7");
    oaep.m_oaepHashId = 7;
    oaep.m_oaepMgfHashId = 3;
    AlgorithmIdentifier aes;
    aes.m_oid.setString("2.16.840.1.101.3.4.1.42");
    aes.m_iv.append("0123456789abcdef", 16);
    for (AlgorithmIdentifier *written : {&pbe, &oaep, &aes}) {
        SCOPED_TRACE(written->m_oid.getString());
        AsnHold seq(written->generateEncryptAsn(log));
        ASSERT_NE(seq.p, nullptr);
        DataBuffer encoded;
        seq.p->encodeToDer(encoded, false, log);
        StringBuffer xmlText;
        ASSERT_TRUE(der_to_xml(encoded, false, true, xmlText, nullptr, log));
        XmlHold xml(xmlOf(xmlText.getString()));
        AlgorithmIdentifier read;
        ASSERT_TRUE(AlgorithmIdentifier_loadXml(read, *xml.p, log));
        EXPECT_TRUE(read.m_oid.equalsSb(written->m_oid));
        EXPECT_TRUE(read.m_pbeSalt.equalsDb(written->m_pbeSalt));
        EXPECT_EQ(read.m_pbeIterations, written->m_pbeIterations);
        EXPECT_TRUE(read.m_iv.equalsDb(written->m_iv));
        EXPECT_EQ(read.m_oaepHashId, written->m_oaepHashId);
        EXPECT_EQ(read.m_oaepMgfHashId, written->m_oaepMgfHashId);
    }
}

TEST(CmsAlgorithmIdentifier, UnknownEncryptionOidIsRefused)
{
    AlgorithmIdentifier alg;
    alg.m_oid.setString("1.2.3.4");
    RecordingLog log;
    EXPECT_EQ(alg.generateEncryptAsn(log), nullptr);
    // The refusal returns null and logs an error rather than writing an identifier without
    // parameters.
    EXPECT_TRUE(log.hasError("Unrecognized encryption algorithm OID"));
}

TEST(CmsAlgorithmIdentifier, LoadingEdgeCases)
{
    LogNull log;
    {
        // An RC2 parameter version outside RFC 8018's table.
        XmlHold xml(xmlOf("<sequence><oid>1.2.840.113549.3.2</oid><sequence><int>0100</int>"
                          "<octets>MTIzNDU2Nzg=</octets></sequence></sequence>"));
        AlgorithmIdentifier alg;
        EXPECT_FALSE(AlgorithmIdentifier_loadXml(alg, *xml.p, log));
    }
    {
        // AES-256-GCM parameters that hold only the nonce. The ICV length then takes its default
        // of 12 and replaces the preset 99, and the 16 base64 characters decode to the 12-byte
        // nonce.
        XmlHold xml(xmlOf("<sequence><oid>2.16.840.1.101.3.4.1.46</oid><sequence>"
                          "<octets>AAECAwQFBgcICQoL</octets></sequence></sequence>"));
        AlgorithmIdentifier alg;
        alg.m_gcmIcvLength = 99;
        ASSERT_TRUE(AlgorithmIdentifier_loadXml(alg, *xml.p, log));
        EXPECT_EQ(alg.m_gcmIcvLength, 12u);
        EXPECT_EQ(alg.m_gcmNonce.getSize(), 12u);
    }
    {
        // An explicit NULL parameter is recorded in m_nullParams.
        XmlHold xml(xmlOf("<sequence><oid>1.2.840.113549.1.1.1</oid><null /></sequence>"));
        AlgorithmIdentifier alg;
        ASSERT_TRUE(AlgorithmIdentifier_loadXml(alg, *xml.p, log));
        EXPECT_EQ(alg.m_nullParams, 1);
    }
    {
        // An AlgorithmIdentifier must be a SEQUENCE, so the same content inside a SET is refused.
        XmlHold xml(xmlOf("<set><oid>1.2.3</oid></set>"));
        AlgorithmIdentifier alg;
        EXPECT_FALSE(AlgorithmIdentifier_loadXml(alg, *xml.p, log));
    }
}

// The library's hash ids as they map to digest OIDs. 8 and 0 have no digest, so for them the
// output starts as "old" and must come back cleared to empty. setDigestOid must agree with
// digestOidFromHashId on which ids it accepts.
TEST(CmsAlgorithmIdentifier, DigestOidsByHashId)
{
    struct Case {
        int id;
        const char *oid;
    } cases[] = {{1, "1.3.14.3.2.26"}, {7, "2.16.840.1.101.3.4.2.1"}, {2, "2.16.840.1.101.3.4.2.2"},
                 {3, "2.16.840.1.101.3.4.2.3"}, {5, "1.2.840.113549.2.5"}, {22, "2.16.840.1.101.3.4.2.10"},
                 {8, nullptr}, {0, nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        StringBuffer out("old");
        EXPECT_EQ(digestOidFromHashId(c.id, out), c.oid != nullptr);
        EXPECT_STREQ(out.getString(), c.oid != nullptr ? c.oid : "");
        AlgorithmIdentifier alg;
        EXPECT_EQ(alg.setDigestOid(c.id), c.oid != nullptr);
    }
}

// ---- small ASN.1 steps ---------------------------------------------------------------------------

TEST(CmsAsn, ConstructedOctetsAreCutIntoThousands)
{
    // Content is cut into pieces of at most 1000 bytes: 2500 bytes become 1000, 1000 and 500. Zero
    // bytes still give a constructed OCTET STRING, with no pieces.
    struct Case {
        uint32_t size;
        std::vector<int32_t> chunks;
    } cases[] = {{2500, {1000, 1000, 500}}, {1000, {1000}}, {0, {}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        std::string bytes(c.size, 'x');
        AsnHold outer(buildConstructedOctets(reinterpret_cast<const unsigned char *>(bytes.data()), c.size));
        ASSERT_NE(outer.p, nullptr);
        EXPECT_EQ(outer.p->tagClass(), Asn1::kContextSpecific);
        Asn1 *octets = outer.p->getPart(0);
        ASSERT_NE(octets, nullptr);
        EXPECT_TRUE(octets->isOctets());
        EXPECT_FALSE(octets->isPrimitive());
        ASSERT_EQ(octets->numParts(), static_cast<int32_t>(c.chunks.size()));
        for (size_t i = 0; i < c.chunks.size(); ++i)
            EXPECT_EQ(octets->getPart(static_cast<int32_t>(i))->contentLength(), static_cast<uint32_t>(c.chunks[i]));
    }
}

TEST(CmsAsn, AttributeNames)
{
    struct Case {
        const char *oid;
        const char *name;
    } cases[] = {{"1.2.840.113549.1.9.4", "messageDigest"},
                 {"1.2.840.113549.1.9.16.2.47", "signingCertificateV2"},
                 {"0.4.0.1733.2.4", "archiveTimestampV3"},
                 {"1.2.3", "1.2.3"}};
    // The name is appended to what the buffer already holds. An unknown OID is appended as the OID
    // itself.
    for (const Case &c : cases) {
        StringBuffer out("x:");
        cmsAttributeName(c.oid, out);
        EXPECT_EQ(std::string(out.getString()), std::string("x:") + c.name);
    }
}

TEST(CmsAsn, StringContentTriesTheStringKindsInOrder)
{
    LogNull log;
    XmlHold both(xmlOf("<sequence><oid>2.5.4.3</oid><ia5>ia5 text</ia5><printable>printable text</printable></sequence>"));
    StringBuffer out;
    // The printable string wins even though the ia5 one comes first. The search goes by string
    // kind in a fixed order, not by position among the children.
    ASSERT_TRUE(getAsnStringContent(*both.p, out, log));
    EXPECT_STREQ(out.getString(), "printable text");
    XmlHold none(xmlOf("<sequence><oid>2.5.4.3</oid><int>01</int></sequence>"));
    RecordingLog rec;
    StringBuffer empty;
    EXPECT_FALSE(getAsnStringContent(*none.p, empty, rec));
    EXPECT_TRUE(rec.hasError("Failed to get ASN.1 string content."));
}

TEST(CmsAsn, ExternalOctetsAreTakenByIndex)
{
    ExtPtrArray external;
    external.setOwnsObjects(true);
    DataBuffer *entry = DataBuffer::create();
    entry->append("external bytes", 14);
    external.appendObject(entry);
    LogNull log;
    // With src="ext", the element's text is an index into the external list. Entry 0 is the one
    // appended above.
    XmlHold ext(xmlOf("<octets src=\"ext\">0</octets>"));
    DataBuffer copy;
    ASSERT_TRUE(getOctetsFromXml(*ext.p, &external, false, copy, log));
    EXPECT_EQ(text(copy), "external bytes");
    // Copy mode leaves the list's entry at its full 14 bytes.
    EXPECT_EQ(entry->getSize(), 14u);
    DataBuffer taken;
    ASSERT_TRUE(getOctetsFromXml(*ext.p, &external, true, taken, log));
    EXPECT_EQ(text(taken), "external bytes");
    // Without the list, or without the marker, the content is base64.
    XmlHold inline_(xmlOf("<octets>aGk=</octets>"));
    DataBuffer b64;
    ASSERT_TRUE(getOctetsFromXml(*inline_.p, &external, false, b64, log));
    EXPECT_EQ(text(b64), "hi");
    // Index 7 is past the one-entry list, so the lookup fails with an error instead of falling
    // back to base64.
    XmlHold missing(xmlOf("<octets src=\"ext\">7</octets>"));
    RecordingLog rec;
    DataBuffer none;
    EXPECT_FALSE(getOctetsFromXml(*missing.p, &external, false, none, rec));
    EXPECT_TRUE(rec.hasError("External octets missing"));
}

// ---- recipients ----------------------------------------------------------------------------------

TEST(CmsRecipientInfo, LoadingFromTheXmlForm)
{
    const char kKeyId[] = "<contextSpecific tag=\"0\" constructed=\"0\">q83vEjRWeJA=</contextSpecific>";
    const char kRsa[] = "<sequence><oid>1.2.840.113549.1.1.1</oid><null /></sequence>";
    struct Case {
        const char *name;
        std::string xml; // empty: no node at all
        const char *error; // null: loads
    } cases[] = {
        {"no node", "", "Null pXml"},
        {"three parts", std::string("<sequence><int>00</int><sequence />") + kRsa + "</sequence>",
         "Expected 4 parts in RecipientInfo"},
        {"by key identifier", std::string("<sequence><int>02</int>") + kKeyId + kRsa + "<octets>AQIDBA==</octets></sequence>",
         nullptr},
        {"empty key", std::string("<sequence><int>02</int>") + kKeyId + kRsa + "<octets /></sequence>",
         "The encrypted key is missing."},
        {"unreadable algorithm", std::string("<sequence><int>02</int>") + kKeyId + "<int>05</int><octets>AQ==</octets></sequence>",
         "Failed to load the algorithm identifier XML."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        XmlHold xml(c.xml.empty() ? nullptr : xmlOf(c.xml.c_str()));
        RecordingLog log;
        // ok starts at the opposite of the expected outcome, so each case also proves that the
        // constructor writes it.
        bool ok = c.error != nullptr;
        RecipientInfo recipient(xml.p, nullptr, ok, log);
        EXPECT_EQ(ok, c.error == nullptr);
        if (c.error != nullptr) {
            EXPECT_TRUE(log.hasError(c.error));
            continue;
        }
        // A version 2 recipient named by key identifier needs no issuer and serial.
        EXPECT_STREQ(recipient.m_subjectKeyIdentifier.getString(), "q83vEjRWeJA=");
        EXPECT_TRUE(recipient.m_issuerSerial.m_serial.isEmpty());
        // The encrypted key AQIDBA== is 4 bytes.
        EXPECT_EQ(recipient.m_encryptedKey.getSize(), 4u);
    }
}

// ---- signing options -----------------------------------------------------------------------------

TEST(CmsSigningOptions, FreshOptions)
{
    _clsCades options;
    LogNull log;
    EXPECT_FALSE(options.useConstructedOctets());
    EXPECT_FALSE(options.digestDataContent());
    EXPECT_FALSE(options.validateTimestampTokens());
    // Null algorithm parameters are written unless turned off.
    EXPECT_TRUE(options.includeNullParams(log));
    EXPECT_FALSE(options.hasLegacyPolicy());
    EXPECT_FALSE(options.isIcpBrasil());
    // The digest defaults to hash id 7, which DigestOidsByHashId maps to SHA-256.
    EXPECT_EQ(options.addSigningCertsLast, 1);
    EXPECT_EQ(options.m_digestAlgId, 7);
}

TEST(CmsSigningOptions, OptionWordsAndMembers)
{
    _clsCades options;
    LogNull lowerCase;
    // The option word is matched regardless of case, and it is found in a comma-separated list
    // that holds other words too.
    lowerCase.setOptions("foo,omitalgorithmidnull");
    EXPECT_FALSE(options.includeNullParams(lowerCase));

    ClsJsonObject *json = ClsJsonObject::createNewCls();
    DataBuffer text;
    // The string "TRUE" counts as true for ValidateTimestampTokens, while the string "1" does not
    // switch on DigestData.
    const std::string members = "{\"ValidateTimestampTokens\":\"TRUE\",\"OmitAlgorithmIdNull\":true,\"DigestData\":\"1\"}";
    text.append(members.data(), static_cast<uint32_t>(members.size()));
    LogNull log;
    ASSERT_TRUE(json->loadJson(text, log));
    options.setCmsOptions(json);
    EXPECT_TRUE(options.validateTimestampTokens());
    // Once set through JSON, omitting NULL also holds for a log without the option word.
    EXPECT_FALSE(options.includeNullParams(log));
    EXPECT_FALSE(options.digestDataContent());

    // The ICP-Brasil check looks inside the contentHint text for its marker word.
    options.m_signedAttributeSwitches.setFromUtf8("{\"contentHint.text\":\"made for icpbrasil\"}");
    EXPECT_TRUE(options.isIcpBrasil());
    options.m_legacyPolicy = true;
    options.m_legacyPolicyOid.setFromUtf8("1.2.3");
    // A legacy policy counts only when the flag, the OID and the URI are all set.
    EXPECT_FALSE(options.hasLegacyPolicy());
    options.m_legacyPolicyUri.setFromUtf8("http://example.org/policy");
    EXPECT_TRUE(options.hasLegacyPolicy());
}

// ---- certificates into messages ------------------------------------------------------------------

TEST(CmsCertificate, IssuerAndSerialAndCertSet)
{
    LogNull log;
    const std::string pem = cmsFixture("signer.pem");
    // The fixture is PEM, and createFromBinary reads it as given.
    Certificate *cert = createFromBinary(reinterpret_cast<const unsigned char *>(pem.data()),
                                         static_cast<uint32_t>(pem.size()), nullptr, log);
    ASSERT_NE(cert, nullptr);
    // The reference taken here is released by the decRefCount at the end of the test.
    cert->incRefCount();
    AsnHold is(cert->getIssuerAndSerialAsn(log));
    ASSERT_NE(is.p, nullptr);
    ASSERT_EQ(is.p->numParts(), 2);
    // The fixture signer's serial is 0x0102, so this is its INTEGER encoding.
    EXPECT_EQ(toHex(der(is.p->getPart(1))), "02020102");
    AsnHold issuer(cert->getIssuerNameAsn(log));
    EXPECT_EQ(der(is.p->getPart(0)), der(issuer.p));

    AsnHold set(Asn1::newContextSpecific(0));
    // The certificate is appended as the set's first child, byte for byte equal to its own DER.
    ASSERT_TRUE(cert->appendToCertSet(set.p, log));
    DataBuffer certDer;
    cert->getDer(certDer);
    EXPECT_EQ(der(set.p->getPart(0)), text(certDer));
    cert->decRefCount();
}

// ---- loading -------------------------------------------------------------------------------------

TEST(CmsLoad, AttachedAndDetachedSignedData)
{
    LogNull log;
    bool windows = false;
    Pkcs7 attached;
    ASSERT_TRUE(loadPkcs7Der(attached, BufferOf(cmsFixture("signed-attached.p7m")), nullptr, 2, windows, nullptr, log));
    ASSERT_EQ(attached.m_type, Pkcs7::kSignedData);
    EXPECT_EQ(text(attached.m_signedData->m_content), cmsFixture("content.txt"));
    EXPECT_EQ(attached.m_certDers.getSize(), 1);
    ASSERT_EQ(attached.m_signedAttrDers.getSize(), 1);
    // Signed attributes are kept re-tagged as a SET, which is the form CMS signs. The [0] tag they
    // carry inside the message would not verify.
    EXPECT_EQ(static_cast<DataBuffer *>(attached.m_signedAttrDers.elementAt(0))->firstByte(), 0x31);
    auto *signer = static_cast<SignerInfo *>(attached.m_signedData->m_signerInfos.elementAt(0));
    EXPECT_STREQ(signer->m_serial.getUtf8(), "0102");
    EXPECT_STREQ(signer->m_issuerCN.getUtf8(), "Cms Fixture Root");
    EXPECT_STREQ(signer->m_contentType.getUtf8(), "1.2.840.113549.1.7.1");
    // 32 bytes is a SHA-256 digest. The PSS message below has 48, which matches its SHA-384 hash.
    EXPECT_EQ(signer->m_messageDigest.getSize(), 32u);

    Pkcs7 detached;
    ASSERT_TRUE(loadPkcs7Der(detached, BufferOf(cmsFixture("signed-detached-pss.p7s")), nullptr, 2, windows, nullptr, log));
    EXPECT_EQ(detached.m_signedData->m_content.getSize(), 0u);
    auto *pss = static_cast<SignerInfo *>(detached.m_signedData->m_signerInfos.elementAt(0));
    EXPECT_FALSE(pss->m_subjectKeyIdentifier.isEmpty());
    // This signer is named by subject key identifier, so no serial is read.
    EXPECT_TRUE(pss->m_serial.isEmpty());
    EXPECT_STREQ(pss->m_signatureAlgOid.getUtf8(), "1.2.840.113549.1.1.10");
    EXPECT_STREQ(pss->m_pssHashOid.getUtf8(), "2.16.840.1.101.3.4.2.2");
    EXPECT_STREQ(pss->m_pssMaskGenOid.getUtf8(), "1.2.840.113549.1.1.8");
    EXPECT_STREQ(pss->m_pssMaskGenHashOid.getUtf8(), "2.16.840.1.101.3.4.2.2");
    // The key-id form reads its attributes like the issuer-and-serial form.
    EXPECT_STREQ(pss->m_contentType.getUtf8(), "1.2.840.113549.1.7.1");
    EXPECT_EQ(pss->m_messageDigest.getSize(), 48u);
}

TEST(CmsLoad, BareEnvelopedDataFollowsTheBareType)
{
    LogNull log;
    AsnHold root(decodeFixture("enveloped-aes128.p7m"));
    ASSERT_NE(root.p, nullptr);
    // part(1)->part(0) strips the ContentInfo wrapper, leaving EnvelopedData alone.
    const std::string bare = der(root.p->getPart(1)->getPart(0));
    bool windows = false;
    Pkcs7 asEnveloped;
    // A message without a ContentInfo is read as the kind passed in. The same bytes as kind 6 must
    // fail and leave the message empty.
    ASSERT_TRUE(loadPkcs7Der(asEnveloped, BufferOf(bare), nullptr, 3, windows, nullptr, log));
    EXPECT_EQ(asEnveloped.m_type, Pkcs7::kEnvelopedData);
    EXPECT_EQ(asEnveloped.m_envelopedData->m_recipients.getSize(), 1);

    RecordingLog rec;
    Pkcs7 asEncrypted;
    EXPECT_FALSE(loadPkcs7Der(asEncrypted, BufferOf(bare), nullptr, 6, windows, nullptr, rec));
    EXPECT_TRUE(rec.hasError("Failed to load PKCS7_ENCRYPTED_DATA XML"));
    EXPECT_EQ(asEncrypted.m_type, Pkcs7::kNone);
}

TEST(CmsLoad, RefusedContentTypes)
{
    struct Case {
        const char *oid;
        const char *error; // null: logged as unexpected
    } cases[] = {
        {"1.2.840.113549.1.7.4", "Failed to load PKCS7_SE_DATA XML"},
        {"1.2.840.113549.1.7.5", "Failed to load PKCS7_DIGESTED_DATA XML"},
        {"1.2.3.4", nullptr},
    };
    // Signed-and-enveloped data (type 4) and digested data (type 5) fail with their own error. An
    // unknown content type logs the OID it found instead.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.oid);
        const std::string xml = std::string("<sequence><oid>") + c.oid +
                                "</oid><contextSpecific tag=\"0\" constructed=\"1\"><sequence><int>00</int>"
                                "</sequence></contextSpecific></sequence>";
        RecordingLog log;
        Pkcs7 p7;
        bool windows = false;
        EXPECT_FALSE(loadXmlText(p7, xml.c_str(), windows, log));
        EXPECT_EQ(p7.m_type, Pkcs7::kNone);
        if (c.error != nullptr) {
            EXPECT_TRUE(log.hasError(c.error));
        } else {
            EXPECT_TRUE(log.hasData(std::string("UnexpectedOid=") + c.oid));
        }
    }
}

TEST(CmsLoad, GostDigestAsksForThePlatformCrypto)
{
    RecordingLog log;
    Pkcs7 p7;
    bool windows = false;
    // 1.2.643.2.2.9 is a GOST digest. The load fails and sets windows, which tells the caller that
    // the platform's crypto is needed.
    EXPECT_FALSE(loadXmlText(p7,
                             "<sequence><oid>1.2.840.113549.1.7.2</oid><contextSpecific tag=\"0\" constructed=\"1\">"
                             "<sequence><int>01</int><set><sequence><oid>1.2.643.2.2.9</oid></sequence></set>"
                             "<sequence><oid>1.2.840.113549.1.7.1</oid></sequence><set /></sequence></contextSpecific>"
                             "</sequence>",
                             windows, log));
    EXPECT_TRUE(windows);
    EXPECT_EQ(p7.m_type, Pkcs7::kNone);
}

TEST(CmsLoad, TimeStampTokenContentGivesTheImprint)
{
    LogNull log;
    // TSTInfo: version, policy, messageImprint { sha256, 32 bytes }, serial, genTime.
    const char kTstInfo[] = "<sequence><int>01</int><oid>1.2.3.4.1</oid><sequence><sequence>"
                            "<oid>2.16.840.1.101.3.4.2.1</oid></sequence>"
                            "<octets>AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=</octets></sequence><int>05</int>"
                            "</sequence>";
    XmlHold tst(xmlOf(kTstInfo));
    DataBuffer tstDer;
    ASSERT_TRUE(xml_to_der(*tst.p, tstDer, log));
    StringBuffer b64;
    b64.appendBase64(tstDer.getData(), tstDer.getSize());
    // A SignedData whose content type is TSTInfo, with the DER built above as its base64 content.
    // Loading picks the imprint out of it.
    const std::string xml = std::string("<sequence><oid>1.2.840.113549.1.7.2</oid><contextSpecific tag=\"0\" "
                                        "constructed=\"1\"><sequence><int>03</int><set><sequence>"
                                        "<oid>2.16.840.1.101.3.4.2.1</oid></sequence></set><sequence>"
                                        "<oid>1.2.840.113549.1.9.16.1.4</oid><contextSpecific tag=\"0\" "
                                        "constructed=\"1\"><octets>") +
                            b64.getString() + "</octets></contextSpecific></sequence><set /></sequence>"
                                              "</contextSpecific></sequence>";
    Pkcs7 p7;
    bool windows = false;
    ASSERT_TRUE(loadXmlText(p7, xml.c_str(), windows, log));
    // Hash id 7 for the SHA-256 imprint OID. The last byte is checked to show that the imprint's
    // bytes come through unchanged.
    EXPECT_EQ(p7.m_signedData->m_tstImprintHashId, 7u);
    ASSERT_EQ(p7.m_signedData->m_tstImprint.getSize(), 32u);
    EXPECT_EQ(p7.m_signedData->m_tstImprint.byteAt(31), 31);
}

// Each case first loads a good message. A failing load must then clear the earlier result: no
// type, no SignedData, no certificates.
TEST(CmsLoad, BadInputFailsAndLeavesTheMessageEmpty)
{
    const std::string good = cmsFixture("signed-attached.p7m");
    struct Case {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"truncated", good.substr(0, good.size() / 2)},
        {"one byte short", good.substr(0, good.size() - 1)},
        {"not ASN.1", "hello, world"},
        {"deeply nested", std::string(400, '\x30') + std::string(400, '\x80')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Pkcs7 p7;
        bool windows = false;
        LogNull log;
        ASSERT_TRUE(loadPkcs7Der(p7, BufferOf(good), nullptr, 2, windows, nullptr, log));
        EXPECT_FALSE(loadPkcs7Der(p7, BufferOf(c.bytes), nullptr, 2, windows, nullptr, log));
        EXPECT_EQ(p7.m_type, Pkcs7::kNone);
        EXPECT_EQ(p7.m_signedData, nullptr);
        EXPECT_EQ(p7.m_certDers.getSize(), 0);
    }
}

// ---- verification --------------------------------------------------------------------------------

TEST_F(CmsFixtures, VerificationResultsMatchTheGoldenFiles)
{
    struct Case {
        const char *message;
        bool detached;
        const char *golden;
    } cases[] = {
        {"signed-attached.p7m", false, "verify-attached.json"},
        {"signed-detached-pss.p7s", true, "verify-detached-pss.json"},
    };
    const std::string content = cmsFixture("content.txt");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        SystemCertsHolder holder;
        SystemCerts &sc = *holder.getSystemCerts();
        LogNull log;
        Pkcs7 p7;
        bool windows = false;
        ASSERT_TRUE(loadPkcs7Der(p7, BufferOf(cmsFixture(c.message)), nullptr, 2, windows, &sc, log));
        _clsCades options;
        bool ok;
        if (c.detached) {
            // Detached verification reads the content from a memory source rather than from the
            // message.
            _voMemoryDataSource source(content.data(), content.size());
            ok = verifyDetachedSignature(p7, source, options, sc, log);
        } else {
            DataBuffer out;
            ok = unOpaqueSign(p7, options, sc, out, log);
            EXPECT_EQ(text(out), content);
        }
        EXPECT_TRUE(ok);
        ASSERT_EQ(p7.numSignerCerts(), 1);
        ASSERT_NE(p7.getSignerCert(0), nullptr);
        StringBuffer signingTime;
        // Index 0 gives a 13-character time, the length of a UTCTime. Index 1 is past the only
        // signer and returns false.
        EXPECT_TRUE(p7.getSigningTime(0, signingTime));
        EXPECT_EQ(signingTime.getSize(), 13u);
        EXPECT_FALSE(p7.getSigningTime(1, signingTime));
        expectGolden(c.golden, resultText(log));
    }
}

TEST_F(CmsFixtures, ASecondVerificationAppendsToTheResult)
{
    SystemCertsHolder holder;
    SystemCerts &sc = *holder.getSystemCerts();
    LogNull log;
    Pkcs7 p7;
    bool windows = false;
    ASSERT_TRUE(loadPkcs7Der(p7, BufferOf(cmsFixture("signed-attached.p7m")), nullptr, 2, windows, &sc, log));
    _clsCades options;
    DataBuffer out;
    ASSERT_TRUE(unOpaqueSign(p7, options, sc, out, log));
    // Verifying the same message again adds its entries to the existing result. It does not start
    // a new result or add signer certificates twice.
    ASSERT_TRUE(p7.verifyOpaque(out, options, sc, log));
    const std::string json = resultText(log);
    // The digest algorithm list holds one entry from each verification.
    EXPECT_NE(json.find("\"digestAlgorithms\":[\"sha256\",\"sha256\"]"), std::string::npos) << json;
    // The prefix is given back: nothing lands outside "pkcs7".
    EXPECT_EQ(json.rfind("{\"pkcs7\":", 0), 0u) << json;
    EXPECT_EQ(p7.numSignerCerts(), 1);
}

TEST_F(CmsFixtures, WithoutTrustTheSignatureIsReportedCorrectButFails)
{
    // With the root gone from ROOT, the chain cannot end at a trusted certificate.
    runCommand("rm -f '" + CertificateStore::folderOf("ROOT", false) + "/root.pem'");
    SystemCertsHolder holder;
    SystemCerts &sc = *holder.getSystemCerts();
    LogNull log;
    Pkcs7 p7;
    bool windows = false;
    ASSERT_TRUE(loadPkcs7Der(p7, BufferOf(cmsFixture("signed-attached.p7m")), nullptr, 2, windows, &sc, log));
    _clsCades options;
    DataBuffer out;
    EXPECT_FALSE(unOpaqueSign(p7, options, sc, out, log));
    // The content comes back even though the verdict is false.
    EXPECT_EQ(text(out), cmsFixture("content.txt"));
    const std::string json = resultText(log);
    EXPECT_NE(json.find("\"signatureValid\":true,\"certTrusted\":false"), std::string::npos) << json;
    EXPECT_EQ(p7.m_signedData->m_chainCheckResult, 0);
}

TEST_F(CmsFixtures, TamperedSignersFail)
{
    struct Case {
        const char *name;
        // Non-capturing lambdas convert to these plain function pointers.
        void (*tamper)(SignerInfo &);
        const char *error;
    } cases[] = {
        {"message digest", [](SignerInfo &s) { s.m_messageDigest.getData()[0] ^= 1; },
         "SHA256 message digest does not match."},
        {"signature", [](SignerInfo &s) { s.m_signature.getData()[7] ^= 1; }, "Failed to verify signature."},
        {"digest OID of a signature algorithm", [](SignerInfo &s) { s.m_digestAlgOid.setFromUtf8("1.2.840.113549.1.1.5"); },
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SystemCertsHolder holder;
        SystemCerts &sc = *holder.getSystemCerts();
        RecordingLog log;
        Pkcs7 p7;
        bool windows = false;
        ASSERT_TRUE(loadPkcs7Der(p7, BufferOf(cmsFixture("signed-attached.p7m")), nullptr, 2, windows, &sc, log));
        // Each case tampers with the loaded signer, not the DER bytes, so loading still succeeds
        // and only verification sees the change.
        c.tamper(*static_cast<SignerInfo *>(p7.m_signedData->m_signerInfos.elementAt(0)));
        _clsCades options;
        DataBuffer out;
        EXPECT_FALSE(unOpaqueSign(p7, options, sc, out, log));
        if (c.error != nullptr) {
            EXPECT_TRUE(log.hasError(c.error));
        } else {
            // sha1WithRSAEncryption is a signature OID, not a digest OID. Verification fails and
            // logs the OID it could not use.
            EXPECT_TRUE(log.hasData("sigInfoDigestAlgOid=1.2.840.113549.1.1.5"));
        }
    }
}

TEST_F(CmsFixtures, PssWithoutAHashDoesNotVerify)
{
    SystemCertsHolder holder;
    SystemCerts &sc = *holder.getSystemCerts();
    RecordingLog log;
    Pkcs7 p7;
    bool windows = false;
    ASSERT_TRUE(loadPkcs7Der(p7, BufferOf(cmsFixture("signed-detached-pss.p7s")), nullptr, 2, windows, &sc, log));
    // Without a PSS hash OID, the signature digest cannot be chosen.
    static_cast<SignerInfo *>(p7.m_signedData->m_signerInfos.elementAt(0))->m_pssHashOid.clear();
    _clsCades options;
    const std::string content = cmsFixture("content.txt");
    _voMemoryDataSource source(content.data(), content.size());
    EXPECT_FALSE(verifyDetachedSignature(p7, source, options, sc, log));
    EXPECT_TRUE(log.hasError("Unrecognized signature digest OID"));
}

TEST_F(CmsFixtures, NoSignersNeverVerifies)
{
    AsnHold root(decodeFixture("signed-attached.p7m"));
    ASSERT_NE(root.p, nullptr);
    Asn1 *signedData = root.p->getPart(1)->getPart(0);
    // The SignerInfos SET is SignedData's last part. Emptying it leaves a message that loads but
    // has nothing to verify.
    Asn1 *signers = signedData->getPart(signedData->numParts() - 1);
    while (signers->numParts() > 0)
        signers->removePart(0);
    SystemCertsHolder holder;
    RecordingLog log;
    Pkcs7 p7;
    bool windows = false;
    ASSERT_TRUE(loadPkcs7Der(p7, BufferOf(der(root.p)), nullptr, 2, windows, holder.getSystemCerts(), log));
    _clsCades options;
    DataBuffer out;
    EXPECT_FALSE(unOpaqueSign(p7, options, *holder.getSystemCerts(), out, log));
    EXPECT_TRUE(log.hasError("Failed to verify signature."));
    EXPECT_EQ(p7.numSignerCerts(), 0);
}

TEST_F(CmsFixtures, VerifyingTheWrongKindFails)
{
    LogNull log;
    Pkcs7 p7;
    bool windows = false;
    // Loaded as kind 3, so the message holds EnvelopedData and no SignedData.
    ASSERT_TRUE(loadPkcs7Der(p7, BufferOf(cmsFixture("enveloped-aes128.p7m")), nullptr, 3, windows, nullptr, log));
    SystemCertsHolder holder;
    _clsCades options;
    DataBuffer out;
    RecordingLog rec;
    EXPECT_FALSE(unOpaqueSign(p7, options, *holder.getSystemCerts(), out, rec));
    EXPECT_TRUE(rec.hasError("Cannot verify opaque signature -- not a PKCS7 SignedData object."));
    EXPECT_TRUE(rec.hasData("m_type=3"));
}

// ---- decryption ----------------------------------------------------------------------------------

TEST_F(CmsFixtures, DecryptionResultMatchesTheGoldenFile)
{
    addRecipientKeyToStore();
    SystemCertsHolder holder;
    SystemCerts &sc = *holder.getSystemCerts();
    LogNull log;
    Pkcs7 p7;
    bool windows = false;
    ASSERT_TRUE(loadPkcs7Der(p7, BufferOf(cmsFixture("enveloped-aes128.p7m")), nullptr, 3, windows, &sc, log));
    DataBuffer out, certDer;
    bool notExportable = false;
    ASSERT_TRUE(unEnvelopeEncrypted(p7, sc, out, certDer, notExportable, log));
    EXPECT_EQ(text(out), cmsFixture("content.txt"));
    expectGolden("decrypt-aes128.json", resultText(log));
}

TEST_F(CmsFixtures, DecryptWithFirstCertIgnoresTheIdentifiers)
{
    addRecipientKeyToStore();
    SystemCertsHolder holder;
    SystemCerts &sc = *holder.getSystemCerts();
    LogNull log;
    Pkcs7 p7;
    bool windows = false;
    ASSERT_TRUE(loadPkcs7Der(p7, BufferOf(cmsFixture("enveloped-aes128.p7m")), nullptr, 3, windows, &sc, log));
    auto *recipient = static_cast<RecipientInfo *>(p7.m_envelopedData->m_recipients.elementAt(0));
    // A serial that matches no stored certificate, so matching by identifiers finds nothing.
    recipient->m_issuerSerial.m_serial.setString("7777");
    DataBuffer out, certDer;
    bool notExportable = false;
    // The store's certificate only reaches the repository when something looks it up.
    DataBuffer keyDer;
    bool onToken = false;
    ASSERT_TRUE(findPrivateKey(sc, "0102", "Cms Fixture Root", nullptr, keyDer, nullptr, onToken, log));
    // Without the option, the mismatched identifiers make decryption fail even though the key is
    // present.
    EXPECT_FALSE(unEnvelopeEncrypted(p7, sc, out, certDer, notExportable, log));
    LogNull withOption;
    // DecryptWithFirstCert is read from the log's options. This separate log sets it for the
    // second call only.
    withOption.setOptions("DecryptWithFirstCert");
    ASSERT_TRUE(unEnvelopeEncrypted(p7, sc, out, certDer, notExportable, withOption));
    EXPECT_EQ(text(out), cmsFixture("content.txt"));
}

TEST_F(CmsFixtures, OnlyRsaKeyTransportIsAccepted)
{
    addRecipientKeyToStore();
    SystemCertsHolder holder;
    SystemCerts &sc = *holder.getSystemCerts();
    RecordingLog log;
    Pkcs7 p7;
    bool windows = false;
    ASSERT_TRUE(loadPkcs7Der(p7, BufferOf(cmsFixture("enveloped-aes128.p7m")), nullptr, 3, windows, &sc, log));
    // id-ecPublicKey in place of RSA. Only RSA key transport is accepted, on both decryption
    // paths.
    static_cast<RecipientInfo *>(p7.m_envelopedData->m_recipients.elementAt(0))
        ->m_keyEncryptionAlg.m_oid.setString("1.2.840.10045.2.1");
    DataBuffer out, certDer;
    bool notExportable = false;
    EXPECT_FALSE(unEnvelopeEncrypted(p7, sc, out, certDer, notExportable, log));
    EXPECT_TRUE(log.hasError("Unsupported public key algorithm (1)"));
    EXPECT_FALSE(decryptNonExportable(p7, sc, out, nullptr, log));
}

TEST(CmsDecrypt, SignedDataIsNotEnvelopedData)
{
    LogNull quiet;
    Pkcs7 p7;
    bool windows = false;
    ASSERT_TRUE(loadPkcs7Der(p7, BufferOf(cmsFixture("signed-attached.p7m")), nullptr, 2, windows, nullptr, quiet));
    SystemCertsHolder holder;
    // Path 0 is unEnvelopeEncrypted and path 1 decryptNonExportable. Each must refuse SignedData
    // and log its type.
    for (int path = 0; path < 2; ++path) {
        RecordingLog log;
        DataBuffer out, certDer;
        bool notExportable = false;
        const bool ok = path == 0 ? unEnvelopeEncrypted(p7, *holder.getSystemCerts(), out, certDer, notExportable, log)
                                  : decryptNonExportable(p7, *holder.getSystemCerts(), out, nullptr, log);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(log.hasError("Not enveloped (encrypted) data."));
        EXPECT_TRUE(log.hasData("pkcs7_type=SignedData"));
    }
}

TEST(CmsDecrypt, GcmTagIsAlwaysChecked)
{
    const std::string plain = "GCM protected content, longer than one block.";
    const std::string key(32, '\x42');
    const std::string nonce = "twelve bytes";
    _voSymSettings enc;
    enc.m_cipherMode = kModeGcm;
    enc.setKeyBytes(reinterpret_cast<const unsigned char *>(key.data()), 32);
    enc.m_keyLength = 256;
    enc.setIvBytes(reinterpret_cast<const unsigned char *>(nonce.data()), 12);
    _voCrypt *aes = _voCrypt::createNewCrypt(kCryptAes);
    DataBuffer input, sealed;
    input.append(plain.data(), static_cast<uint32_t>(plain.size()));
    LogNull log;
    ASSERT_TRUE(aes->encryptAll(enc, input, sealed, log));
    delete aes;
    ASSERT_EQ(enc.m_tag.getSize(), 16u);
    // The 16-byte tag follows the ciphertext, the layout symmetricDecrypt reads with an ICV length
    // of 16. The 45-byte content gives 61 bytes in all.
    sealed.appendDb(enc.m_tag);

    // flip -1 leaves the input intact. The others flip the high bit at offsets 10, 21, 32 and 43
    // in the ciphertext and 54 in the tag, and each flip must fail.
    for (int flip = -1; flip < static_cast<int>(sealed.getSize()); flip += 11) {
        SCOPED_TRACE(flip);
        Pkcs7_EnvelopedData ed;
        ed.m_contentEncryptionAlg.m_oid.setString("2.16.840.1.101.3.4.1.46");
        ed.m_contentEncryptionAlg.m_gcmNonce.append(nonce.data(), 12);
        ed.m_contentEncryptionAlg.m_gcmIcvLength = 16;
        ed.m_encryptedContent.appendDb(sealed);
        if (flip >= 0)
            ed.m_encryptedContent.getData()[flip] ^= 0x80;
        DataBuffer keyDb, out;
        keyDb.append(key.data(), 32);
        RecordingLog rec;
        const bool ok = symmetricDecrypt(ed, keyDb, out, rec);
        EXPECT_EQ(ok, flip < 0);
        if (ok) {
            EXPECT_EQ(text(out), plain);
        } else {
            // A failed tag check must leave the output empty, not hand back unauthenticated
            // plaintext.
            EXPECT_EQ(out.getSize(), 0u);
            EXPECT_TRUE(rec.hasError("Symmetric decryption failed."));
        }
    }
}

TEST(CmsDecrypt, Rc4TakesAKeyOfAnyLength)
{
    // RC4 accepts keys of 5, 16 and 29 bytes, and the result reports 40, 128 and 232 key bits.
    for (uint32_t keyLength : {5u, 16u, 29u}) {
        SCOPED_TRACE(keyLength);
        const std::string key(keyLength, '\x17');
        const std::string plain = "stream cipher content";
        _voSymSettings enc;
        enc.setKeyBytes(reinterpret_cast<const unsigned char *>(key.data()), keyLength);
        enc.m_keyLength = static_cast<int32_t>(keyLength * 8);
        _voCrypt *arc4 = _voCrypt::createNewCrypt(kCryptArc4);
        DataBuffer input, sealed;
        input.append(plain.data(), static_cast<uint32_t>(plain.size()));
        LogNull log;
        ASSERT_TRUE(arc4->encryptAll(enc, input, sealed, log));
        delete arc4;
        Pkcs7_EnvelopedData ed;
        ed.m_contentEncryptionAlg.m_oid.setString("1.2.840.113549.3.4");
        ed.m_encryptedContent.appendDb(sealed);
        DataBuffer keyDb, out;
        keyDb.append(key.data(), keyLength);
        ASSERT_TRUE(symmetricDecrypt(ed, keyDb, out, log));
        EXPECT_EQ(text(out), plain);
        const std::string json = resultText(log);
        EXPECT_NE(json.find("\"keySize\":" + std::to_string(keyLength * 8)), std::string::npos) << json;
    }
}

TEST(CmsDecrypt, UnknownContentCipherIsRefused)
{
    AlgorithmIdentifier alg;
    alg.m_oid.setString("1.2.3.4.5");
    _voSymSettings settings;
    RecordingLog log;
    // An OID that names no symmetric cipher gives null and logs an error.
    EXPECT_EQ(getByAlgorithmIdentifier(alg, settings, true, log), nullptr);
    EXPECT_TRUE(log.hasError("Unrecognized OID for symmetric encryption algorithm."));
}
