// The mail manager's SSH tunnel: one tunnel opened on the SMTP engine and shared with the
// POP3 engine, so that SMTP and POP3 connections both run as channels of it.
#include "lib/mail/ClsMailMan.h"
#include "lib/mail/MailManMethod.h"

#include "lib/core/LogBase.h"
#include "lib/net/SocketParams.h"
#include "lib/net/SshChannelLink.h"
#include "lib/pubkey/PublicKey.h"
#include "lib/runtime/ProgressMonitor.h"

namespace vorlane {

// The SMTP engine opens the tunnel, and the connect failure reason is copied from the call's
// params whether or not the open succeeded.
bool ClsMailMan::SshOpenTunnel(XString &sshHost, int32_t sshPort, ProgressEvent *sink)
{
    MAILMAN_METHOD("SshOpenTunnel");
    bool ok = m_smtp.sshOpenTunnel(sshHost, sshPort, *this, params, m_log);
    m_connectFailReason = params.connectFailReason;
    if (ok) {
        // POP3 is handed the SMTP engine's transport rather than opening its own tunnel; a null
        // transport or a refusal from useSshTunnel makes the whole call fail even though SMTP has
        // already opened the tunnel.
        SshChannelLink *tunnel = m_smtp.getSshTransport();
        ok = tunnel != nullptr && m_pop3.useSshTunnel(tunnel);
    }
    logSuccessFailure(ok);
    return ok;
}

bool ClsMailMan::SshAuthenticatePw(XString &login, XString &password, ProgressEvent *sink)
{
    // The password is marked secure before any other step, so this holds on the no-tunnel path as
    // well.
    password.setSecure(true);
    MAILMAN_METHOD("SshAuthenticatePw");
    bool ok = false;
    // SMTP's tunnel is tried first, so when both engines use the shared tunnel, authentication
    // runs once, through SMTP.
    if (m_smtp.usesSshTunnel())
        ok = m_smtp.sshAuthenticatePw(login, password, params, m_log);
    else if (m_pop3.usesSshTunnel())
        ok = m_pop3.sshAuthenticatePw(login, password, params, m_log);
    else
        m_log.logError("No SSH tunnel is open.");
    logSuccessFailure(ok);
    return ok;
}

bool ClsMailMan::SshAuthenticatePk(XString &login, _voPublicKey &key, ProgressEvent *sink)
{
    MAILMAN_METHOD("SshAuthenticatePk");
    bool ok = false;
    // An empty or public-only key is rejected before any tunnel is looked at.
    if (key.isEmpty() || !key.isPrivate())
        m_log.logError("The SSH key has no private key.");
    else if (m_smtp.usesSshTunnel())
        ok = m_smtp.sshAuthenticatePk(login, key, params, m_log);
    else if (m_pop3.usesSshTunnel())
        ok = m_pop3.sshAuthenticatePk(login, key, params, m_log);
    else
        m_log.logError("No SSH tunnel is open.");
    logSuccessFailure(ok);
    return ok;
}

bool ClsMailMan::SshCloseTunnel(ProgressEvent *sink)
{
    MAILMAN_METHOD("SshCloseTunnel");
    // Both engines are closed in turn, and the call reports true whatever either close does.
    m_smtp.sshCloseTunnel(params, m_log);
    m_pop3.sshCloseTunnel(params, m_log);
    logSuccessFailure(true);
    return true;
}

} // namespace vorlane
