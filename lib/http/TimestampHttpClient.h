// The HTTP side of time-stamp requests: a client of its own (options, TLS settings, connection
// pool, certificate repository) that posts a request body through the request cycle, and the
// switch that makes it the process's client for CMS signing.
#pragma once

#include "lib/http/HttpConnPool.h"
#include "lib/http/HttpControl.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/pki/SystemCerts.h"
#include "lib/pki/TimestampHttp.h"

namespace vorlane {

class HttpTimestampClient : public TimestampHttp {
public:
    // A new client holding one reference, or null.
    static HttpTimestampClient *createNew();
    ~HttpTimestampClient() override;

    bool postBinary(const char *url, const DataBuffer &body, const char *contentType, ProgressEvent *progress,
                    DataBuffer &responseBody, int32_t &status, LogBase &log) override;
    void setLogin(const char *login, const char *password, LogBase &log) override;
    SystemCertsHolder &certificates() override { return m_certs; }

    HttpControl &options() { return m_options; }
    _clsTls &tls() { return m_tls; }

private:
    HttpTimestampClient();

    HttpControl m_options;
    _clsTls m_tls;
    HttpConnPool m_pool;
    SystemCertsHolder m_certs;
};

// Makes HTTP the way CMS signing reaches time-stamp authorities for the rest of the process.
void useHttpForTimestamps();

} // namespace vorlane
