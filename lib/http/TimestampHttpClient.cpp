/*
 * HttpTimestampClient posts time-stamp request bodies over HTTP with its own options, TLS
 * settings, connection pool and certificate holder. createNew hands out a client holding one
 * reference, and only when system certificates are available. postBinary parses the URL, builds a
 * POST and runs it through the pool, and the destructor drops the pooled connections.
 * useHttpForTimestamps registers the factory that makes such clients.
 */
#include "lib/http/TimestampHttpClient.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/http/HttpRequest.h"
#include "lib/http/HttpResult.h"
#include "lib/net/SocketParams.h"
#include "lib/net/UrlUtilities.h"
#include "lib/runtime/ProgressMonitor.h"

#include <memory>
#include <new>

namespace vorlane {

namespace {

// Replies are a token of a few kilobytes; anything far larger is not one.
constexpr uint64_t kMaxReplyBytes = 4u << 20;

TimestampHttp *newHttpTimestampClient() { return HttpTimestampClient::createNew(); }

} // namespace

// Replies are capped at 4 << 20 = 4,194,304 bytes.
HttpTimestampClient::HttpTimestampClient() { m_options.MaxResponseSize = kMaxReplyBytes; }

HttpTimestampClient::~HttpTimestampClient()
{
    // The destructor has no caller's log, so connection teardown logs into one that discards
    // everything.
    LogNull quiet;
    m_pool.removeAllHttpConnections(true, nullptr, quiet);
}

HttpTimestampClient *HttpTimestampClient::createNew()
{
    auto *client = new (std::nothrow) HttpTimestampClient();
    if (client == nullptr)
        return nullptr;
    // When getSystemCerts gives null the new client is deleted, so createNew never hands out one
    // without a certificate set.
    if (client->m_certs.getSystemCerts() == nullptr) {
        delete client;
        return nullptr;
    }
    client->incRefCount();
    return client;
}

bool HttpTimestampClient::postBinary(const char *url, const DataBuffer &body, const char *contentType,
                                     ProgressEvent *progress, DataBuffer &responseBody, int32_t &status,
                                     LogBase &log)
{
    LogContextExitor ctx(log, "timestampHttpPost");
    // Both outputs are reset first, so a URL or request-building failure leaves an empty body and
    // status 0.
    responseBody.clear();
    status = 0;
    UrlObject target;
    if (!target.loadUrl(url, log))
        return false;
    _voHttpRequest request;
    if (!request.buildBinaryRequest("POST", target, nullptr, body, contentType, false, false, log))
        return false;
    std::unique_ptr<ProgressMonitor> monitor(progress != nullptr ? ProgressMonitor::create(progress, 0, 100, 0)
                                                                 : nullptr);
    SocketParams params(monitor.get());
    HttpResult result;
    // A host containing ':', such as ::1, is passed to runRequest as an IPv6 literal.
    const bool ipv6Literal = target.host.containsChar(':');
    const bool ok = m_pool.runRequest(m_options, m_tls, nullptr, target.host.getString(), target.port,
                                      target.isHttps, ipv6Literal, request, result, responseBody, params, log);
    // The status is read before ok is checked, so a failed run still reports whatever status the
    // result holds.
    status = static_cast<int32_t>(result.response.getStatusCode());
    if (!ok)
        return false;
    // A completed exchange answered with, say, 404 still fails; any status below 400 counts as
    // success.
    if (status >= 400) {
        log.logError("The server answered with an error status.");
        log.logDataInt("status", status);
        return false;
    }
    return true;
}

void HttpTimestampClient::setLogin(const char *login, const char *password, LogBase &log)
{
    m_options.Login.setFromUtf8(login != nullptr ? login : "");
    m_options.setPasswordText(password != nullptr ? password : "", log);
}

void useHttpForTimestamps() { setTimestampHttpFactory(&newHttpTimestampClient); }

} // namespace vorlane
