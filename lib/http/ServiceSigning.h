// Request signatures of two outside services, applied by host: the Amazon Pay API
// (AMZN-PAY-RSASSA-PSS over a canonical request) and the Duo Security API (HMAC-SHA1 inside
// Basic authentication); both use the canonical query string of AWS Signature Version 4.
#pragma once

#include "lib/core/StringBuffer.h"

#include <cstdint>

namespace vorlane {

class DataBuffer;
class HttpControl;
class LogBase;
class MimeHeader;
class VorlaneSysTime;
class _voHttpRequest;

// The host texts that pick a signer (matched as substrings of the lower-cased host).
extern const char *const kAmazonPayApiHostPrefix;
extern const char *const kDuoSecurityApiDomain;

// The AWS signing settings an HTTP object carries.
class _voAwsS3 {
public:
    _voAwsS3();
    virtual ~_voAwsS3() = default;

    int32_t signatureVersion = 4;
    StringBuffer accessKey;
    StringBuffer secretKey;
    StringBuffer bucket;
    StringBuffer region;
    StringBuffer serviceName;
};

// now is the signing time (null: the current time). True when a signature was written or none
// is needed; false for other hosts and failed signatures.
bool addServiceSignature(_voHttpRequest &request, MimeHeader &header, const DataBuffer &body, const char *verb,
                         const char *path, const char *host, HttpControl &options, const StringBuffer &contentTypeLine,
                         StringBuffer &headerText, LogBase &log, const VorlaneSysTime *now = nullptr);
bool addAmazonPayAuth(MimeHeader &header, const DataBuffer &body, const char *verb, const char *path,
                      HttpControl &options, const char *host, const StringBuffer &contentTypeLine,
                      StringBuffer &headerText, LogBase &log, const VorlaneSysTime *now = nullptr);
void amzPaySignedHeaders(const char *name, const char *value, StringBuffer &canonHeaders, StringBuffer &signedList,
                         StringBuffer *headerText, LogBase &log);
bool addDuoSecurityAuth(const DataBuffer &body, const char *verb, const char *path, const char *encodedParams,
                        HttpControl &options, const char *host, StringBuffer &headerText, LogBase &log,
                        const VorlaneSysTime *now = nullptr);
void buildAwsCanonicalQueryParams(const char *query, StringBuffer &out, LogBase &log);
void awsUriEncode(const char *text, StringBuffer &out);

} // namespace vorlane
