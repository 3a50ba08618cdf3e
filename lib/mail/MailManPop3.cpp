// The mail manager's POP3 methods: sessions, mailbox facts, single fetches and deletes on
// top of the POP3 engine.
#include "lib/core/LogBase.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/mail/ClsMailMan.h"
#include "lib/mail/MailManMethod.h"
#include "lib/mime/ClsEmail.h"
#include "lib/net/SocketParams.h"
#include "lib/runtime/ClsStringArray.h"
#include "lib/runtime/ProgressMonitor.h"

#include <algorithm>
#include <set>
#include <string>

namespace vorlane {

namespace {
constexpr const char *kNoAutoFix = "To prevent auto-fix, set the AutoFix property = False/0";
constexpr const char *kNoSession = "Must have a POP3 session already established.";
} // namespace

// Corrects the POP3 port and TLS flags in place before a connect, and only while AutoFix is on.
// Ports are remapped first, then the implicit-TLS flag is matched to the port, then an
// implicit/explicit conflict is settled. For example, port 993 with PopSsl off becomes port 995,
// the second step turns PopSsl on, and the third turns Pop3Stls off if it was set.
void ClsMailMan::autoFixPop3Settings(LogBase &log)
{
    if (!AutoFix)
        return;
    Pop3 &p = m_pop3;
    // Logs each correction followed by the hint on how to disable AutoFix.
    auto fixed = [&](const char *text) {
        log.logInfo(text);
        log.logInfo(kNoAutoFix);
    };
    if (p.popPort == 993) {
        fixed("AutoFix: Port 993 is for IMAP using implicit SSL/TLS.  Using POP3 port 995.");
        p.popPort = 995;
    } else if (p.popPort == 143) {
        fixed("AutoFix: Port 143 is the standard IMAP port.  Using standard POP3 port 110.");
        p.popPort = 110;
    } else if (p.popPort == 25) {
        fixed("AutoFix: Port 25 is the standard SMTP port.  Using standard POP3 port 110.");
        p.popPort = 110;
    }
    // This must run after the port remapping so that a remapped port (993 to 995, or 143/25 to
    // 110) gets the TLS mode that goes with it.
    if (p.popPort == 995 && !p.popSsl) {
        fixed("AutoFix: Port 995 is the standard implicit SSL/TLS POP3 port.");
        p.popSsl = true;
    } else if (p.popPort == 110 && p.popSsl) {
        fixed("AutoFix: Port 110 is for unencrypted POP3 or explicit SSL/TLS.");
        p.popSsl = false;
    }
    // Port 110 with PopSsl was already cleared above, so this branch sees PopSsl only on port 995
    // or a nonstandard port. Port 995 keeps implicit TLS; any other port keeps STLS.
    if (p.popSsl && (p.pop3Stls || p.pop3StlsIfPossible)) {
        log.logInfo("AutoFix: Application is requesting both implicit and explicit SSL/TLS.  Must choose one...");
        log.logInfo("(The Pop3Stls property is for explicit SSL/TLS.  The PopSsl property is for implicit SSL/TLS.)");
        if (p.popPort == 995) {
            log.logInfo("AutoFix: Port 995 is for POP3 implicit SSL/TLS.  Turning off Pop3Stls.");
            p.pop3Stls = p.pop3StlsIfPossible = false;
        } else {
            log.logInfo("AutoFix: Choosing Pop3Stls for this non-standard POP3 port.");
            p.popSsl = false;
        }
        log.logInfo(kNoAutoFix);
    }
}

// The common session step of the POP3 methods: clear the last result JSON, auto-fix, then connect
// and log in unless already in transaction state. The connect fail reason is copied from params
// whether or not the step succeeded.
bool ClsMailMan::ensurePop3Session(const char *errorText, SocketParams &params, LogBase &log)
{
    log.releaseResultJson();
    autoFixPop3Settings(log);
    const bool ok = m_pop3.ensureTransactionState(*this, params, log);
    m_connectFailReason = params.connectFailReason;
    if (!ok)
        log.logError(errorText);
    return ok;
}

// Opens the connection only, with no login. The fail reason is reset and finished on the SMTP
// engine, where the manager keeps it for POP3 calls too.
bool ClsMailMan::Pop3Connect(ProgressEvent *sink)
{
    MAILMAN_METHOD("Pop3Connect");
    m_smtp.resetFailReason();
    autoFixPop3Settings(m_log);
    const bool ok = m_pop3.pop3OpenConnection(*this, params, m_log);
    m_connectFailReason = params.connectFailReason;
    logSuccessFailure(ok);
    m_smtp.finishFailReason(ok);
    return ok;
}

// Does not auto-fix or connect, so a connection must already be open. The server's reply is read
// into a local buffer and dropped.
bool ClsMailMan::Pop3Authenticate(ProgressEvent *sink)
{
    MAILMAN_METHOD("Pop3Authenticate");
    m_smtp.resetFailReason();
    StringBuffer reply;
    const bool ok = m_pop3.pop3Authenticate(reply, params, m_log);
    logSuccessFailure(ok);
    m_smtp.finishFailReason(ok);
    return ok;
}

bool ClsMailMan::Pop3BeginSession(ProgressEvent *sink)
{
    MAILMAN_METHOD("Pop3BeginSession");
    const bool ok = ensurePop3Session("Failed to ensure transaction state.", params, m_log);
    logSuccessFailure(ok);
    return ok;
}

// Sends QUIT, which ends the session and lets the server apply the deletions marked in it. Having
// no connection counts as success.
bool ClsMailMan::Pop3EndSession(ProgressEvent *sink)
{
    MAILMAN_METHOD("Pop3EndSession");
    if (!m_pop3.isConnected(m_log)) {
        m_log.logInfo("Not in a POP3 session, therefore there is nothing to end. (this is not an error)");
        return true;
    }
    const bool ok = m_pop3.sendQuit(params, m_log);
    if (!ok)
        m_log.logError("Failed to send QUIT");
    logSuccessFailure(ok);
    return ok;
}

bool ClsMailMan::Pop3EndSessionNoQuit(ProgressEvent *sink)
{
    MAILMAN_METHOD("Pop3EndSessionNoQuit");
    if (!m_pop3.isConnected(m_log)) {
        m_log.logInfo("Not in a POP3 session, therefore there is nothing to end. (this is not an error)");
        return true;
    }
    m_log.logInfo("Closing POP3 connection.  If an SSH tunnel exists, it remains open.");
    // Without QUIT the server keeps every message marked in this session.
    m_pop3.closePopConnection(params.getMonitor(), m_log);
    logSuccessFailure(true);
    return true;
}

// The && short-circuit means NOOP is sent only once a session exists.
bool ClsMailMan::Pop3Noop(ProgressEvent *sink)
{
    MAILMAN_METHOD("Pop3Noop");
    const bool ok = ensurePop3Session("Not in transaction state", params, m_log) && m_pop3.pop3Noop(params, m_log);
    logSuccessFailure(ok);
    return ok;
}

// RSET is sent only after the session is ensured; it applies to the deletions marked in this
// session.
bool ClsMailMan::Pop3Reset(ProgressEvent *sink)
{
    MAILMAN_METHOD("Pop3Reset");
    const bool ok = ensurePop3Session("Not in transaction state", params, m_log) && m_pop3.pop3Reset(params, m_log);
    logSuccessFailure(ok);
    return ok;
}

// The response is cleared before the lock is taken, so every failure path returns it empty.
bool ClsMailMan::Pop3SendRawCommand(XString &command, XString &charset, XString &response, ProgressEvent *sink)
{
    response.clear();
    MAILMAN_METHOD("Pop3SendRawCommand");
    bool ok = ensurePop3Session("Not in transaction state", params, m_log);
    if (ok) {
        m_log.logDataXs("rawCommand", command);
        StringBuffer trimmed;
        trimmed.setFromSb(command.getUtf8Sb());
        trimmed.trimWhitespace();
        // Only a bare "LIST" (after trimming, any case) or the RawMultilineResponse option reads a
        // multi-line reply up to the "\r\n.\r\n" terminator. "LIST 3" goes down the single-line
        // path. The trimmed command gets its CRLF here because this sender writes the text as
        // given.
        if (trimmed.equalsIgnoreCase("LIST") || m_log.hasOption("RawMultilineResponse")) {
            trimmed.append("\r\n");
            StringBuffer reply;
            ok = m_pop3.sendCommandMultiLine(trimmed, reply, false, "\r\n.\r\n", params, m_log);
            if (ok)
                response.appendAnsi(reply.getString());
        } else {
            // The untrimmed command is sent with the caller's charset.
            ok = m_pop3.pop3SendRawCommand(command, charset.getUtf8(), response, params, m_log);
        }
    }
    logSuccessFailure(ok);
    return ok;
}

// Shared by CheckMail and GetMailboxCount, which behave identically. It returns the server's
// message count, or -1 when the session or the count fails.
int32_t ClsMailMan::messageCountMethod(const char *name, ProgressEvent *sink)
{
    MAILMAN_METHOD(name);
    int32_t n = -1;
    if (ensurePop3Session("Not in transaction state", params, m_log))
        n = m_pop3.getMessageCount(params, m_log);
    logSuccessFailure(n >= 0);
    return n;
}

int32_t ClsMailMan::CheckMail(ProgressEvent *sink) { return messageCountMethod("CheckMail", sink); }

int32_t ClsMailMan::GetMailboxCount(ProgressEvent *sink) { return messageCountMethod("GetMailboxCount", sink); }

// Returns 0 on failure. Success is judged by the engine's statValid flag rather than by the
// number, so a 0 that comes with success means an empty mailbox.
int32_t ClsMailMan::GetMailboxSize(ProgressEvent *sink)
{
    MAILMAN_METHOD("GetMailboxSize");
    int32_t n = 0;
    bool ok = ensurePop3Session("Not in transaction state", params, m_log);
    if (ok) {
        n = m_pop3.getMailboxSize(params, m_log);
        ok = m_pop3.statValid;
    }
    logSuccessFailure(ok);
    return n;
}

// The "unsupported" flag from the engine is not examined. The UIDLs are read from the engine's
// list after the call, not from the text buffer.
ClsStringArray *ClsMailMan::GetUidls(ProgressEvent *sink)
{
    MAILMAN_METHOD("GetUidls");
    if (!ensurePop3Session("Failed to ensure transaction state.", params, m_log)) {
        logSuccessFailure(false);
        return nullptr;
    }
    bool unsupported = false;
    StringBuffer all;
    if (!m_pop3.pop3_getAllUidls(unsupported, &all, params, m_log)) {
        logSuccessFailure(false);
        return nullptr;
    }
    ClsStringArray *out = ClsStringArray::createNew();
    if (out == nullptr) {
        logSuccessFailure(false);
        return nullptr;
    }
    // Empty entries are skipped, and duplicates are kept only at their first position. For
    // example, {"a", "", "b", "a"} gives ["a", "b"].
    std::set<std::string> seen;
    for (const std::string &u : m_pop3.uidls)
        if (!u.empty() && seen.insert(u).second) {
            auto *sb = new StringBuffer();
            sb->setString(u.c_str());
            out->appendSbRaw(sb);
        }
    logSuccessFailure(true);
    return out;
}

// Tries the engine's cached UIDL map first and asks the server only on a miss. The "refreshed"
// result is discarded here, and a negative return means the UIDL was not found.
int32_t ClsMailMan::msgNumByUidl(XString &uidl, SocketParams &params, LogBase &log)
{
    const char *text = uidl.getAnsi();
    int32_t n = m_pop3.lookupUidl(text);
    if (n < 0) {
        bool refreshed = false;
        n = m_pop3.getMsgNumByUidl(text, refreshed, params, log);
    }
    return n;
}

// A negative size is clamped to 0. Success requires size > 0, so a message whose size is 0 also
// reports failure.
int32_t ClsMailMan::GetSizeByUidl(XString &uidl, ProgressEvent *sink)
{
    MAILMAN_METHOD("GetSizeByUidl");
    int32_t size = 0;
    if (ensurePop3Session("Failed to ensure transaction state.", params, m_log)) {
        const int32_t n = msgNumByUidl(uidl, params, m_log);
        if (n < 0)
            m_log.logError("Failed to lookup message number.");
        else
            size = std::max(m_pop3.getSizeByNumber(n, params, m_log), 0);
    }
    logSuccessFailure(size > 0);
    return size;
}

ClsEmail *ClsMailMan::FetchEmail(XString &uidl, ProgressEvent *sink)
{
    MAILMAN_METHOD("FetchEmail");
    ClsEmail *email = fetchEmailByUidl(uidl, params, m_log);
    logSuccessFailure(email != nullptr);
    return email;
}

// Makes up to two attempts. A failed UIDL lookup or size lookup on the first attempt triggers a
// close, a reconnect and a retry. A failed session step ends the loop at once without retrying.
ClsEmail *ClsMailMan::fetchEmailByUidl(XString &uidl, SocketParams &params, LogBase &log)
{
    log.logDataXs("uidl", uidl);
    ClsEmail *email = nullptr;
    for (int attempt = 0; attempt < 2 && email == nullptr; ++attempt) {
        if (attempt == 1) {
            // One reconnect: the session may have gone stale between calls.
            m_pop3.closePopConnection(params.getMonitor(), log);
        }
        if (!ensurePop3Session("Failed to ensure transaction state.", params, log))
            break;
        const int32_t n = msgNumByUidl(uidl, params, log);
        if (n < 0) {
            log.logError("Failed to get message number by UIDL");
            continue;
        }
        const int32_t size = m_pop3.getSizeByNumber(n, params, log);
        if (size < 0) {
            log.logError(attempt == 0 ? "Failed to get message size." : "Failed to lookup message size (2)");
            continue;
        }
        // Sets the progress total to the message size, or to 200 when the size is 0, so the
        // monitor always has a nonzero total.
        ProgressMonitor::progressResetPm(params.getMonitor(), size > 0 ? size : 200, log);
        // AutoUnwrapSecurity is passed so the engine can unwrap signed or encrypted content as it
        // parses.
        email = m_pop3.fetchSingleFull(n, AutoUnwrapSecurity, nullptr, params, log);
    }
    return email;
}

// Unlike FetchEmail, this makes one attempt with no reconnect. The size lookup only checks that
// the message exists and its value is not used. The output buffer is cleared before the lock, so
// it stays empty on failure.
bool ClsMailMan::FetchMime(XString &uidl, DataBuffer &out, ProgressEvent *sink)
{
    out.clear();
    MAILMAN_METHOD("FetchMime");
    bool ok = ensurePop3Session("Failed to ensure transaction state.", params, m_log);
    if (ok) {
        const int32_t n = msgNumByUidl(uidl, params, m_log);
        if (n < 0) {
            m_log.logError("Failed to get message number by UIDL");
            ok = false;
        } else if (m_pop3.getSizeByNumber(n, params, m_log) < 0) {
            m_log.logError("Failed to lookup message size (1)");
            ok = false;
        } else {
            ok = m_pop3.fetchSingleRaw(n, out, params, m_log);
        }
    }
    logSuccessFailure(ok);
    return ok;
}

// Never opens a session; inTransaction must already be set. The size comes from the cache, or from
// a LIST for this one number when it is not cached.
ClsEmail *ClsMailMan::FetchByMsgnum(int32_t msgNum, ProgressEvent *sink)
{
    MAILMAN_METHOD("FetchByMsgnum");
    m_log.logDataInt("msgnum", msgNum);
    ClsEmail *email = nullptr;
    if (!m_pop3.inTransaction) {
        m_log.logError(kNoSession);
    } else if (m_pop3.getCachedSize(msgNum) < 0 && !m_pop3.listOne(msgNum, params, m_log)) {
        m_log.logError("Failed to get message size..");
        m_log.logDataInt("msgNum", msgNum);
    } else {
        email = m_pop3.fetchSingleFull(msgNum, AutoUnwrapSecurity, nullptr, params, m_log);
    }
    logSuccessFailure(email != nullptr);
    return email;
}

// The same preconditions as FetchByMsgnum, but the raw MIME bytes go into out instead of being
// parsed.
bool ClsMailMan::FetchMimeByMsgnum(int32_t msgNum, DataBuffer &out, ProgressEvent *sink)
{
    out.clear();
    MAILMAN_METHOD("FetchMimeByMsgnum");
    m_log.logDataInt("msgnum", msgNum);
    bool ok = false;
    if (!m_pop3.inTransaction) {
        m_log.logError(kNoSession);
    } else if (m_pop3.getCachedSize(msgNum) < 0 && !m_pop3.listOne(msgNum, params, m_log)) {
        m_log.logError("Failed to get message size...");
        m_log.logDataInt("msgNum", msgNum);
    } else {
        ok = m_pop3.fetchSingleRaw(msgNum, out, params, m_log);
    }
    logSuccessFailure(ok);
    return ok;
}

// The message sizes are listed first when the cache is invalid. A failure of that listing is
// ignored, and the header fetch is tried anyway.
ClsEmail *ClsMailMan::FetchSingleHeader(int32_t bodyLines, int32_t msgNum, ProgressEvent *sink)
{
    MAILMAN_METHOD("FetchSingleHeader");
    ClsEmail *email = nullptr;
    if (ensurePop3Session("Failed to ensure transaction state.", params, m_log)) {
        if (m_pop3.sizesNotValid())
            m_pop3.listAll(params, m_log);
        email = m_pop3.fetchSingleHeader(bodyLines, msgNum, params, m_log);
    }
    logSuccessFailure(email != nullptr);
    return email;
}

// With ImmediateDelete, the QUIT makes the server apply the deletion and ends the session, so the
// next POP3 call reconnects. Without it, the message stays only marked until a later QUIT.
bool ClsMailMan::deleteAndMaybeQuit(int32_t msgNum, SocketParams &params, LogBase &log)
{
    if (!m_pop3.markForDelete(msgNum, params, log))
        return false;
    if (!ImmediateDelete)
        return true;
    log.logInfo("ImmediateDelete is true, sending QUIT command to end session.");
    return m_pop3.sendQuit(params, log);
}

bool ClsMailMan::DeleteByUidl(XString &uidl, ProgressEvent *sink)
{
    MAILMAN_METHOD("DeleteByUidl");
    m_log.logDataXs("uidl", uidl);
    const bool ok = deleteOneByUidl(uidl.getAnsi(), false, params, m_log);
    logSuccessFailure(ok);
    return ok;
}

// With missingIsNothing, a missing UIDL is success only when "refreshed" shows the full listing
// was read. A lookup that failed for any other reason still fails. DeleteByUidl passes false, so a
// missing UIDL is always an error there.
bool ClsMailMan::deleteOneByUidl(const char *uidl, bool missingIsNothing, SocketParams &params, LogBase &log)
{
    if (!ensurePop3Session("Failed to ensure transaction state.", params, log))
        return false;
    int32_t n = m_pop3.lookupUidl(uidl);
    bool refreshed = false;
    if (n < 0)
        n = m_pop3.getMsgNumByUidl(uidl, refreshed, params, log);
    log.logDataInt("msgNum", n);
    if (n >= 0)
        return deleteAndMaybeQuit(n, params, log);
    // The full listing was read and the UIDL is not in it: the message is gone already.
    if (missingIsNothing && refreshed) {
        log.logInfo("Nothing to delete, that UIDL is not in the mailbox.");
        return true;
    }
    log.logError("Failed to get message number by UIDL");
    return false;
}

// Needs an existing session. This only marks the message, and sends no QUIT whatever
// ImmediateDelete is.
bool ClsMailMan::DeleteByMsgnum(int32_t msgNum, ProgressEvent *sink)
{
    MAILMAN_METHOD("DeleteByMsgnum");
    bool ok = false;
    if (!m_pop3.inTransaction)
        m_log.logError(kNoSession);
    else
        ok = m_pop3.markForDelete(msgNum, params, m_log);
    logSuccessFailure(ok);
    return ok;
}

// Opens a new connection without logging in. When a session is open, the deletions marked in it
// are dropped rather than applied, which is what the logged warning says.
bool ClsMailMan::VerifyPopConnection(ProgressEvent *sink)
{
    MAILMAN_METHOD("VerifyPopConnection");
    m_log.logDataInt("idleTimeoutMs", static_cast<int32_t>(m_pop3.idleTimeoutMs));
    m_log.logDataInt("connectTimeoutMs", connectTimeoutMs);
    if (m_pop3.inTransaction && m_pop3.hasDeletions())
        m_log.logInfo("Messages marked for deletion in the existing POP3 session will not be deleted.");
    const bool ok = m_pop3.pop3OpenConnection(*this, params, m_log);
    m_connectFailReason = params.connectFailReason;
    logSuccessFailure(ok);
    return ok;
}

// Closes any current connection first, so the login is tested on a fresh connection instead of
// passing because a session already exists.
bool ClsMailMan::VerifyPopLogin(ProgressEvent *sink)
{
    MAILMAN_METHOD("VerifyPopLogin");
    m_log.logDataInt("idleTimeoutMs", static_cast<int32_t>(m_pop3.idleTimeoutMs));
    m_log.logDataInt("connectTimeoutMs", connectTimeoutMs);
    if (m_pop3.inTransaction && m_pop3.hasDeletions())
        m_log.logInfo("Messages marked for deletion in the existing POP3 session will not be deleted.");
    // Closing without QUIT drops the marks of the old session.
    m_pop3.closePopConnection(params.getMonitor(), m_log);
    autoFixPop3Settings(m_log);
    const bool ok = m_pop3.ensureTransactionState(*this, params, m_log);
    m_connectFailReason = params.connectFailReason;
    logSuccessFailure(ok);
    return ok;
}

} // namespace vorlane
