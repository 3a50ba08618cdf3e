// RFC 3161 requests and replies against openssl's time-stamp tool: our requests are byte for
// byte what `openssl ts -query` writes (apart from the nonce), and the replies `openssl ts
// -reply` makes verify only when they answer our request, come from a trusted authority
// certificate meant for time stamping and carry a granting status.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/crypto/HashIds.h"
#include "lib/pki/CadesOptions.h"
#include "lib/pki/SystemCerts.h"
#include "lib/pki/TimestampHttp.h"
#include "lib/pki/TimestampRequest.h"
#include "lib/pki/TimestampToken.h"
#include "lib/pki/tests/PkiTestUtil.h"
#include "lib/pki/tests/TsaFixture.h"
#include "lib/pubkey/Asn1.h"
#include "lib/text/ClsJson.h"
#include "lib/text/LogResultJson.h"
#include "testsupport/DataBufferText.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vorlane;
using namespace vorlane::testsupport;

namespace {

using vorlane::testsupport::BufferOf;

// Copies the bytes exactly, including any zero bytes, so that replies and DER can be compared as
// strings.
std::string str(const DataBuffer &b) { return std::string(reinterpret_cast<const char *>(b.getData()), b.getSize()); }

std::string hash64(const std::string &data, int hashId)
{
    DataBuffer h;
    // The digest is base64-encoded because createTimestampRequest takes the hashed message in that
    // form.
    _voHash::hashToBuffer(data.data(), static_cast<uint32_t>(data.size()), hashId, h);
    StringBuffer b64;
    h.encode("base64", b64);
    return b64.getString();
}

std::string request(const std::string &data, bool nonce, const char *policy = "", bool certReq = true,
                    const char *hashName = "sha256")
{
    DataBuffer out;
    LogNull log;
    // A name the hash table does not know (id <= 0) falls back to SHA-1. This matches what
    // createTimestampRequest puts in the request for such a name, so the digest and the algorithm
    // agree.
    int id = _voHash::hashIdFromName(hashName);
    if (id <= 0)
        id = _voHash::kSha1;
    // With nonce set, each call draws a new nonce, so two requests for the same data differ.
    EXPECT_TRUE(createTimestampRequest(hashName, hash64(data, id).c_str(), policy, nonce, certReq, out, log));
    return str(out);
}

using pkitest::resultText;

// A DER SEQUENCE around the contents (lengths below 64 KiB).
std::string derSequence(const std::string &contents)
{
    std::string out = "\x30";
    const size_t n = contents.size();
    // Short form below 0x80, then 0x81 with one length byte, then 0x82 with two. For example, 300
    // bytes gives 30 82 01 2C.
    if (n < 0x80) {
        out += static_cast<char>(n);
    } else if (n < 0x100) {
        out += "\x81";
        out += static_cast<char>(n);
    } else {
        out += "\x82";
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xFF);
    }
    return out + contents;
}

class TimestampInterop : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // One working directory is shared by the whole suite. If its setUp fails, the pointer is
        // left null and every test skips in SetUp.
        s_tsa = new tsatest::TsaWorkdir();
        if (!s_tsa->setUp()) {
            delete s_tsa;
            s_tsa = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete s_tsa;
        s_tsa = nullptr;
    }
    void SetUp() override
    {
        if (s_tsa == nullptr)
            GTEST_SKIP() << "openssl missing";
    }

    int32_t check(const std::string &reply, const std::string *req, DataBuffer &token, LogBase &log)
    {
        // A fresh certificate holder is used for each check, so no trust carries over between
        // calls.
        SystemCertsHolder holder;
        // The request buffer is built before the call so that the pointer passed stays valid while
        // the call runs. A null req sends null, so no request comparison is made.
        BufferOf requestDer(req != nullptr ? *req : std::string());
        // The result is the reply's status value (0 granted, 1 grantedWithMods, 2 rejection), or
        // one of the kTimestamp codes when the reply is malformed, unverifiable or answers another
        // request.
        return verifyTimestampReply(BufferOf(reply), req != nullptr ? &requestDer : nullptr, holder, token, log);
    }
    int32_t check(const std::string &reply, const std::string *req)
    {
        DataBuffer token;
        LogNull log;
        return check(reply, req, token, log);
    }

    static tsatest::TsaWorkdir *s_tsa;
};

tsatest::TsaWorkdir *TimestampInterop::s_tsa = nullptr;

TEST_F(TimestampInterop, RequestsAreWhatOpensslWrites)
{
    const std::string data = "The data to time-stamp.\r\n";
    // The data, including its CRLF, goes to the file unchanged so that openssl hashes the same
    // bytes that hash64 hashes.
    ASSERT_TRUE(writeFile(s_tsa->file("data.bin"), data));
    struct Case {
        const char *hashName;
        int hashId;
        const char *opensslDigest;
        const char *policy;
        const char *opensslPolicy; // null: none
        bool certReq;
    } cases[] = {
        {"sha256", _voHash::kSha256, "-sha256", "", nullptr, false},
        {"sha1", _voHash::kSha1, "-sha1", "1.2.3.4.5", "1.2.3.4.5", true},
        {"SHA-384", _voHash::kSha384, "-sha384", " \t1.3.6.1.4.1.99.1\r\n", "1.3.6.1.4.1.99.1", true},
        {"sha512", _voHash::kSha512, "-sha512", " \t\r\n", nullptr, false},
        // A name the table does not know asks for SHA-1.
        {"no-such-hash", _voHash::kSha1, "-sha1", "", nullptr, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hashName);
        DataBuffer ours;
        LogNull log;
        ASSERT_TRUE(createTimestampRequest(c.hashName, hash64(data, c.hashId).c_str(), c.policy, false, c.certReq,
                                           ours, log));
        // -no_nonce matches the request built with nonce false, leaving nothing between the two
        // outputs that can differ.
        std::string args = std::string("openssl ts -query -data data.bin -no_nonce -out q.tsq ") + c.opensslDigest;
        if (c.certReq)
            args += " -cert";
        if (c.opensslPolicy != nullptr)
            args += std::string(" -tspolicy ") + c.opensslPolicy;
        ASSERT_EQ(s_tsa->run(args), 0);
        // Comparing hex text makes a mismatch show the differing bytes.
        EXPECT_EQ(toHex(str(ours)), toHex(readFile(s_tsa->file("q.tsq"))));
    }
}

TEST_F(TimestampInterop, NoncesArePositiveTwelveByteIntegersThatOpensslAnswers)
{
    const std::string data = "nonce test";
    const std::string plain = request(data, false, "1.2.3.4.2");
    // The nonce is random, so its DER rules are checked over many draws.
    for (int i = 0; i < 32; ++i) {
        const std::string withNonce = request(data, true, "1.2.3.4.2");
        TimestampRequestFacts facts;
        LogNull log;
        ASSERT_TRUE(parseTimestampRequest(BufferOf(withNonce), facts, log));
        ASSERT_GE(facts.nonce.getSize(), 1u);
        ASSERT_LE(facts.nonce.getSize(), 12u);
        // A first byte below 0x80 keeps the INTEGER positive.
        EXPECT_LT(facts.nonce.byteAt(0), 0x80);
        if (facts.nonce.getSize() > 1) { // DER: no needless leading zero
            EXPECT_FALSE(facts.nonce.byteAt(0) == 0 && facts.nonce.byteAt(1) < 0x80);
        }
        EXPECT_EQ(facts.policyOid.getString(), std::string("1.2.3.4.2"));
        EXPECT_TRUE(facts.certReq);
        // Everything but the nonce is the request without one.
        EXPECT_EQ(withNonce.size(), plain.size() + 2 + facts.nonce.getSize());
    }
    // openssl answers such a request and its own verifier ties the reply to it.
    const std::string req = request(data, true, "1.2.3.4.2");
    ASSERT_TRUE(writeFile(s_tsa->file("n.tsq"), req));
    // The fixture's own reply path must work for this request before openssl's command line is run
    // on it.
    ASSERT_FALSE(s_tsa->reply(req).empty());
    ASSERT_EQ(s_tsa->run("openssl ts -reply -config tsa.cnf -queryfile n.tsq -out n.tsr && "
                         "openssl ts -verify -queryfile n.tsq -in n.tsr -CAfile root.pem -untrusted tsa.pem"),
              0);
}

TEST_F(TimestampInterop, AGrantedReplyVerifiesAgainstItsRequest)
{
    const std::string req = request("signature bytes", true, "1.2.3.4.2");
    const std::string reply = s_tsa->reply(req);
    ASSERT_FALSE(reply.empty());
    DataBuffer token;
    RecordingLog log;
    // 0 is the granted status, and the log's result JSON records the same value and meaning.
    EXPECT_EQ(check(reply, &req, token, log), 0);
    EXPECT_TRUE(log.hasInfo("Timestamp token signature is valid."));
    const std::string json = resultText(log);
    EXPECT_NE(json.find("\"timestampReply\":{\"pkiStatus\":{\"value\":0,\"meaning\":\"granted\"}}"), std::string::npos)
        << json;
    // The token handed out is the one openssl puts in the reply.
    ASSERT_TRUE(writeFile(s_tsa->file("g.tsr"), reply));
    // openssl pulls the token out of the same reply, so the two tokens can be compared byte for
    // byte.
    ASSERT_EQ(s_tsa->run("openssl ts -reply -in g.tsr -token_out -out g.tok"), 0);
    EXPECT_EQ(toHex(str(token)), toHex(readFile(s_tsa->file("g.tok"))));
    // Without a request to compare, a sound token is all that is asked.
    EXPECT_EQ(check(reply, nullptr), 0);
}

TEST_F(TimestampInterop, AReplyToAnotherRequestFails)
{
    // The request being asked. Each case below checks a reply against it or against a near twin.
    const std::string asked = request("signature bytes", true);
    const struct {
        const char *name;
        std::string answered;
        std::string checkedAgainst;
    } cases[] = {
        {"other nonce", request("signature bytes", true), asked},
        {"other data", request("other bytes", true), asked},
        {"nonce missing", request("signature bytes", false), asked},
        {"other policy", request("signature bytes", false), request("signature bytes", false, "1.2.3.4.2")},
        {"other hash", request("signature bytes", false, "", true, "sha384"), request("signature bytes", false)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reply = s_tsa->reply(c.answered);
        ASSERT_FALSE(reply.empty());
        // Each reply verifies against the request it answered. Against the other request it fails
        // with kTimestampReplyNotForRequest, yet the log still reports a valid signature, so the
        // mismatch is caught after the signature check.
        EXPECT_EQ(check(reply, &c.answered), 0);
        RecordingLog log;
        DataBuffer token;
        EXPECT_EQ(check(reply, &c.checkedAgainst, token, log), kTimestampReplyNotForRequest);
        EXPECT_TRUE(log.hasInfo("Timestamp token signature is valid."));
    }
}

TEST_F(TimestampInterop, StatusDecidesAndOnlyGrantsSucceed)
{
    // openssl rejects a digest it is not configured for: status 2.
    const std::string md5 = request("data", false, "", false, "md5");
    const std::string rejection = s_tsa->reply(md5);
    ASSERT_FALSE(rejection.empty());
    DataBuffer token;
    RecordingLog log;
    // A rejection returns status 2 and hands out no token.
    EXPECT_EQ(check(rejection, &md5, token, log), 2);
    EXPECT_EQ(token.getSize(), 0u);
    EXPECT_NE(resultText(log).find("\"meaning\":\"rejection\""), std::string::npos);

    // The status sits outside the signed token, so a TSA may say grantedWithMods over it.
    const std::string req = request("data", true);
    std::string mods = s_tsa->reply(req);
    const std::string granted = "\x30\x03\x02\x01\x00";
    const size_t at = mods.find(granted);
    ASSERT_NE(at, std::string::npos);
    // The match must lie in the first bytes, so that it is the reply's outer status and not a like
    // sequence further in.
    ASSERT_LT(at, 6u);
    // Offset 4 of SEQUENCE { INTEGER 0 } is the INTEGER's value byte, and setting it to 1 gives
    // grantedWithMods.
    mods[at + 4] = 1;
    RecordingLog modsLog;
    // The signature still verifies because the status sits outside the token, so the call returns
    // 1 and a token is handed out.
    EXPECT_EQ(check(mods, &req, token, modsLog), 1);
    EXPECT_NE(resultText(modsLog).find("\"meaning\":\"grantedWithMods\""), std::string::npos);
    EXPECT_GT(token.getSize(), 0u);
}

TEST_F(TimestampInterop, TheTokenMustComeFromATrustedTimeStampingCertificate)
{
    const std::string req = request("data", true);
    // A broken signature.
    std::string forged = s_tsa->reply(req);
    ASSERT_FALSE(forged.empty());
    // One bit is flipped three bytes from the end, and the token no longer verifies.
    forged[forged.size() - 3] ^= 0x01;
    EXPECT_EQ(check(forged, &req), kTimestampTokenInvalid);
    // An authority under a root nobody trusts.
    EXPECT_EQ(check(s_tsa->reply(req, "rogue"), &req), kTimestampTokenInvalid);

    // The same TSTInfo signed with a certificate meant for e-mail only.
    ASSERT_TRUE(writeFile(s_tsa->file("t.tsr"), s_tsa->reply(req)));
    // The TSTInfo is extracted, then signed again with the mail certificate under the same content
    // type, so only the signer differs.
    ASSERT_EQ(s_tsa->run("openssl ts -reply -in t.tsr -token_out -out t.tok && "
                         "openssl cms -verify -noverify -inform DER -in t.tok -out t.tst && "
                         "openssl cms -sign -binary -nodetach -econtent_type 1.2.840.113549.1.9.16.1.4 -in t.tst "
                         "-signer mail.pem -inkey mail.key -md sha256 -outform DER -out mail.tok"),
              0);
    const std::string mailToken = readFile(s_tsa->file("mail.tok"));
    // The re-signed token is wrapped with a granted status to form a full reply.
    const std::string wrapped = derSequence(std::string("\x30\x03\x02\x01\x00", 5) + mailToken);
    RecordingLog log;
    DataBuffer token;
    EXPECT_EQ(check(wrapped, &req, token, log), kTimestampTokenInvalid);
    EXPECT_TRUE(log.hasError("Timestamp token verification failed."));
    // Bare, as some authorities send it: not accepted either.
    EXPECT_EQ(check(mailToken, &req), kTimestampReplyMalformed);
}

TEST_F(TimestampInterop, ABareTokenIsVerifiedAndHandedOut)
{
    const std::string req = request("bare", true);
    ASSERT_TRUE(writeFile(s_tsa->file("b.tsr"), s_tsa->reply(req)));
    ASSERT_EQ(s_tsa->run("openssl ts -reply -in b.tsr -token_out -out b.tok"), 0);
    const std::string bare = readFile(s_tsa->file("b.tok"));
    DataBuffer token;
    RecordingLog log;
    // The first INTEGER of the TSTInfo (its version, 1) stands where the status would be.
    EXPECT_EQ(check(bare, &req, token, log), 1);
    // The bare token is taken as PKCS7 signedData and handed back unchanged.
    EXPECT_TRUE(log.hasInfo("This is PKCS7 signedData."));
    EXPECT_EQ(toHex(str(token)), toHex(bare));
    // Without a request, the same bare token still returns 1.
    EXPECT_EQ(check(bare, nullptr), 1);
}

TEST_F(TimestampInterop, MalformedRepliesFail)
{
    const std::string req = request("data", false);
    const std::string reply = s_tsa->reply(req);
    const struct {
        const char *name;
        std::string bytes;
        const char *error;
    } cases[] = {
        {"empty", "", "Failed to ASN.1 decode timestamp reply."},
        {"truncated", reply.substr(0, reply.size() / 2), "Failed to ASN.1 decode timestamp reply."},
        {"status only", derSequence(std::string("\x30\x03\x02\x01\x00", 5)), "Unexpected ASN.1 (2)"},
        {"not a sequence", std::string("\x04\x02\x01\x02", 4), "Unexpected ASN.1"},
        {"other content type", derSequence(std::string("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x01", 11)),
         "Unexpected ASN.1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingLog log;
        DataBuffer token;
        EXPECT_EQ(check(c.bytes, &req, token, log), kTimestampReplyMalformed);
        EXPECT_TRUE(log.hasError(c.error));
    }
}

// ---- getTimestampToken over a transport that hands the request to openssl ----

class OpensslTsa : public TimestampHttp {
public:
    // The creator's reference is taken here, so the object starts with a count of one.
    explicit OpensslTsa(tsatest::TsaWorkdir &tsa) : m_tsa(tsa) { incRefCount(); }

    bool postBinary(const char *url, const DataBuffer &body, const char *contentType, ProgressEvent *,
                    DataBuffer &responseBody, int32_t &status, LogBase &) override
    {
        ++posts;
        lastUrl = url;
        lastContentType = contentType;
        lastRequest = str(body);
        // The login is captured at post time so that a test can tell it was set for the request
        // even after it has been cleared.
        loginDuringPost = m_login + ":" + m_password;
        responseBody.clear();
        // canned overrides the openssl reply, which lets a test return an answer made for another
        // request.
        const std::string reply = canned.empty() ? m_tsa.reply(lastRequest) : canned;
        responseBody.append(reply.data(), static_cast<uint32_t>(reply.size()));
        // The status is always 200. The call fails only when there is no reply to return.
        status = 200;
        return !reply.empty();
    }
    void setLogin(const char *login, const char *password, LogBase &) override
    {
        // Each setLogin call is counted so that a test can see whether login was attempted at all.
        ++loginCalls;
        m_login = login;
        m_password = password;
    }
    SystemCertsHolder &certificates() override { return m_certs; }

    int posts = 0;
    int loginCalls = 0;
    std::string lastUrl, lastContentType, lastRequest, loginDuringPost, canned;
    std::string m_login, m_password;

private:
    tsatest::TsaWorkdir &m_tsa;
    SystemCertsHolder m_certs;
};

ClsJsonObject *json(const std::string &text)
{
    // The caller owns the returned reference; stamp releases it through RefReleaser.
    ClsJsonObject *j = ClsJsonObject::createNewCls();
    BufferOf b(text);
    LogNull log;
    EXPECT_TRUE(j->loadJson(b, log));
    return j;
}

class TimestampTokenRequest : public TimestampInterop {
protected:
    void SetUp() override
    {
        TimestampInterop::SetUp();
        // If the suite was skipped, no client is made, and TearDown then finds tsa null.
        if (s_tsa == nullptr)
            return;
        tsa = new OpensslTsa(*s_tsa);
        // A second reference, so the count is two: the options hold one and the test holds the
        // other. TearDown drops only the test's.
        tsa->incRefCount(); // the options hold one, the test the other
        options.m_tsaHttp = tsa;
    }
    void TearDown() override
    {
        if (tsa != nullptr)
            tsa->decRefCount();
    }

    bool stamp(const std::string &attributes, DataBuffer &token, RecordingLog &log)
    {
        RefReleaser<ClsJsonObject> j(json(attributes));
        // The signature bytes are what get hashed into the request.
        return getTimestampToken(*j.p, BufferOf(signature), options, token, log);
    }

    std::string hashOidOfLastRequest()
    {
        TimestampRequestFacts facts;
        LogNull log;
        EXPECT_TRUE(parseTimestampRequest(BufferOf(tsa->lastRequest), facts, log));
        return facts.hashOid.getString();
    }

    const std::string signature = "the signer's signature value";
    _clsCades options;
    OpensslTsa *tsa = nullptr;
};

TEST_F(TimestampTokenRequest, ATokenIsFetchedAndVerified)
{
    DataBuffer token;
    RecordingLog log;
    ASSERT_TRUE(stamp(R"({"timestampToken":{"tsaUrl":"http://tsa.test/","policyOid":"1.2.3.4.2","addNonce":true,)"
                      R"("requestTsaCert":true}})",
                      token, log));
    EXPECT_GT(token.getSize(), 0u);
    EXPECT_EQ(tsa->lastUrl, "http://tsa.test/");
    EXPECT_EQ(tsa->lastContentType, "application/timestamp-query");
    TimestampRequestFacts facts;
    LogNull quiet;
    ASSERT_TRUE(parseTimestampRequest(BufferOf(tsa->lastRequest), facts, quiet));
    // The default request hashes the signature with SHA-256.
    EXPECT_EQ(std::string(facts.hashOid.getString()), "2.16.840.1.101.3.4.2.1");
    DataBuffer expected;
    _voHash::hashToBuffer(signature.data(), static_cast<uint32_t>(signature.size()), _voHash::kSha256, expected);
    EXPECT_TRUE(facts.hashedMessage.equalsDb(expected));
    EXPECT_EQ(std::string(facts.policyOid.getString()), "1.2.3.4.2");
    EXPECT_GT(facts.nonce.getSize(), 0u);
    EXPECT_TRUE(facts.certReq);
    // Without a user name and a password, no login is set.
    EXPECT_EQ(tsa->loginCalls, 0);
}

TEST_F(TimestampTokenRequest, TheHashNameRule)
{
    const struct {
        const char *name;
        const char *oid;
    } cases[] = {{"none", "2.16.840.1.101.3.4.2.1"},
                 {"sha384", "2.16.840.1.101.3.4.2.2"},
                 {"unknown-hash", "1.3.14.3.2.26"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DataBuffer token;
        RecordingLog log;
        EXPECT_TRUE(stamp(std::string(R"({"timestampToken":{"tsaUrl":"http://t/","requestTsaCert":true,"hashAlg":")") + c.name +
                              "\"}}",
                          token, log));
        EXPECT_EQ(hashOidOfLastRequest(), c.oid);
    }
}

TEST_F(TimestampTokenRequest, TheLoginServesOneRequestOnlyAndNeedsBothMembers)
{
    DataBuffer token;
    RecordingLog log;
    ASSERT_TRUE(
        stamp(R"({"timestampToken":{"tsaUrl":"http://t/","requestTsaCert":true,"tsaUsername":"stamper"}})", token, log));
    // A user name without a password sets no login.
    EXPECT_EQ(tsa->loginCalls, 0);
    ASSERT_TRUE(stamp(R"({"timestampToken":{"tsaUrl":"http://t/","requestTsaCert":true,"tsaUsername":"stamper",)"
                      R"("tsaPassword":"pw"}})",
                      token, log));
    // Both members set the login before the post.
    EXPECT_EQ(tsa->loginDuringPost, "stamper:pw");
    // After the request the login is reset to empty, so it does not carry over to the next post.
    EXPECT_EQ(tsa->m_login + ":" + tsa->m_password, ":");
}

TEST_F(TimestampTokenRequest, FailuresAreReported)
{
    DataBuffer token;
    {
        RecordingLog log;
        // A missing tsaUrl is reported before anything is posted.
        EXPECT_FALSE(stamp(R"({"timestampToken":{"policyOid":"1.2.3"}})", token, log));
        EXPECT_TRUE(log.hasError("timestampToken.tsaUrl is missing.  (The SigningAttributes property must include a "
                                 "timestampToken.tsaUrl member.)"));
        EXPECT_EQ(tsa->posts, 0);
    }
    {
        // A reply made for another request.
        tsa->canned = s_tsa->reply(request(signature, true));
        RecordingLog log;
        EXPECT_FALSE(stamp(R"({"timestampToken":{"tsaUrl":"http://t/","addNonce":true}})", token, log));
        EXPECT_TRUE(log.hasError("Timestamp server reply does not indicate success."));
    }
    {
        // A rejection reply fails with the same error as a mismatched reply.
        tsa->canned = s_tsa->reply(request("x", false, "", false, "md5"));
        RecordingLog log;
        EXPECT_FALSE(stamp(R"({"timestampToken":{"tsaUrl":"http://t/"}})", token, log));
        EXPECT_TRUE(log.hasError("Timestamp server reply does not indicate success."));
    }
    {
        // No client of the caller's and none installed for the process.
        options.m_tsaHttp = nullptr;
        // This drops the options' reference. TearDown drops the test's, which matches the two
        // references taken in SetUp.
        tsa->decRefCount();
        // With no caller's client and no process-wide factory installed, there is nothing to post
        // with.
        setTimestampHttpFactory(nullptr);
        RecordingLog log;
        EXPECT_FALSE(stamp(R"({"timestampToken":{"tsaUrl":"http://t/"}})", token, log));
        EXPECT_TRUE(log.hasError("No HTTP client is available for time-stamp requests."));
    }
}

} // namespace
