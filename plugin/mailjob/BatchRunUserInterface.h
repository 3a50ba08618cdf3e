// The user-interface services of runs without a desktop: nothing is asked; progress, each
// document and e-mail, the reasons of what was not sent and the summary go to the terminal (the
// activity log gets them from the run itself). Totals are kept over every run of the process,
// and every input document ends with one result, whether its run was made or refused.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "plugin/mailjob/RunUserInterface.h"

struct BatchTotals {
    int runs = 0;
    int sent = 0;
    int failed = 0;
    int skipped = 0;
    int refused = 0; // recipients refused while the e-mail went to the others
};

// How one input document ended.
struct BatchDocumentResult {
    enum Kind { Sent, SentInPart, NotSent };
    std::string path; // as the user named it
    Kind kind = NotSent;
    std::string text; // "sent to ...", "sent to ...; not to ...", "not sent: <reason>"
};

class CBatchRunUserInterface : public CRunUserInterface {
public:
    explicit CBatchRunUserInterface(std::ostream &out);

    std::unique_ptr<CCustomMonitor> CreateMonitor() override;
    std::unique_ptr<CDlgShowProblemDocs> CreateProblemDocsDialog() override;
    std::unique_ptr<CDlgEmailConfirm> CreateEmailConfirmDialog() override;
    std::unique_ptr<CDlgShowErrors> CreateShowErrorsDialog() override;
    // Shown on the terminal; a question gets No, since nobody is there to answer it.
    int MessageBox(const CStringW &text, unsigned style) override;
    void DocumentExtracted(const CStringW &file, const CEmailDescription &email, const CStringW &problem) override;
    void EmailFinished(const CEmailDescription &email, EmailOutcome outcome, const CStringArrayW &texts,
                       const CStringArray &refused) override;
    void RunFinished(int sent, int failed, int skipped, int refused, const CStringArrayW &report) override;

    // One input document: begun, then either not run (with the reason) or ended after its run.
    // Both print the document's result and return it.
    void BeginDocument(const CStringW &path);
    const BatchDocumentResult &DocumentNotRun(const CStringW &reason);
    const BatchDocumentResult &EndDocument();

    // The counts of the last run, and of every run so far.
    const BatchTotals &LastRun() const { return m_last; }
    const BatchTotals &Totals() const { return m_totals; }
    const std::vector<BatchDocumentResult> &Documents() const { return m_documents; }
    // The closing summary: its first line counts documents and e-mails, then one line per
    // document with its result (nothing when no document was begun).
    std::vector<std::string> SummaryLines() const;

private:
    const BatchDocumentResult &finishDocument(BatchDocumentResult::Kind kind, const std::string &text);

    std::ostream &m_out;
    BatchTotals m_last;
    BatchTotals m_totals;
    std::vector<BatchDocumentResult> m_documents;
    // The document under way: where its e-mails went, who refused them, why others were not sent.
    std::string m_path;
    std::vector<std::string> m_sentTo;
    std::vector<std::string> m_refused;
    std::vector<std::string> m_reasons;
    std::vector<std::string> m_warnings; // what the user should know of a document sent
};

// The process-wide terminal services of the batch command (standard output).
CBatchRunUserInterface &BatchRunUserInterface();

// The text's first line and the lines that give a reason, indented, for the terminal.
void WriteReasonLines(std::ostream &out, const CStringW &text, const char *indent);
// The first line of the text that gives a reason (a failure, a server's refusal), trimmed; the
// first line with text when none does.
std::string FirstReasonLine(const CStringW &text);
