/*
 * Prepares and records the sending of one record by the send steps. IsSendable and
 * ReportUnsendable decide whether a record may go and report why not. BuildOutgoingMessage turns
 * the record into a COutgoingMessage with joined recipients, the body in the configured format and
 * an attachment list whose first entry is always the document itself. A send step such as
 * SendViaOutlook calls ReportUnsendable, then BuildOutgoingMessage, then sends, and
 * WriteSentFileLines logs the result, relying on that first-entry layout.
 */
#include <ctime>

#include "plugin/mailjob/EmailDescription.h"
#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/mailjob/SendSteps.h"
#include "plugin/mailjob/TextToHtml.h"
#include "plugin/shell/ActivityLog.h"
#include "plugin/shell/PathUtils.h"

bool IsSendable(const CEmailDescription &record) {
    return !record.Skip && !record.To.IsEmpty() && PathExistsW(record.File.Path);
}

// True when the record was reported. If To is set and the file exists, only Skip can have stopped
// it, which picks the "skipped" text.
bool ReportUnsendable(const CEmailDescription &record, CStringArrayW &report) {
    if (IsSendable(record))
        return false;
    CStringW text;
    if (!record.To.IsEmpty() && PathExistsW(record.File.Path))
        text.Format(u"The following document was skipped: %s.", record.File.Path.GetString());
    else
        text.Format(u"No valid \"mail-to\" email address found. The following document was not emailed: %s ().",
                    record.File.Path.GetString());
    report.Add(text);
    return true;
}

bool BuildOutgoingMessage(CMailDocumentCommand &config, const CEmailDescription &record, COutgoingMessage &message,
                          CStringArrayW &report) {
    message.To = JoinRecipients(record.To);
    message.CC = JoinRecipients(record.CC);
    message.BCC = JoinRecipients(record.BCC);
    message.Body = record.Body;
    // EmailFormat 1 means HTML: the plain body is converted and the shared mail server is switched
    // to HTML mode, so both always agree for this record.
    if (config.EmailFormat == 1)
        ConvertTextToHtml(record.Body, message.Body);
    config.EmailServer.SetHtmlMode(config.EmailFormat == 1);
    config.EmailServer.ReadReceipt = config.RequestReadReceipt != 0;
    // Cleared first, so a message object used again does not keep the previous record's files.
    message.Attachments.RemoveAll();
    message.Attachments.Add(CFileAttachment(record.File));
    for (int i = 0; i < record.Attachments.GetSize(); ++i)
        message.Attachments.Add(CFileAttachment(record.Attachments[i]));
    for (int i = 0; i < config.FileAttachments.GetSize(); ++i)
        message.Attachments.Add(CFileAttachment(config.FileAttachments[i]));
    // The loop starts at 1 because entry 0 is the document, whose existence IsSendable already
    // checked; the first missing file stops the build with a report.
    for (int i = 1; i < message.Attachments.GetSize(); ++i) {
        if (!PathExistsW(message.Attachments[i].Path)) {
            CStringW text;
            text.Format(u"File attachment is missing: %s", message.Attachments[i].Path.GetString());
            report.Add(text);
            return false;
        }
    }
    return true;
}

void AppendNarrowTexts(const CStringArray &narrow, CStringArrayW &wide) {
    for (int i = 0; i < narrow.GetSize(); ++i)
        wide.Add(CStringW(narrow[i]));
}

void WriteSentFileLines(const CEmailDescription &record, const CStringA &to, const CStringA &cc,
                        const CStringA &bcc, const CArray<CFileAttachment> &attachments) {
    // A single time stamp is taken, so every line for one send carries the same time.
    char when[128] = {0};
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(when, sizeof when, "%c", &local);
    const CStringA subject(record.Subject);
    // SourceFile is set when a secured copy was sent, so the log names the user's original file
    // rather than the temporary copy.
    const CStringA file = record.SourceFile.IsEmpty() ? CStringA(record.File.Path) : record.SourceFile;
    CStringA line;
    line.Format("Time: %s, File %s has been emailed TO: %s, CC: %s, BCC: %s, Subject: %s", when, file.GetString(),
                to.GetString(), cc.GetString(), bcc.GetString(), subject.GetString());
    LogWriteLine(line);
    // Starts at 1 because the line above already covers entry 0, the document; each further
    // attachment is logged with its index.
    for (int i = 1; i < attachments.GetSize(); ++i) {
        line.Format("Time: %s, Attachment %s has been emailed TO: %s, CC: %s, BCC: %s, Subject: %s", when,
                    CStringA(attachments[i].Path).GetString(), to.GetString(), cc.GetString(), bcc.GetString(),
                    subject.GetString());
        LogWriteNameNumber(line, i, 0);
    }
}
