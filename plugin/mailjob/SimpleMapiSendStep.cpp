#include "plugin/mailjob/EmailDescription.h"
#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/mailjob/Messenger.h"
#include "plugin/mailjob/SendSteps.h"
#include "plugin/mailjob/TextToHtml.h"
#include "plugin/shell/ActivityLog.h"
#include "plugin/shell/PathUtils.h"

bool SendViaSimpleMapi(CMailDocumentCommand &config, CEmailDescription &record, CStringArrayW &report) {
    const int before = report.GetSize();
    if (!ReportUnsendable(record, report)) {
        CArray<CFileAttachment> attachments;
        attachments.Add(CFileAttachment(record.File));
        for (int i = 0; i < record.Attachments.GetSize(); ++i)
            if (PathExistsW(record.Attachments[i].Path))
                attachments.Add(CFileAttachment(record.Attachments[i]));
        for (int i = 0; i < config.FileAttachments.GetSize(); ++i)
            attachments.Add(CFileAttachment(config.FileAttachments[i]));
        if (!config.Messenger) {
            config.Messenger = std::make_unique<CMessenger>();
            config.Messenger->Logon();
        }
        CMessenger &messenger = *config.Messenger;
        if (config.RequestReadReceipt)
            messenger.MessageFlags |= MAPI_RECEIPT_REQUESTED;
        CStringW body = record.Body;
        if (config.EmailFormat == 1)
            ConvertTextToHtml(record.Body, body);
        messenger.HtmlBody = config.EmailFormat == 1;
        // The mail client knew its user; here the account's address is the sender (a sender
        // address found in the document is for SMTP only).
        messenger.FromAddress = config.EmailServer.EmailAddress;
        if (!messenger.IsAvailable()) {
            report.Add(CStringW(u"Can't send emails using MAPI protocol. Please verify that you have email software "
                                u"(such as 32-bit Outlook or Thunderbird) installed on your computer."));
        } else {
            messenger.CC = JoinRecipients(record.CC);
            messenger.BCC = JoinRecipients(record.BCC);
            const CStringA to = JoinRecipients(record.To);
            if (messenger.SendMail(to, record.Subject, body, attachments)) {
                WriteSentFileLines(record, to, messenger.CC, messenger.BCC, attachments);
                return true;
            }
            CStringW text;
            text.Format(u"Error occured while sending document %s to the following recipient: %s.",
                        record.File.Path.GetString(), CStringW(to).GetString());
            report.Add(text);
            // The program's own reason, so a failure never goes unexplained.
            if (!messenger.LastError.IsEmpty())
                report.Add(CStringW(messenger.LastError));
            return false;
        }
    }
    for (int i = before; i < report.GetSize(); ++i)
        LogWriteLineW(report[i]);
    return false;
}
