/*
 * Sends one record through the configuration's SMTP sender. It builds the message and puts the
 * record's own sender address and reply-to into the shared sender for this send only, then
 * restores them and closes the connection. On success it logs sent-file lines naming only the
 * recipients the server accepted, and reports each refused one. On failure it appends the sender's
 * errors and, when this call reported anything, logs which document was not emailed.
 */
#include "plugin/mailjob/EmailDescription.h"
#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/mailjob/MailSender.h"
#include "plugin/mailjob/SendSteps.h"
#include "plugin/mailjob/TextToHtml.h"
#include "plugin/shell/ActivityLog.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/StringUtils.h"

namespace {

// The recipient list without the addresses the server refused (compared without letter case,
// also inside a "Name <address>" entry).
CStringA withoutRecipients(const CStringA &list, const CStringArray &refused) {
    // With no refusals the list is returned untouched, its separators and spacing as given.
    if (refused.IsEmpty())
        return list;
    CStringArray tokens;
    TokenizeA(list, ",;", tokens);
    CStringA kept;
    for (int i = 0; i < tokens.GetSize(); ++i) {
        CStringA token = tokens[i];
        token.Trim();
        CStringA lower = token;
        lower.MakeLower();
        bool drop = false;
        for (int r = 0; r < refused.GetSize() && !drop; ++r) {
            CStringA address = refused[r];
            address.MakeLower();
            CStringA bracketed("<");
            bracketed += address;
            bracketed += ">";
            drop = lower == address || lower.Find(bracketed.GetString()) >= 0;
        }
        if (drop || token.IsEmpty())
            continue;
        // Kept tokens are rejoined with ';' whatever separator they had.
        if (!kept.IsEmpty())
            kept += ';';
        kept += token;
    }
    return kept;
}

} // namespace

bool SendViaSmtp(CMailDocumentCommand &config, CEmailDescription &record, CStringArrayW &report) {
    // The report size on entry tells whether this call added texts, which decides the not-emailed
    // log lines below.
    const int before = report.GetSize();
    bool sent = false;
    CMailSender &sender = config.EmailServer;
    COutgoingMessage message;
    if (!ReportUnsendable(record, report) && BuildOutgoingMessage(config, record, message, report)) {
        // The account's own values are saved because the record's values are written into the
        // shared sender and must not carry over to later records.
        const CStringW keptAddress = sender.EmailAddress;
        const CStringA keptReplyTo = sender.ReplyTo;
        if (!record.Sender.IsEmpty())
            sender.EmailAddress = CStringW(record.Sender);
        if (!record.ReplyTo.IsEmpty())
            sender.ReplyTo = record.ReplyTo;
        CStringArray errors;
        if (sender.PasswordUndeciphered())
            errors.Add(CMailSender::UndecipheredPasswordText(config.Name));
        else
            sent = sender.SendSmtp(message.To, message.CC, message.BCC, record.Subject, message.Body,
                                   message.Attachments, errors);
        if (sent) {
            // The sent lines name only the recipients the server took.
            const CStringArray &refused = sender.RefusedRecipients;
            WriteSentFileLines(record, withoutRecipients(message.To, refused), withoutRecipients(message.CC, refused),
                               withoutRecipients(message.BCC, refused), message.Attachments);
            for (int i = 0; i < refused.GetSize(); ++i) {
                // A refused recipient without a matching reply is reported without the
                // parenthesised reason.
                const CStringA reply = i < sender.RefusedReplies.GetSize() ? sender.RefusedReplies[i] : CStringA();
                CStringW text;
                text.Format(u"The SMTP server refused the recipient %s%s%s%s; the e-mail was not sent to it.",
                            CStringW(refused[i]).GetString(), reply.IsEmpty() ? u"" : u" (",
                            CStringW(reply).GetString(), reply.IsEmpty() ? u"" : u")");
                report.Add(text); // the run writes its report texts to the log
                config.RefusedRecipients.Add(reply.IsEmpty() ? refused[i] : refused[i] + " (" + reply + ")");
            }
        } else
            AppendNarrowTexts(errors, report);
        // Restored and closed whether or not the send succeeded.
        sender.EmailAddress = keptAddress;
        sender.ReplyTo = keptReplyTo;
        sender.CloseSmtpConnection();
    }
    if (!sent && report.GetSize() > before) {
        // The texts themselves reach the log once, with the run's report.
        CStringA line;
        line.Format("The following document was not emailed: %s.", CStringA(record.File.Path).GetString());
        LogWriteLine(line);
        line.Format("Total number of errors: %d", report.GetSize());
        LogWriteLine(line);
    }
    return sent;
}
