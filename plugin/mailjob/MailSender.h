// The sending part of a configuration: the account and sender settings (sub-cabinet
// "EmailServer"), the message built on the library's e-mail object, and sending it through the
// library's mail manager with retries.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/framework/FrameworkArray.h"
#include "platform/framework/FrameworkString.h"
#include "plugin/mailjob/FileAttachment.h"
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
    // The recipients the server refused in the last send that went to the others.
    CStringArray RefusedRecipients;

private:
    void copySettings(const CMailSender &other);
    std::unique_ptr<vorlane::VoMailMan> m_mailMan;
};

// Adds every attachment; the result of the last file added (true for none).
bool AddEmailAttachments(vorlane::VoEmail &email, const CArray<CFileAttachment> &attachments);
