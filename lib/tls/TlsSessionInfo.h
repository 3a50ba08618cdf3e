// What a TLS client keeps of a session for resumption: the session id, the master secret, the
// suite and version, the server's certificates and whether they were checked.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/core/VorlaneObject.h"

#include <cstdint>
#include <vector>

namespace vorlane {

class VorlaneX509;

class TlsSessionInfo : public VorlaneObject {
public:
    TlsSessionInfo();
    ~TlsSessionInfo() override;
    TlsSessionInfo(const TlsSessionInfo &) = delete;
    TlsSessionInfo &operator=(const TlsSessionInfo &) = delete;

    // Both a session id and a master secret are kept.
    bool canResume() const { return m_sessionId.getSize() != 0 && m_masterSecret.getSize() != 0; }
    void clear();
    void setServerCerts(const std::vector<VorlaneX509 *> &certs);

    DataBuffer m_sessionId;
    DataBuffer m_masterSecret;
    uint16_t m_cipherSuite = 0;
    int32_t m_minorVersion = 0;
    bool m_extendedMasterSecret = false;
    bool m_encryptThenMac = false;
    // The server name the session was made for; a session is offered only to the same name.
    std::vector<char> m_hostName;
    // The certificates were validated when the session was made; a resumed connection keeps
    // that identity.
    bool m_serverCertVerified = false;
    std::vector<VorlaneX509 *> m_serverCerts;
};

} // namespace vorlane
