#include "platform/framework/CodePageConvert.h"
#include "plugin/mailjob/EmailDescription.h"
#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/mailjob/SendSteps.h"
#include "plugin/mailjob/TextToHtml.h"
#include "plugin/shell/ActivityLog.h"
#include "plugin/shell/PathUtils.h"

bool SendViaExtendedMapi(CMailDocumentCommand &config, CEmailDescription &record, CStringArrayW &report) {
    if (record.Skip || record.To.IsEmpty() || !PathExistsW(record.File.Path))
        return false;
    CMailSender &sender = config.EmailServer;
    CStringA logonError;
    if (!sender.ExtendedMapiLogon(logonError)) {
        report.Add(CStringW(logonError));
        return false;
    }
    CStringW body = record.Body;
    if (config.EmailFormat == 1)
        ConvertTextToHtml(record.Body, body);
    sender.SetHtmlMode(config.EmailFormat == 1);
    sender.ReadReceipt = config.RequestReadReceipt != 0;
    const CStringA to = JoinRecipients(record.To), cc = JoinRecipients(record.CC), bcc = JoinRecipients(record.BCC);
    CArray<CFileAttachment> attachments;
    attachments.Add(CFileAttachment(record.File));
    for (int i = 0; i < record.Attachments.GetSize(); ++i)
        if (PathExistsW(record.Attachments[i].Path))
            attachments.Add(CFileAttachment(record.Attachments[i]));
    for (int i = 0; i < config.FileAttachments.GetSize(); ++i)
        attachments.Add(CFileAttachment(config.FileAttachments[i]));
    const std::string subject = framework::WideToBytes(record.Subject.Str());
    const std::string text = framework::WideToBytes(body.Str());
    CStringArray errors;
    // The message store's account is the sender; a sender address found in the document is for
    // SMTP, where the server is told who sends.
    const bool sent = sender.SendExtendedMapiMessage(to, cc, bcc, subject.c_str(), text.c_str(), attachments, errors);
    if (sent)
        WriteSentFileLines(record, to, cc, bcc, attachments);
    // A sent message can still have lost a recipient or a file on the way: that is reported too.
    const int before = report.GetSize();
    AppendNarrowTexts(errors, report);
    if (sent)
        for (int i = before; i < report.GetSize(); ++i)
            LogWriteLineW(report[i]);
    return sent;
}
