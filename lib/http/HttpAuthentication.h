// The Authorization value answering a 401 challenge: Digest first, the library's NTLM when a
// login is given, the security package for NTLM with the logon, Negotiate or Kerberos, and
// Basic only when nothing else is offered.
#pragma once

#include "lib/core/StringBuffer.h"

#include <cstdint>

namespace vorlane {

class HttpControl;
class HttpResponseHeader;
class LogBase;
class ProgressMonitor;
class VorlaneSSPI;
class _voHttpRequest;
class _voIoParams;

// continueExchange: the challenge answers an earlier leg of an NTLM or security-package
// exchange. complete is set when the security package reports the exchange done.
bool computeAuthorization(const char *path, const char *verb, HttpResponseHeader &response, HttpControl &options,
                          bool continueExchange, VorlaneSSPI *sspi, bool &complete, StringBuffer &value,
                          ProgressMonitor *progress, LogBase &log);

// The HTTP Signatures (HMAC) Authorization value after "Authorization: ", from the JSON of the
// options' AuthSignature: keyId, hmacKey, algorithm and the list of headers to sign. target is
// the request target of the start line; contentType may be empty.
bool addAuthSignatureHeader(HttpControl &options, const char *target, const char *verb, const char *contentLength,
                            const char *host, const char *contentType, _voHttpRequest &request,
                            int32_t requestDataType, StringBuffer &value, LogBase &log, _voIoParams &io);

} // namespace vorlane
