// Both sides of the mail-queue file: the queue road of SendEmail writes the message with the
// SMTP account settings in "x-" fields in front of the MIME (the secret ones encrypted under
// the queue pass phrase) into the queue folder that an outside service delivers from; and a
// queued file handed to SendMimeBytes is delivered with the settings it carries.
#include "lib/core/ContentCoding.h"
#include "lib/core/LogBase.h"
#include "lib/core/SysTime.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/crypto/Aes.h"
#include "lib/mail/ClsMailMan.h"
#include "lib/mail/SmtpSend.h"
#include "lib/mime/ClsEmail.h"
#include "lib/mime/Email2.h"
#include "lib/mime/MimeHeader.h"
#include "lib/net/NetClock.h"
#include "lib/net/SocketParams.h"
#include "lib/runtime/FileSystem.h"
#include "lib/runtime/IoParams.h"
#include "lib/runtime/RegistryAccess.h"

#include <cstring>

namespace vorlane {

namespace {

// The last field addRelayvaultHeadersM writes. isQueuedFile and relayvault_send look for it to
// find the end of the queue header block.
constexpr const char *kVersionField = "x-RELAYVAULT-Version";

// Undoes PKCS #7 padding of block size 16 when the pad bytes check out; else nothing.
void removePkcs7(DataBuffer &bytes)
{
    const uint32_t n = bytes.getSize();
    if (n == 0 || n % 16 != 0)
        return;
    const unsigned char pad = bytes.getData()[n - 1];
    if (pad == 0 || pad > 16)
        return;
    for (uint32_t i = n - pad; i < n; ++i)
        if (bytes.getData()[i] != pad)
            return;
    // For example, 32 bytes ending in four bytes of 4 become 28 bytes.
    bytes.shorten(pad);
}

const char *yesNo(bool on) { return on ? "yes" : "no"; }

} // namespace

// Replaces a non-empty value with the base64 of its AES-128 encryption under passPhrase; an empty
// value stays empty. Before encryption, the value is padded to a multiple of 16: 5 bytes get 11
// bytes of 11, and 16 bytes get a whole extra block of 16. On failure it returns false and leaves
// value unchanged.
bool ClsMailMan::encryptQueueHeaderValue(const char *passPhrase, StringBuffer &value, LogBase &log)
{
    if (value.isEmpty())
        return true;
    // The value is padded here and the cipher pads once more: the queue service undoes both.
    DataBuffer padded;
    padded.setSecure(true);
    padded.append(value.getString(), value.getSize());
    const unsigned char pad = static_cast<unsigned char>(16 - padded.getSize() % 16);
    padded.appendCharN(pad, pad);
    DataBuffer encrypted;
    DataBuffer noKey;
    // The key comes from passPhrase at 128 bits.
    if (!_voCryptAes2::encryptWithKey(128, passPhrase, noKey, padded.getData(), padded.getSize(), encrypted, log))
        return false;
    value.secureClear();
    value.appendBase64(encrypted.getData(), encrypted.getSize());
    return true;
}

// Reverses encryptQueueHeaderValue. value is cleared before decryption, so bad base64 or a failed
// decryption leaves it empty. It always returns true.
bool ClsMailMan::decryptQueueHeaderValue(const char *passPhrase, StringBuffer &value, LogBase &log)
{
    if (value.isEmpty())
        return true;
    DataBuffer encrypted;
    ContentCoding::decodeBase64ToDb(value.getString(), value.getSize(), encrypted);
    DataBuffer plain;
    plain.setSecure(true);
    value.secureClear();
    DataBuffer noKey;
    if (encrypted.getSize() == 0 ||
        !_voCryptAes2::decryptWithKey(128, passPhrase, noKey, encrypted.getData(), encrypted.getSize(), plain, log))
        return true; // a field that does not decrypt becomes empty
    // Removes the inner padding added by encryptQueueHeaderValue.
    removePkcs7(plain);
    value.appendN(plain.getData(), plain.getSize());
    return true;
}

// Writes the SMTP account fields encrypted under QueuePassPhrase and the flags in plain text.
// SOCKS fields are written only when socksVersion is nonzero, and proxy fields only when both a
// proxy host and a port are set. The version field comes last, because readers stop at it.
void ClsMailMan::addRelayvaultHeadersM(MimeHeader &header, LogBase &log)
{
    LogContextExitor ctx(log, "addRelayvaultHeadersM");
    const char *phrase = QueuePassPhrase.getUtf8();
    auto plainField = [&](const char *name, const char *value) { header.addMimeField(name, value, false, log); };
    // Each secret is encrypted in a secure buffer that is wiped after it is added.
    auto secretField = [&](const char *name, const char *value) {
        StringBuffer v;
        v.setSecure(true);
        v.append(value);
        encryptQueueHeaderValue(phrase, v, log);
        header.addMimeField(name, v.getString(), false, log);
        v.secureClear();
    };
    XString password;
    m_smtp.getSmtpPassword(password, log);
    StringBuffer number;
    number.appendInt(m_smtp.smtpPort);
    secretField("x-smtpPort", number.getString());
    secretField("x-smtpHost", m_smtp.smtpHost.getString());
    secretField("x-smtpUsername", m_smtp.smtpUsername.getUtf8());
    secretField("x-smtpPassword", password.getUtf8());
    password.clear();
    secretField("x-smtpDomain", m_smtp.smtpLoginDomain.getUtf8());
    secretField("x-smtpAuthMethod", m_smtp.smtpAuthMethod.getUtf8());
    plainField("x-sendIndividual", yesNo(SendIndividual));
    plainField("x-startTls", yesNo(m_smtp.startTls));
    plainField("x-ssl", yesNo(m_smtp.smtpSsl));
    plainField("x-autoGenMsgId", yesNo(AutoGenMessageId));
    // Null or empty settings are omitted entirely rather than written as empty fields.
    auto optional = [&](const char *name, const char *value) {
        if (value != nullptr && *value != '\0')
            plainField(name, value);
    };
    optional("x-clientIpAddr", clientIpAddr.getString());
    optional("x-heloHostname", m_smtp.heloHostname.getString());
    optional("x-dsnNotify", DsnNotify.getUtf8());
    optional("x-dsnEnvid", DsnEnvid.getUtf8());
    optional("x-dsnRet", DsnRet.getUtf8());
    if (socksVersion != 0) {
        number.clear();
        number.appendInt(socksVersion);
        plainField("x-socksVersion", number.getString());
        number.clear();
        number.appendInt(socksPort);
        plainField("x-socksPort", number.getString());
        optional("x-socksUsername", socksUsername.getUtf8());
        if (!socksPassword.isEmpty())
            secretField("x-socksPassword", socksPassword.getUtf8());
        optional("x-socksHostname", socksHostname.getUtf8());
    }
    if (!httpProxyHostname.isEmpty() && httpProxyPort != 0) {
        number.clear();
        number.appendInt(httpProxyPort);
        plainField("x-httpProxyPort", number.getString());
        optional("x-httpProxyAuthMethod", httpProxyAuthMethod.getUtf8());
        optional("x-httpProxyUsername", httpProxyUsername.getUtf8());
        optional("x-httpProxyHostname", httpProxyHostname.getUtf8());
        if (!httpProxyPassword.isEmpty())
            secretField("x-httpProxyPassword", httpProxyPassword.getUtf8());
    }
    plainField(kVersionField, LibraryInfo::kVersion);
}

// Writes one queue file: the header block, a blank line, then the MIME unchanged. m_lastQueueFile
// records the path before the write, so after a failed write it still names the target.
bool ClsMailMan::sendMimeBytesQ(const StringBuffer &from, const StringBuffer &bounceAddr,
                                const StringBuffer &recipients, const char *queueFolder, const DataBuffer &mime,
                                LogBase &log)
{
    LogContextExitor ctx(log, "sendMimeBytesQ");
    autoFixSmtpSettings(log);
    log.logDataSb("smtp_from", from);
    log.logDataSb("smtp_recipients", recipients);
    log.logDataSb("SmtpHost", m_smtp.smtpHost);
    log.logDataInt("SmtpPort", m_smtp.smtpPort);
    log.logDataBool("SmtpSsl", m_smtp.smtpSsl);
    log.logDataBool("StartTLS", m_smtp.startTls);
    log.logDataBool("StartTLSifPossible", m_smtp.startTlsIfPossible);
    m_lastQueueFile.clear();
    applyTlsChoice();

    StringBuffer folder;
    // An explicit folder wins; otherwise the folder is read from the registry value QueueDir.
    if (queueFolder != nullptr && *queueFolder != '\0') {
        folder.append(queueFolder);
    } else {
        readCompanyProductValue("Vorlane Software, Inc.", "Relayvault", "QueueDir", folder, &log);
        log.logDataSb("QueueDir", folder);
    }
    // Forward slashes become backslashes, so "C:/q/" turns into "C:\q\".
    folder.replaceChar('/', '\\');
    folder.trimWhitespace();
    if (folder.isEmpty()) {
        log.logError("Vorlane relayvault may not be installed on this computer, or your application may need "
                     "administrative privileges to access the registry.");
        return false;
    }

    MimeHeader header;
    header.addMimeField("x-sendMime", "yes", false, log);
    header.addMimeField("x-from", from.getString(), false, log);
    header.addMimeField("x-bounceAddr", bounceAddr.getString(), false, log);
    header.addMimeField("x-recipients", recipients.getString(), false, log);
    addRelayvaultHeadersM(header, log);
    StringBuffer block;
    header.getMimeHeader(block, nullptr, 65001, false, log);
    log.logDataSb("RelayvaultHeaders", block);
    // The blank line separates the queue fields from the MIME that follows.
    block.append("\r\n");

    XString folderXs;
    folderXs.setFromUtf8(folder.getString());
    bool unable = false;
    // A folder that ends in a backslash or is a directory gets a generated file name inside it.
    // Otherwise the value itself is used as the file's full path.
    if (folder.lastChar() == '\\' || FileSys::isDirectory(folderXs, unable, log)) {
        if (folder.lastChar() != '\\')
            folder.appendChar('\\');
        VorlaneSysTime now;
        now.setCurrentLocal();
        makeQueueFileName(now, folder);
    }
    m_lastQueueFile.setFromSb(folder);
    log.logDataSb("SendQFilename", folder);

    DataBuffer file;
    file.append(block.getString(), block.getSize());
    file.appendDb(mime);
    if (!FileSys::writeEntireFileUtf8(folder.getString(), file.getData(), file.getSize(), log)) {
        log.logError("Failed to write EML file.");
        return false;
    }
    log.logInfo("Successfully wrote .eml to queue directory");
    return true;
}

// Prepares the e-mail, renders it whole and queues it through sendMimeBytesQ. The bounce address
// falls back to the From address. The prepared copy is deleted only after every value it supplies
// has been copied out.
bool ClsMailMan::sendQ(ClsEmail *email, LogBase &log)
{
    LogContextExitor ctx(log, "sendQ");
    log.releaseResultJson();
    if (email == nullptr || !email->isValidObject())
        return false;
    Email2 *prepared = createEmailForSending(email, log);
    if (prepared == nullptr) {
        log.logError("Failed to prepare email for SendQ");
        return false;
    }
    StringBuffer text;
    _voIoParams io(nullptr);
    // Rendered whole: the service sends the file as it stands.
    const bool rendered = prepared->assembleMimeBody(&text, nullptr, false, nullptr, io, log, false);
    StringBuffer from;
    prepared->getFromAddress(from);
    XString bounce;
    email->getBounceAddress(bounce);
    StringBuffer bounceAddr;
    bounceAddr.append(bounce.isEmpty() ? from.getString() : bounce.getUtf8());
    StringBuffer recipients;
    prepared->getCcAndToAddrs(recipients);
    // Spaces are removed so the recipient list is a bare comma-separated string.
    recipients.removeChar(' ');
    recipients.trimWhitespace();
    delete prepared;
    if (!rendered)
        return false;
    if (recipients.isEmpty()) {
        log.logError("The email has no TO, CC, or BCC recipients.");
        return false;
    }
    DataBuffer mime;
    // Lends text's bytes without a copy. forgetData makes mime let go of them before text goes out
    // of scope.
    mime.borrowData(const_cast<char *>(text.getString()), text.getSize());
    const bool ok = sendMimeBytesQ(from, bounceAddr, recipients, nullptr, mime, log);
    mime.forgetData();
    return ok;
}

// The queued file's settings are lent to the mail manager for its one send and given back
// afterwards, so that a file never changes where later mail goes.
class ClsMailMan::LentSettings {
public:
    // Copies every setting relayvault_send overwrites; the destructor writes them back. Because of
    // this, every return path restores the manager's own account and proxies. A LogNull keeps the
    // password reads and writes out of the caller's log.
    explicit LentSettings(ClsMailMan &man) : m(man)
    {
        LogNull quiet;
        SmtpConnImpl &s = m.m_smtp;
        host.setFromSb(s.smtpHost);
        port = s.smtpPort;
        startTls = s.startTls;
        ssl = s.smtpSsl;
        username.copyFromXs(s.smtpUsername);
        s.getSmtpPassword(password, quiet);
        authMethod.copyFromXs(s.smtpAuthMethod);
        loginDomain.copyFromXs(s.smtpLoginDomain);
        helo.setFromSb(s.heloHostname);
        clientIp.setFromSb(m.clientIpAddr);
        dsnNotify.copyFromXs(m.DsnNotify);
        dsnEnvid.copyFromXs(m.DsnEnvid);
        dsnRet.copyFromXs(m.DsnRet);
        socksVersion = m.socksVersion;
        socksPort = m.socksPort;
        socksHost.copyFromXs(m.socksHostname);
        socksUser.copyFromXs(m.socksUsername);
        socksPassword.copyFromXs(m.socksPassword);
        proxyHost.copyFromXs(m.httpProxyHostname);
        proxyPort = m.httpProxyPort;
        proxyMethod.copyFromXs(m.httpProxyAuthMethod);
        proxyUser.copyFromXs(m.httpProxyUsername);
        proxyPassword.copyFromXs(m.httpProxyPassword);
    }
    ~LentSettings()
    {
        LogNull quiet;
        SmtpConnImpl &s = m.m_smtp;
        s.smtpHost.setFromSb(host);
        s.smtpPort = port;
        s.startTls = startTls;
        s.smtpSsl = ssl;
        s.smtpUsername.copyFromXs(username);
        s.setSmtpPassword(password.getUtf8(), quiet);
        // The copied password is cleared as soon as it has been restored.
        password.clear();
        s.smtpAuthMethod.copyFromXs(authMethod);
        s.smtpLoginDomain.copyFromXs(loginDomain);
        s.heloHostname.setFromSb(helo);
        m.clientIpAddr.setFromSb(clientIp);
        m.DsnNotify.copyFromXs(dsnNotify);
        m.DsnEnvid.copyFromXs(dsnEnvid);
        m.DsnRet.copyFromXs(dsnRet);
        m.socksVersion = socksVersion;
        m.socksPort = socksPort;
        m.socksHostname.copyFromXs(socksHost);
        m.socksUsername.copyFromXs(socksUser);
        m.socksPassword.copyFromXs(socksPassword);
        m.httpProxyHostname.copyFromXs(proxyHost);
        m.httpProxyPort = proxyPort;
        m.httpProxyAuthMethod.copyFromXs(proxyMethod);
        m.httpProxyUsername.copyFromXs(proxyUser);
        m.httpProxyPassword.copyFromXs(proxyPassword);
    }
    LentSettings(const LentSettings &) = delete;
    LentSettings &operator=(const LentSettings &) = delete;

private:
    ClsMailMan &m;
    StringBuffer host, helo, clientIp;
    int32_t port, socksVersion, socksPort, proxyPort;
    bool startTls, ssl;
    XString username, password, authMethod, loginDomain, dsnNotify, dsnEnvid, dsnRet, socksHost, socksUser,
        socksPassword, proxyHost, proxyMethod, proxyUser, proxyPassword;
};

// Checks only the first 200000 bytes. The data must start with "x-sendMime:" (case-insensitive),
// and a header line must start with the version field and a colon before a blank line ends the
// block. A message starting "From:" fails at once.
bool ClsMailMan::isQueuedFile(const unsigned char *bytes, uint32_t n)
{
    // A queue file begins with its own header block, whose last field is the version; a
    // message that merely mentions the field name somewhere is no queue file.
    static const char kFirst[] = "x-sendMime:";
    if (n < sizeof kFirst - 1 || strncasecmp(reinterpret_cast<const char *>(bytes), kFirst, sizeof kFirst - 1) != 0)
        return false;
    const uint32_t limit = n < 200000 ? n : 200000;
    const size_t versionLength = strlen(kVersionField);
    for (uint32_t i = 0; i < limit;) {
        // i is at the start of a header line.
        if (bytes[i] == '\r' || bytes[i] == '\n')
            return false; // the block ended without the version field
        // The version name is matched case-sensitively, at a line start only, and the colon must
        // still fall inside the limit.
        if (i + versionLength < limit && memcmp(bytes + i, kVersionField, versionLength) == 0 &&
            bytes[i + versionLength] == ':')
            return true;
        while (i < limit && bytes[i] != '\n')
            ++i;
        // Steps past the newline to the next line start.
        ++i;
    }
    return false;
}

// Sends a queued file with the account settings it carries. The header runs through the version
// line; the MIME after it is sent as it stands. The manager stays locked for the whole send.
bool ClsMailMan::relayvault_send(const unsigned char *bytes, uint32_t n, SocketParams &params, LogBase &log)
{
    CritSecExitor lock(this);
    LogContextExitor ctx(log, "relayvault_send");
    m_smtp.setFailReason("Failed");
    // Work on a copy that ends in a zero byte, so the caller's bytes stay as they are.
    StringBuffer text;
    text.appendN(bytes, n);
    const char *s = text.getString();
    const char *version = strstr(s, kVersionField);
    const char *lineEnd = version != nullptr ? strchr(version, '\n') : nullptr;
    // Fails when there is no version line, or when fewer than 20 bytes follow it.
    if (lineEnd == nullptr || n - static_cast<uint32_t>(lineEnd + 1 - s) < 20)
        return false;
    const uint32_t headerLength = static_cast<uint32_t>(lineEnd + 1 - s);
    StringBuffer headerText;
    headerText.appendN(s, headerLength);
    // The extra blank line ends the header text for the parser.
    headerText.append("\r\n");
    MimeHeader header;
    header.loadMimeHeaderText(headerText.getString(), log);
    const char *phrase = QueuePassPhrase.getUtf8();
    // out is cleared first, so a missing field reads as empty. Secret fields are decrypted in
    // place in a secure buffer.
    auto field = [&](const char *name, StringBuffer &out, bool secret) {
        out.clear();
        header.getFieldValue(name, out);
        if (secret) {
            out.setSecure(true);
            decryptQueueHeaderValue(phrase, out, log);
        }
    };

    StringBuffer from, recipients, bounce;
    field("x-from", from, false);
    field("x-recipients", recipients, false);
    field("x-bounceAddr", bounce, false);
    if (bounce.isEmpty())
        bounce.setFromSb(from);
    log.logDataSb("sbFrom", from);
    log.logDataSb("sbRecipients", recipients);
    log.logDataSb("sbBounceAddr", bounce);

    // Taken after the addresses are read but before any setting changes; its destructor restores
    // everything when the method returns.
    LentSettings lent(*this);
    StringBuffer v;
    auto toXs = [](XString &x, const StringBuffer &sb) { x.setFromUtf8(sb.getString()); };
    // The file's proxy replaces the manager's; when the file names no proxy host, the proxy is
    // cleared so the manager's own is not used.
    field("x-httpProxyHostname", v, false);
    if (!v.isEmpty()) {
        toXs(httpProxyHostname, v);
        field("x-httpProxyPort", v, false);
        httpProxyPort = v.intValue();
        field("x-httpProxyAuthMethod", v, false);
        toXs(httpProxyAuthMethod, v);
        field("x-httpProxyUsername", v, false);
        toXs(httpProxyUsername, v);
        field("x-httpProxyPassword", v, true);
        httpProxyPassword.setSecure(true);
        toXs(httpProxyPassword, v);
        v.secureClear();
    } else {
        httpProxyHostname.clear();
        httpProxyAuthMethod.clear();
        httpProxyUsername.clear();
        httpProxyPassword.clear();
        httpProxyPort = 0;
    }
    // The same applies to SOCKS, keyed on the version field.
    field("x-socksVersion", v, false);
    if (!v.isEmpty()) {
        socksVersion = v.intValue();
        field("x-socksPort", v, false);
        socksPort = v.intValue();
        field("x-socksHostname", v, false);
        toXs(socksHostname, v);
        field("x-socksUsername", v, false);
        toXs(socksUsername, v);
        field("x-socksPassword", v, true);
        toXs(socksPassword, v);
        v.secureClear();
    } else {
        socksVersion = socksPort = 0;
        socksHostname.clear();
        socksUsername.clear();
        socksPassword.clear();
    }

    StringBuffer host, port, login, password, domain, method;
    // All six account fields are encrypted, the port included; it is converted to a number only
    // after decryption.
    field("x-smtpHost", host, true);
    field("x-smtpPort", port, true);
    field("x-smtpUsername", login, true);
    field("x-smtpPassword", password, true);
    field("x-smtpDomain", domain, true);
    field("x-smtpAuthMethod", method, true);
    log.logDataSb("sbHost", host);
    log.logDataSb("sbPort", port);
    log.logDataSb("sbLogin", login);
    m_smtp.smtpHost.setFromSb(host);
    m_smtp.smtpPort = port.intValue();
    field("x-startTls", v, false);
    // Only the exact value "yes" turns a flag on.
    m_smtp.startTls = v.equals("yes");
    field("x-ssl", v, false);
    m_smtp.smtpSsl = v.equals("yes");
    field("x-clientIpAddr", v, false);
    clientIpAddr.setFromSb(v);
    field("x-heloHostname", v, false);
    m_smtp.heloHostname.setFromSb(v);
    field("x-dsnNotify", v, false);
    toXs(DsnNotify, v);
    field("x-dsnEnvid", v, false);
    toXs(DsnEnvid, v);
    field("x-dsnRet", v, false);
    toXs(DsnRet, v);
    m_smtp.setSmtpPassword(password.getString(), log);
    password.secureClear();
    toXs(m_smtp.smtpUsername, login);
    toXs(m_smtp.smtpAuthMethod, method);
    toXs(m_smtp.smtpLoginDomain, domain);

    // Cleared so that the recipient lists reflect only this send.
    m_badRecipients.removeAllObjects();
    m_goodRecipients.removeAllObjects();
    SmtpSend job;
    job.allowPipelining = SmtpPipelining;
    job.reversePath.setFromSb(from);
    // A bounce address that differs from From (ignoring case) becomes the SMTP reverse path.
    if (!bounce.isEmpty() && !bounce.equalsIgnoreCase(from.getString()))
        job.reversePath.setFromSb(bounce);
    log.logDataSb("mail_from", job.reversePath);
    log.logDataSb("rcpt_recipients", recipients);
    XString recipientText;
    recipientText.setFromUtf8(recipients.getString());
    if (!parseRecipients(recipientText, job.recipients, log)) {
        m_smtp.setFailReason("NoRecipients");
        log.logError("No valid SMTP recipients");
        return false;
    }
    // The file's account is used for this one send: its connection is not left for the next.
    m_smtp.dropConnection();
    bool ok = ensureSmtpSession(params, log);
    if (ok) {
        // Sends the caller's bytes that follow the header block, without a copy; forgetData below
        // releases them before job is destroyed.
        job.mimeData.borrowData(const_cast<unsigned char *>(bytes) + headerLength, n - headerLength);
        ok = m_smtp.sendSmtpEmail(job, params, log);
        // Retried once, only when the send asks for it, after 500 ms and a fresh connection.
        if (!ok && job.retryRequested) {
            log.logInfo("Reconnecting to the SMTP server and retrying...");
            netSleepMs(500);
            m_smtp.dropConnection();
            job.retryRequested = false;
            if (ensureSmtpSession(params, log))
                ok = m_smtp.sendSmtpEmail(job, params, log);
        }
        job.mimeData.forgetData();
        takeSendResults(job);
    }
    // QUIT is sent only when still connected, but the connection is always closed, so the file's
    // account is never left open.
    if (m_smtp.isConnected(log))
        m_smtp.sendQuit(params.getMonitor(), log);
    m_smtp.closeSmtpConnection(params, log);
    m_smtp.finishFailReason(ok);
    logSuccessFailure(ok, log);
    return ok;
}

} // namespace vorlane
