// The mail manager object: construction, the setters, AutoFix, the TLS choice, the result
// lists and the assembler that streams the prepared e-mail into the connection.
#include "lib/mail/ClsMailMan.h"

#include "lib/core/ContentCoding.h"
#include "lib/core/LogBase.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/mail/SmtpSend.h"
#include "lib/mime/Email2.h"
#include "lib/net/Socket2.h"
#include "lib/net/SocketParams.h"
#include "lib/runtime/ProgressMonitor.h"

#include <new>

namespace vorlane {

namespace {

// Host fragments of providers that take mail on port 587 only with STARTTLS.
const char *const kStartTlsOn587Hosts[] = {"gmail.com", "office365.com", "outlook.com", "yahoo.com", "icloud.com"};

// Writes the message to the connection in its DATA form: every line that begins with "."
// gets a second one, whichever part or encoding produced the line. Bytes are gathered into
// blocks so that the connection sees few large sends.
class DotStuffingSocketSink : public TextSink {
public:
    DotStuffingSocketSink(Socket2 &socket, uint32_t chunk, uint32_t timeoutMs, SocketParams &params, LogBase &log)
        : m_socket(socket), m_chunk(chunk), m_timeoutMs(timeoutMs), m_params(params), m_log(log)
    {
        m_block.ensureCapacity(kBlock + 2);
    }

    bool writeText(const char *text, uint32_t n) override
    {
        uint32_t start = 0;
        for (uint32_t i = 0; i < n; ++i) {
            if (m_atLineStart && text[i] == '.') {
                if (!append(text + start, i - start) || !append(".", 1))
                    return false;
                start = i;
            }
            m_atLineStart = text[i] == '\n';
        }
        return append(text + start, n - start);
    }

    bool finish() { return flush(); }
    uint64_t total() const { return m_total; }

private:
    static constexpr uint32_t kBlock = 65536;

    bool append(const char *bytes, uint32_t n)
    {
        if (n == 0)
            return true;
        if (m_block.getSize() + n > kBlock && !flush())
            return false;
        if (n >= kBlock)
            return send(reinterpret_cast<const unsigned char *>(bytes), n);
        return m_block.append(bytes, n);
    }

    bool flush()
    {
        if (m_block.getSize() == 0)
            return true;
        const bool ok = send(m_block.getData(), m_block.getSize());
        m_block.clear();
        return ok;
    }

    bool send(const unsigned char *bytes, uint32_t n)
    {
        if (!m_socket.sendBytesReportPartial(bytes, n, m_chunk, m_timeoutMs, m_log, m_params))
            return false;
        m_total += n;
        if (ProgressMonitor *pm = m_params.getMonitor(); pm != nullptr && pm->consumeProgress(n, m_log)) {
            m_params.aborted = true;
            return false;
        }
        return true;
    }

    Socket2 &m_socket;
    uint32_t m_chunk;
    uint32_t m_timeoutMs;
    SocketParams &m_params;
    LogBase &m_log;
    DataBuffer m_block;
    bool m_atLineStart = true;
    uint64_t m_total = 0;
};

} // namespace

ClsMailMan::ClsMailMan()
{
    m_badRecipients.setOwnsObjects(true);
    m_goodRecipients.setOwnsObjects(true);
}

ClsMailMan *ClsMailMan::createNew() { return new (std::nothrow) ClsMailMan(); }

ClsMailMan::~ClsMailMan()
{
    if (isValidObject()) {
        CritSecExitor lock(this);
        m_badRecipients.removeAllObjects();
        m_goodRecipients.removeAllObjects();
    }
    setHeldEmail(nullptr);
}

void ClsMailMan::setHeldEmail(Email2 *email)
{
    delete m_heldEmail;
    m_heldEmail = email;
}

void ClsMailMan::clearContents()
{
    CritSecExitor lock(this);
    m_badRecipients.removeAllObjects();
    m_goodRecipients.removeAllObjects();
    m_smtp.resetConnection();
}

void ClsMailMan::put_SmtpHost(XString &host)
{
    CritSecExitor lock(this);
    StringBuffer h;
    h.setFromSb(host.getUtf8Sb());
    h.toLowerCase();
    h.replaceFirst("http://", "", false);
    h.replaceFirst("https://", "", false);
    h.removeChar('/');
    h.trimWhitespace();
    m_smtp.smtpHost.setFromSb(h);
}

void ClsMailMan::put_SmtpPassword(XString &password)
{
    password.setSecure(true);
    CritSecExitor lock(this);
    LogNull quiet;
    m_smtp.setSmtpPassword(password.getUtf8(), quiet);
}

void ClsMailMan::put_SmtpUsername(XString &name)
{
    CritSecExitor lock(this);
    m_smtp.smtpUsername.copyFromXs(name);
}

void ClsMailMan::put_SoRcvBuf(int32_t n)
{
    CritSecExitor lock(this);
    LogContextExitor ctx(*this, "put_SoRcvBuf");
    soRcvBuf = n;
    soRcvBufDefault = n == 0;
    m_smtp.setSoRcvBuf(n, m_log);
}

void ClsMailMan::put_SoSndBuf(int32_t n)
{
    CritSecExitor lock(this);
    LogContextExitor ctx(*this, "put_SoSndBuf");
    soSndBuf = n;
    soSndBufDefault = n == 0;
    m_smtp.setSoSndBuf(n, m_log);
}

void ClsMailMan::autoFixSmtpSettings(LogBase &log)
{
    if (!AutoFix)
        return;
    const char *const kPrevent = "To prevent auto-fix, set the AutoFix property = False/0";
    int32_t &port = m_smtp.smtpPort;
    if (port == 110 || port == 143) {
        log.logInfo(port == 110 ? "AutoFix: Port 110 is for POP3.  Using port 25 for SMTP."
                                : "AutoFix: Port 143 is for IMAP.  Using port 25 for SMTP.");
        log.logInfo(kPrevent);
        port = 25;
    }
    if (port == 25 && m_smtp.smtpSsl) {
        log.logInfo("AutoFix: SMTP port 25 is typically for unencrypted or explicit SSL/TLS.");
        log.logInfo(kPrevent);
        m_smtp.smtpSsl = false;
    } else if (port == 465) {
        if (m_smtp.startTls || !m_smtp.smtpSsl) {
            log.logInfo("AutoFix: SMTP port 465 is typically for implicit SSL/TLS.");
            log.logInfo(kPrevent);
        }
        m_smtp.startTls = false;
        m_smtp.smtpSsl = true;
    } else if (port == 587) {
        bool listed = false;
        for (const char *h : kStartTlsOn587Hosts)
            listed = listed || m_smtp.smtpHost.containsSubstringIgnoreCase(h);
        if (listed) {
            if (m_smtp.smtpSsl || !m_smtp.startTls) {
                log.logInfo("AutoFix: SMTP port 587 requires explicit SSL/TLS for this mail server.");
                log.logInfo(kPrevent);
            }
            m_smtp.smtpSsl = false;
            m_smtp.startTls = true;
        }
    }
}

void ClsMailMan::applyTlsChoice()
{
    if (m_smtp.startTls && m_smtp.smtpSsl) {
        if (m_smtp.smtpPort == 465)
            m_smtp.startTls = false;
        else
            m_smtp.smtpSsl = false;
    }
}

void ClsMailMan::takeSendResults(SmtpSend &job)
{
    m_badRecipients.removeAllObjects();
    m_goodRecipients.removeAllObjects();
    m_badRecipients.takeAll(job.rejectedRecipients);
    m_goodRecipients.takeAll(job.acceptedRecipients);
}

bool ClsMailMan::mimeAssembler(Socket2 *out, bool forSmtp, SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "mimeAssembler");
    if (out == nullptr) {
        log.logError("out is null.");
        return false;
    }
    if (m_heldEmail == nullptr) {
        log.logError("no email to assemble.");
        return false;
    }
    (void)forSmtp;
    DotStuffingSocketSink sink(*out, m_smtp.sendChunkSize, m_smtp.idleTimeoutMs, params, log);
    const bool ok =
        m_heldEmail->assembleMimeBody(nullptr, &sink, false, kPrivateHeaderPrefixes, log, false) && sink.finish();
    setHeldEmail(nullptr);
    return ok;
}

} // namespace vorlane
