#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/pubkey/SafeBagAttributes.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <string>

using namespace vorlane;
using vorlane::testsupport::RecordingLog;

namespace {

std::string exported(SafeBagAttributes &attrs)
{
    StringBuffer out;
    LogNull log;
    EXPECT_TRUE(attrs.exportPemBagAttributes(out, log));
    return out.getString();
}

} // namespace

TEST(SafeBagAttributes, WriteAndReadBack)
{
    LogNull log;
    SafeBagAttributes attrs;
    attrs.m_localKeyId.append("\x01\xA2", 2);
    attrs.m_friendlyName.append(" my key ");
    // "CSP" as a BMPString.
    attrs.addAttributeSnippet("1.3.6.1.4.1.311.17.1", "00 43 00 53 00 50", log);
    const std::string block = exported(attrs);
    EXPECT_EQ(block, "Bag Attributes\r\n    localKeyID: 01 A2\r\n    friendlyName: my key\r\n"
                     "    Microsoft CSP Name: CSP\r\n");

    SafeBagAttributes back;
    ASSERT_TRUE(back.setBagAttributes((block + "-----BEGIN PRIVATE KEY-----\r\n").c_str(), log));
    EXPECT_TRUE(back.m_localKeyId.equalsBytes("\x01\xA2", 2));
    EXPECT_STREQ(back.m_friendlyName.getString(), "my key");
    EXPECT_STREQ(back.m_cspName.getString(), "CSP");
    EXPECT_EQ(back.m_attributes.getSize(), 0);
    EXPECT_EQ(exported(back), "Bag Attributes\r\n    localKeyID: 01 A2\r\n    friendlyName: my key\r\n");

    SafeBagAttributes copy;
    EXPECT_TRUE(copy.copyFrom(attrs));
    EXPECT_EQ(exported(copy), block);
}

TEST(SafeBagAttributes, BlockParsingCases)
{
    struct Case {
        const char *text;
        bool result;
        const char *reexported;
    } cases[] = {
        {"Bag Attributes\nKey Attributes: <No Attributes>\n-----BEGIN PRIVATE KEY-----\n", true, ""},
        {"Bag Attributes\n    Microsoft Local Key set: <No Values>\n-----BEGIN X-----\n", true,
         "Bag Attributes\r\n    Microsoft Local Key set: <No Values>\r\n"},
        {"Bag Attributes\n    1.2.3.4: 0a ff\nsubject=/CN=x\n-----BEGIN X-----\n", true,
         "Bag Attributes\r\n    1.2.3.4: 0A FF\r\n"},
        {"Bag Attributes\n    localKeyID: 01\n", false, ""},
        {"Not Bag Attributes\n-----BEGIN X-----\n", false, ""},
    };
    for (const Case &c : cases) {
        SafeBagAttributes attrs;
        LogNull log;
        EXPECT_EQ(attrs.setBagAttributes(c.text, log), c.result) << c.text;
        EXPECT_EQ(exported(attrs), c.reexported) << c.text;
    }
    RecordingLog log;
    SafeBagAttributes attrs;
    EXPECT_TRUE(attrs.setBagAttributes("Bag Attributes\n    oddName: 1\n    friendlyName: f\n-----BEGIN X-----", log));
    EXPECT_TRUE(log.hasError("Unrecognized bag attribute."));
    EXPECT_TRUE(log.hasData("bagAttrName=oddName"));
    EXPECT_STREQ(attrs.m_friendlyName.getString(), "f");

    SafeBagAttributes cspOnly;
    cspOnly.m_cspName.append("Provider");
    EXPECT_TRUE(cspOnly.hasAny());
    EXPECT_EQ(exported(cspOnly), "");
}
