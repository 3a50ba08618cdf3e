// Parsing of the handshake messages a client receives: the forms that are accepted and the
// malformed ones that are refused with their error.
#include <gtest/gtest.h>

#include "lib/tls/TlsHandshakeMessages.h"
#include "testsupport/Hex.h"
#include "testsupport/RecordingLog.h"

#include <string>
#include <vector>

namespace vorlane {
namespace {

// The fixed part is 2+32+1+2+1 = 38 bytes, which is where the 38 passed below comes from. tailHex
// follows the compression byte, so it holds the extension block with its own two-byte length.
std::vector<unsigned char> hello(const std::string &tailHex)
{
    // Version 3.3, random of 0x11 bytes, empty session id, suite C02F, no compression.
    std::string hex = "0303" + std::string(64, '1') + "00" + "c02f" + "00" + tailHex;
    return testsupport::hexBytes(hex);
}

TEST(ServerHelloParse, FormsAndFaults)
{
    // Each row gives a tail, whether the parse must succeed, and an error text the log must
    // contain when it fails.
    struct Row {
        const char *label;
        std::string tail;
        bool ok;
        const char *error;
    } rows[] = {
        {"no extensions", "", true, nullptr},
        {"one byte over", "00", false, "ServerHello too long."},
        {"empty extension block", "0000", false, "ServerHello extensions length too short."},
        {"block longer than message", "0010ff01000100", false, "ServerHello extensions length too long."},
        {"extension past block", "0005ff01000500", false, "Specific ServerHello extension length too long."},
        {"renegotiation info", "0005ff01000100", true, nullptr},
        {"supported versions", "0006002b00020304", true, nullptr},
        {"key share group unknown", "00080033000400160000", false, "Unexpected key_share group"},
        {"ems and etm", "0008001700000016" "0000", true, nullptr},
    };
    // Tails are a two-byte block length followed by type, length and data. For example,
    // "0005ff01000100" is a 5-byte block holding type ff01 with 1 data byte. "0010ff01000100"
    // claims 16 bytes where only 5 follow.
    for (const Row &r : rows) {
        const std::vector<unsigned char> body = hello(r.tail);
        testsupport::RecordingLog log;
        // The third argument is true, as in the retry test below, where false turns off retry
        // detection.
        auto sh = TlsMessageParser::parseServerHello(body.data(), static_cast<uint32_t>(body.size()), true, log);
        EXPECT_EQ(sh != nullptr, r.ok) << r.label;
        if (r.error != nullptr) {
            EXPECT_TRUE(log.hasError(r.error)) << r.label << testing::PrintToString(log.errors);
        }
    }
    const std::vector<unsigned char> sv = hello("0006002b00020304");
    testsupport::RecordingLog log;
    auto sh = TlsMessageParser::parseServerHello(sv.data(), static_cast<uint32_t>(sv.size()), true, log);
    ASSERT_NE(sh, nullptr);
    // The supported_versions extension (002b carrying 0304) overrides the 0303 in the header and
    // reports minor 4.
    EXPECT_EQ(sh->minor, 4);
    const std::vector<unsigned char> both = hello("0008001700000016" "0000");
    sh = TlsMessageParser::parseServerHello(both.data(), static_cast<uint32_t>(both.size()), true, log);
    ASSERT_NE(sh, nullptr);
    // Type 0017 and type 0016 with empty bodies set the two flags separately.
    EXPECT_TRUE(sh->extendedMasterSecret);
    EXPECT_TRUE(sh->encryptThenMac);
}

TEST(ServerHelloParse, HelloRetryAndDowngradeMarkers)
{
    std::vector<unsigned char> body = hello("");
    const std::vector<unsigned char> hrr =
        testsupport::hexBytes("cf21ad74e59a6111be1d8c021e65b891c2a211167abb8c5e079e09e2c8a8339c");
    // These 32 bytes replace the whole random, which starts at offset 2 right after the version.
    std::copy(hrr.begin(), hrr.end(), body.begin() + 2);
    LogNull log;
    // Only the 38-byte fixed part is passed, so no extension block is parsed.
    EXPECT_TRUE(TlsMessageParser::parseServerHello(body.data(), 38, true, log)->helloRetryRequest);
    // Not a retry when TLS 1.3 is not allowed.
    EXPECT_FALSE(TlsMessageParser::parseServerHello(body.data(), 38, false, log)->helloRetryRequest);
    std::vector<unsigned char> down = hello("");
    const std::string marker = "DOWNGRD";
    // "DOWNGRD" fills random bytes 24..30, and the byte after it carries the value the parser
    // reports.
    std::copy(marker.begin(), marker.end(), down.begin() + 2 + 24);
    down[2 + 31] = 1;
    EXPECT_EQ(TlsMessageParser::parseServerHello(down.data(), 38, true, log)->downgradeMarker, 1);
}

TEST(HandshakeParse, LengthsAndFaults)
{
    // type is the handshake message type, minor the negotiated version, and ecdhe picks the ECDHE
    // or DHE layout of ServerKeyExchange.
    struct Row {
        const char *label;
        int32_t type;
        int minor;
        bool ecdhe;
        std::string hex;
        bool ok;
        const char *error;
    } rows[] = {
        {"finished 64", 20, 3, false, std::string(128, 'a'), true, nullptr},
        {"finished 65", 20, 3, false, std::string(130, 'a'), false, "Finished message data is too long"},
        {"ske secp256k1", 12, 3, true, "0300160141" + std::string(130, '0') + "0403000130", false,
         "Unsupported named curve."},
        {"ske x25519", 12, 3, true, "03001d20" + std::string(64, '1') + "0403000130", true, nullptr},
        {"ske sig one byte over", 12, 3, true, "03001d20" + std::string(64, '1') + "040300013000", false,
         "Invalid ECDHE signature length."},
        {"ske dhe", 12, 3, false, "0001170001020001050401000133", true, nullptr},
        {"ske dhe sig short", 12, 3, false, "00011700010200010504010002ff", false, "Invalid signature length."},
        {"cert verify", 15, 3, false, "0804000130", true, nullptr},
        {"cert verify bad length", 15, 3, false, "080400033000", false,
         "Invalid certificate verify signature length."},
        {"cert request tls12 empty ca", 13, 3, false, "0101" "0004" "0401" "0403" "0000", true, nullptr},
        {"cert request bad ca length", 13, 3, false, "0101" "0002" "0401" "0005", false,
         "CertificateRequest message too short"},
        {"cert request tls13", 13, 4, false, "00" "0008" "000d00040002" "0804", true, nullptr},
        {"empty certificate list", 11, 3, false, "000000", true, nullptr},
        {"certificate list length wrong", 11, 3, false, "000004", false,
         "Total certificate message length is incorrect."},
        {"ticket tls12", 4, 3, false, "0000001c000200", false, "Invalid NewSessionTicket handshake message."},
        {"ticket tls12 ok", 4, 3, false, "0000001c0001aa", true, nullptr},
        {"key update", 24, 4, false, "01", true, nullptr},
        {"key update bad", 24, 4, false, "02", false, "Invalid KeyUpdate message."},
        {"hello done with body", 14, 3, false, "00", false, "Unexpected handshake message body."},
        {"unknown type", 99, 3, false, "00", false, "Unexpected handshake message type."},
        {"empty certificate status", 22, 3, false, "", false, "Empty handshake message."},
    };
    // Among the rows, a 64-byte Finished passes and 65 bytes fail, a 1-byte length declared over
    // an empty list fails, and a KeyUpdate value of 2 is refused while 1 passes.
    for (const Row &r : rows) {
        const std::vector<unsigned char> body = testsupport::hexBytes(r.hex);
        testsupport::RecordingLog log;
        // An empty body is passed as nullptr rather than the data pointer of an empty vector.
        auto msg = TlsMessageParser::parseAny(r.type, body.empty() ? nullptr : body.data(),
                                              static_cast<uint32_t>(body.size()), r.ecdhe, r.minor, true, log);
        EXPECT_EQ(msg != nullptr, r.ok) << r.label << testing::PrintToString(log.errors);
        if (r.error != nullptr) {
            EXPECT_TRUE(log.hasError(r.error)) << r.label << testing::PrintToString(log.errors);
        }
    }
}

} // namespace
} // namespace vorlane
