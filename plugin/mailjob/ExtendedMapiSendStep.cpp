#include "platform/framework/CodePageConvert.h"
#include "plugin/mailjob/EmailDescription.h"
#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/mailjob/SendSteps.h"

bool SendViaExtendedMapi(CMailDocumentCommand &config, CEmailDescription &record, CStringArrayW &report) {
    COutgoingMessage message;
    if (ReportUnsendable(record, report) || !BuildOutgoingMessage(config, record, message, report))
        return false;
    CMailSender &sender = config.EmailServer;
    CStringA logonError;
    if (!sender.ExtendedMapiLogon(logonError)) {
        report.Add(CStringW(logonError));
        return false;
    }
    const std::string subject = framework::WideToBytes(record.Subject.Str());
    const std::string text = framework::WideToBytes(message.Body.Str());
    CStringArray errors;
    // The message store's account is the sender; a sender address found in the document is for
    // SMTP, where the server is told who sends.
    const bool sent = sender.SendExtendedMapiMessage(message.To, message.CC, message.BCC, subject.c_str(),
                                                     text.c_str(), message.Attachments, errors);
    if (sent)
        WriteSentFileLines(record, message.To, message.CC, message.BCC, message.Attachments);
    // A sent message can still have lost a recipient on the way: that is reported too (the run
    // writes its report texts to the log).
    AppendNarrowTexts(errors, report);
    return sent;
}
