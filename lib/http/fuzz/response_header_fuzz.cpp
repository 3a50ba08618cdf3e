// Response headers from servers: the status line, Content-Length, folded and repeated fields,
// the lookups the request cycle makes, and the free field functions over the same text.
#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/LogBase.h"
#include "lib/http/HeaderFieldText.h"
#include "lib/http/HttpResponseHeader.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace vorlane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 50000)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    LogNull log;
    HttpResponseHeader h;
    h.loadResponseHeader(text.c_str(), log);
    StringBuffer out;
    h.getFieldValue("Content-Type", out);
    h.fieldMatches("WWW-Authenticate", "Digest*");
    h.getProxyAuthMethod(out);
    h.getHeaderText(out, 65001, log);
    ExtPtrArray cookies;
    cookies.setOwnsObjects(true);
    h.getCookies(cookies, "example.com", log);

    DataBuffer body;
    getHeaderFieldValue(text.c_str(), "Content-Length", out);
    getHeaderFieldValue(text.c_str(), "DEK-Info", out);
    getBodyAfterHeader(text.data(), static_cast<uint32_t>(size), body);
    return 0;
}
