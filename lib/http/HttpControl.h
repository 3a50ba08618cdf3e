// The request options of one HTTP object: credentials, authentication, redirect, cookie,
// compression, size and time-out settings, and the default header fields of every request.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/core/HashMap.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/crypto/SecureString.h"
#include "lib/http/OAuth1.h"
#include "lib/mime/MimeHeader.h"

#include <cstdint>

namespace vorlane {

class LogBase;
class ProgressMonitor;

// Cache settings that travel with the options; nothing in the client reads them.
struct CacheControl {
    uint8_t flags[4] = {1, 0, 1, 1};
    uint16_t reserved16 = 0;
    uint8_t reserved8 = 0;
    uint32_t values[5] = {10080, 1, 25, 525600, 30};
};

class HttpControl {
public:
    HttpControl();
    virtual ~HttpControl();
    HttpControl(const HttpControl &) = delete;
    HttpControl &operator=(const HttpControl &) = delete;

    void setPassword(XString &text, LogBase &log);
    void setPasswordText(const char *text, LogBase &log);
    // The password into a text switched to secure mode.
    void getPassword(XString &out, LogBase &log);
    // The RSA private key (DER) and key id of request signers.
    void SetAuthPrivateKey(const char *publicKeyId, const DataBuffer &privateKeyDer);
    void logOptions(LogBase &log);

    // The "Authorization: Basic" line for a login and password: when Login is set and the
    // method is "basic", or no method is set and the connection uses TLS. The password may be
    // given in place of the stored one (signers use it). Nothing is written otherwise.
    bool addBasicAuthHeader(bool tls, const char *passwordOverride, StringBuffer &out, LogBase &log,
                            ProgressMonitor *progress);

    DataBuffer passwordKey;
    voSecureString password;
    CacheControl cacheSettings;
    _voHashMap cookieJars;
    bool AllowCookieResponseCaching = false;
    uint32_t UnavailableRetryCount = 0;
    uint32_t UnavailableRetryWaitMs = 2000;
    StringBuffer RedirectVerb;
    bool AddHostHeader = true;
    uint64_t ResumePoint = 0;
    MimeHeader defaultHeader;
    bool PercentDoneOnReceive = true;
    bool AllowGzip = true;
    StringBuffer StreamResponseBodyPath;
    StringBuffer AuthMethod;
    XString Login;
    XString LoginDomain;
    OAuth1Params oauth1;
    XString AuthToken;
    XString AuthSignature;
    XString signerPublicKeyId;
    DataBuffer signerKeyDer;
    bool AllowHeaderFolding = true;
    StringBuffer CookieDir;
    bool SendCookies = true;
    bool SaveCookies = true;
    uint32_t MaxUrlLen = 2000;
    uint64_t MaxResponseSize = 0;
    uint32_t ReadTimeoutMs = 60000;
    bool FollowRedirects = true;
    StringBuffer RequiredContentType;
    bool proxyTunnel = false;
    bool encodeQueryStrict = false;
};

} // namespace vorlane
