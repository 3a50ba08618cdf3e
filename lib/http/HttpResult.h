// The outcome of one HTTP call as the request cycle leaves it: the final response header and
// the redirect and request facts the caller may ask about.
#pragma once

#include "lib/core/StringBuffer.h"
#include "lib/http/HttpResponseHeader.h"

namespace vorlane {

class HttpResult {
public:
    // Clears the response part (the header); the redirect facts stay.
    void clearResponse() { responseHeader.clear(); }

    HttpResponseHeader responseHeader;
    bool wasRedirected = false;
    StringBuffer finalRedirectUrl;
    bool redirectFailed = false;
    StringBuffer lastRequestHeader;
};

} // namespace vorlane
