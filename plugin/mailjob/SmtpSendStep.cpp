#include <ctime>

#include "plugin/mailjob/EmailDescription.h"
#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/mailjob/MailSender.h"
#include "plugin/mailjob/SendSteps.h"
#include "plugin/mailjob/TextToHtml.h"
#include "plugin/shell/ActivityLog.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/StringUtils.h"

bool ReportUnsendable(const CEmailDescription &record, CStringArrayW &report) {
    const bool fileExists = PathExistsW(record.File.Path);
    if (!record.Skip && !record.To.IsEmpty() && fileExists)
        return false;
    CStringW text;
    if (!record.To.IsEmpty() && fileExists)
        text.Format(u"The following document was skipped: %s.", record.File.Path.GetString());
    else
        text.Format(u"No valid \"mail-to\" email address found. The following document was not emailed: %s ().",
                    record.File.Path.GetString());
    report.Add(text);
    return true;
}

void AppendNarrowTexts(const CStringArray &narrow, CStringArrayW &wide) {
    for (int i = 0; i < narrow.GetSize(); ++i)
        wide.Add(CStringW(narrow[i]));
}

void WriteSentFileLines(const CEmailDescription &record, const CStringA &to, const CStringA &cc,
                        const CStringA &bcc, const CArray<CFileAttachment> &attachments) {
    char when[128] = {0};
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(when, sizeof when, "%c", &local);
    const CStringA subject(record.Subject);
    const CStringA file = record.SourceFile.IsEmpty() ? CStringA(record.File.Path) : record.SourceFile;
    CStringA line;
    line.Format("Time: %s, File %s has been emailed TO: %s, CC: %s, BCC: %s, Subject: %s", when, file.GetString(),
                to.GetString(), cc.GetString(), bcc.GetString(), subject.GetString());
    LogWriteLine(line);
    for (int i = 1; i < attachments.GetSize(); ++i) {
        line.Format("Time: %s, Attachment %s has been emailed TO: %s, CC: %s, BCC: %s, Subject: %s", when,
                    CStringA(attachments[i].Path).GetString(), to.GetString(), cc.GetString(), bcc.GetString(),
                    subject.GetString());
        LogWriteNameNumber(line, i, 0);
    }
}

namespace {

// The recipient list without the addresses the server refused (compared without letter case,
// also inside a "Name <address>" entry).
CStringA withoutRecipients(const CStringA &list, const CStringArray &refused) {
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
        if (!kept.IsEmpty())
            kept += ';';
        kept += token;
    }
    return kept;
}

} // namespace

bool SendViaSmtp(CMailDocumentCommand &config, CEmailDescription &record, CStringArrayW &report) {
    const int before = report.GetSize();
    bool sent = false;
    CMailSender &sender = config.EmailServer;
    if (!ReportUnsendable(record, report)) {
        const CStringW keptAddress = sender.EmailAddress;
        const CStringA keptReplyTo = sender.ReplyTo;
        if (!record.Sender.IsEmpty())
            sender.EmailAddress = CStringW(record.Sender);
        if (!record.ReplyTo.IsEmpty())
            sender.ReplyTo = record.ReplyTo;
        CStringW body = record.Body;
        if (config.EmailFormat == 1)
            ConvertTextToHtml(record.Body, body);
        sender.SetHtmlMode(config.EmailFormat == 1);
        sender.ReadReceipt = config.RequestReadReceipt != 0;
        const CStringA to = JoinRecipients(record.To), cc = JoinRecipients(record.CC), bcc = JoinRecipients(record.BCC);
        CArray<CFileAttachment> attachments;
        attachments.Add(CFileAttachment(record.File));
        for (int i = 0; i < record.Attachments.GetSize(); ++i)
            attachments.Add(CFileAttachment(record.Attachments[i]));
        for (int i = 0; i < config.FileAttachments.GetSize(); ++i)
            attachments.Add(CFileAttachment(config.FileAttachments[i]));
        bool missing = false;
        for (int i = 1; i < attachments.GetSize() && !missing; ++i) {
            if (!PathExistsW(attachments[i].Path)) {
                CStringW text;
                text.Format(u"File attachment is missing: %s", attachments[i].Path.GetString());
                report.Add(text);
                missing = true;
            }
        }
        if (!missing) {
            CStringArray errors;
            sent = sender.SendSmtp(to, cc, bcc, record.Subject, body, attachments, errors);
            if (sent) {
                // The sent lines name only the recipients the server took.
                const CStringArray &refused = sender.RefusedRecipients;
                WriteSentFileLines(record, withoutRecipients(to, refused), withoutRecipients(cc, refused),
                                   withoutRecipients(bcc, refused), attachments);
                for (int i = 0; i < refused.GetSize(); ++i) {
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
        }
        sender.EmailAddress = keptAddress;
        sender.ReplyTo = keptReplyTo;
        if (!missing)
            sender.CloseSmtpConnection();
    }
    if (!sent && report.GetSize() > before) {
        CStringA line;
        line.Format("The following document was not emailed: %s.", CStringA(record.File.Path).GetString());
        LogWriteLine(line);
        line.Format("Total number of errors: %d", report.GetSize());
        LogWriteLine(line);
        for (int i = before; i < report.GetSize(); ++i)
            LogWriteLineW(report[i]);
    }
    return sent;
}
