#include <gtest/gtest.h>

#include "lib/core/DataBuffer.h"
#include "lib/core/StringBuffer.h"
#include "lib/http/HeaderFieldText.h"

#include <string>

using namespace vorlane;

TEST(HeaderFieldTextTest, FieldValuesKeepTheirLineBreaksAndFolding)
{
    struct Case {
        const char *text;
        const char *name;
        bool found;
        const char *value;
    } cases[] = {
        {"Content-Length: 10\r\nServer: x\r\n", "Content-Length", true, "10\r\n"},
        {"Server: x\r\ncontent-length: 10\r\n", "Content-Length", true, "10\r\n"},
        {"X: has Content-Length: 5 inside\r\n", "Content-Length", false, ""},
        {"A: x\r\n y\r\nB: z\r\n", "A", true, "x\r\n y\r\n"},
        {"A: x\n\ty\nB: z\n", "A", true, "x\n\ty\n"},
        {"A:x\r\n", "A", true, "x\r\n"},
        {"A:  x\r\n", "A", true, " x\r\n"},
        {"A: last", "A", true, "last"},
        {"A: \r\n", "A", true, "\r\n"},
        {"A:", "A", true, ""},
        {"Proc-Type: 4,ENCRYPTED\nDEK-Info: DES-EDE3-CBC,ABCDEF\n\nbody", "DEK-Info", true, "DES-EDE3-CBC,ABCDEF\n"},
    };
    for (const Case &c : cases) {
        StringBuffer out;
        EXPECT_EQ(getHeaderFieldValue(c.text, c.name, out), c.found) << c.text;
        EXPECT_EQ(std::string(out.getString()), c.value) << c.text;
    }
    StringBuffer out;
    EXPECT_FALSE(getHeaderFieldValue(nullptr, "A", out));
    EXPECT_FALSE(getHeaderFieldValue("A: b", nullptr, out));
    getFoldedFieldValue("no colon here", out);
    getFoldedFieldValue(nullptr, out);
    EXPECT_TRUE(out.isEmpty());
}

TEST(HeaderFieldTextTest, BodyAfterHeaderNeedsCrLfCrLfAndOneByte)
{
    struct Case {
        std::string text;
        bool found;
        std::string body;
    } cases[] = {
        {"A: b\r\n\r\nX", true, "X"},
        {"A: b\r\n\r\n", false, ""},
        {"A: b\n\nX", false, ""},
        {"A: b", false, ""},
        {"\r\n\r\nab", true, "ab"},
        {std::string("A: b\r\n\r\n\0\1", 10), true, std::string("\0\1", 2)},
    };
    for (const Case &c : cases) {
        DataBuffer out;
        EXPECT_EQ(getBodyAfterHeader(c.text.data(), static_cast<uint32_t>(c.text.size()), out), c.found);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.getData()), out.getSize()), c.body);
    }
    DataBuffer out;
    EXPECT_FALSE(getBodyAfterHeader(nullptr, 10, out));
    EXPECT_FALSE(getBodyAfterHeader("\r\n\r\nabc", 4, out));
}
