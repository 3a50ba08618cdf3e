// The Authorization value answering a 401 challenge: Digest first, the library's NTLM when a
// login is given, the security package for NTLM with the logon, Negotiate or Kerberos, and
// Basic only when nothing else is offered.
#pragma once

#include "lib/core/StringBuffer.h"

namespace vorlane {

class HttpControl;
class HttpResponseHeader;
class LogBase;
class ProgressMonitor;
class VorlaneSSPI;

// continueExchange: the challenge answers an earlier leg of an NTLM or security-package
// exchange. complete is set when the security package reports the exchange done.
bool computeAuthorization(const char *path, const char *verb, HttpResponseHeader &response, HttpControl &options,
                          bool continueExchange, VorlaneSSPI *sspi, bool &complete, StringBuffer &value,
                          ProgressMonitor *progress, LogBase &log);

} // namespace vorlane
