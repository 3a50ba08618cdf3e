/*
 * Marks the session id and master secret as secure buffers and wipes them on clear and on
 * destruction. It also holds one reference on each stored server certificate.
 */
#include "lib/tls/TlsSessionInfo.h"

#include "lib/pki/VorlaneX509.h"

namespace vorlane {

TlsSessionInfo::TlsSessionInfo()
{
    m_sessionId.setSecure(true);
    m_masterSecret.setSecure(true);
}

TlsSessionInfo::~TlsSessionInfo() { clear(); }

void TlsSessionInfo::clear()
{
    m_sessionId.secureClear();
    m_masterSecret.secureClear();
    m_cipherSuite = 0;
    m_minorVersion = 0;
    m_extendedMasterSecret = false;
    m_encryptThenMac = false;
    m_hostName.clear();
    m_serverCertVerified = false;
    setServerCerts({});
}

// References are taken on the new list before the old list is released, so passing the current
// list keeps its certificates alive.
void TlsSessionInfo::setServerCerts(const std::vector<VorlaneX509 *> &certs)
{
    for (VorlaneX509 *c : certs)
        c->incRefCount();
    for (VorlaneX509 *c : m_serverCerts)
        c->decRefCount();
    m_serverCerts = certs;
}

} // namespace vorlane
