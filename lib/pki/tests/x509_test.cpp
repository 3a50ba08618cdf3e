// Fixed certificates (made once with openssl, valid until 2120) through the accessors and the
// failure paths; the comparisons with openssl itself are in the interop tests.
#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/pki/VorlaneX509.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <string>

using namespace vorlane;
using vorlane::testsupport::RecordingLog;

namespace {

// Test data files come from the directory named by VO_TEST_DATA_DIR.
std::string data(const char *name) { return vorlane::testsupport::readFile(std::string(VO_TEST_DATA_DIR) + "/" + name); }

// Parses raw DER or a PKCS#7 bundle with no sink; the caller gets one reference, or null after the
// new object's reference has been released.
VorlaneX509 *load(const std::string &der, LogBase &log)
{
    VorlaneX509 *cert = VorlaneX509::create();
    if (!cert->loadX509DerAlt(reinterpret_cast<const unsigned char *>(der.data()), static_cast<uint32_t>(der.size()),
                              nullptr, log)) {
        cert->decRefCount();
        return nullptr;
    }
    return cert;
}

} // namespace

TEST(X509, FixedChainAccessors)
{
    LogNull log;
    VorlaneX509 *leaf = load(data("leaf.der"), log);
    VorlaneX509 *ca = load(data("ca.der"), log);
    ASSERT_NE(leaf, nullptr);
    ASSERT_NE(ca, nullptr);
    XString text;
    leaf->dn_getDN(true, true, text, log);
    EXPECT_STREQ(text.getUtf8(),
                 "C=DE, O=\"Widgets, Inc.\", CN=mail.example.org, SERIALNUMBER=4711, E=pki@example.org");
    // The false second argument drops the attribute names but keeps the quoting of the
    // comma-bearing organisation.
    leaf->dn_getDN(true, false, text, log);
    EXPECT_STREQ(text.getUtf8(), "DE, \"Widgets, Inc.\", mail.example.org, 4711, pki@example.org");
    text.clear();
    EXPECT_TRUE(leaf->getSerialNumber(text));
    // The leading 00 is the DER sign octet, kept because A1 has its top bit set.
    EXPECT_STREQ(text.getUtf8(), "00A1B2C3D4E5F60718");
    leaf->getEmailAddress(text, log);
    EXPECT_STREQ(text.getUtf8(), "pki@example.org");
    EXPECT_TRUE(leaf->getRfc822Name(text, log));
    EXPECT_STREQ(text.getUtf8(), "a@example.org");
    EXPECT_TRUE(leaf->isIssuerOf(*ca, log));
    EXPECT_TRUE(ca->isIssuerSelf(log));
    EXPECT_FALSE(leaf->isExpired(log));
    DataBuffer der;
    leaf->getDer(der);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(der.getData()), der.getSize()), data("leaf.der"));
    // An OID that the certificate has no extension for returns false.
    EXPECT_FALSE(leaf->getExtensionDer("1.2.3.4", der));
    StringBuffer ski;
    EXPECT_TRUE(leaf->getAuthorityKeyIdentifier(ski, log));

    ExtPtrArray holders;
    holders.setOwnsObjects(true);
    // The holders array owns each holder, and a null certificate is refused.
    EXPECT_TRUE(VorlaneX509Holder::appendNewHolder(leaf, holders, log));
    EXPECT_FALSE(VorlaneX509Holder::appendNewHolder(nullptr, holders, log));
    EXPECT_EQ(VorlaneX509Holder::x509At(holders, 0), leaf);
    // An index past the end gives null rather than failing.
    EXPECT_EQ(VorlaneX509Holder::x509At(holders, 1), nullptr);
    auto *holder = static_cast<VorlaneX509Holder *>(holders.elementAt(0));
    // setX509 replaces the held certificate with another.
    holder->setX509(ca);
    EXPECT_EQ(holder->getX509(), ca);
    // The test's own references are given back here.
    leaf->decRefCount();
    ca->decRefCount();
}

TEST(X509, Pkcs7BundleAndBadInput)
{
    RecordingLog log;
    // Loading from a bundle gives the first certificate, the leaf, as the CN and DER comparisons
    // confirm.
    VorlaneX509 *first = load(data("bundle.p7b"), log);
    ASSERT_NE(first, nullptr);
    XString cn;
    first->getSubjectCN(cn, log);
    EXPECT_STREQ(cn.getUtf8(), "mail.example.org");
    DataBuffer der;
    first->getDer(der);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(der.getData()), der.getSize()), data("leaf.der"));
    first->decRefCount();

    // ContentInfo without the certificates element.
    RecordingLog noCerts;
    EXPECT_EQ(load(std::string("\x30\x0d\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02\x31\x00", 15), noCerts), nullptr);
    // This message is recorded for a bundle that lacks the certificates element.
    EXPECT_TRUE(noCerts.hasError("Unrecognized PKCS7 cert format."));

    std::string leaf = data("leaf.der");
    // Cuts after one octet, after ten, at half and one short of the end must each fail and return
    // null.
    for (size_t cut : {size_t(1), size_t(10), leaf.size() / 2, leaf.size() - 1}) {
        RecordingLog truncated;
        EXPECT_EQ(load(leaf.substr(0, cut), truncated), nullptr) << cut;
    }
    // createFromDer refuses an empty SEQUENCE as well.
    EXPECT_EQ(VorlaneX509Holder::createFromDer(reinterpret_cast<const unsigned char *>("\x30\x00"), 2, log), nullptr);
}
