// How CMS signing reaches a time-stamp authority: the HTTP client sits above the certificate
// layer, so signing speaks to it through this small interface. The HTTP layer implements it and
// installs a factory for the process; a signer may also hand its own client in through the
// signing options (_clsCades::m_tsaHttp).
#pragma once

#include "lib/core/RefCountedObject.h"

#include <cstdint>

namespace vorlane {

class DataBuffer;
class LogBase;
class ProgressEvent;
class SystemCertsHolder;

class TimestampHttp : public RefCountedObject {
public:
    // Posts the body with the content type to the URL and collects the response body and
    // status. False when the request fails or the status is 400 or above.
    virtual bool postBinary(const char *url, const DataBuffer &body, const char *contentType,
                            ProgressEvent *progress, DataBuffer &responseBody, int32_t &status, LogBase &log) = 0;
    // The login for later requests; empty texts clear it. The password is kept as secure text.
    virtual void setLogin(const char *login, const char *password, LogBase &log) = 0;
    // The repository with which replies are verified; the certificates a token carries are
    // added to it.
    virtual SystemCertsHolder &certificates() = 0;
};

// A new client holding one reference, or null when none is available.
using TimestampHttpFactory = TimestampHttp *(*)();

// Installs the process-wide factory (null removes it).
void setTimestampHttpFactory(TimestampHttpFactory factory);
// A client from the installed factory (one reference for the caller), or null.
TimestampHttp *createTimestampHttp();

} // namespace vorlane
