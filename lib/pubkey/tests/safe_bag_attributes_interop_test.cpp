// The bag attributes openssl pkcs12 prints for a file it exported.
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/pubkey/SafeBagAttributes.h"
#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <string>

using namespace vorlane;
using namespace vorlane::testsupport;

TEST(SafeBagAttributesInterop, OpensslPkcs12Blocks)
{
    const std::string dir = uniqueTempPath("p12");
    const std::string in = "cd '" + dir + "' && ";
    ASSERT_EQ(runCommand("mkdir -p '" + dir + "'").exit, 0);
    ASSERT_EQ(runCommand(in + "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout k.pem "
                              "-subj /CN=bag -days 1 -out c.pem 2>/dev/null").exit, 0);
    ASSERT_EQ(runCommand(in + "openssl pkcs12 -export -in c.pem -inkey k.pem -name 'Mail signing' -passout pass:pw "
                              "-out f.p12").exit, 0);
    CommandResult printed = runCommand(in + "openssl pkcs12 -in f.p12 -passin pass:pw -nodes 2>/dev/null");
    ASSERT_EQ(printed.exit, 0);
    std::string keyId = runCommand(in + "openssl pkcs12 -in f.p12 "
                                        "-passin pass:pw -nodes 2>/dev/null | sed -n 's/^ *localKeyID: //p' | head -1")
                            .out;
    runCommand("rm -rf '" + dir + "'");
    const std::string &text = printed.out;
    int blocks = 0;
    for (size_t pos = text.find("Bag Attributes"); pos != std::string::npos; pos = text.find("Bag Attributes", pos + 1)) {
        SafeBagAttributes attrs;
        LogNull log;
        ASSERT_TRUE(attrs.setBagAttributes(text.c_str() + pos, log));
        EXPECT_STREQ(attrs.m_friendlyName.getString(), "Mail signing");
        StringBuffer hex;
        for (uint32_t i = 0; i < attrs.m_localKeyId.getSize(); ++i) {
            if (i > 0)
                hex.appendChar(' ');
            hex.appendHex(attrs.m_localKeyId.byteAt(i), false, 2);
        }
        while (!keyId.empty() && (keyId.back() == '\n' || keyId.back() == ' '))
            keyId.pop_back();
        EXPECT_EQ(hex.getString(), keyId);
        EXPECT_EQ(attrs.m_localKeyId.getSize(), 20u);
        ++blocks;
    }
    EXPECT_EQ(blocks, 2); // the certificate's and the key's
}
