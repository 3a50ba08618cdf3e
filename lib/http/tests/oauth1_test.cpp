/*
 * Checks OAuth 1.0 request signing. oauth1_generate reads the fields of an OAuth1Params and writes
 * the signature base string, the signature, its percent-encoded form, the Authorization parameters
 * and the URL with parameters back into the same struct, and addOAuth1Header wraps this for a
 * whole request. The fixed timestamp and nonce of the specification's examples make every output
 * exact, so each test sets all inputs before one call and then reads the results. A failure comes
 * back as false with its reason in the log.
 */
#include <gtest/gtest.h>

#include "lib/core/LogBase.h"
#include "lib/core/StringPair.h"
#include "lib/http/OAuth1.h"
#include "testsupport/RecordingLog.h"

#include <string>

using namespace vorlane;
using vorlane::testsupport::RecordingLog;

namespace {

// The example of RFC 5849 section 1.2 (token credentials, the photo request).
void rfcPhotoRequest(OAuth1Params &p)
{
    // Fills every field the signer reads, so a test only overrides the one it is about.
    p.method.setString("GET");
    p.m_url.setString("http://photos.example.net/photos?file=vacation.jpg&size=original");
    p.consumerKey.setString("dpf43f3p2l4k3l03");
    p.consumerSecret.setString("kd24iq12o263ja94");
    p.token.setString("nnpp935s01sl7vtp");
    p.tokenSecret.setString("pfsferu6ol9j7j98");
    p.signatureMethod.setString("HMAC-SHA1");
    p.timestamp.setString("1191242096");
    p.nonce.setString("kllo9940pd9333jh");
    p.version.setString("1.0");
}

} // namespace

TEST(OAuth1Test, Rfc5849PhotoExample)
{
    OAuth1Params p;
    rfcPhotoRequest(p);
    LogNull log;
    ASSERT_TRUE(oauth1_generate(p, log));
    // The base string is the method, the base URI without its query, and the sorted parameter
    // list, each percent-encoded and joined by '&'; so 'file=vacation.jpg&...' becomes
    // 'file%3Dvacation.jpg%26...' in the third part.
    EXPECT_STREQ(p.signatureBaseString.getString(),
                 "GET&http%3A%2F%2Fphotos.example.net%2Fphotos&file%3Dvacation.jpg%26oauth_consumer_key%3Ddpf43f3p2l4k"
                 "3l03%26oauth_nonce%3Dkllo9940pd9333jh%26oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D1191"
                 "242096%26oauth_token%3Dnnpp935s01sl7vtp%26oauth_version%3D1.0%26size%3Doriginal");
    EXPECT_STREQ(p.signature.getString(), "tR3+Ty81lMeYAr/Fid0kMTYa/WM=");
    // The Base64 signature is encoded again for the header: '+' becomes %2B, '/' %2F and '=' %3D.
    EXPECT_STREQ(p.signatureEncoded.getString(), "tR3%2BTy81lMeYAr%2FFid0kMTYa%2FWM%3D");
    // The token is sent when there is one.
    EXPECT_NE(std::string(p.authorizationParams.getString()).find("oauth_token=\"nnpp935s01sl7vtp\""),
              std::string::npos);
    // Query parameters are signed but stay out of the Authorization parameters.
    EXPECT_EQ(std::string(p.authorizationParams.getString()).find("file="), std::string::npos);
}

TEST(OAuth1Test, Rfc5849BaseStringExample)
{
    // RFC 5849 section 3.4.1.1: parameters from the query (names as sent, "+" as a blank, a
    // repeated name) and the form body, which the caller passes as extra parameters.
    OAuth1Params p;
    p.method.setString("POST");
    // Each value is decoded and re-encoded before the whole list is encoded once more: 'a2=r%20b'
    // gives 'r b', then 'r%20b', then 'a2%3Dr%2520b'. The two a3 pairs sort by value, '2 q' before
    // 'a'. No version is set, and the expected string has no oauth_version pair.
    p.m_url.setString("http://example.com/request?b5=%3D%253D&a3=a&c%40=&a2=r%20b");
    p.extraParams.appendObject(StringPair::createFrom("c2", ""));
    p.extraParams.appendObject(StringPair::createFrom("a3", "2 q"));
    p.consumerKey.setString("9djdj82h48djs9d2");
    p.token.setString("kkk9d7dh3k39sjv7");
    p.signatureMethod.setString("HMAC-SHA1");
    p.timestamp.setString("137131201");
    p.nonce.setString("7d8f3e4a");
    p.consumerSecret.setString("j49sk3j29djd");
    p.tokenSecret.setString("dh893hdasih9");
    LogNull log;
    ASSERT_TRUE(oauth1_generate(p, log));
    EXPECT_STREQ(p.signatureBaseString.getString(),
                 "POST&http%3A%2F%2Fexample.com%2Frequest&a2%3Dr%2520b%26a3%3D2%2520q%26a3%3Da%26b5%3D%253D%25253D%26c%"
                 "2540%3D%26c2%3D%26oauth_consumer_key%3D9djdj82h48djs9d2%26oauth_nonce%3D7d8f3e4a%26oauth_signature_m"
                 "ethod%3DHMAC-SHA1%26oauth_timestamp%3D137131201%26oauth_token%3Dkkk9d7dh3k39sjv7");
}

TEST(OAuth1Test, BaseUriIsNormalisedAndNamesKeepTheirCase)
{
    OAuth1Params p;
    rfcPhotoRequest(p);
    // Scheme and host are lowercased, the default port 80 and the fragment are dropped, while the
    // parameter name 'File' keeps its capital.
    p.m_url.setString("HTTP://Photos.Example.NET:80/photos?File=vacation.jpg#frag");
    LogNull log;
    ASSERT_TRUE(oauth1_generate(p, log));
    const std::string base = p.signatureBaseString.getString();
    EXPECT_EQ(base.rfind("GET&http%3A%2F%2Fphotos.example.net%2Fphotos&File%3Dvacation.jpg", 0), 0u) << base;
}

TEST(OAuth1Test, MethodsAndFailures)
{
    struct Case {
        const char *method;
        bool ok;
        const char *error;
    } cases[] = {
        {"HMAC-SHA256", true, nullptr},
        {"PLAINTEXT", false, "Unrecognized OAUTH PLAINTEXT method not yet implemented"},
        {"HMAC-MD5", false, "Unrecognized OAUTH signature method"},
        {"RSA-SHA1", false, "No RSA key has been provided for OAUTH RSA-SHA*."},
    };
    // Of these methods only HMAC-SHA256 succeeds; each failing one returns false and logs its own
    // reason.
    for (const Case &c : cases) {
        OAuth1Params p;
        rfcPhotoRequest(p);
        p.signatureMethod.setString(c.method);
        RecordingLog log;
        EXPECT_EQ(oauth1_generate(p, log), c.ok) << c.method;
        if (c.error != nullptr) {
            EXPECT_TRUE(log.hasError(c.error)) << c.method;
        }
    }
    OAuth1Params p;
    rfcPhotoRequest(p);
    p.signatureMethod.setString("RSA-SHA256");
    // Five bytes are given as the key and the RSA key parser rejects them, so this failure comes
    // from parsing, not from a missing key.
    p.rsaKeyDer.append("\x30\x03\x02\x01\x00", 5);
    RecordingLog log;
    EXPECT_FALSE(oauth1_generate(p, log));
    EXPECT_TRUE(log.hasError("Failed to parse RSA key for OAUTH RSA-SHA*."));
}

TEST(OAuth1Test, HeaderValuesArePercentEncodedAndBlanksAreNeverPlus)
{
    OAuth1Params p;
    rfcPhotoRequest(p);
    // The blank in the callback must reach the header as %20, never as '+'.
    p.callback.setString("http://printer.example.com/ready?x=1 2");
    p.m_url.setString("http://photos.example.net/photos?q=a%20b");
    LogNull log;
    ASSERT_TRUE(oauth1_generate(p, log));
    const std::string auth = p.authorizationParams.getString();
    EXPECT_NE(auth.find("oauth_callback=\"http%3A%2F%2Fprinter.example.com%2Fready%3Fx%3D1%202\""), std::string::npos)
        << auth;
    EXPECT_NE(std::string(p.signatureBaseString.getString()).find("q%3Da%2520b"), std::string::npos);
    // The URL form keeps the original query first and appends the oauth pairs in a fixed order,
    // not sorted.
    EXPECT_STREQ(p.urlWithParams.getString(),
                 "http://photos.example.net/photos?q=a%20b&oauth_consumer_key=dpf43f3p2l4k3l03&oauth_nonce="
                 "kllo9940pd9333jh&oauth_timestamp=1191242096&oauth_signature_method=HMAC-SHA1&oauth_token="
                 "nnpp935s01sl7vtp&oauth_callback=http%3A%2F%2Fprinter.example.com%2Fready%3Fx%3D1%202&"
                 "oauth_version=1.0");
}

TEST(OAuth1Test, AddHeaderMakesFreshNoncesAndKeepsSecretsOutOfTheLog)
{
    OAuth1Params p;
    rfcPhotoRequest(p);
    // An empty signature method is filled in as HMAC-SHA1 by addOAuth1Header and left in the
    // params.
    p.signatureMethod.clear();
    RecordingLog log;
    log.setVerbose(true);
    StringBuffer a, b;
    ASSERT_TRUE(addOAuth1Header(p, "GET", "http://photos.example.net/photos", nullptr, a, log));
    // Each call makes a new 40-character nonce and stores it in p.nonce, so the second call
    // replaces this one.
    const std::string firstNonce = p.nonce.getString();
    ASSERT_TRUE(addOAuth1Header(p, "GET", "http://photos.example.net/photos", nullptr, b, log));
    EXPECT_EQ(std::string(a.getString()).rfind("OAuth oauth_consumer_key=", 0), 0u);
    EXPECT_EQ(firstNonce.size(), 40u);
    EXPECT_NE(firstNonce, p.nonce.getString());
    EXPECT_STREQ(p.signatureMethod.getString(), "HMAC-SHA1");
    // Even verbose logging must never carry the consumer secret or the token secret.
    for (const std::string &d : log.data) {
        EXPECT_EQ(d.find("kd24iq12o263ja94"), std::string::npos) << d;
        EXPECT_EQ(d.find("pfsferu6ol9j7j98"), std::string::npos) << d;
    }
}
