// RSA key forms against openssl: each DER and PEM form openssl writes loads here and is
// written back octet for octet (PEM line ends aside: ours are CRLF).
#include "lib/core/DataBuffer.h"
#include "lib/core/StringBuffer.h"
#include "lib/pubkey/RsaKey.h"
#include "testsupport/Process.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlane {

namespace {

using testsupport::RecordingLog;
using testsupport::runCommand;

std::string lfOnly(std::string s)
{
    std::string out;
    for (char c : s)
        if (c != '\r')
            out += c;
    return out;
}

TEST(RsaKeyDerInterop, EveryFormRoundTripsOctetForOctet)
{
    testsupport::TempDir dir("rsa_der");
    const std::string key = dir.file("key.pem");
    ASSERT_EQ(runCommand("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out '" + key + "' 2>/dev/null").exit, 0);
    struct Form {
        const char *name;
        std::string command;
        bool (rsa_key::*write)(DataBuffer &, LogBase &) const;
        bool isPrivate;
    } forms[] = {
        {"PKCS#1 private", "openssl rsa -traditional -outform DER", &rsa_key::toRsaPkcs1PrivateKeyDer, true},
        {"PKCS#8 private", "openssl pkcs8 -topk8 -nocrypt -outform DER", &rsa_key::toRsaPkcs8PrivateKeyDer, true},
        {"PKCS#1 public", "openssl rsa -RSAPublicKey_out -outform DER", &rsa_key::toRsaPkcs1PublicKeyDer, false},
        {"SubjectPublicKeyInfo", "openssl pkey -pubout -outform DER", &rsa_key::toRsaPkcs8PublicKeyDer, false},
    };
    for (const Form &f : forms) {
        SCOPED_TRACE(f.name);
        const auto der = runCommand(f.command + " -in '" + key + "' 2>/dev/null");
        ASSERT_EQ(der.exit, 0);
        DataBuffer in, out;
        in.append(der.out.data(), static_cast<uint32_t>(der.out.size()));
        rsa_key k;
        RecordingLog log;
        ASSERT_TRUE(k.loadRsaDer(in, log));
        EXPECT_EQ(k.isPrivate(), f.isPrivate);
        EXPECT_EQ(k.getModulusBits(), 2048u);
        ASSERT_TRUE((k.*f.write)(out, log));
        EXPECT_TRUE(out.equalsDb(in));
    }

    DataBuffer in;
    const auto der = runCommand("openssl pkcs8 -topk8 -nocrypt -outform DER -in '" + key + "' 2>/dev/null");
    in.append(der.out.data(), static_cast<uint32_t>(der.out.size()));
    rsa_key k;
    RecordingLog log;
    ASSERT_TRUE(k.loadRsaDer(in, log));
    struct Pem {
        const char *command;
        bool isPrivate, pkcs1;
    } pems[] = {{"openssl pkey", true, false},
                {"openssl rsa -traditional", true, true},
                {"openssl pkey -pubout", false, false},
                {"openssl rsa -RSAPublicKey_out", false, true}};
    for (const Pem &p : pems) {
        SCOPED_TRACE(p.command);
        StringBuffer ours;
        ASSERT_TRUE(p.isPrivate ? k.toRsaPrivateKeyPem(p.pkcs1, ours, log) : k.toRsaPublicKeyPem(p.pkcs1, ours, log));
        EXPECT_EQ(lfOnly(ours.getString()), runCommand(std::string(p.command) + " -in '" + key + "' 2>/dev/null").out);
    }
}

} // namespace

} // namespace vorlane
