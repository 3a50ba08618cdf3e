// Certificates made by openssl and the system CA bundle through both ASN.1 trees.
#include "lib/core/ContentCoding.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/pubkey/Asn1.h"
#include "lib/pubkey/AsnItem.h"
#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vorlane;
using namespace vorlane::testsupport;

namespace {

// Splits a PEM file into the DER of each CERTIFICATE block: the base64 between the markers goes to
// decodeBase64ToDb and the bytes are kept as a std::string. A BEGIN marker with no END after it
// ends the scan, and other block types are never matched.
std::vector<std::string> pemBlocks(const std::string &text)
{
    std::vector<std::string> out;
    const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
    for (size_t pos = text.find(begin); pos != std::string::npos; pos = text.find(begin, pos)) {
        size_t stop = text.find(end, pos);
        if (stop == std::string::npos)
            break;
        std::string body = text.substr(pos + begin.size(), stop - pos - begin.size());
        DataBuffer der;
        ContentCoding::decodeBase64ToDb(body.data(), static_cast<uint32_t>(body.size()), der);
        out.emplace_back(reinterpret_cast<const char *>(der.getData()), der.getSize());
        // Resuming from the END marker makes the next find start past this block's BEGIN.
        pos = stop;
    }
    return out;
}

// Decodes der fully or shallowly and encodes the tree again with indefinite lengths kept. The
// result equals der only when the decoder reproduces every byte of the input; a refused input
// yields "(null)".
std::string reencode(const std::string &der, bool shallow)
{
    LogNull log;
    uint32_t consumed = 0;
    const auto *p = reinterpret_cast<const unsigned char *>(der.data());
    Asn1 *node = shallow ? DecodeToAsnShallow(p, static_cast<uint32_t>(der.size()), log)
                         : DecodeToAsn(p, static_cast<uint32_t>(der.size()), consumed, log);
    if (node == nullptr)
        return "(null)";
    DataBuffer out;
    node->encodeToDer(out, true, log);
    node->decRefCount();
    return std::string(reinterpret_cast<const char *>(out.getData()), out.getSize());
}

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    // Searching again from pos + 1 also counts overlapping matches.
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

} // namespace

TEST(Asn1Interop, OpensslCertificatesRoundTripAndAgreeWithAsn1parse)
{
    // openssl must be on PATH; without it the test fails rather than skipping.
    ASSERT_TRUE(haveCommand("openssl"));
    std::string dir = uniqueTempPath("asn1");
    ASSERT_EQ(runCommand("mkdir -p '" + dir + "'").exit, 0);
    struct Key {
        const char *name;
        const char *newkey;
    } keys[] = {{"rsa", "rsa:2048"}, {"ec", "ec -pkeyopt ec_paramgen_curve:P-256"}, {"ed", "ed25519"}};
    for (const Key &k : keys) {
        std::string cert = dir + "/" + k.name + ".der";
        CommandResult made = runCommand("openssl req -x509 -newkey " + std::string(k.newkey) +
                                        " -nodes -keyout /dev/null -days 30 -outform DER -out '" + cert +
                                        "' -subj '/C=DE/O=Dispatchery Test/CN=\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80' "
                                        "-utf8 -addext 'subjectAltName=DNS:example.org' 2>&1");
        ASSERT_EQ(made.exit, 0) << made.out;
        std::string der = readFile(cert);
        ASSERT_FALSE(der.empty());
        EXPECT_EQ(reencode(der, false), der) << k.name;
        EXPECT_EQ(reencode(der, true), der) << k.name;

        DataBuffer input;
        input.append(der.data(), static_cast<uint32_t>(der.size()));
        StringBuffer xml;
        LogNull log;
        ASSERT_TRUE(der_to_xml(input, false, true, xml, nullptr, log)) << k.name;
        std::string text = xml.getString();
        CommandResult parsed = runCommand("openssl asn1parse -inform DER -in '" + cert + "'");
        ASSERT_EQ(parsed.exit, 0);
        // Element counts from der_to_xml must match the OBJECT and SEQUENCE lines openssl
        // asn1parse prints for the same file. An empty SEQUENCE is written as a self-closing
        // element, so it is counted as well.
        EXPECT_EQ(count(text, "<oid>"), count(parsed.out, "prim: OBJECT")) << k.name;
        EXPECT_EQ(count(text, "<sequence>") + count(text, "<sequence />"), count(parsed.out, "cons: SEQUENCE"))
            << k.name;
        EXPECT_NE(text.find("<utf8>\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80</utf8>"), std::string::npos) << text;
        EXPECT_NE(text.find("<oid>2.5.29.17</oid>"), std::string::npos);
    }
    runCommand("rm -rf '" + dir + "'");
}

TEST(Asn1Interop, SystemCaBundleDecodesAndRoundTrips)
{
    // Where the bundle is absent at this path, the test is skipped.
    std::string bundle = readFile("/etc/ssl/certs/ca-certificates.crt");
    if (bundle.empty())
        GTEST_SKIP() << "no CA bundle";
    std::vector<std::string> certs = pemBlocks(bundle);
    ASSERT_GT(certs.size(), 50u);
    for (const std::string &der : certs) {
        ASSERT_EQ(reencode(der, false), der);
        ASSERT_EQ(reencode(der, true), der);
        DataBuffer input;
        input.append(der.data(), static_cast<uint32_t>(der.size()));
        StringBuffer xml;
        LogNull log;
        ASSERT_TRUE(der_to_xml(input, false, true, xml, nullptr, log));
        // rfind at position 0 is a prefix check: each certificate's XML must start with the outer
        // SEQUENCE, the to-be-signed SEQUENCE and an explicit [0] version tag.
        ASSERT_EQ(std::string(xml.getString()).rfind("<sequence><sequence><contextSpecific tag=\"0\"", 0), 0u);
    }
}
