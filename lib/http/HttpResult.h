// The outcome of one HTTP call as the request cycle leaves it: the final response header and
// the redirect and request facts the caller may ask about. It locks itself for every operation.
#pragma once

#include "lib/core/StringBuffer.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/http/HttpResponseHeader.h"

namespace vorlane {

class HttpResult : public VorlaneCritSec {
public:
    HttpResult() = default;
    ~HttpResult() override;
    HttpResult(const HttpResult &) = delete;
    HttpResult &operator=(const HttpResult &) = delete;

    // The response header and redirectFailed are reset; wasRedirected and finalRedirectUrl stay.
    void clearResponse();
    // Everything but the last request header.
    void clear();
    void copyFrom(HttpResult &other);
    // The response's "Connection" value, trimmed, is "close" in any case.
    bool isConnectionClose();
    void setLastRequestHeader(const StringBuffer &text);

    StringBuffer lastRequestHeader;
    bool wasRedirected = false;
    StringBuffer finalRedirectUrl;
    bool redirectFailed = false;
    HttpResponseHeader response;
};

} // namespace vorlane
