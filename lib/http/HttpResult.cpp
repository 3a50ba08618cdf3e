/*
 * Implements the self-locking result of one HTTP call: a shallow reset of the response alone, a
 * full reset built on it, a copy from another result taken under both objects' locks, and a check
 * of the response's Connection field.
 */
#include "lib/http/HttpResult.h"

#include "lib/core/VorlaneCritSec.h"

namespace vorlane {

HttpResult::~HttpResult() = default;

void HttpResult::clearResponse()
{
    CritSecExitor guard(this);
    response.clear();
    redirectFailed = false;
}

void HttpResult::clear()
{
    CritSecExitor guard(this);
    clearResponse();
    wasRedirected = false;
    finalRedirectUrl.clear();
}

void HttpResult::copyFrom(HttpResult &other)
{
    // Copying from itself returns at once, so an object never locks itself twice or copies each
    // buffer onto itself.
    if (&other == this)
        return;
    CritSecExitor guard(this);
    CritSecExitor otherGuard(&other);
    lastRequestHeader.setFromSb(other.lastRequestHeader);
    wasRedirected = other.wasRedirected;
    finalRedirectUrl.setFromSb(other.finalRedirectUrl);
    redirectFailed = other.redirectFailed;
    response.copyFrom(other.response);
}

bool HttpResult::isConnectionClose()
{
    CritSecExitor guard(this);
    StringBuffer value;
    // A missing Connection field leaves value empty, so the answer is false.
    response.getFieldValue("connection", value);
    value.trimWhitespace();
    return value.equalsIgnoreCase("close");
}

void HttpResult::setLastRequestHeader(const StringBuffer &text)
{
    CritSecExitor guard(this);
    lastRequestHeader.setFromSb(text);
}

} // namespace vorlane
