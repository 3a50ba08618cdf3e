#include "plugin/mailjob/EmailDescription.h"
#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/mailjob/Messenger.h"
#include "plugin/mailjob/SendSteps.h"

bool SendViaSimpleMapi(CMailDocumentCommand &config, CEmailDescription &record, CStringArrayW &report) {
    COutgoingMessage message;
    if (ReportUnsendable(record, report) || !BuildOutgoingMessage(config, record, message, report))
        return false; // the run writes its report texts to the log
    if (!config.Messenger) {
        config.Messenger = std::make_unique<CMessenger>();
        config.Messenger->Logon();
    }
    CMessenger &messenger = *config.Messenger;
    if (config.RequestReadReceipt)
        messenger.MessageFlags |= MAPI_RECEIPT_REQUESTED;
    messenger.HtmlBody = config.EmailFormat == 1;
    // The mail client knew its user; here the account's address is the sender (a sender
    // address found in the document is for SMTP only).
    messenger.FromAddress = config.EmailServer.EmailAddress;
    if (!messenger.IsAvailable()) {
        report.Add(CStringW(u"Can't send emails using MAPI protocol. Please verify that you have email software "
                            u"(such as 32-bit Outlook or Thunderbird) installed on your computer."));
        // The mail application here is a program the settings name: say which one is missing
        // and where to change it.
        CStringW missing;
        missing.Format(u"The mail program \"%s\" was not found: install a mail transfer agent that provides it, or "
                       u"set \"SendmailProgram\" at the top of the settings file to the sendmail-compatible program "
                       u"to use (for example /usr/bin/msmtp).",
                       CStringW(CMessenger::GetSendmailProgram()).GetString());
        report.Add(missing);
        return false;
    }
    messenger.CC = message.CC;
    messenger.BCC = message.BCC;
    if (messenger.SendMail(message.To, record.Subject, message.Body, message.Attachments)) {
        WriteSentFileLines(record, message.To, messenger.CC, messenger.BCC, message.Attachments);
        return true;
    }
    CStringW text;
    text.Format(u"Error occured while sending document %s to the following recipient: %s.",
                record.File.Path.GetString(), CStringW(message.To).GetString());
    report.Add(text);
    // The program's own reason, so a failure never goes unexplained.
    if (!messenger.LastError.IsEmpty())
        report.Add(CStringW(messenger.LastError));
    return false;
}
