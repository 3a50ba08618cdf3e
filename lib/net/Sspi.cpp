/*
 * Implements the SSPI front ends over a provider with no security packages: getPackageIndex always
 * answers -1 and the package count is zero, so begin, next and authenticate end in failure after
 * logging why. VorlaneSSPI creates its MsSspi on first use, owns it and forwards each call to it.
 * MsSspi::authenticate drives the token loop against a PackageExchange3 set beforehand with
 * setPackageExchange: prepare a token, exchange it for the peer's, repeat until done, then send
 * the final token. cramMd5Response computes the CRAM-MD5 reply on its own, without SSPI.
 */
#include "lib/net/Sspi.h"

#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/crypto/Hmac.h"
#include "lib/crypto/Md5.h"

#include <cstring>
#include <new>

namespace vorlane {

namespace {

// Empty or "default" in both fields means the logged-on user's credentials; e.g. an empty user
// with password "default" qualifies.
bool isDefaultCredentials(XString &user, XString &password)
{
    return (user.isEmpty() || user.equalsUtf8("default")) && (password.isEmpty() || password.equalsUtf8("default"));
}

} // namespace

// No security provider exists here, so the package list is empty.
MsSspi::MsSspi() = default;
MsSspi::~MsSspi() = default;

int32_t MsSspi::getPackageIndex(const char *) const { return -1; }

// The index is checked against the package count before anything else; with zero packages every
// index fails there, and an in-range one still answers false.
bool MsSspi::acquireSspiCredentials(int32_t packageIndex, XString &domain, XString &user, XString &password,
                                    LogBase &log)
{
    LogContextExitor ctx(log, "acquireSspiCredentials");
    if (log.isVerbose()) {
        log.logDataXs("sspi_username", user);
        log.logDataXs("sspi_domain", domain);
        log.logInfo(password.isEmpty() ? "password is empty" : "password is default");
    }
    if (packageIndex < 0 || packageIndex >= m_numPackages) {
        log.logError("Failed to acquire alternate credentials: package index out of range");
        log.logDataInt("PackageIndex", packageIndex);
        log.logDataInt("NumPackages", m_numPackages);
        return false;
    }
    if (isDefaultCredentials(user, password))
        log.logInfo("Using default NTLM credentials.");
    return false;
}

bool MsSspi::prepareOutboundPackage(int32_t packageIndex, DataBuffer &, const DataBuffer &, bool &done,
                                    bool &complete, LogBase &log)
{
    LogContextExitor ctx(log, "prepareOutboundPackage");
    // Set before the checks, so a caller looping until done stops even when the method fails.
    done = true;
    complete = false;
    if (packageIndex < 0 || packageIndex >= m_numPackages) {
        log.logError("VorlaneSSPI.prepareOutboundPackage: package index out of range");
        log.logDataInt("packageIndex", packageIndex);
    }
    return false;
}

bool MsSspi::sspiBegin(const char *packageName, XString &domain, XString &user, XString &password, DataBuffer &token,
                       LogBase &log)
{
    LogContextExitor ctx(log, "sspiBegin");
    token.clear();
    // Recorded so sspiNext continues with the same package; a failed lookup leaves -1 here, which
    // sspiNext rejects.
    m_selectedPackage = getPackageIndex(packageName);
    if (m_selectedPackage < 0) {
        log.logError("Failed to get SSPI package index by name");
        log.logData("packageName", packageName != nullptr ? packageName : "");
        return false;
    }
    if (!acquireSspiCredentials(m_selectedPackage, domain, user, password, log)) {
        log.logError("VorlaneSSPI.sspiBegin: cannot acquire alternate credentials");
        return false;
    }
    bool done = false, complete = false;
    DataBuffer none;
    return prepareOutboundPackage(m_selectedPackage, token, none, done, complete, log);
}

bool MsSspi::sspiNext(const DataBuffer &peerToken, DataBuffer &token, bool &done, bool &complete, LogBase &log)
{
    LogContextExitor ctx(log, "sspiNext");
    if (m_selectedPackage < 0) {
        log.logError("No SSPI package is selected.");
        return false;
    }
    token.clear();
    return prepareOutboundPackage(m_selectedPackage, token, peerToken, done, complete, log);
}

bool MsSspi::authenticate(int32_t packageIndex, XString &domain, XString &user, XString &password,
                          SocketParams &params, LogBase &log)
{
    // setExchange must come first; without an exchange object not even credential acquisition is
    // tried.
    if (m_exchange == nullptr) {
        log.logError("VorlaneSSPI.authenticate: no package exchange object");
        return false;
    }
    if (!acquireSspiCredentials(packageIndex, domain, user, password, log)) {
        log.logError("VorlaneSSPI.authenticate: cannot acquire alternate credentials");
        return false;
    }
    bool done = false, complete = false;
    DataBuffer token, none;
    if (!prepareOutboundPackage(packageIndex, token, none, done, complete, log)) {
        log.logError("VorlaneSSPI.authenticate: failed to prepare 1st outbound package");
        return false;
    }
    DataBuffer received;
    if (!m_exchange->exchangePackage(received, token, params, log)) {
        log.logError("VorlaneSSPI.authenticate: exchange failed");
        // After a failed exchange the answer is the complete flag of the last preparation, so a
        // finished context counts as success.
        return complete;
    }
    // Each round feeds the peer's last token into the next preparation; once done is set, the last
    // token goes out through sendFinal and its result is the answer.
    for (;;) {
        DataBuffer next;
        if (!prepareOutboundPackage(packageIndex, next, received, done, complete, log)) {
            log.logError("VorlaneSSPI.authenticate: failed to prepare next package");
            return complete;
        }
        if (done)
            return m_exchange->sendFinal(next, params, log);
        received.clear();
        if (!m_exchange->exchangePackage(received, next, params, log)) {
            log.logError("VorlaneSSPI.authenticate: exchange failed");
            return complete;
        }
    }
}

VorlaneSSPI::~VorlaneSSPI() { delete m_sspi; }

MsSspi *VorlaneSSPI::sspi()
{
    // Created with nothrow new; on allocation failure callers get null and log "No MsSspi object."
    // or answer -1.
    if (m_sspi == nullptr)
        m_sspi = new (std::nothrow) MsSspi();
    return m_sspi;
}

int32_t VorlaneSSPI::getPackageIndex(const char *name)
{
    MsSspi *s = sspi();
    return s != nullptr ? s->getPackageIndex(name) : -1;
}

void VorlaneSSPI::setPackageExchange(PackageExchange3 *exchange)
{
    if (MsSspi *s = sspi())
        s->setExchange(exchange);
}

bool VorlaneSSPI::authenticate(int32_t packageIndex, XString &domain, XString &user, XString &password,
                               SocketParams &params, LogBase &log)
{
    MsSspi *s = sspi();
    if (s == nullptr) {
        log.logError("No MsSspi object.");
        return false;
    }
    return s->authenticate(packageIndex, domain, user, password, params, log);
}

bool VorlaneSSPI::beginExchange(const char *packageName, XString &domain, XString &user, XString &password,
                                DataBuffer &token, LogBase &log)
{
    token.clear();
    MsSspi *s = sspi();
    if (s == nullptr) {
        log.logError("No MsSspi object.");
        return false;
    }
    return s->sspiBegin(packageName, domain, user, password, token, log);
}

bool VorlaneSSPI::nextExchange(const DataBuffer &peerToken, DataBuffer &token, bool &done, bool &complete,
                               LogBase &log)
{
    token.clear();
    complete = false;
    // Defaults for the no-object case: done true and complete false, so a caller's loop ends.
    done = true;
    MsSspi *s = sspi();
    if (s == nullptr) {
        log.logError("No MsSspi object.");
        return false;
    }
    return s->sspiNext(peerToken, token, done, complete, log);
}

// The password is the HMAC key and the raw challenge bytes are the message; a null user or
// password counts as empty. The 16-byte MAC is written as 32 lower-case hex digits after the name
// and a blank, then zeroed.
void cramMd5Response(const char *userName, const char *password, const DataBuffer &challenge, StringBuffer &out)
{
    unsigned char mac[16];
    LogNull log;
    const char *pw = password != nullptr ? password : "";
    Hmac::hmacMd5(pw, static_cast<uint32_t>(std::strlen(pw)), challenge.getData(), challenge.getSize(), mac, log);
    out.append(userName != nullptr ? userName : "");
    out.appendChar(' ');
    appendLowerHex(mac, 16, out);
    std::memset(mac, 0, sizeof mac);
}

} // namespace vorlane
