// NTLM against the worked examples of MS-NLMP (user "User", domain "Domain", password
// "Password", server challenge 0123456789abcdef, client challenge aa..aa, time 0), and
// CRAM-MD5 against RFC 2195.
#include "lib/core/DataBuffer.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/net/ClsNtlm.h"
#include "lib/net/NtlmLogin.h"
#include "lib/net/NtlmResponses.h"
#include "lib/net/SocketParams.h"
#include "lib/net/Sspi.h"
#include "lib/net/Xoauth2Message.h"
#include "lib/net/tests/NetTestUtil.h"
#include "lib/core/ContentCoding.h"
#include "testsupport/Hex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace vorlane;
using namespace vorlane::nettest;

namespace {

// Renders the buffer's whole contents as hex so computed hashes and responses compare directly
// against the expected hex strings below.
std::string hexOf(const DataBuffer &db)
{
    return testsupport::toHex(std::string(reinterpret_cast<const char *>(db.getData()), db.getSize()));
}

// Turns a hex string into raw bytes; used to build the target information block from
// kTargetInfoHex.
std::string bytes(const std::string &hex) { return testsupport::fromHex(hex); }

const unsigned char kServerChallenge[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
const unsigned char kClientChallenge[8] = {0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa};
// Fed as the 8-byte client timestamp of the NTLMv2 blob so that, together with the fixed client
// challenge, every response is reproducible.
const unsigned char kZeroTime[8] = {0};

// The target information of the examples: NetBIOS domain "Domain", NetBIOS computer "Server".
const char *kTargetInfoHex = "02000c0044006f006d00610069006e0001000c00530065007200760065007200" "00000000";

// Lets a literal be passed where an XString& is wanted: the constructor converts from UTF-8 and
// the conversion operator hands out the member, so a temporary such as xs("DOM") can go straight
// into put_Domain.
struct xs {
    explicit xs(const char *text) { x.setFromUtf8(text); }
    explicit xs(const std::string &text) { x.setFromUtf8(text.c_str()); }
    operator XString &() { return x; }
    XString x;
};

// A Type 2 message with the examples' challenge and target information.
std::string type2Base64(uint32_t flags)
{
    // Builds the Type 2 message as signature with its NUL, type, target name length/max/offset,
    // flags, challenge, 8 reserved zero bytes, then target info length/max/offset; the header ends
    // at 8+4+8+4+8+8+8 = 48.
    DataBuffer m;
    m.append("NTLMSSP", 8);
    m.appendUint32Le(2);
    m.appendUint16Le(12); // target name "Server" in UTF-16
    m.appendUint16Le(12);
    // The target name starts where the 48-byte header ends.
    m.appendUint32Le(48);
    m.appendUint32Le(flags);
    m.append(kServerChallenge, 8);
    m.appendCharN(0, 8);
    const std::string info = bytes(kTargetInfoHex);
    m.appendUint16Le(static_cast<uint16_t>(info.size()));
    m.appendUint16Le(static_cast<uint16_t>(info.size()));
    // Target info follows the 12 bytes of UTF-16 target name: 48 + 12 = 60.
    m.appendUint32Le(60);
    m.append("S\0e\0r\0v\0e\0r\0", 12);
    m.append(info.data(), static_cast<uint32_t>(info.size()));
    StringBuffer b64;
    b64.appendBase64(m.getData(), m.getSize());
    return b64.getString();
}

void decode(XString &b64, DataBuffer &d)
{
    // Cleared first so a reused buffer holds only the newly decoded message.
    d.clear();
    const StringBuffer &s = b64.getUtf8Sb();
    ContentCoding::decodeBase64ToDb(s.getString(), s.getSize(), d);
}

uint16_t le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Joins two little-endian 16-bit reads, low half first.
uint32_t le32(const unsigned char *p) { return le16(p) | static_cast<uint32_t>(le16(p + 2)) << 16; }

// Returns the bytes a security buffer points to, reading its 16-bit length at bufferAt and its
// 32-bit offset at bufferAt+4, the offset counted from the message start; e.g. field(m, 16) on a
// Type 1 reads the length at 16 and the offset at 20.
std::string field(const DataBuffer &msg, uint32_t bufferAt)
{
    const unsigned char *p = msg.getData();
    return std::string(reinterpret_cast<const char *>(p) + le32(p + bufferAt + 4), le16(p + bufferAt));
}

} // namespace

TEST(NtlmResponses, Version1KnownAnswers)
{
    xs pw("Password");
    DataBuffer nt, lmHash;
    ntlmNtHash(pw, nt);
    ntlmLmHash(pw, 437, lmHash);
    EXPECT_EQ(hexOf(nt), "a4f49c406510bdcab6824ee7c30fd852");
    EXPECT_EQ(hexOf(lmHash), "e52cac67419a9a224a3b108f3fa6cb6d");

    DataBuffer lm, ntResp;
    // With flags 0 the plain version 1 path runs, and the LM response is derived from lmHash.
    ntlmV1Responses(nt, lmHash, 0, kServerChallenge, kClientChallenge, lm, ntResp);
    EXPECT_EQ(hexOf(ntResp), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
    EXPECT_EQ(hexOf(lm), "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");

    DataBuffer lmEss, ntEss;
    // Flag 0x80000 changes both responses: the LM response becomes the client challenge followed
    // by 16 zero bytes, and both values equal those the Type3Version1WithExtendedSessionSecurity
    // test expects inside a real message.
    ntlmV1Responses(nt, lmHash, 0x80000, kServerChallenge, kClientChallenge, lmEss, ntEss);
    EXPECT_EQ(hexOf(ntEss), "7537f803ae367128ca458204bde7caf81e97ed2683267232");
    EXPECT_EQ(hexOf(lmEss), "aaaaaaaaaaaaaaaa00000000000000000000000000000000");

    DataBuffer lmCopy, ntCopy;
    ntlmV1Responses(nt, lmHash, 0x400, kServerChallenge, kClientChallenge, lmCopy, ntCopy);
    EXPECT_TRUE(lmCopy.equalsDb(ntCopy)) << "flag 0x400 copies the NT response";
}

TEST(NtlmResponses, Version2KnownAnswers)
{
    xs pw("Password"), user("User"), domain("Domain");
    DataBuffer nt, owf;
    LogNull log;
    ntlmNtHash(pw, nt);
    // The version 2 key is derived from the NT hash plus user and domain; it feeds ntlmV2Responses
    // next.
    ASSERT_TRUE(ntlmNtowfV2(nt, user, domain, owf, log));
    EXPECT_EQ(hexOf(owf), "0c868a403bfd7a93a3001ef22ef02e3f");
    DataBuffer info, lm, ntResp;
    const std::string infoBytes = bytes(kTargetInfoHex);
    info.append(infoBytes.data(), static_cast<uint32_t>(infoBytes.size()));
    ASSERT_TRUE(ntlmV2Responses(owf, kServerChallenge, kClientChallenge, kZeroTime, info, lm, ntResp, log));
    // The LM response is 24 bytes: a 16-byte proof followed by the 8-byte client challenge,
    // visible as the trailing aa bytes.
    EXPECT_EQ(hexOf(lm), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
    EXPECT_EQ(hexOf(ntResp).substr(0, 32), "68cd0ab851e51c96aabc927bebef6a1c");
    // With the 36-byte target info this is 16 + 28 + 36 + 4 = 84 bytes; only the leading 16-byte
    // proof is compared by value above.
    EXPECT_EQ(ntResp.getSize(), 16u + 28u + infoBytes.size() + 4u) << "NTProofStr, then the blob";
}

TEST(NtlmResponses, LmHashUsesTheFirstFourteenOemBytes)
{
    // The first fourteen characters of a and b differ only in case and a has three more; equal
    // hashes show case is ignored and bytes past the fourteenth are dropped.
    xs a("abcdefghijklmnXYZ"), b("ABCDEFGHIJKLMN");
    DataBuffer ha, hb;
    ntlmLmHash(a, 437, ha);
    ntlmLmHash(b, 437, hb);
    EXPECT_TRUE(ha.equalsDb(hb));
}

TEST(ClsNtlm, Type1Layout)
{
    ClsNtlm *n = ClsNtlm::createNew();
    XString out;
    LogNull log;
    ASSERT_TRUE(n->genType1(out, log));
    DataBuffer m;
    decode(out, m);
    // Without a domain the Type 1 message is exactly 32 bytes with flags at offset 12.
    ASSERT_EQ(m.getSize(), 32u);
    EXPECT_EQ(le32(m.getData() + 12), 0x00088207u);
    // Hex from character 32 on covers bytes 16 to 31, the domain and workstation buffers, which
    // must all be zero.
    EXPECT_EQ(hexOf(m).substr(32), std::string(32, '0'));

    n->put_Domain(xs("DOM"));
    ASSERT_TRUE(n->genType1(out, log));
    decode(out, m);
    // Setting a domain adds flag 0x1000 and places the domain right after the 32-byte header, in
    // 8-bit characters since field returns plain "DOM".
    EXPECT_EQ(le32(m.getData() + 12), 0x00088207u | 0x1000u);
    EXPECT_EQ(le32(m.getData() + 20), 32u);
    EXPECT_EQ(field(m, 16), "DOM");
    n->decRefCount();
}

TEST(ClsNtlm, Type3Version2Message)
{
    ClsNtlm *n = ClsNtlm::createNew();
    xs pw("Password");
    n->put_UserName(xs("User"));
    n->put_Domain(xs("Domain"));
    n->put_Workstation(xs("COMPUTER"));
    n->put_Password(pw);
    n->put_NtlmVersion(2);
    // Pins the client challenge and timestamp so the Type 3 responses match the known answers of
    // Version2KnownAnswers.
    n->setFixedClientData(kClientChallenge, kZeroTime);
    xs challenge(type2Base64(0xE2898235));
    XString out;
    InfoLog log;
    ASSERT_TRUE(n->genType3(challenge, out, log));
    // Parsing the challenge logs the names read from its target information.
    EXPECT_TRUE(log.hasData("nbDomain=Domain"));
    EXPECT_TRUE(log.hasData("nbComputer=Server"));
    DataBuffer m;
    decode(out, m);
    const unsigned char *p = m.getData();
    EXPECT_EQ(le32(p + 8), 3u);
    // The Type 3 flags at offset 60 are the bitwise AND of the Type 1 flags checked in Type1Layout
    // and the challenge's flags.
    EXPECT_EQ(le32(p + 60), 0x00088207u & 0xE2898235u);
    // Security buffers sit at 12 (LM), 20 (NT), 28 (domain), 36 (user), 44 (workstation) and 52
    // (session key); domain and user are written in UTF-16LE.
    EXPECT_EQ(field(m, 28), std::string("D\0o\0m\0a\0i\0n\0", 12));
    EXPECT_EQ(field(m, 36), std::string("U\0s\0e\0r\0", 8));
    EXPECT_EQ(testsupport::toHex(field(m, 12)), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
    EXPECT_EQ(testsupport::toHex(field(m, 20)).substr(0, 32), "68cd0ab851e51c96aabc927bebef6a1c");
    EXPECT_EQ(le16(p + 52), 0u) << "no session key";
    // Compares the 32-bit offsets of the domain and user buffers, fixing their order in the
    // payload.
    EXPECT_LT(le32(p + 28 + 4), le32(p + 36 + 4)) << "domain before user name";
    n->decRefCount();
}

TEST(ClsNtlm, Type3Version1WithExtendedSessionSecurity)
{
    ClsNtlm *n = ClsNtlm::createNew();
    xs pw("Password");
    n->put_UserName(xs("User"));
    n->put_Password(pw);
    n->setFixedClientData(kClientChallenge, kZeroTime);
    // This challenge's flags equal the Type 1 flags, and no NtlmVersion is set, so the version 1
    // responses with flag 0x80000 are expected.
    xs challenge(type2Base64(0x00088207));
    XString out;
    LogNull log;
    ASSERT_TRUE(n->genType3(challenge, out, log));
    DataBuffer m;
    decode(out, m);
    EXPECT_EQ(testsupport::toHex(field(m, 12)), "aaaaaaaaaaaaaaaa00000000000000000000000000000000");
    EXPECT_EQ(testsupport::toHex(field(m, 20)), "7537f803ae367128ca458204bde7caf81e97ed2683267232");
    n->decRefCount();
}

TEST(ClsNtlm, BadChallengesAreRefused)
{
    // Each case pairs a malformed challenge with the error it must log; the third declares a
    // 16-byte target name at an offset far past the end of its 20-byte message.
    struct {
        std::string message;
        const char *error;
    } cases[] = {
        {std::string("NTLMSSP\0", 8) + std::string("\x03\0\0\0", 4), "TYPE2 message type not equal to 2"},
        {"HTTP/1.1 200", "Expected TYPE2 message to begin with NTLMSSP."},
        {std::string("NTLMSSP\0\x02\0\0\0\x10\0\x10\0\xff\xff\0\0", 20), "Failed to get target name from TYPE2 message."},
    };
    for (const auto &c : cases) {
        ClsNtlm *n = ClsNtlm::createNew();
        StringBuffer b64;
        b64.appendBase64(c.message.data(), static_cast<uint32_t>(c.message.size()));
        xs challenge(b64.getString());
        XString out;
        InfoLog log;
        EXPECT_FALSE(n->genType3(challenge, out, log)) << c.error;
        EXPECT_TRUE(log.hasError(c.error)) << c.error;
        // Every refusal also logs the outer decode failure in addition to the specific cause.
        EXPECT_TRUE(log.hasError("Failed to decode TYPE2 input message."));
        n->decRefCount();
    }
}

TEST(NtlmLogin, OneExchangeWithOrWithoutTheWorkstation)
{
    // The mail engines and the proxy client name this computer; the HTTP client does not. The
    // challenge comes as each protocol delivers it, blanks and line end included.
    for (bool withWorkstation : {true, false}) {
        SCOPED_TRACE(withWorkstation);
        // The exchange runs in order: begin, type1, then type3 with the server's challenge.
        NtlmLogin login;
        xs pw("Password");
        ASSERT_TRUE(login.begin(xs("User"), pw, xs("Domain"), withWorkstation));
        LogNull log;
        XString type1, type3;
        ASSERT_TRUE(login.type1(type1, log));
        DataBuffer m;
        decode(type1, m);
        ASSERT_GE(m.getSize(), 32u);
        EXPECT_EQ(le32(m.getData() + 8), 1u);
        EXPECT_EQ(field(m, 16), "Domain");
        // Leading blanks and a trailing blank plus CRLF around the Base64 challenge are accepted.
        ASSERT_TRUE(login.type3(("  " + type2Base64(0xE2898235) + " \r\n").c_str(), type3, log));
        decode(type3, m);
        ASSERT_GE(m.getSize(), 64u);
        EXPECT_EQ(le32(m.getData() + 8), 3u);
        EXPECT_EQ(field(m, 36), std::string("U\0s\0e\0r\0", 8));
        // The NT response length sits at offset 20; a version 1 response is 24 bytes, so anything
        // longer carries the version 2 blob.
        EXPECT_GT(le16(m.getData() + 20), 24u) << "an NTLMv2 response";
        std::string workstation;
        // Builds the expected UTF-16LE workstation by appending a zero byte after each character,
        // which matches only for ASCII names.
        for (char c : login.computerName())
            workstation += std::string{c, '\0'};
        EXPECT_EQ(field(m, 44), workstation);
        EXPECT_EQ(login.computerName().empty(), !withWorkstation);
        // A text that is not a Base64 NTLM challenge is refused, even after a successful exchange
        // on the same object.
        EXPECT_FALSE(login.type3("HTTP/1.1 200", type3, log));
    }
}

TEST(Xoauth2Message, TheBearerTokenOnce)
{
    // The example of the XOAUTH2 protocol description, with and without "Bearer " on the token.
    const std::string expected = "dXNlcj1zb21ldXNlckBleGFtcGxlLmNvbQFhdXRoPUJlYXJlciB5YTI5LnZGOWRmdDRxbVRjMk52YjNS"
                                 "bGNrQmhkSFJoZG1semRHRXVZMjl0Q2cBAQ==";
    for (const char *token : {"ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg",
                              "Bearer ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg"}) {
        // The buffer already holds the command prefix and the call appends to it, so the prefix
        // must survive unchanged.
        StringBuffer out("AUTH XOAUTH2 ");
        appendXoauth2Message("someuser@example.com", token, out);
        // Both token forms must give identical output, so a token already starting with "Bearer "
        // is not prefixed twice.
        EXPECT_EQ(std::string(out.getString()), "AUTH XOAUTH2 " + expected) << token;
    }
}

TEST(CramMd5, Rfc2195Example)
{
    DataBuffer challenge;
    challenge.appendStr("<1896.697170952@postoffice.reston.mci.net>");
    StringBuffer out;
    // The response is the user name, one space, then the hex digest keyed with the password.
    cramMd5Response("tim", "tanstaaftanstaaf", challenge, out);
    EXPECT_STREQ(out.getString(), "tim b913a602c7eda7a495b4e6e7334d3890");
}

TEST(CramMd5, LongKeysFollowRfc2104)
{
    // RFC 2202 test case 6: an 80-byte key is hashed first.
    DataBuffer data;
    data.appendStr("Test Using Larger Than Block-Size Key - Hash Key First");
    StringBuffer out;
    // An 80-byte key is longer than MD5's 64-byte block, so the expected digest comes from hashing
    // the key first.
    cramMd5Response("u", std::string(80, '\xaa').c_str(), data, out);
    EXPECT_STREQ(out.getString(), "u 6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd");
}

TEST(Sspi, StandInReportsNoPackages)
{
    VorlaneSSPI sspi;
    // -1 signals that no package of that name exists.
    EXPECT_EQ(sspi.getPackageIndex("NTLM"), -1);
    XString domain, password;
    xs user("default");
    DataBuffer token;
    InfoLog log;
    // beginExchange fails at the package lookup and logs that step.
    EXPECT_FALSE(sspi.beginExchange("ntlm", domain, user, password, token, log));
    EXPECT_TRUE(log.hasError("Failed to get SSPI package index by name"));
    SocketParams p(nullptr);
    PackageExchange3 exchange;
    sspi.setPackageExchange(&exchange);
    InfoLog log2;
    // Index 0 is already out of range when no packages exist, and the log names that reason.
    EXPECT_FALSE(sspi.authenticate(0, domain, user, password, p, log2));
    EXPECT_TRUE(log2.hasError("Failed to acquire alternate credentials: package index out of range"));
}
