// An HTTP object for one test and a short form of its binaryRequest.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/core/XString.h"
#include "lib/http/ClsHttp.h"

#include <string>

namespace vorlane::httptest {

// Holds the one reference ClsHttp::create returns and releases it on destruction. The -> and *
// operators reach the object directly, and body receives the response body of request.
class HttpObject {
public:
    HttpObject() : http(ClsHttp::create()) {}
    ~HttpObject() { http->decRefCount(); }
    // A copy would release the same reference twice, so copying is deleted.
    HttpObject(const HttpObject &) = delete;
    HttpObject &operator=(const HttpObject &) = delete;
    ClsHttp *operator->() const { return http; }
    ClsHttp &operator*() const { return *http; }

    // One request into the object's lastResult; the response body lands in body.
    bool request(const char *verb, const std::string &url, LogBase &log, const std::string &content = "",
                 const char *contentType = "", bool md5 = false, bool gzip = false, ProgressEvent *sink = nullptr,
                 XString *bodyFile = nullptr)
    {
        XString v, u, ct;
        v.setFromUtf8(verb);
        u.setFromUtf8(url.c_str());
        ct.setFromUtf8(contentType);
        DataBuffer data;
        data.append(content.data(), static_cast<uint32_t>(content.size()));
        HttpResult result;
        // The HttpResult here is local and dropped; status() reads the object's lastResult
        // instead.
        const bool ok = http->binaryRequest(v, u, bodyFile, data, ct, md5, gzip, result, body, sink, log);
        return ok;
    }
    std::string text() const { return std::string(reinterpret_cast<const char *>(body.getData()), body.getSize()); }
    uint32_t status() { return http->lastResult.response.getStatusCode(); }
    // The login and password are set on the object, so they apply to the requests that follow.
    void login(const char *user, const char *password)
    {
        XString u, p;
        u.setFromUtf8(user);
        p.setFromUtf8(password);
        http->put_Login(u);
        http->put_Password(p);
    }

    ClsHttp *http;
    DataBuffer body;
};

} // namespace vorlane::httptest
