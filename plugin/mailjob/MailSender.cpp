/*
 * Holds one account's sender settings and sends a single e-mail over SMTP through the library's
 * mail manager. The settings go to a cabinet with the password enciphered under a process-wide
 * pass phrase, and come back from one with three older password forms still read. A send runs
 * ApplySmtpSettings to put the connection settings on the manager, then BuildEmail to put headers,
 * body, recipients and attachments on a VoEmail. It then makes up to three SendEmail attempts and
 * closes the connection. Failures reach the caller as sentences in the errors array. After a
 * successful send, the recipients the server refused are taken from the call's log.
 */
#include "plugin/mailjob/MailSender.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "lib/mail/ClsMailMan.h"
#include "lib/mail/VoMailMan.h"
#include "lib/mime/VoEmail.h"
#include "lib/runtime/PublicWrappers.h"
#include "platform/framework/CodePageConvert.h"
#include "platform/posix/System.h"
#include "plugin/mailjob/BatchRunUserInterface.h"
#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/shell/Cabinets.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/StringCipher.h"
#include "plugin/shell/StringUtils.h"

using vorlane::ClsMailMan;
using vorlane::StringBuffer;
using vorlane::VoEmail;
using vorlane::VoMailMan;
using vorlane::VoString;

namespace {

// Guards gPassPhrase, so a thread that reads the phrase never sees it half replaced by
// SetPasswordPassPhrase.
std::mutex gPassPhraseLock;
// The pass phrase in force until SetPasswordPassPhrase replaces it. Every cipher and decipher of
// the stored password in this file reads it through GetPasswordPassPhrase.
CStringA gPassPhrase("pqowmz41rtbnvx06hyeuclad");

// The library objects are switched to UTF-8.
std::string senderUtf8(const CStringW &wide) { return framework::WideToUtf8(wide.GetString()); }

// Removes every key from the cabinet. This lets a rewrite leave no key from an earlier write
// behind.
void emptyCabinet(ASCab cab) {
    // The keys are gathered first and removed afterwards, so the enumeration never runs over a
    // cabinet it is changing.
    std::vector<std::string> keys;
    gASExtraHFT->ASCabEnum(
        cab,
        [](ASCab, const char *key, ASCabValueType, void *data) {
            static_cast<std::vector<std::string> *>(data)->push_back(key);
            return true;
        },
        &keys);
    for (const std::string &key : keys)
        gASExtraHFT->ASCabRemove(cab, key.c_str());
}

// The recipients of a list text cut at "," and ";" (tokens are kept untrimmed, as typed).
template <class Add> bool addRecipients(const char *text, Add add) {
    // The result is that of the last recipient added, not of all of them. A null or empty text
    // adds nothing and gives true.
    bool result = true;
    CStringArray tokens;
    if (text != nullptr && *text != 0)
        TokenizeA(text, ",;", tokens);
    for (int i = 0; i < tokens.GetSize(); ++i)
        result = add(tokens[i].GetString());
    return result;
}

// A message the server took for some recipients only: the call's log names each refused one
// ("bad_address: ...") right after the server's reply to it ("SmtpCmdResp: 550 ..."), so that
// the others' delivery does not hide it.
void collectRefused(const char *log, CStringArray &refused, CStringArray &replies) {
    const std::string text = log != nullptr ? log : "";
    const std::string tag = "bad_address: ", replyTag = "SmtpCmdResp: ";
    auto lineAt = [&](size_t begin) {
        // When no line end follows, find_first_of gives npos and the count is huge. substr then
        // clamps it, so the last line of the log is taken to its end.
        CStringA line(text.substr(begin, text.find_first_of("\r\n", begin) - begin).c_str());
        line.Trim();
        return line;
    };
    // Each "bad_address: " tag yields one refused address. The search resumes past the tag, so two
    // tags on the log give two entries.
    for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + tag.size())) {
        CStringA address = lineAt(at + tag.size());
        // A tag with nothing after it is skipped, and no reply is added for it. This keeps refused
        // and replies the same length.
        if (address.IsEmpty())
            continue;
        // The nearest reply before the tag is the one that refused it. For example, "SmtpCmdResp:
        // 550 no such user" followed by "bad_address: x@y" gives "x@y" with "550 no such user".
        const size_t reply = text.rfind(replyTag, at);
        refused.Add(address);
        // An empty reply is still added when none precedes the tag, so index i of replies always
        // belongs to index i of refused.
        replies.Add(reply != std::string::npos ? lineAt(reply + replyTag.size()) : CStringA());
    }
}

// The reply line as the server sent it, without its line end.
CStringA replyLine(const ClsMailMan &m) {
    int32_t code = 0;
    StringBuffer line;
    // Only the reply text is kept; the status code is dropped here.
    m.getLastSmtpStatus(code, line);
    CStringA text(line.getString());
    text.Trim();
    return text;
}

// The line of a log that starts with a text, trimmed; empty when there is none.
CStringA logLineStarting(const char *log, const char *start) {
    const std::string text = log != nullptr ? log : "";
    size_t at = 0;
    while (at < text.size()) {
        // find_first_of gives npos on the last line, so min brings end to the text's size and the
        // loop then stops.
        const size_t end = std::min(text.find_first_of("\r\n", at), text.size());
        std::string line = text.substr(at, end - at);
        line.erase(0, line.find_first_not_of(" \t"));
        // rfind with position 0 can only match at the start, so this is a prefix test on the line
        // after its leading blanks and tabs.
        if (line.rfind(start, 0) == 0)
            return CStringA(line.c_str());
        // Skips one line-end character. A "\r\n" pair therefore yields an empty line in between,
        // which never matches a non-empty start.
        at = end + 1;
    }
    return CStringA();
}

// Why a send failed, in the user's words: the server's answer to the login or to a command, why
// no connection came about, or the certificate that did not verify. The library's own log stays
// out of the report; the first of its failure lines stands in when nothing better is known.
CStringA smtpFailureInWords(const ClsMailMan &m, const char *log, const CMailSender &account) {
    const std::string reason = m.getFailReason().getString();
    const CStringA reply = replyLine(m);
    int32_t code = 0;
    StringBuffer ignored;
    // The status code is read again here because replyLine discards it, and the code ≥ 400 test
    // below needs it.
    m.getLastSmtpStatus(code, ignored);
    CStringA text;
    // The checks run from the most specific cause to the least: login, missing credentials,
    // connection, certificate, a server error reply, the library's named reason, then the log's
    // first failure line. The first that applies decides the text.
    if (reason == "AuthFailure") {
        text.Format("The SMTP server refused the login of user \"%s\"%s%s", account.Username.GetString(),
                    reply.IsEmpty() ? "." : ": ", reply.GetString());
        return text;
    }
    if (reason == "NoCredentials")
        return CStringA("The SMTP server asks for a login, but no user name or no password is set for the account.");
    // A nonzero connect reason is passed as its number and turned into words by
    // ConnectFailureInWords. For example, 7 gives "the server refused the connection …".
    if (m.get_ConnectFailReason() != 0) {
        text.Format("Cannot connect to the SMTP server %s:%d: %s", account.Host.GetString(), account.Port,
                    ConnectFailureInWords(std::to_string(m.get_ConnectFailReason())).c_str());
        return text;
    }
    const CStringA certificate = logLineStarting(log, "Server certificate verification failed");
    if (!certificate.IsEmpty())
        return certificate + " (signed by a private CA? Its certificate goes into the ROOT store: see the README)";
    // A server reply of 400 or above wins over the library's reason name. For example, code 550
    // with reply "550 relay denied" gives "The SMTP server answered: 550 relay denied".
    if (code >= 400 && !reply.IsEmpty())
        return "The SMTP server answered: " + reply;
    static const struct {
        const char *reason;
        const char *words;
    } kReasons[] = {
        {"StartTlsFailed", "The secure connection (STARTTLS) with the SMTP server could not be set up."},
        {"Timeout", "The SMTP server did not answer in time."},
        {"GreetingError", "The SMTP server did not greet as an SMTP server does (is the port right?)."},
        {"NoValidRecipients", "The SMTP server refused every recipient."},
        {"NoRecipients", "The e-mail has no recipient."},
        {"NoFrom", "The e-mail has no sender address."},
        {"Aborted", "The connection with the SMTP server was lost."},
    };
    for (const auto &r : kReasons)
        if (reason == r.reason)
            return CStringA(r.words);
    // The log is only consulted when nothing above matched. If it has no failure line either, a
    // general sentence is returned.
    const std::string first = FirstReasonLine(CStringW(CStringA(log != nullptr ? log : "")));
    return CStringA(first.empty() ? "The SMTP server did not take the e-mail." : first.c_str());
}

} // namespace

// Why a connection failed, as the socket layer names it (by number or by its short text).
std::string ConnectFailureInWords(const std::string &reason) {
    static const struct {
        const char *code;
        const char *text;
        const char *words;
    } kReasons[] = {
        {"1", "", "no server name is set (\"Host\")"},
        {"2", "DNS lookup failed", "the server name was not found (DNS)"},
        {"3", "DNS timeout", "looking up the server name took too long (DNS)"},
        {"4", "", "the connection was aborted"},
        {"6", "Connect timeout", "the server did not answer in time"},
        {"7", "Connection rejected", "the server refused the connection (no mail server on that port?)"},
        {"50", "", "the proxy did not accept the login"},
        {"100", "", "the TLS connection failed"},
        {"104", "", "the server sent no certificate"},
        {"106", "", "the server's certificate was not accepted: it is not signed by a CA this computer trusts (a "
                    "private CA? see the README's --ca and ROOT store) or it does not name the server"},
        {"103", "", "the TLS handshake failed: the server did not answer as a TLS server (is the port one "
                    "for plain SMTP or STARTTLS? see \"ConnectionType\")"},
        {"127", "", "the TLS 1.3 handshake failed"},
    };
    // A reason matches an entry by its number, or by its short text where the entry has one;
    // entries with an empty text match by number only. For example, "7" and "Connection rejected"
    // give the same words.
    for (const auto &r : kReasons)
        if (reason == r.code || (*r.text && reason == r.text))
            return r.words;
    // An unknown reason is returned as it came, so the caller always has some text.
    return reason;
}

void CMailSender::SetPasswordPassPhrase(const CStringA &passPhrase) {
    std::lock_guard<std::mutex> lock(gPassPhraseLock);
    gPassPhrase = passPhrase;
}

CStringA CMailSender::GetPasswordPassPhrase() {
    std::lock_guard<std::mutex> lock(gPassPhraseLock);
    return gPassPhrase;
}

CStringA CMailSender::UndecipheredPasswordText(const CStringA &configurationName) {
    CStringA text;
    text.Format("The stored password of the account of configuration \"%s\" cannot be deciphered with the pass "
                "phrase in force (\"PasswordPassPhrase\" at the top of the settings file): it was stored under "
                "another one. Nothing was sent to the server; enter the password again in the account settings, or "
                "set \"PasswordPassPhrase\" back to the phrase it was stored under.",
                configurationName.GetString());
    return text;
}

// Each sender owns its own mail manager. It is created before SetDefaults and is never shared with
// a copy.
CMailSender::CMailSender() : m_mailMan(std::make_unique<VoMailMan>()) { SetDefaults(); }

// A copy gets a new mail manager and only the settings listed in copySettings. The MAPI session
// and the refused-recipient lists start empty.
CMailSender::CMailSender(const CMailSender &other) : m_mailMan(std::make_unique<VoMailMan>()) {
    SetDefaults();
    copySettings(other);
}

CMailSender &CMailSender::operator=(const CMailSender &other) {
    // Assignment copies settings only. The target keeps its own mail manager, MAPI state and
    // refused lists.
    if (this != &other)
        copySettings(other);
    return *this;
}

CMailSender::~CMailSender() = default;

void CMailSender::copySettings(const CMailSender &o) {
    EmailAddressOnBehalf = o.EmailAddressOnBehalf;
    EmailAddress = o.EmailAddress;
    Host = o.Host;
    Name = o.Name;
    ReplyTo = o.ReplyTo;
    Port = o.Port;
    Username = o.Username;
    Password = o.Password;
    UndecipheredPasswordSafe = o.UndecipheredPasswordSafe;
    AutoDial = o.AutoDial;
    BoundIP = o.BoundIP;
    EncodingFriendly = o.EncodingFriendly;
    EncodingCharset = o.EncodingCharset;
    Mime = o.Mime;
    HTML = o.HTML;
    Auth = o.Auth;
    Priority = o.Priority;
    ConnectionType = o.ConnectionType;
    NumRetries = o.NumRetries;
    DSN = o.DSN;
    DSNSuccess = o.DSNSuccess;
    DSNFailure = o.DSNFailure;
    DSNDelay = o.DSNDelay;
    DSNHeaders = o.DSNHeaders;
    DNSLookup = o.DNSLookup;
    ReadReceipt = o.ReadReceipt;
}

// The refused-recipient lists are not touched here, so they keep the result of the last send.
void CMailSender::SetDefaults() {
    Port = 25;
    EmailAddressOnBehalf.Empty();
    EmailAddress.Empty();
    Host.Empty();
    Name.Empty();
    ReplyTo.Empty();
    Username.Empty();
    Password.Empty();
    UndecipheredPasswordSafe.Empty();
    BoundIP.Empty();
    EncodingFriendly = "Western European (ISO)";
    EncodingCharset = "iso-8859-1";
    Auth = 0;
    AutoDial = Mime = HTML = false;
    Priority = ConnectionType = 0;
    DSN = DSNSuccess = DSNFailure = DSNDelay = DSNHeaders = false;
    DNSLookup = ReadReceipt = false;
    NumRetries = 1;
}

// Writes the account into a cabinet it first empties. A null cabinet gives false and writes
// nothing.
bool CMailSender::WriteToCabinet(ASCab cab) const {
    if (!cab)
        return false;
    auto putInt = [&](const char *key, int32_t v) { gASExtraHFT->ASCabPutInt(cab, key, v); };
    auto putBool = [&](const char *key, bool v) { gASExtraHFT->ASCabPutBool(cab, key, v); };
    emptyCabinet(cab);
    putInt("NumRetries", NumRetries);
    putInt("Port", Port);
    putInt("Auth", Auth);
    putBool("AutoDial", AutoDial);
    CabPutStringW("EmailAddress", cab, EmailAddress);
    CabPutStringA("Host", cab, Host);
    CabPutStringW("Name", cab, Name);
    CabPutStringA("Username", cab, Username);
    CabPutStringW("EmailAddressOnBehalf", cab, EmailAddressOnBehalf);
    // The older plain and raw-cipher forms are blanked so no copy of the password stays readable.
    CabPutStringA("Password", cab, "");
    CabPutStringA("PasswordEncoded", cab, "");
    // A password typed or deciphered in this process is enciphered anew with the phrase in force.
    // If ciphering fails, no "PasswordSafe" key is written at all.
    if (!Password.IsEmpty()) {
        CCryptString cipher;
        CStringA safe;
        if (cipher.EncryptToBase64A(Password, safe, GetPasswordPassPhrase()))
            CabPutStringA("PasswordSafe", cab, safe);
    } else if (!UndecipheredPasswordSafe.IsEmpty()) {
        CabPutStringA("PasswordSafe", cab, UndecipheredPasswordSafe);
    }
    CabPutStringA("EncodingFriendly", cab, EncodingFriendly);
    CabPutStringA("EncodingCharset", cab, EncodingCharset);
    CabPutStringA("BoundIP", cab, BoundIP);
    CabPutStringA("ReplyTo", cab, ReplyTo);
    putBool("Mime", Mime);
    putBool("HTML", HTML);
    putInt("Priority", Priority);
    putInt("ConnectionType", ConnectionType);
    putBool("DSN", DSN);
    putBool("DSNSuccess", DSNSuccess);
    putBool("DSNFailure", DSNFailure);
    putBool("DSNDelay", DSNDelay);
    putBool("DSNHeaders", DSNHeaders);
    putBool("DNSLookup", DNSLookup);
    return true;
}

bool CMailSender::ReadFromCabinet(ASCab cab) {
    // Defaults come first, so Password and UndecipheredPasswordSafe are empty before any of the
    // three password forms is read. A null cabinet leaves the defaults and gives false.
    SetDefaults();
    if (!cab)
        return false;
    auto getInt = [&](const char *key, int32_t d) { return gASExtraHFT->ASCabGetInt(cab, key, d); };
    auto getBool = [&](const char *key, bool d) { return gASExtraHFT->ASCabGetBool(cab, key, d) != 0; };
    NumRetries = getInt("NumRetries", 1);
    Port = getInt("Port", 25);
    Auth = getInt("Auth", 0);
    AutoDial = getBool("AutoDial", false);
    CabGetStringW(EmailAddress, "EmailAddress", cab, CStringW());
    CabGetStringA(Host, "Host", cab, "");
    CabGetStringW(Name, "Name", cab, CStringW());
    CabGetStringA(Username, "Username", cab, "");
    CabGetStringW(EmailAddressOnBehalf, "EmailAddressOnBehalf", cab, CStringW());
    CCryptString cipher;
    const CStringA phrase = GetPasswordPassPhrase();
    // The three forms are tried in order of preference: "PasswordSafe", then the raw-cipher
    // "PasswordEncoded", then the plain "Password". Only the first key present is read.
    if (gASExtraHFT->ASCabKnown(cab, "PasswordSafe")) {
        CStringA safe;
        CabGetStringA(safe, "PasswordSafe", cab, "");
        // An empty cipher leaves both members empty. A cipher the phrase in force cannot decipher
        // is kept in UndecipheredPasswordSafe, which makes PasswordUndeciphered true.
        if (!safe.IsEmpty() && !cipher.DecryptStoredTextA(safe, Password, phrase))
            UndecipheredPasswordSafe = safe;
    } else if (gASExtraHFT->ASCabKnown(cab, "PasswordEncoded")) {
        // The raw cipher bytes were kept as ANSI text. A UTF-8 process cannot hold such bytes as
        // text, so there the characters are taken back to the Western code page they came from.
        CStringW stored;
        // WriteToCabinet always writes this key, as an empty text. A file it wrote without a
        // password therefore lands here, and the empty text leaves Password empty.
        CabGetStringW(stored, "PasswordEncoded", cab, CStringW());
        uint32_t codePage = framework::ResolveCodePage(framework::kCodePageAnsi);
        if (codePage == framework::kCodePageUtf8)
            codePage = 1252;
        const std::string bytes = framework::WideToBytes(stored.Str(), codePage);
        const CStringA encoded(bytes.c_str());
        if (!encoded.IsEmpty()) {
            // The buffer holds twice the text's length plus two bytes; for 10 characters that is
            // 22 bytes. The last byte is forced to zero afterwards so the result always ends.
            std::vector<char> buffer(2 * encoded.GetLength() + 2, 0);
            cipher.DecryptA(encoded, buffer.data(), phrase);
            buffer.back() = 0;
            Password = buffer.data();
        }
    } else {
        CabGetStringA(Password, "Password", cab, "");
    }
    CabGetStringA(EncodingFriendly, "EncodingFriendly", cab, "Western European (ISO)");
    CabGetStringA(EncodingCharset, "EncodingCharset", cab, "iso-8859-1");
    CabGetStringA(BoundIP, "BoundIP", cab, "");
    CabGetStringA(ReplyTo, "ReplyTo", cab, "");
    Mime = getBool("Mime", false);
    HTML = getBool("HTML", false);
    Priority = getInt("Priority", 0);
    ConnectionType = getInt("ConnectionType", 0);
    DSN = getBool("DSN", false);
    DSNSuccess = getBool("DSNSuccess", false);
    DSNFailure = getBool("DSNFailure", false);
    DSNDelay = getBool("DSNDelay", false);
    DSNHeaders = getBool("DSNHeaders", false);
    DNSLookup = getBool("DNSLookup", false);
    return true;
}

// HTML and Mime move together, so an HTML body is always sent as MIME.
void CMailSender::SetHtmlMode(bool on) { HTML = Mime = on; }

bool CMailSender::ApplySmtpSettings() {
    m_mailMan->put_Utf8(true);
    m_mailMan->put_SmtpHost(Host);
    m_mailMan->put_SmtpUsername(Username);
    m_mailMan->put_SmtpPassword(Password);
    m_mailMan->put_SmtpPort(Port);
    // Type 1 turns on TLS with STARTTLS off. Type 2 turns on both. Any other value, 0 included,
    // turns both off.
    if (ConnectionType == 1 || ConnectionType == 2) {
        m_mailMan->put_SmtpSsl(true);
        m_mailMan->put_StartTLS(ConnectionType == 2);
    } else {
        m_mailMan->put_StartTLS(false);
        m_mailMan->put_SmtpSsl(false);
    }
    // A plain connection stays plain: no upgrade because the server offers one, which would
    // then stop at a certificate the user never asked to be checked.
    m_mailMan->put_StartTLSifPossible(ConnectionType == 1 || ConnectionType == 2);
    // The port-based correction would drop TLS from the first byte on port 25 and send in the
    // clear; settings that ask for TLS keep it.
    m_mailMan->put_AutoFix(!(Port == 25 && ConnectionType == 1));
    // Always true; the caller does not depend on it.
    return true;
}

bool AddEmailAttachments(VoEmail &email, const CArray<CFileAttachment> &attachments) {
    bool result = true;
    for (int i = 0; i < attachments.GetSize(); ++i) {
        VoString contentType;
        // The library opens files by their path on this system.
        result = email.AddFileAttachment(WindowsPathToPosix(attachments[i].Path).c_str(), contentType);
        if (!attachments[i].Title.IsEmpty()) {
            CStringW value;
            // For example, the title "Report.pdf" gives the header value attachment; filename =
            // "Report.pdf" with a trailing space.
            value.Format(u"attachment; filename = \"%s\" ", attachments[i].Title.GetString());
            email.AddAttachmentHeader(i, "Content-Disposition", senderUtf8(value).c_str());
        }
    }
    return result;
}

bool CMailSender::BuildEmail(VoEmail &email, const char *to, const char *cc, const char *bcc, const CStringW &subject,
                             const CStringW &body, const CArray<CFileAttachment> &attachments) {
    email.put_Charset("utf-8");
    email.put_Utf8(true);
    // Maps Priority to X-Priority, where 1 is highest: 1 (low) gives "5", 2 gives "3" and 3 (high)
    // gives "1". Priority 0, or any other value, adds no header.
    static const char *const kPriority[] = {nullptr, "5", "3", "1"};
    if (Priority >= 1 && Priority <= 3)
        email.AddHeaderField("X-Priority", kPriority[Priority]);
    // The results for CC and BCC are ignored. Only the To recipients decide what BuildEmail
    // returns.
    addRecipients(cc, [&](const char *a) { return email.AddCC("", a); });
    addRecipients(bcc, [&](const char *a) { return email.AddBcc("", a); });
    if (!subject.IsEmpty())
        email.put_Subject(senderUtf8(subject).c_str());
    if (!body.IsEmpty()) {
        if (HTML)
            email.SetHtmlBody(senderUtf8(body).c_str());
        else
            email.put_Body(senderUtf8(body).c_str());
    }
    if (attachments.GetSize() > 0)
        AddEmailAttachments(email, attachments);
    if (!Name.IsEmpty())
        email.put_FromName(senderUtf8(Name).c_str());
    email.put_FromAddress(senderUtf8(EmailAddress).c_str());
    // Trims the member itself, so the stored ReplyTo loses its blanks with the first build.
    ReplyTo.Trim();
    if (!ReplyTo.IsEmpty())
        email.put_ReplyTo(ReplyTo);
    if (ReadReceipt) {
        // Both receipt headers name the sender's own address, converted once to UTF-8.
        const std::string from = senderUtf8(EmailAddress);
        email.AddHeaderField("Return-Receipt-To", from.c_str());
        email.AddHeaderField("Disposition-Notification-To", from.c_str());
    }
    return addRecipients(to, [&](const char *a) { return email.AddTo("", a); });
}

bool CMailSender::SendSmtp(const char *to, const char *cc, const char *bcc, const CStringW &subject,
                           const CStringW &body, const CArray<CFileAttachment> &attachments, CStringArray &errors) {
    // Either a host or DNSLookup must be set, and a sender address must be set; otherwise nothing
    // is sent and one error is given.
    if ((Host.IsEmpty() && !DNSLookup) || EmailAddress.IsEmpty()) {
        errors.Add(CStringA("Email settings are not properly configured."));
        return false;
    }
    ApplySmtpSettings();
    VoEmail email;
    if (!BuildEmail(email, to, cc, bcc, subject, body, attachments)) {
        const char *why = email.lastErrorText();
        errors.Add(CStringA("Error creating an outgoing email message: ") + CStringA(why != nullptr ? why : ""));
        return false;
    }
    // The retry count is clamped to 1..3 and written back to the member. For example, 0 becomes 1
    // and 5 becomes 3, and a later save stores the clamped value.
    NumRetries = NumRetries < 1 ? 1 : (NumRetries > 3 ? 3 : NumRetries);
    // Both lists are cleared before the attempts, so they describe this send only. After a failed
    // send they stay empty.
    RefusedRecipients.RemoveAll();
    RefusedReplies.RemoveAll();
    bool sent = false;
    for (int attempt = 0; attempt < NumRetries && !sent; ++attempt) {
        if (attempt > 0)
            platform::sleepMs(100);
        sent = m_mailMan->SendEmail(email);
        const char *why = m_mailMan->lastErrorText();
        if (!sent) {
            errors.Add(smtpFailureInWords(*m_mailMan->getMailMan(), why, *this));
            // A refused login or a refused command does not change by asking again.
            const std::string reason = m_mailMan->getMailMan()->getFailReason().getString();
            if (reason == "AuthFailure" || reason == "NoCredentials")
                break;
        } else
            collectRefused(why, RefusedRecipients, RefusedReplies);
    }
    // The connection is closed after every send, successful or not. A close that fails adds an
    // error but does not change the result.
    if (!m_mailMan->CloseSmtpConnection())
        errors.Add(CStringA("Connection to SMTP server not closed cleanly."));
    return sent;
}

bool CMailSender::CloseSmtpConnection() { return m_mailMan->CloseSmtpConnection(); }

bool CMailSender::TestSmtpServer(CStringArray &errors) {
    CArray<CFileAttachment> none;
    // The test message goes to the account's own address, through the same SendSmtp path as a real
    // send.
    return SendSmtp(CStringA(EmailAddress), "", "", CStringW(u"Server Test"),
                    CStringW(u"This is a test message for determining server connectivity."), none, errors);
}
