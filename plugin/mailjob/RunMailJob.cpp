/*
 * Drives a mail job through the stages kept in RunState. Inputs are split into a work list when
 * PreProcessing is 1, then extraction builds one record per document into the confirm dialog's
 * list. Problem documents and the e-mails are reviewed, each record is pre-processed, records may
 * be merged per recipient, and the e-mails are sent in paced groups. The run owns the record
 * pointers in that list, and endStage deletes them after runStages returns or throws. SendOne
 * dispatches on EmailServerType and counts each success in config.SentCount, which sendAll moves
 * into its own count after every e-mail.
 */
#include "plugin/mailjob/RunMailJob.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <memory>
#include <vector>

#include "platform/framework/FrameworkException.h"
#include "platform/posix/System.h"
#include "plugin/mailjob/DocumentOpenCheck.h"
#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/mailjob/Preprocessing.h"
#include "plugin/mailjob/SendSteps.h"
#include "plugin/mailjob/SplitSeam.h"
#include "plugin/shell/ActivityLog.h"
#include "plugin/shell/DispatcheryApp.h"
#include "plugin/shell/HostPaths.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/StringUtils.h"

namespace {

constexpr char kCancelledByUser[] = "Execution has been canceled by user.";
constexpr char kCancelledSending[] = "Processing has been canceled by the user.";
// Upper bound on a group pause in seconds, whatever TimeoutBetweenEmailGroups asks for.
constexpr unsigned kLongestPauseSeconds = 300;

// Why a document gives no e-mail: a document the host cannot open is said to be unreadable, as the
// main dialog says when it is chosen, not to lack a recipient.
// Whom the progress line names: the recipients, or the document when it has none.
CStringA recipientsOrFile(const CEmailDescription &record) {
    if (!record.To.IsEmpty())
        return JoinRecipients(record.To);
    return CStringA(GetFileNameW(record.File.Path)) + " (no recipient)";
}

// The index is 1-based, so fileLine(3, 10) gives "Processing file 3 out of 10...".
CStringA fileLine(int index, int count) {
    CStringA text;
    text.Format("Processing file %d out of %d...", index, count);
    return text;
}

// One sent e-mail or one per To recipient; failedSends counts the sends that failed.
bool sendEmailCounting(CMailDocumentCommand &config, CEmailDescription &record, CStringArrayW &report,
                       int &failedSends) {
    // Reset first, so the caller's count reflects this call only.
    failedSends = 0;
    if (!config.SendSeparateEmailsToEachMailToRecipients) {
        const bool sent = SendOne(config, record, report);
        failedSends = sent ? 0 : 1;
        return sent;
    }
    // In separate-recipient mode a record with no To recipient counts as one failed send, with
    // nothing sent and no report text.
    if (record.To.IsEmpty()) {
        failedSends = 1;
        return false;
    }
    // Each recipient gets its own e-mail with the full CC and BCC sets. Every failure is kept:
    // one recipient's failure is not hidden by a later recipient's success.
    CArray<CStringA> keys;
    POSITION pos = record.To.GetStartPosition();
    while (pos) {
        CStringA key, value;
        record.To.GetNextAssoc(pos, key, value);
        keys.Add(key);
    }
    keys.Sort();
    for (const CStringA &key : keys) {
        CStringArray tokens;
        // One key may hold several addresses: a key of "a;b" is split into two tokens, and each
        // token gets its own e-mail.
        TokenizeA(key, ";,", tokens);
        for (int t = 0; t < tokens.GetSize(); ++t) {
            // The copy keeps the file, subject, CC and BCC, and only its To set is replaced by the
            // single token.
            CEmailDescription copy(record);
            copy.To.RemoveAll();
            AddAddressKey(copy.To, tokens[t]);
            CStringArrayW texts;
            if (!SendOne(config, copy, texts))
                ++failedSends;
            report.Append(texts);
        }
    }
    return failedSends == 0;
}

// Holds references to the caller's configuration and report list, the dialogs the UI made for this
// run, the work list of document paths, and the counters that endStage logs and reports.
struct RunState {
    CMailDocumentCommand &config;
    CStringArrayW &report;
    bool interactive;
    CRunUserInterface &ui;
    std::unique_ptr<CDlgEmailConfirm> confirm;
    std::unique_ptr<CCustomMonitor> monitor;
    std::unique_ptr<CDlgShowProblemDocs> problems;
    CStringArrayW work;
    int sent = 0;
    int failed = 0;
    int skipped = 0;
    int refused = 0;       // recipients refused by a server that took the e-mail for others
    int declinedCount = 0; // of the skipped: unticked by the user
    // Set once sending begins, and only then does endStage show the report dialog.
    bool reportAtEnd = false;

    // The record list lives in the confirm dialog, so confirm must exist before any stage runs;
    // RunMailJob creates it first.
    CArray<CEmailDescription *> &emails() { return confirm->GetEmails(); }

    void detail(const CStringA &text, int progress) {
        monitor->SetProgress(progress);
        monitor->SetDetailText(text);
    }

    // The cancel line is logged only when a cancellation is seen.
    bool cancelled(const char *logLine) {
        if (!monitor->IsCancelled())
            return false;
        LogWriteLine(logLine);
        return true;
    }

    // The stages up to the end stage; returns when the run is over or goes to its end.
    void runStages(const CStringArrayW &inputs);
    bool buildWorkList(const CStringArrayW &inputs);
    bool extract();
    bool reviewProblems();
    bool confirmEmails();
    void sendAll();
    void endStage();
};

// PreProcessing 0 passes the inputs through and 1 splits each one. Any other value leaves the work
// list empty, so reviewProblems later stops the run with "No files are available".
bool RunState::buildWorkList(const CStringArrayW &inputs) {
    if (config.PreProcessing == 0) {
        work.Append(inputs);
        return true;
    }
    if (config.PreProcessing != 1)
        return true;
    monitor->SetStatusText("Splitting documents...");
    monitor->SetRange(inputs.GetSize());
    LogWriteNameNumber("Splitting input document, pages per file", static_cast<int32_t>(config.SplitNumPagesPerFile), 0);
    for (int i = 0; i < inputs.GetSize(); ++i) {
        // Texts the split adds to the report also become kind-1 problem rows for that input, and
        // they stay in the report.
        const int before = report.GetSize();
        SplitInputForSending(config, inputs[i], work, report, *monitor);
        for (int t = before; t < report.GetSize(); ++t)
            problems->AddProblem(1, inputs[i], report[t]);
        detail(fileLine(i + 1, inputs.GetSize()), i);
        // Cancellation is checked after each input is split; returning false skips extraction and
        // goes straight to the end stage.
        if (cancelled(kCancelledByUser))
            return false;
    }
    return true;
}

// Every work path gives a record, sendable or not, and the unsendable ones also get a kind-0
// problem row.
bool RunState::extract() {
    monitor->SetStatusText("Extracting emails...");
    monitor->SetRange(work.GetSize());
    for (int i = 0; i < work.GetSize(); ++i) {
        detail(fileLine(i + 1, work.GetSize()), i);
        if (cancelled(kCancelledByUser))
            return false;
        // The record stays in a unique_ptr until Add takes it, so an exception before then frees
        // it.
        auto record = std::make_unique<CEmailDescription>();
        const bool textRead = config.FillEmailDescription(work[i], *record);
        const bool problem = !IsSendable(*record);
        CStringW reason;
        if (problem) {
            // A document the host cannot open, or whose pages it cannot read, has its own reason;
            // no address is the consequence.
            CStringW note;
            // The document gets the missing-address reason only when it opens and its text was
            // read; otherwise it is called unreadable. Any note from the open check is appended in
            // both cases.
            if (CheckDocumentOpens(work[i], note) && textRead) {
                reason = u"\"Mail-To\" e-mail address is not found.";
                if (!note.IsEmpty()) {
                    reason += u" ";
                    reason += note;
                }
            } else {
                reason = u"The document cannot be read by the application. It is either password-protected or invalid.";
                if (!note.IsEmpty()) {
                    reason += u" ";
                    reason += note;
                }
            }
            problems->AddProblem(0, work[i], reason);
        }
        if (!record->Warning.IsEmpty())
            LogWriteLineW(CStringW(u"Warning: ") + work[i] + u": " + record->Warning);
        // The reason is empty for a sendable record.
        ui.DocumentExtracted(work[i], *record, reason);
        emails().Add(record.release());
    }
    return true;
}

bool RunState::reviewProblems() {
    // Interactive runs show the problem dialog only when it has rows, and anything but OK ends the
    // run. Other runs log each row as two lines.
    if (interactive) {
        if (!problems->GetProblems().IsEmpty() && problems->DoModal() != IDOK)
            return false;
    } else {
        for (const CErrorDesc &row : problems->GetProblems()) {
            LogWriteNameValue("Problem file (error appears on the next line)", CStringA(row.File), 0);
            LogWriteLineW(row.Description);
        }
    }
    // Unsendable records are in the list too, so the list is empty only when the work list was.
    if (emails().IsEmpty()) {
        if (interactive)
            ui.MessageBox(CStringW(u"No files are available for e-mailing. Please select another document or modify "
                                   u"application settings."),
                          MB_OK | MB_ICONEXCLAMATION);
        LogWriteLine("No files are available for e-mailing. Operation aborted.");
        return false;
    }
    return true;
}

bool RunState::confirmEmails() {
    // Runs without dialogs go on unasked. Interactive runs need OK in the review and then Yes.
    if (!interactive)
        return true;
    if (confirm->DoModal() != IDOK)
        return false;
    return ui.MessageBox(CStringW(u"Do you want to start emailing documents now?"), MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void RunState::sendAll() {
    // SentCount is cleared so it counts only this run's successes; it is drained after each
    // e-mail.
    config.SentCount = 0;
    monitor->Show();
    monitor->SetStatusText("Processing files...");
    // This is set before any cancel can return, so even a cancelled sending stage ends with the
    // report dialog.
    reportAtEnd = true;
    // Transport 1 logs on one messenger for the whole run and reuses an existing one; endStage
    // logs it off.
    if (config.EmailServerType == 1 && !config.Messenger) {
        config.Messenger = std::make_unique<CMessenger>();
        config.Messenger->Logon();
    }
    LogWriteNameNumber("Number of input documents:", emails().GetSize(), 0);
    static const char *const kSendingVia[] = {"Sending via SMTP", "Sending via Simple MAPI", "Sending via Extended MAPI",
                                              "Sending via Outlook"};
    // The range check keeps the table index in bounds; other values log no transport line.
    if (config.EmailServerType >= 0 && config.EmailServerType <= 3)
        LogWriteLine(kSendingVia[config.EmailServerType]);

    // E-mails the user unticked in the review were declined, not failed: the summary leaves them
    // out of its total.
    std::vector<const CEmailDescription *> declined;
    // Only interactive runs collect declined records, and only the skip marks present now count. A
    // record that PreprocessEmail marks skip later is not declined.
    if (interactive)
        for (const CEmailDescription *record : emails())
            if (record->Skip)
                declined.push_back(record);
    // The counter shows the e-mails done; pre-processing finishes none.
    monitor->SetRange(emails().GetSize());
    // The texts pre-processing gave each e-mail, so that its end can be told with its reason.
    std::vector<std::pair<const CEmailDescription *, CStringArrayW>> preTexts;
    auto isDeclined = [&](const CEmailDescription *record) {
        return std::find(declined.begin(), declined.end(), record) != declined.end();
    };
    for (int p = 0; p < emails().GetSize(); ++p) {
        CEmailDescription &record = *emails()[p];
        if (isDeclined(&record))
            continue; // nothing to prepare, and no time spent on it
        CStringA line;
        line.Format("Pre-processing files for recipient(s): %s ...", recipientsOrFile(record).GetString());
        detail(line, 0);
        if (cancelled(kCancelledByUser))
            return;
        platform::sleepMs(100);
        // The texts PreprocessEmail adds to the report are copied for this record and stay in the
        // report.
        const int before = report.GetSize();
        PreprocessEmail(config, record, report);
        CStringArrayW texts;
        for (int t = before; t < report.GetSize(); ++t)
            texts.Add(report[t]);
        preTexts.emplace_back(&record, texts);
    }
    // Merging deletes the records folded into others, so the list may be shorter in the loop
    // below.
    if (config.SendMultipleFilesPerEmail)
        MergeEmailsPerRecipient(emails());

    // n counts only the e-mails attempted, so declined records take no part in grouping or
    // progress.
    int n = 0;
    for (int i = 0; i < emails().GetSize(); ++i) {
        CEmailDescription &record = *emails()[i];
        if (isDeclined(&record)) {
            // Left out as the user asked: said so, counted as skipped, and no pause of a group.
            CStringW text;
            text.Format(u"The following document was skipped at the user's request: %s.",
                        record.File.Path.GetString());
            report.Add(text);
            CStringArrayW texts;
            texts.Add(text);
            ++skipped;
            ++declinedCount;
            ui.EmailFinished(record, EmailOutcome::Skipped, texts, CStringArray());
            continue;
        }
        CStringA line;
        line.Format("Emailing files to: %s ...", recipientsOrFile(record).GetString());
        ++n;
        // A group size of 0 means no groups (and no division by it).
        if (config.NumEmailsInGroup > 0 && n % config.NumEmailsInGroup == 0 && config.TimeoutBetweenEmailGroups > 0) {
            const time_t began = time(nullptr);
            for (;;) {
                platform::sleepMs(200);
                detail(line, n - 1);
                if (cancelled(kCancelledSending))
                    return;
                const time_t elapsed = time(nullptr) - began;
                if (elapsed > static_cast<time_t>(config.TimeoutBetweenEmailGroups) ||
                    elapsed > static_cast<time_t>(kLongestPauseSeconds))
                    break;
            }
        }
        detail(line, n - 1);
        if (cancelled(kCancelledSending))
            return;
        const bool unsendable = !IsSendable(record);
        // The last non-empty pre-processing text list recorded for this record, if there is one.
        const CStringArrayW *refusal = nullptr;
        for (const auto &[which, pre] : preTexts)
            if (which == &record && !pre.IsEmpty())
                refusal = &pre;
        // A document that pre-processing refused is reported once, with that reason; the send
        // step's own word on passing it over would only repeat it.
        CStringArrayW passedOver;
        // For an unsendable record that pre-processing already explained, the send step's texts go
        // to a discarded list; all other records report into the real list.
        CStringArrayW &stepReport = unsendable && refusal ? passedOver : report;
        const int before = report.GetSize();
        int failedSends = 0;
        const bool ok = sendEmailCounting(config, record, stepReport, failedSends);
        // Successes inside an e-mail that partly failed are counted at once.
        sent += config.SentCount;
        config.SentCount = 0;
        CStringArrayW texts;
        for (const auto &[which, pre] : preTexts)
            if (which == &record)
                texts.Append(pre);
        for (int t = before; t < report.GetSize(); ++t)
            texts.Add(report[t]);
        CStringArray refusedHere;
        // Refused recipients are moved out of the configuration and cleared, so each e-mail's
        // refusals are counted once.
        refusedHere.Append(config.RefusedRecipients);
        config.RefusedRecipients.RemoveAll();
        refused += refusedHere.GetSize();
        // Success with refusals is PartlySent. On failure an unsendable record is skipped, and any
        // other adds its failed sends, at least 1: three To tokens with two failures add 2.
        EmailOutcome outcome = refusedHere.IsEmpty() ? EmailOutcome::Sent : EmailOutcome::PartlySent;
        if (!ok) {
            if (unsendable) {
                ++skipped;
                outcome = EmailOutcome::Skipped;
            } else {
                failed += failedSends > 0 ? failedSends : 1;
                outcome = EmailOutcome::Failed;
            }
        }
        ui.EmailFinished(record, outcome, texts, refusedHere);
    }
}

void RunState::endStage() {
    // Report lines are logged first, and then every record is deleted and the list emptied.
    for (int i = 0; i < report.GetSize(); ++i)
        LogWriteLineW(report[i]);
    CArray<CEmailDescription *> &list = emails();
    for (CEmailDescription *record : list)
        delete record;
    list.RemoveAll();
    monitor->Hide();
    LogWriteNameNumber("Number of emails sent", sent, 0);
    LogWriteNameNumber("Number of documents failed or skipped", failed + skipped, 0);
    if (refused > 0)
        LogWriteNameNumber("Number of recipients refused by the server", refused, 0);
    ui.RunFinished(sent, failed, skipped, refused, report);
    if (reportAtEnd && interactive) {
        auto dialog = ui.CreateShowErrorsDialog();
        CStringW summary;
        // Declined e-mails are left out of the total: 8 sent, 1 failed and 3 skipped, 2 of them
        // declined, gives "8 out of 10".
        const int notSent = failed + skipped - declinedCount;
        if (notSent < 1)
            summary.Format(u"Number of emails sent: %d", sent);
        else
            summary.Format(u"Number of emails sent: %d out of %d", sent, sent + notSent);
        dialog->SetSummary(summary);
        for (int i = 0; i < report.GetSize(); ++i)
            dialog->AddMessage(report[i]);
        dialog->DoModal();
    }
    // Logs off and drops the messenger that sendAll created for transport 1.
    if (config.Messenger) {
        config.Messenger->Logoff();
        config.Messenger.reset();
    }
    LogFlush();
    AcroCreateParentFolder(theApp.m_settingsPath);
}

void RunState::runStages(const CStringArrayW &inputs) {
    // Any stage that returns false ends the run without the later stages, and the monitor is
    // hidden between extraction and the review.
    if (!buildWorkList(inputs) || !extract())
        return;
    monitor->Hide();
    if (!reviewProblems() || !confirmEmails())
        return;
    sendAll();
}

} // namespace

// Gives the name used in SendOne's log line; values outside 0..3 give "UNKNOWN".
const char *TransportName(int transport) {
    switch (transport) {
    case 0:
        return "SMTP";
    case 1:
        return "MAPI";
    case 2:
        return "MAPI EX";
    case 3:
        return "Outlook";
    default:
        return "UNKNOWN";
    }
}

// A transport's framework or standard exception becomes one report text and a false result. An
// unknown transport reports its own text and sends nothing.
bool SendOne(CMailDocumentCommand &config, CEmailDescription &record, CStringArrayW &report) {
    CStringA text;
    const CStringA file(record.File.Path);
    text.Format("%s to %s via %s", file.GetString(), JoinRecipients(record.To).GetString(),
                TransportName(config.EmailServerType));
    LogWriteNameValue("Sending file ", text, 0);
    LogFlush();
    bool sent = false;
    try {
        switch (config.EmailServerType) {
        case 0:
            sent = SendViaSmtp(config, record, report);
            break;
        case 1:
            sent = SendViaSimpleMapi(config, record, report);
            break;
        case 2:
            sent = SendViaExtendedMapi(config, record, report);
            break;
        case 3:
            sent = SendViaOutlook(config, record, report);
            break;
        default: {
            CStringW text;
            text.Format(u"Unknown e-mail transport %d (\"EmailServerType\": 0 SMTP server, 1 mail client, 2 message "
                        u"store, 3 Outlook script); nothing was sent.",
                        config.EmailServerType);
            report.Add(text);
            break;
        }
        }
    } catch (const CException &) {
        report.Add(CStringW(u"An error occured while sending a message."));
        sent = false;
    } catch (const std::exception &) {
        report.Add(CStringW(u"An error occured while sending a message."));
        sent = false;
    }
    if (sent)
        ++config.SentCount;
    return sent;
}

// Sends the record the way sendEmailCounting does and discards its count of failed sends.
bool SendEmail(CMailDocumentCommand &config, CEmailDescription &record, CStringArrayW &report) {
    int failedSends = 0;
    return sendEmailCounting(config, record, report, failedSends);
}

bool IsSameMessage(const CEmailDescription &a, const CEmailDescription &b) {
    // False when either record lacks a To recipient or a file that exists. File paths are not
    // compared.
    if (a.To.IsEmpty() || b.To.IsEmpty() || !PathExistsW(a.File.Path) || !PathExistsW(b.File.Path))
        return false;
    for (const auto member : {&CEmailDescription::To, &CEmailDescription::CC, &CEmailDescription::BCC}) {
        // The To, CC and BCC sets are joined, trimmed of spaces and compared without case; subject
        // and body are compared the same way.
        CStringA x = JoinRecipients(a.*member), y = JoinRecipients(b.*member);
        x.Trim(' ');
        y.Trim(' ');
        if (x.CompareNoCase(y) != 0)
            return false;
    }
    return a.Subject.CompareNoCase(b.Subject) == 0 && a.Body.CompareNoCase(b.Body) == 0;
}

// Each sendable record takes the later sendable records with the same message as attachments (path
// and title), and those records are deleted. A, B, C with A matching C gives A (with C's file
// attached), B. Unsendable records are kept as they are.
void MergeEmailsPerRecipient(CArray<CEmailDescription *> &emails) {
    CArray<CEmailDescription *> slots;
    slots.Append(emails);
    emails.RemoveAll();
    for (int j = 0; j < slots.GetSize(); ++j) {
        CEmailDescription *a = slots[j];
        if (!a)
            continue;
        if (IsSendable(*a)) {
            for (int m = j + 1; m < slots.GetSize(); ++m) {
                CEmailDescription *b = slots[m];
                if (b && IsSendable(*b) && IsSameMessage(*a, *b)) {
                    a->Attachments.Add(CFileAttachment(b->File.Path, b->File.Title));
                    delete b;
                    slots[m] = nullptr;
                }
            }
        }
        emails.Add(a);
    }
}

bool RunMailJob(CMailDocumentCommand &config, const CStringArrayW &inputFiles, CStringArrayW &report,
                bool interactive, CRunUserInterface &ui) {
    LogFlush();
    // Each dialog is made by the UI before any stage runs, so the stages can use all of them.
    RunState run{config, report, interactive, ui, ui.CreateEmailConfirmDialog(), nullptr, nullptr, {}};
    run.confirm->SetConfiguration(&config);
    run.confirm->SetDisplayFlags(true, false, false);
    run.monitor = ui.CreateMonitor();
    run.monitor->Create();
    run.monitor->Show();
    run.problems = ui.CreateProblemDocsDialog();
    // The end stage runs after runStages returns or throws.
    try {
        run.runStages(inputFiles);
    } catch (...) {
        // Nothing may leave the run without its end stage: the records are freed, the counts
        // logged and the report written.
        report.Add(CStringW(u"An error occured while sending a message."));
    }
    // Read before endStage empties the list; it is true when any record was built, sendable or
    // not.
    const bool built = !run.emails().IsEmpty();
    run.endStage();
    return built;
}
