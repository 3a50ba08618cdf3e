// OAuth 1.0a request signatures (RFC 5849): the signature base string, HMAC-SHA1,
// HMAC-SHA256, RSA-SHA1 and RSA-SHA256 signatures, and the parameters of the "OAuth"
// Authorization value.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/VorlaneObject.h"

#include <cstdint>

namespace vorlane {

class LogBase;

class OAuth1Params : public VorlaneQSorter {
public:
    OAuth1Params();
    ~OAuth1Params() override;
    OAuth1Params(const OAuth1Params &) = delete;
    OAuth1Params &operator=(const OAuth1Params &) = delete;

    // Orders StringPair elements by name, then by value (byte order).
    int32_t qsortCompare(int32_t mode, const void *a, const void *b) override;
    // Wipes the secrets and the key.
    void wipeSecrets();
    void clearOutputs();

    // inputs
    StringBuffer method;
    StringBuffer version;
    StringBuffer m_url;
    ExtPtrArray extraParams; // StringPair, owned
    StringBuffer realm;
    StringBuffer consumerKey;
    StringBuffer consumerSecret;
    StringBuffer token;
    StringBuffer tokenSecret;
    StringBuffer signatureMethod;
    StringBuffer timestamp;
    StringBuffer nonce;
    StringBuffer callback;
    StringBuffer verifier;
    bool includeBodyHash = false;
    DataBuffer bodyHash;
    DataBuffer rsaKeyDer;

    // outputs
    StringBuffer signatureBaseString;
    StringBuffer hmacKey;
    StringBuffer signature;
    StringBuffer normalizedParams;
    StringBuffer signatureEncoded;
    StringBuffer authorizationParams;
    StringBuffer urlWithParams;
};

bool oauth1_generate(OAuth1Params &params, LogBase &log);

// Fills in the per-request inputs (verb, URL, a fresh timestamp and nonce, the body digest
// when it is to be sent) and appends "OAuth " and the parameters to authValue.
bool addOAuth1Header(OAuth1Params &params, const char *verb, const char *url, const DataBuffer *bodyDigest,
                     StringBuffer &authValue, LogBase &log);

} // namespace vorlane
