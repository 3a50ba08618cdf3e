#include "plugin/mailjob/BatchRunUserInterface.h"

#include <cctype>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/framework/CodePageConvert.h"
#include "plugin/mailjob/EmailDescription.h"
#include "plugin/shell/DispatcheryApp.h"
#include "plugin/shell/PathUtils.h"

namespace {

std::string utf8(const CStringW &text) { return framework::WideToUtf8(text.Str()); }

// The lines of a transport's error log that say why it failed: its failure lines and server
// replies of the 4xx and 5xx classes; the whole log still goes to the activity log.
bool isReasonLine(std::string line) {
    // A server reply as the transport's log names it ("SmtpCmdResp: 550 ...").
    if (line.rfind("SmtpCmdResp: ", 0) == 0)
        line = line.substr(13);
    if (line.size() >= 3 && (line[0] == '4' || line[0] == '5') && isdigit((unsigned char)line[1]) &&
        isdigit((unsigned char)line[2]))
        return true;
    std::string lower;
    for (char c : line)
        lower += (char)tolower((unsigned char)c);
    if (lower == "failed." || lower.rfind("--", 0) == 0 || lower.rfind("a few possible", 0) == 0)
        return false;
    for (const char *word : {"fail", "reject", "refus", "denied", "error", "cannot", "not "})
        if (lower.find(word) != std::string::npos)
            return true;
    return false;
}

class TerminalMonitor : public CCustomMonitor {
public:
    explicit TerminalMonitor(std::ostream &out) : m_out(out) {}
    void Create() override {
        m_exists = true;
        m_status = "Processing...";
        m_range = 100;
    }
    void Show() override {}
    void Hide() override {}
    // Only the phases the user needs to follow; the per-item lines come with each document and
    // e-mail.
    void SetStatusText(const char *text) override {
        if (!m_exists || m_status == text)
            return;
        m_status = text;
        m_out << m_status << '\n' << std::flush;
    }
    void SetDetailText(const char *text) override {
        if (m_exists)
            m_detail = text;
    }
    void SetRange(int count) override { m_range = count; }
    void SetProgress(int n) override { m_progress = n; }
    // A run without a window has no cancel button.
    bool IsCancelled() override { return false; }

private:
    std::ostream &m_out;
    bool m_exists = false;
    std::string m_status;
    std::string m_detail;
    int m_range = 100;
    int m_progress = 0;
};

class NoProblemDialog : public CDlgShowProblemDocs {
public:
    int DoModal() override { return IDOK; }
};

class NoConfirmDialog : public CDlgEmailConfirm {
public:
    int DoModal() override { return IDOK; }
};

class NoReportDialog : public CDlgShowErrors {
public:
    int DoModal() override { return IDOK; }
};

} // namespace

void WriteReasonLines(std::ostream &out, const CStringW &text, const char *indent) {
    std::istringstream lines(utf8(text));
    std::string line;
    bool first = true;
    while (std::getline(lines, line)) {
        const size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos)
            continue;
        line = line.substr(start, line.find_last_not_of(" \t\r") + 1 - start);
        // A transport's error log opens with the name of its root, which says nothing.
        if ((first && line != "VorlaneLog:") || isReasonLine(line))
            out << indent << line << '\n';
        first = false;
    }
}

std::string FirstReasonLine(const CStringW &text) {
    std::istringstream lines(utf8(text));
    std::string line, first;
    while (std::getline(lines, line)) {
        const size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos)
            continue;
        line = line.substr(start, line.find_last_not_of(" \t\r") + 1 - start);
        if (isReasonLine(line))
            return line;
        if (first.empty() && line != "VorlaneLog:")
            first = line;
    }
    return first;
}

CBatchRunUserInterface::CBatchRunUserInterface(std::ostream &out) : m_out(out) {}

std::unique_ptr<CCustomMonitor> CBatchRunUserInterface::CreateMonitor() {
    return std::make_unique<TerminalMonitor>(m_out);
}
std::unique_ptr<CDlgShowProblemDocs> CBatchRunUserInterface::CreateProblemDocsDialog() {
    return std::make_unique<NoProblemDialog>();
}
std::unique_ptr<CDlgEmailConfirm> CBatchRunUserInterface::CreateEmailConfirmDialog() {
    return std::make_unique<NoConfirmDialog>();
}
std::unique_ptr<CDlgShowErrors> CBatchRunUserInterface::CreateShowErrorsDialog() {
    return std::make_unique<NoReportDialog>();
}

int CBatchRunUserInterface::MessageBox(const CStringW &text, unsigned style) {
    m_out << utf8(text) << '\n' << std::flush;
    return (style & 0xF) == MB_YESNO ? IDNO : IDOK;
}

void CBatchRunUserInterface::DocumentExtracted(const CStringW &file, const CEmailDescription &email, bool problem) {
    m_out << "  document " << WindowsPathToPosix(file) << ": ";
    if (problem)
        m_out << "no \"Mail-To\" address found\n";
    else
        m_out << "to " << JoinRecipients(email.To).GetString() << ", subject \"" << utf8(email.Subject) << "\"\n";
    m_out << std::flush;
}

void CBatchRunUserInterface::EmailFinished(const CEmailDescription &email, EmailOutcome outcome,
                                           const CStringArrayW &texts) {
    static const char *const kWord[] = {"sent", "FAILED", "skipped"};
    m_out << "  e-mail to " << JoinRecipients(email.To).GetString() << " ("
          << utf8(email.File.Title.IsEmpty() ? GetFileNameW(email.File.Path) : email.File.Title);
    if (email.Attachments.GetSize() > 0)
        m_out << " and " << email.Attachments.GetSize() << " more document(s)";
    m_out << "): " << kWord[static_cast<int>(outcome)] << '\n';
    if (outcome == EmailOutcome::Sent) {
        // What the sent e-mail still reported (a recipient the server refused).
        for (int i = 0; i < texts.GetSize(); ++i)
            WriteReasonLines(m_out, texts[i], "      ");
    } else {
        std::ostringstream reasons;
        for (int i = 0; i < texts.GetSize(); ++i)
            WriteReasonLines(reasons, texts[i], "      ");
        m_out << reasons.str();
        // The first reason goes into the closing summary.
        std::string first = reasons.str();
        first = first.substr(0, first.find('\n'));
        first.erase(0, first.find_first_not_of(' '));
        m_notSent.push_back(std::string(outcome == EmailOutcome::Failed ? "failed: " : "skipped: ") +
                            utf8(GetFileNameW(email.File.Path)) + " to " + JoinRecipients(email.To).GetString() +
                            (first.empty() ? "" : " (" + first + ")"));
    }
    m_out << std::flush;
}

void CBatchRunUserInterface::RunFinished(int sent, int failed, int skipped, const CStringArrayW &report) {
    // A run that ended before any e-mail (splitting refused, nothing to send) still says why.
    if (sent + failed + skipped == 0)
        for (int i = 0; i < report.GetSize(); ++i)
            WriteReasonLines(m_out, report[i], "  ");
    m_last = BatchTotals{1, sent, failed, skipped};
    ++m_totals.runs;
    m_totals.sent += sent;
    m_totals.failed += failed;
    m_totals.skipped += skipped;
    m_out << "  e-mails sent: " << sent << ", failed: " << failed << ", skipped: " << skipped << '\n' << std::flush;
}

void CBatchRunUserInterface::PrintTotals() {
    if (m_totals.runs == 0)
        return;
    m_out << "Summary: " << m_totals.sent << " e-mail(s) sent, " << m_totals.failed << " failed, " << m_totals.skipped
          << " skipped (details in the activity log " << WindowsPathToPosixA(theApp.m_logPath) << ")\n";
    for (const std::string &line : m_notSent)
        m_out << "  " << line << '\n';
    m_out << std::flush;
}

CBatchRunUserInterface &BatchRunUserInterface() {
    static CBatchRunUserInterface ui(std::cout);
    return ui;
}
