// What a mail job shows the user and asks of them: the progress monitor, the problem-documents,
// confirmation and report dialogs, and message boxes. The run driver reaches them only through
// these interfaces: the dialogs of the desktop program implement them above this module, and
// runs without a desktop use the terminal form (BatchRunUserInterface.h), which writes progress
// and reports to the terminal and the activity log instead of asking.
#pragma once

#include <memory>

#include "platform/framework/FrameworkArray.h"
#include "platform/framework/FrameworkString.h"

class CMailDocumentCommand;
class CEmailDescription;

// The framework's modal results and message-box styles, as the dialogs return and take them
// (left to the framework's own definitions where it has them).
#ifndef IDOK
constexpr int IDOK = 1;
#endif
#ifndef IDCANCEL
constexpr int IDCANCEL = 2;
#endif
#ifndef IDYES
constexpr int IDYES = 6;
#endif
#ifndef IDNO
constexpr int IDNO = 7;
#endif
#ifndef MB_OK
constexpr unsigned MB_OK = 0x0;
#endif
#ifndef MB_YESNO
constexpr unsigned MB_YESNO = 0x4;
#endif
#ifndef MB_ICONQUESTION
constexpr unsigned MB_ICONQUESTION = 0x20;
#endif
#ifndef MB_ICONEXCLAMATION
constexpr unsigned MB_ICONEXCLAMATION = 0x30;
#endif

// The progress of a mail job: a modeless window with two status lines, a bar and a cancel
// button. Every operation does nothing when the window does not exist (any more).
class CCustomMonitor {
public:
    virtual ~CCustomMonitor() = default;
    // (Re)creates the window hidden: first line "Processing...", second line empty, count 0,
    // bar range 0..100.
    virtual void Create() = 0;
    virtual void Show() = 0;
    virtual void Hide() = 0;
    // The first line: the phase ("Splitting documents...", "Extracting emails...",
    // "Processing files..."). Keeps the interface alive.
    virtual void SetStatusText(const char *text) = 0;
    // The second line: the file or e-mail being worked on. Keeps the interface alive.
    virtual void SetDetailText(const char *text) = 0;
    // The number of items of the current phase.
    virtual void SetRange(int count) = 0;
    // Shows "Number of documents processed: %d." with n and moves the bar.
    virtual void SetProgress(int n) = 0;
    // True once the user has cancelled (closed the window); false when there is no window.
    virtual bool IsCancelled() = 0;
};

// One problem document: kind 1 for texts reported while splitting, 0 for a document without a
// mail-to recipient.
class CErrorDesc {
public:
    CErrorDesc() = default;
    CErrorDesc(const CStringW &file, const CStringW &description, int kind)
        : File(file), Description(description), Kind(kind) {}

    CStringW File;
    CStringW Description;
    int Kind = 0;
};

// The documents that cannot be e-mailed as they are. Interactive runs show it (only when it has
// a row) and go on only after OK; runs without dialogs read the rows back for the log.
class CDlgShowProblemDocs {
public:
    virtual ~CDlgShowProblemDocs() = default;
    virtual void AddProblem(int kind, const CStringW &file, const CStringW &description) {
        m_problems.Add(CErrorDesc(file, description, kind));
    }
    const CArray<CErrorDesc> &GetProblems() const { return m_problems; }
    // The modal result (IDOK to go on).
    virtual int DoModal() = 0;

protected:
    CArray<CErrorDesc> m_problems;
};

// The outgoing e-mails for review. The run keeps its e-mail list here (the records belong to the
// run, which deletes them at its end). The dialog shows one row per e-mail, ticked unless the
// e-mail is marked skip, sets each skip mark to the inverse of its row's tick, and may edit the
// e-mails' texts and recipients.
class CDlgEmailConfirm {
public:
    virtual ~CDlgEmailConfirm() = default;
    void SetConfiguration(CMailDocumentCommand *config) { m_config = config; }
    CMailDocumentCommand *GetConfiguration() const { return m_config; }
    void SetDisplayFlags(bool subjectColumn, bool ccColumn, bool bccColumn) {
        m_showSubject = subjectColumn;
        m_showCC = ccColumn;
        m_showBCC = bccColumn;
    }
    CArray<CEmailDescription *> &GetEmails() { return m_emails; }
    // The modal result (IDOK to go on).
    virtual int DoModal() = 0;

protected:
    CMailDocumentCommand *m_config = nullptr;
    bool m_showSubject = true;
    bool m_showCC = false;
    bool m_showBCC = false;
    CArray<CEmailDescription *> m_emails;
};

// The final report of a run that reached the sending stage.
class CDlgShowErrors {
public:
    virtual ~CDlgShowErrors() = default;
    // "Number of emails sent: %d" or "Number of emails sent: %d out of %d".
    void SetSummary(const CStringW &summary) { m_summary = summary; }
    void AddMessage(const CStringW &text) { m_messages.Add(text); }
    const CStringW &GetSummary() const { return m_summary; }
    const CStringArrayW &GetMessages() const { return m_messages; }
    virtual int DoModal() = 0;

protected:
    CStringW m_summary;
    CStringArrayW m_messages;
};

// How one e-mail of a run ended, for runs that tell the user as they go. PartlySent: the server
// took it for some recipients and refused the others.
enum class EmailOutcome { Sent, Failed, Skipped, PartlySent };

// The services of one kind of run: makes the dialogs (each run makes its own, without a parent
// window) and shows message boxes.
class CRunUserInterface {
public:
    virtual ~CRunUserInterface() = default;
    virtual std::unique_ptr<CCustomMonitor> CreateMonitor() = 0;
    virtual std::unique_ptr<CDlgShowProblemDocs> CreateProblemDocsDialog() = 0;
    virtual std::unique_ptr<CDlgEmailConfirm> CreateEmailConfirmDialog() = 0;
    virtual std::unique_ptr<CDlgShowErrors> CreateShowErrorsDialog() = 0;
    // A message box with the style's buttons; its result (IDOK, IDYES, IDNO...).
    virtual int MessageBox(const CStringW &text, unsigned style) = 0;

    // Told as a run goes, so that a run without dialogs can show each e-mail's end and the
    // summary; dialogs may leave these alone (the report dialog carries the same).
    // One input document's e-mail as extraction built it; problem: why it cannot be sent (no
    // recipient, no file, a document that does not open), empty when it can.
    virtual void DocumentExtracted(const CStringW &file, const CEmailDescription &email, const CStringW &problem) {
        (void)file;
        (void)email;
        (void)problem;
    }
    // texts: the report texts the e-mail gave (its reasons when it was not sent); refused: the
    // recipients the server did not take, each with its reply.
    virtual void EmailFinished(const CEmailDescription &email, EmailOutcome outcome, const CStringArrayW &texts,
                               const CStringArray &refused) {
        (void)email;
        (void)outcome;
        (void)texts;
        (void)refused;
    }
    // At the end stage of every run: e-mails sent, failed and skipped, recipients refused, and the
    // whole report list.
    virtual void RunFinished(int sent, int failed, int skipped, int refused, const CStringArrayW &report) {
        (void)sent;
        (void)failed;
        (void)skipped;
        (void)refused;
        (void)report;
    }
};
