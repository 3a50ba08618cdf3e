// One request turned into one final response: attempts on a pooled connection, answers to
// 401 challenges, one retry with the method a 407 names, redirects, and one repeat on a fresh
// connection when a kept-alive one turns out to be dead. HTTP/1.1 only.
#pragma once

#include "lib/core/StringBuffer.h"

#include <cstdint>

namespace vorlane {

class DataBuffer;
class HttpConnPool;
class HttpConnectionRc;
class HttpControl;
class HttpRequestOwner;
class HttpResult;
class LogBase;
class ProgressMonitor;
class SocketParams;
class _clsTls;
class _voHttpRequest;

// How many redirects one call follows; the next one fails the call.
constexpr int32_t kMaxHttpRedirects = 10;

// The entry is HttpConnPool::runRequest (defined with the cycle).
bool a_synchronousRequest(HttpConnectionRc *conn, HttpConnPool &pool, HttpControl &options, _clsTls &object,
                          HttpRequestOwner *owner, const char *host, int32_t port, bool tls, bool ipv6Literal,
                          _voHttpRequest &request, HttpResult &result, DataBuffer &body, bool &lostConnection,
                          SocketParams &params, LogBase &log);

bool fullHttpRequest(HttpConnectionRc &conn, bool authOnly, int32_t requestDataType, const char *host, int32_t port,
                     bool tls, bool ipv6Literal, HttpControl &options, _clsTls &object, _voHttpRequest &request,
                     const StringBuffer &startLine, const StringBuffer &target, const StringBuffer &headerText,
                     HttpResult &result, DataBuffer &body, SocketParams &params, LogBase &log);

// False when the application vetoes the redirect through its progress sink.
bool fireRedirectEvent(ProgressMonitor *progress, const char *requestUrl, const char *location, const char *newUrl);

bool getRedirectUrl(HttpResult &result, const char *requestUrl, StringBuffer &location, StringBuffer &newUrl,
                    LogBase &log);
void newLocation(const char *url, const char *location, StringBuffer &newUrl, LogBase &log);

} // namespace vorlane
