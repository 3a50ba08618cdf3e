/*
 * Stands in for every dialog of a mail run when no desktop is present and reports everything to
 * one output stream instead. The dialog stubs answer OK without showing anything, the monitor
 * prints only changes of status, and MessageBox prints its text and answers No to yes/no
 * questions. BeginDocument clears the per-document lists and sets the shared document path.
 * DocumentExtracted, EmailFinished and RunFinished then fill those lists, and EndDocument or
 * DocumentNotRun turns them into one result appended for SummaryLines. Transport logs reach the
 * terminal filtered by isReasonLine, reworded by inWords and with paths rewritten by
 * withRealPaths.
 */
#include "plugin/mailjob/BatchRunUserInterface.h"

#include <cctype>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>

#include "platform/framework/CodePageConvert.h"
#include "plugin/mailjob/EmailDescription.h"
#include "plugin/mailjob/MailSender.h"
#include "plugin/shell/DispatcheryApp.h"
#include "plugin/shell/PathUtils.h"

namespace {

// All text for the standard streams passes through here as UTF-8.
std::string utf8(const CStringW &text) { return framework::WideToUtf8(text.Str()); }

// The lines of a transport's error log that say why it failed: its failure lines and server
// replies of the 4xx and 5xx classes; the whole log still goes to the activity log.
bool isReasonLine(std::string line) {
    // A server reply as the transport's log names it ("SmtpCmdResp: 550 ...").
    if (line.rfind("SmtpCmdResp: ", 0) == 0)
        line = line.substr(13);
    // After the 13-character reply prefix is removed, a line opening with 4 or 5 and two more
    // digits counts as a reason, so "550 5.1.1 User unknown" passes while "250 OK" falls through
    // to the word test.
    if (line.size() >= 3 && (line[0] == '4' || line[0] == '5') && isdigit((unsigned char)line[1]) &&
        isdigit((unsigned char)line[2]))
        return true;
    // A lower-cased copy lets both the exclusions and the word list ignore letter case.
    std::string lower;
    for (char c : line)
        lower += (char)tolower((unsigned char)c);
    // These lines are checked before the word list because they would otherwise match it: the bare
    // "failed." line, lines opening with "--" and lines opening with "a few possible".
    if (lower == "failed." || lower.rfind("--", 0) == 0 || lower.rfind("a few possible", 0) == 0)
        return false;
    // Each word is a substring test, so "refus" covers "refused" and "refusal", and the trailing
    // space in "not " keeps "note" from matching.
    for (const char *word : {"fail", "reject", "refus", "denied", "error", "cannot", "not "})
        if (lower.find(word) != std::string::npos)
            return true;
    return false;
}

// The texts name files in the plug-in's own path form ("\\tmp\\a.pdf"); the terminal shows the
// path the user knows. The document under way, in the plug-in's form, is replaced whole.
CStringW gDocumentPath;

// Converts to wide text, rewrites the paths against the document under way, and converts back to
// UTF-8.
std::string withRealPaths(const std::string &line) {
    return framework::WideToUtf8(PosixPathsInText(CStringW(framework::Utf8ToWide(line)), gDocumentPath).Str());
}

// A line of a transport's log in words: internal names and codes become what they mean; the log
// keeps the line as it was.
std::string inWords(const std::string &line) {
    // Both spellings of the tag are accepted; whatever follows the tag is handed to
    // ConnectFailureInWords.
    for (const char *tag : {"ConnectFailReason: ", "connectFailReason: "})
        if (line.rfind(tag, 0) == 0)
            return "Cannot connect to the server: " + ConnectFailureInWords(line.substr(strlen(tag)));
    if (line.rfind("Server certificate verification failed", 0) == 0)
        return line + " (signed by a private CA? Its certificate goes into the ROOT store: see the README)";
    if (line.rfind("Server certificate verification failed", 0) == 0)
        return line + " (signed by a private CA? Its certificate goes into the ROOT store: see the README)";
    // 13 is the length of "SmtpCmdResp: ", so only the reply itself is kept after the new prefix.
    if (line.rfind("SmtpCmdResp: ", 0) == 0)
        return "The server answered: " + line.substr(13);
    // "SocketError: WSAHOST_NOT_FOUND No such host is known." says it in its last words.
    if (line.rfind("SocketError: ", 0) == 0) {
        std::string rest = line.substr(13);
        // A leading WSA code is dropped only when a space follows it, so "WSAHOST_NOT_FOUND No
        // such host is known." becomes "No such host is known.", while a lone code is kept as it
        // is.
        if (rest.rfind("WSA", 0) == 0 && rest.find(' ') != std::string::npos)
            rest = rest.substr(rest.find(' ') + 1);
        return rest;
    }
    return line;
}

// Detail, range and progress are stored but never printed; only a status text that differs from
// the previous one reaches the stream.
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
        // Nothing is printed before Create, and a status repeated by the run is printed only once.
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

// Each stub returns IDOK without showing anything, so the run goes on as if the user had
// confirmed.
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

// Of the reason lines written for one e-mail, the one that says most: why the connection
// failed, else what the server answered, else the first.
std::string mainReason(const std::string &lines) {
    std::istringstream in(lines);
    std::string line, first, reply;
    while (std::getline(in, line)) {
        // The lines come indented from WriteReasonLines, so leading spaces are removed before the
        // prefix tests, which match the texts inWords produces.
        line.erase(0, line.find_first_not_of(' '));
        if (line.empty())
            continue;
        // A connection failure wins at once; of the server replies, only the first is kept.
        if (line.rfind("Cannot connect to the server: ", 0) == 0)
            return line;
        if (reply.empty() && line.rfind("The server answered: ", 0) == 0)
            reply = line;
        if (first.empty())
            first = line;
    }
    return reply.empty() ? first : reply;
}

} // namespace

// The first line with text is printed unless it is the log's root-name line; later lines are
// printed only when isReasonLine accepts them. The test runs on the raw line, and only the printed
// form is reworded and has its paths rewritten.
void WriteReasonLines(std::ostream &out, const CStringW &text, const char *indent) {
    std::istringstream lines(utf8(text));
    std::string line;
    bool first = true;
    while (std::getline(lines, line)) {
        const size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos)
            continue;
        // Trims spaces, tabs and carriage returns at both ends, so "  550 x\r" becomes "550 x".
        line = line.substr(start, line.find_last_not_of(" \t\r") + 1 - start);
        // A transport's error log opens with the name of its root, which says nothing.
        if ((first && line != "VorlaneLog:") || isReasonLine(line))
            out << indent << withRealPaths(inWords(line)) << '\n';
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
        // Unlike WriteReasonLines, this returns the line raw, neither reworded nor with its paths
        // rewritten.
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
    // Only the low four bits (the button set) are compared: MB_YESNO gets IDNO, and every other
    // style gets IDOK.
    return (style & 0xF) == MB_YESNO ? IDNO : IDOK;
}

void CBatchRunUserInterface::DocumentExtracted(const CStringW &file, const CEmailDescription &email,
                                               const CStringW &problem) {
    m_out << "  document " << WindowsPathToPosix(file) << ": ";
    if (!problem.IsEmpty()) {
        m_out << utf8(problem) << '\n';
        // A problem is kept as a reason, so this document can no longer end as fully sent.
        m_reasons.push_back(utf8(problem));
    } else {
        m_out << "to " << JoinRecipients(email.To).GetString() << ", subject \"" << utf8(email.Subject) << "\"\n";
    }
    if (!email.Warning.IsEmpty()) {
        m_out << "    warning: " << utf8(email.Warning) << '\n';
        m_warnings.push_back(utf8(email.Warning));
    }
    m_out << std::flush;
}

void CBatchRunUserInterface::EmailFinished(const CEmailDescription &email, EmailOutcome outcome,
                                           const CStringArrayW &texts, const CStringArray &refused) {
    // Indexed by the outcome's integer value, so the order of these words must follow the order of
    // EmailOutcome's values.
    static const char *const kWord[] = {"sent", "FAILED", "skipped", "sent, but not to every recipient"};
    const std::string to = JoinRecipients(email.To).GetString();
    m_out << "  e-mail " << (to.empty() ? std::string("without a recipient") : "to " + to) << " ("
          << utf8(email.File.Title.IsEmpty() ? GetFileNameW(email.File.Path) : email.File.Title);
    if (email.Attachments.GetSize() > 0)
        m_out << " and " << email.Attachments.GetSize() << " more document(s)";
    m_out << "): " << kWord[static_cast<int>(outcome)] << '\n';
    std::ostringstream reasons;
    for (int i = 0; i < texts.GetSize(); ++i)
        WriteReasonLines(reasons, texts[i], "      ");
    m_out << reasons.str() << std::flush;
    if (outcome == EmailOutcome::Sent || outcome == EmailOutcome::PartlySent) {
        // Where it went: its recipients but those refused (each refusal reads "address (reply)").
        std::string list = to;
        // Commas are turned into semicolons so that a single split handles both separators.
        for (char &c : list)
            if (c == ',')
                c = ';';
        std::istringstream tokens(list);
        std::string token;
        while (std::getline(tokens, token, ';')) {
            token.erase(0, token.find_first_not_of(' '));
            token.erase(token.find_last_not_of(' ') + 1);
            bool wasRefused = false;
            for (int i = 0; i < refused.GetSize() && !wasRefused; ++i) {
                const std::string r = refused[i].GetString();
                wasRefused = r == token || r.rfind(token + " (", 0) == 0;
            }
            if (!wasRefused && !token.empty())
                m_sentTo.push_back(token);
        }
        for (int i = 0; i < refused.GetSize(); ++i)
            m_refused.push_back(refused[i].GetString());
        // An e-mail that went out adds no reason; its refusals are counted separately.
        return;
    }
    // One reason stands for the e-mail in the document's result.
    const std::string first = mainReason(reasons.str());
    if (!first.empty())
        m_reasons.push_back(first);
    else
        m_reasons.push_back(outcome == EmailOutcome::Failed ? "the transport failed" : "skipped");
}

void CBatchRunUserInterface::RunFinished(int sent, int failed, int skipped, int refused, const CStringArrayW &report) {
    // A run that ended before any e-mail (splitting refused, nothing to send) still says why.
    if (sent + failed + skipped == 0) {
        std::ostringstream reasons;
        for (int i = 0; i < report.GetSize(); ++i)
            WriteReasonLines(reasons, report[i], "  ");
        m_out << reasons.str();
        const std::string first = mainReason(reasons.str());
        if (!first.empty() && m_reasons.empty())
            m_reasons.push_back(first);
    }
    // The last run's counts are replaced on each run, with runs set to 1, while the totals
    // accumulate over the whole process.
    m_last = BatchTotals{1, sent, failed, skipped, refused};
    ++m_totals.runs;
    m_totals.sent += sent;
    m_totals.failed += failed;
    m_totals.skipped += skipped;
    m_totals.refused += refused;
    m_out << "  e-mails sent: " << sent << ", failed: " << failed << ", skipped: " << skipped;
    if (refused > 0)
        m_out << ", recipients refused: " << refused;
    m_out << '\n' << std::flush;
}

void CBatchRunUserInterface::BeginDocument(const CStringW &path) {
    m_path = WindowsPathToPosix(path);
    // Shared with withRealPaths for every line printed until the next BeginDocument.
    gDocumentPath = path;
    m_sentTo.clear();
    m_refused.clear();
    m_reasons.clear();
    m_warnings.clear();
    m_last = BatchTotals{};
}

const BatchDocumentResult &CBatchRunUserInterface::DocumentNotRun(const CStringW &reason) {
    return finishDocument(BatchDocumentResult::NotSent, "not sent: " + utf8(reason));
}

const BatchDocumentResult &CBatchRunUserInterface::EndDocument() {
    auto join = [](const std::vector<std::string> &items) {
        std::string text;
        for (const std::string &item : items)
            text += (text.empty() ? "" : ", ") + item;
        return text;
    };
    // allSent ignores refusals, which the kind chosen below tests on their own.
    const bool allSent = m_last.failed == 0 && m_last.skipped == 0 && m_reasons.empty();
    // When nobody received anything, the document is not sent, and its first reason (or a default)
    // explains why.
    if (m_sentTo.empty())
        return finishDocument(BatchDocumentResult::NotSent,
                              "not sent: " + (m_reasons.empty() ? std::string("no e-mail was made") : m_reasons.front()));
    // For example, an e-mail to a and b with b refused gives "sent to a; not to b (550 ...),
    // refused by the server", of kind SentInPart.
    std::string text = "sent to " + join(m_sentTo);
    for (const std::string &warning : m_warnings)
        text += " (warning: " + warning + ")";
    if (!m_refused.empty())
        text += "; not to " + join(m_refused) + ", refused by the server";
    if (!allSent)
        text += "; not sent otherwise: " + (m_reasons.empty() ? std::string("an e-mail failed") : m_reasons.front());
    return finishDocument(allSent && m_refused.empty() ? BatchDocumentResult::Sent : BatchDocumentResult::SentInPart,
                          text);
}

const BatchDocumentResult &CBatchRunUserInterface::finishDocument(BatchDocumentResult::Kind kind, const std::string &text) {
    m_documents.push_back(BatchDocumentResult{m_path, kind, text});
    m_out << "  result: " << text << '\n' << std::flush;
    // The returned reference points into m_documents, and the next result appended may move it, so
    // callers read it before the next document ends.
    return m_documents.back();
}

std::vector<std::string> CBatchRunUserInterface::SummaryLines() const {
    std::vector<std::string> lines;
    if (m_documents.empty())
        return lines;
    // Indexed by Kind, whose three values are 0 to 2.
    int counts[3] = {0, 0, 0};
    for (const BatchDocumentResult &d : m_documents)
        ++counts[d.kind];
    std::ostringstream head;
    head << "Summary: " << m_documents.size() << " document(s): " << counts[BatchDocumentResult::Sent] << " sent, "
         << counts[BatchDocumentResult::SentInPart] << " sent in part, " << counts[BatchDocumentResult::NotSent]
         << " not sent; e-mails: " << m_totals.sent << " sent, " << m_totals.failed << " failed, " << m_totals.skipped
         << " skipped";
    if (m_totals.refused > 0)
        head << "; recipients refused: " << m_totals.refused;
    lines.push_back(head.str());
    for (const BatchDocumentResult &d : m_documents)
        lines.push_back(d.path + ": " + d.text);
    return lines;
}

CBatchRunUserInterface &BatchRunUserInterface() {
    // Constructed on the first call and kept for the whole process, so its totals and documents
    // cover every batch run.
    static CBatchRunUserInterface ui(std::cout);
    return ui;
}
