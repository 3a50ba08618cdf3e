// The user-interface services of runs without a desktop: nothing is asked; progress, each
// document and e-mail, the reasons of what was not sent and the summary go to the terminal (the
// activity log gets them from the run itself). Totals are kept over every run of the process.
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
    void DocumentExtracted(const CStringW &file, const CEmailDescription &email, bool problem) override;
    void EmailFinished(const CEmailDescription &email, EmailOutcome outcome, const CStringArrayW &texts) override;
    void RunFinished(int sent, int failed, int skipped, const CStringArrayW &report) override;

    // The counts of the last run, and of every run so far.
    const BatchTotals &LastRun() const { return m_last; }
    const BatchTotals &Totals() const { return m_totals; }
    // The closing summary of every run so far (nothing when no run was made).
    void PrintTotals();

private:
    std::ostream &m_out;
    std::vector<std::string> m_notSent; // one line per e-mail not sent: what, to whom, why
    BatchTotals m_last;
    BatchTotals m_totals;
};

// The process-wide terminal services of the batch command (standard output).
CBatchRunUserInterface &BatchRunUserInterface();

// The text's first line and the lines that give a reason, indented, for the terminal.
void WriteReasonLines(std::ostream &out, const CStringW &text, const char *indent);
// The first line of the text that gives a reason (a failure, a server's refusal), trimmed; the
// first line with text when none does.
std::string FirstReasonLine(const CStringW &text);
