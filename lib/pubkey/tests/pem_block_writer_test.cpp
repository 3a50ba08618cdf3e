// The PEM armour: line lengths, line ends and what comes before the block.
#include "lib/core/DataBuffer.h"
#include "lib/core/StringBuffer.h"
#include "lib/pubkey/PemBlockWriter.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlane {

namespace {

// Writes derLen octets counting up from 0 after the text before, so tests see both the base64 body
// and how writePemBlock joins the block to what out already holds.
std::string pem(const char *before, uint32_t derLen)
{
    DataBuffer der;
    for (uint32_t i = 0; i < derLen; ++i)
        der.appendByte(static_cast<uint8_t>(i));
    StringBuffer out;
    out.append(before);
    EXPECT_TRUE(writePemBlock("TEST", der, out));
    return out.getString();
}

TEST(PemBlockWriter, FullLineHasNoEmptyLineAfterIt)
{
    // 48 octets encode to exactly 64 base64 characters, one full line, ended by a single CRLF with
    // no empty line before END.
    const std::string text = pem("", 48);
    const std::string body = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v";
    EXPECT_EQ(text, "-----BEGIN TEST-----\r\n" + body + "\r\n-----END TEST-----\r\n");
}

TEST(PemBlockWriter, LinesOf64AndCrlfBeforeTheBlock)
{
    // 100 octets give 136 characters on lines of 64, 64 and 8, and since 100 leaves 1 over a
    // multiple of 3 the body ends in "==".
    const std::string text = pem("previous", 100);
    EXPECT_EQ(text.rfind("previous\r\n-----BEGIN TEST-----\r\n", 0), 0u);
    const size_t first = text.find("\r\n", 10) + 2;
    EXPECT_EQ(text.find("\r\n", first) - first, 64u);
    EXPECT_NE(text.find("==\r\n-----END TEST-----\r\n"), std::string::npos);
    // "line\r\n" already ends a line, so no CRLF is added before BEGIN, unlike "previous"; 3
    // octets give the single short line AAEC.
    EXPECT_EQ(pem("line\r\n", 3), "line\r\n-----BEGIN TEST-----\r\nAAEC\r\n-----END TEST-----\r\n");
}

} // namespace

} // namespace vorlane
