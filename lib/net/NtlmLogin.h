// One client NTLM exchange for every protocol that carries it (SMTP and POP3 AUTH NTLM, the
// HTTP client's NTLM answers, the HTTP proxy client's CONNECT): the credentials with NTLM
// version 2, the Type 1 message, and the Type 3 answer to the server's challenge as the
// protocol delivered it. The caller sends and reads the messages, and keeps its own log lines
// and failure texts.
#pragma once

#include "lib/core/XString.h"

#include <string>

namespace vorlane {

class ClsNtlm;
class LogBase;

class NtlmLogin {
public:
    NtlmLogin() = default;
    ~NtlmLogin();
    NtlmLogin(const NtlmLogin &) = delete;
    NtlmLogin &operator=(const NtlmLogin &) = delete;

    // Takes the credentials; withWorkstation names this computer (when it has a name) as the
    // workstation. False when memory is short.
    bool begin(const XString &user, XString &password, const XString &domain, bool withWorkstation);
    // The workstation name sent; empty when none.
    const std::string &computerName() const { return m_computer; }

    // The base64 Type 1 (negotiate) message.
    bool type1(XString &out, LogBase &log);
    // The base64 Type 3 (authenticate) message answering the base64 Type 2 text (blanks
    // around it are ignored).
    bool type3(const char *challengeText, XString &out, LogBase &log);

private:
    ClsNtlm *m_ntlm = nullptr;
    std::string m_computer;
};

} // namespace vorlane
