// The parsed header of one HTTP response: status line, status code, reason phrase,
// Content-Length and the fields in the order received. It locks itself for every operation.
#pragma once

#include "lib/core/StringBuffer.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/mime/MimeHeader.h"

#include <cstdint>

namespace vorlane {

class DataBuffer;
class ExtPtrArray;
class LogBase;

class HttpResponseHeader : public VorlaneCritSec {
public:
    HttpResponseHeader();
    ~HttpResponseHeader() override;
    HttpResponseHeader(const HttpResponseHeader &) = delete;
    HttpResponseHeader &operator=(const HttpResponseHeader &) = delete;

    bool loadResponseHeader(const char *text, LogBase &log);
    bool loadFromData(const DataBuffer &bytes, LogBase &log);
    void clear();
    void copyFrom(HttpResponseHeader &other);

    bool getFieldValue(const char *name, StringBuffer &out);
    bool hasField(const char *name);
    bool hasFieldWithValue(const char *name, const char *value);
    // "*" in the pattern stands for any run of characters; letters match in any case.
    bool fieldMatches(const char *name, const char *pattern);
    void getHeaderText(StringBuffer &out, int32_t codePage, LogBase &log);
    void getStatusText(StringBuffer &out);
    // The Proxy-Authenticate method to answer: NTLM, else Basic, in place of Negotiate or
    // Kerberos when the proxy offers them too; else the first value.
    bool getProxyAuthMethod(StringBuffer &out);
    // Appends the cookies of the Set-Cookie and Set-Cookie2 fields (the caller owns them).
    bool getCookies(ExtPtrArray &out, const char *defaultDomain, LogBase &log);

    uint32_t getStatusCode();
    int64_t getContentLength();
    bool hasContentLength();
    void getStatusLine(StringBuffer &out);
    int32_t numFields();
    bool getFieldAt(int32_t index, StringBuffer &name, StringBuffer &value);

private:
    StringBuffer statusText;
    StringBuffer statusLine;
    MimeHeader fields;
    uint32_t statusCode = 0;
    int64_t contentLength = 0;
    bool m_hasContentLength = false;
};

} // namespace vorlane
