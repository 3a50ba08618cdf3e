// The sending part of a configuration: the account and sender settings (sub-cabinet
// "EmailServer"), the message built on the library's e-mail object, and sending it through the
// library's mail manager with retries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/framework/FrameworkArray.h"
#include "platform/framework/FrameworkString.h"
#include "plugin/mailjob/FileAttachment.h"
#include "plugin/mailjob/MapiSession.h"
#include "plugin/shell/HostAccess.h"

namespace vorlane {
class VoEmail;
class VoMailMan;
} // namespace vorlane

class CMailSender {
public:
    CMailSender();
    CMailSender(const CMailSender &other);
    CMailSender &operator=(const CMailSender &other);
    ~CMailSender();

    void SetDefaults();
    bool WriteToCabinet(ASCab cab) const;
    bool ReadFromCabinet(ASCab cab);
    void SetHtmlMode(bool on);
    bool ApplySmtpSettings();
    bool BuildEmail(vorlane::VoEmail &email, const char *to, const char *cc, const char *bcc,
                    const CStringW &subject, const CStringW &body, const CArray<CFileAttachment> &attachments);
    bool SendSmtp(const char *to, const char *cc, const char *bcc, const CStringW &subject, const CStringW &body,
                  const CArray<CFileAttachment> &attachments, CStringArray &errors);
    bool CloseSmtpConnection();
    bool TestSmtpServer(CStringArray &errors);

    // Extended MAPI (MailSenderMapi.cpp): the session opens with the first message and stays
    // open while the sender lives.
    bool OpenMapiSession();
    bool ExtendedMapiLogon(CStringA &error);
    bool GetMapiUserAddress(CStringA &address);
    bool TestMapi(CStringArray &errors);
    bool SendExtendedMapiMessage(const char *to, const char *cc, const char *bcc, const char *subject,
                                 const char *body, const CArray<CFileAttachment> &attachments, CStringArray &errors);
    bool IsMapiLoggedOn() const { return m_mapi.LoggedOn; }
    const CStringA &GetMapiProfileName() const { return m_mapi.ProfileName; }

    // The Outlook transport (OutlookTransport.cpp): the e-mail as an XML file handed to the
    // transport script; false with the reason in error.
    bool SendOutlookXml(const CStringW &scriptPath, const CStringW &xmlFolder, const CStringW &to, const CStringW &cc,
                        const CStringW &bcc, const CStringW &subject, const CStringW &body,
                        const CArray<CFileAttachment> &attachments, const CStringW &logPath, CStringW &error);

    // The pass phrase that guards the stored password; a setting so a site can choose its own.
    static void SetPasswordPassPhrase(const CStringA &passPhrase);
    static CStringA GetPasswordPassPhrase();

    CStringW EmailAddressOnBehalf;
    CStringW EmailAddress;
    CStringA Host;
    CStringW Name;
    CStringA ReplyTo;
    int32_t Port;
    CStringA Username;
    CStringA Password; // plain text in memory only
    // The stored "PasswordSafe" when the pass phrase in force does not decipher it (Password is then
    // empty): kept as it was stored, so that a save loses nothing and the phrase it was stored
    // under still reads it.
    CStringA UndecipheredPasswordSafe;
    // The stored password could not be deciphered and no other was entered: the account must not
    // log in, as what came out is not the password.
    bool PasswordUndeciphered() const { return Password.IsEmpty() && !UndecipheredPasswordSafe.IsEmpty(); }
    // Why the account of that configuration does not send then, in words.
    static CStringA UndecipheredPasswordText(const CStringA &configurationName);
    bool AutoDial;
    CStringA BoundIP;
    CStringA EncodingFriendly;
    CStringA EncodingCharset;
    bool Mime;
    bool HTML;
    int32_t Auth;
    int32_t Priority;       // 0 not set, 1 low, 2 normal, 3 high
    int32_t ConnectionType; // 0 plain, 1 TLS from the first byte, 2 STARTTLS
    int32_t NumRetries;
    bool DSN, DSNSuccess, DSNFailure, DSNDelay, DSNHeaders;
    bool DNSLookup;
    bool ReadReceipt;
    // The recipients the server refused in the last send that went to the others, and the
    // server's reply to each (same order).
    CStringArray RefusedRecipients;
    CStringArray RefusedReplies;

private:
    void copySettings(const CMailSender &other);
    std::unique_ptr<vorlane::VoMailMan> m_mailMan;
    CMailSenderMapiState m_mapi;
};

// Why a connection failed, in words, from the socket layer's reason (its number or short text).
std::string ConnectFailureInWords(const std::string &reason);

// Adds every attachment; the result of the last file added (true for none).
bool AddEmailAttachments(vorlane::VoEmail &email, const CArray<CFileAttachment> &attachments);
