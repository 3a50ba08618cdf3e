// The ClientHello as it goes on the wire, and the suite lists the settings give.
#include <gtest/gtest.h>

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/tls/TlsCipherSuites.h"
#include "lib/tls/TlsProtocol.h"
#include "lib/tls/TlsReader.h"

#include <algorithm>
#include <vector>

namespace vorlane {
namespace {

// Holds the fields of an encoded ClientHello that the tests check, with numeric IDs exactly as
// they appear on the wire.
struct Hello {
    uint32_t totalSize = 0;
    std::vector<uint16_t> suites;
    std::vector<uint16_t> extensions;
    std::vector<uint16_t> supportedVersions;
    uint32_t sessionIdLen = 0;
};

// Skips the 4-byte handshake header, then reads client_version, the 32-byte random, the session ID
// (1-byte length), suites (2-byte), compression (1-byte) and extensions (2-byte). Reader results
// are not checked, so a short message just leaves later fields empty.
Hello parse(const DataBuffer &msg)
{
    Hello h;
    h.totalSize = msg.getSize();
    TlsReader r(msg.getData() + 4, msg.getSize() - 4);
    uint32_t v = 0;
    TlsReader sid(nullptr, 0), suites(nullptr, 0), comp(nullptr, 0), exts(nullptr, 0);
    r.u16(v);
    r.skip(32);
    r.vec(1, sid);
    h.sessionIdLen = sid.left();
    r.vec(2, suites);
    while (suites.u16(v))
        h.suites.push_back(static_cast<uint16_t>(v));
    r.vec(1, comp);
    r.vec(2, exts);
    while (exts.left() != 0) {
        uint32_t type = 0;
        TlsReader data(nullptr, 0);
        exts.u16(type);
        exts.vec(2, data);
        h.extensions.push_back(static_cast<uint16_t>(type));
        // Extension 43 is supported_versions; its body is a list of 2-byte versions with a 1-byte
        // length.
        if (type == 43) {
            TlsReader list(nullptr, 0);
            data.vec(1, list);
            while (list.u16(v))
                h.supportedVersions.push_back(static_cast<uint16_t>(v));
        }
    }
    return h;
}

// Builds a hello without any connection. The options string is set on the log, which is how flags
// such as TLS_NO_ECDHE reach the engine, and the protocol version is set before the build.
Hello build(const std::function<void(_clsTls &)> &configure = {}, const char *options = "")
{
    TlsProtocol engine;
    _clsTls settings;
    if (configure)
        configure(settings);
    LogNull log;
    log.setOptions(options);
    engine.setProtocolVersion(settings.sslProtocol, log);
    DataBuffer msg;
    EXPECT_TRUE(engine.buildClientHello(false, settings, nullptr, msg, log));
    return parse(msg);
}

TEST(ClientHello, DefaultFormAndExtensionOrder)
{
    const Hello h = build();
    // The whole message, header included, is 512 bytes, and the padding extension (21) comes last
    // in the order.
    EXPECT_EQ(h.totalSize, 512u);
    EXPECT_EQ(h.extensions, (std::vector<uint16_t>{43, 13, 51, 10, 23, 22, 0xFF01, 11, 45, 28, 21}));
    // These are TLS 1.3 down to TLS 1.0.
    EXPECT_EQ(h.supportedVersions, (std::vector<uint16_t>{0x0304, 0x0303, 0x0302, 0x0301}));
    // A TLS 1.3 offer carries a legacy session id for middleboxes.
    EXPECT_EQ(h.sessionIdLen, 32u);
}

TEST(ClientHello, DefaultSuitesLeaveOutBrokenCiphers)
{
    const Hello h = build();
    for (uint16_t id : h.suites) {
        const TlsCipherSuiteInfo *s = TlsSuites::findById(id);
        ASSERT_NE(s, nullptr);
        EXPECT_FALSE(TlsSuites::isWeakCipher(*s)) << s->name;
    }
    // 0xC02B appears exactly once, 0x1301 leads the list, and the default offer has 33 suites in
    // all.
    EXPECT_EQ(std::count(h.suites.begin(), h.suites.end(), 0xC02B), 1);
    EXPECT_EQ(h.suites.front(), 0x1301);
    EXPECT_EQ(h.suites.size(), 33u);
}

TEST(ClientHello, SettingsShapeTheOffer)
{
    struct Row {
        const char *label;
        const char *ciphers;
        int32_t version;
        const char *options;
        std::vector<uint16_t> mustHave;
        std::vector<uint16_t> mustNotHave;
    } rows[] = {
        {"named rc4 comes back", "RC4", 0, "", {0xC011, 0x0005, 0x0004}, {0x1301}},
        {"aes128 and a named suite once", "AES128, TLS_RSA_WITH_AES_128_CBC_SHA", 0, "", {0x1301, 0x002F}, {0x0035}},
        {"version 100 keeps chacha drops gcm", "", 100, "", {0xCCA8}, {0xC02F, 0x1301}},
        {"no ecdhe", "", 0, "TLS_NO_ECDHE", {0x0033}, {0xC02F, 0xC013}},
        {"no gcm", "all", 0, "TLS_NO_GCM", {0xCCA8}, {0xC02F, 0x1301}},
        {"best practices", "best-Practices", 0, "", {0xC02F}, {0x000A, 0x0005}},
    };
    for (const Row &r : rows) {
        const Hello h = build(
            [&](_clsTls &s) {
                s.AllowedCiphers.setFromUtf8(r.ciphers);
                s.sslProtocol = r.version;
            },
            r.options);
        for (uint16_t id : r.mustHave)
            EXPECT_NE(std::find(h.suites.begin(), h.suites.end(), id), h.suites.end()) << r.label << " " << id;
        for (uint16_t id : r.mustNotHave)
            EXPECT_EQ(std::find(h.suites.begin(), h.suites.end(), id), h.suites.end()) << r.label << " " << id;
        std::vector<uint16_t> sorted = h.suites;
        std::sort(sorted.begin(), sorted.end());
        // After sorting, any suite offered twice would sit next to its copy, so no adjacent pair
        // may be equal.
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << r.label;
    }
}

TEST(ClientHello, VersionCodes)
{
    // "TLS 1.2 exact": no TLS 1.3 extensions, client_version 3.3.
    const Hello exact = build([](_clsTls &s) { s.sslProtocol = 33; });
    EXPECT_EQ(std::count(exact.extensions.begin(), exact.extensions.end(), 43), 0);
    EXPECT_EQ(std::count(exact.extensions.begin(), exact.extensions.end(), 51), 0);
    // "TLS 1.2 or higher" lists only 1.3 and 1.2.
    const Hello higher = build([](_clsTls &s) { s.sslProtocol = 333; });
    // 0x0304 and 0x0303 are TLS 1.3 and TLS 1.2.
    EXPECT_EQ(higher.supportedVersions, (std::vector<uint16_t>{0x0304, 0x0303}));
}

TEST(ClientHello, MinimumRsaSizeFromTheList)
{
    for (auto [list, expected] : {std::pair<const char *, int>{"RSA2048,RSA1024", 1024}, {"RSA2048,RSA512", 512},
                                  {"RSA2048, AES", 2048}}) {
        TlsProtocol engine;
        _clsTls settings;
        settings.AllowedCiphers.setFromUtf8(list);
        LogNull log;
        std::vector<uint16_t> ids;
        engine.buildOfferedSuites(false, settings, ids, log);
        // Building the suite list also sets the minimum RSA key size from the smallest RSA size
        // named. For example, "RSA2048,RSA512" gives 512, while naming only RSA2048 gives 2048.
        EXPECT_EQ(settings.minRsaKeyBits, expected) << list;
    }
}

} // namespace
} // namespace vorlane
