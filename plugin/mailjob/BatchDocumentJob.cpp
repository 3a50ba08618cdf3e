#include "plugin/mailjob/BatchDocumentJob.h"

#include <cctype>
#include <iostream>
#include <sstream>
#include <string>
#include <memory>

#include "platform/framework/CodePageConvert.h"
#include "plugin/document/AcrobatDoc.h"
#include "plugin/mailjob/ConfigurationStore.h"
#include "plugin/mailjob/EmailDescription.h"
#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/mailjob/SendSteps.h"
#include "plugin/shell/ActivityLog.h"
#include "plugin/shell/DispatcheryApp.h"

namespace {

// The lines of a transport's error log that say why it failed: its failure lines and server
// replies of the 4xx and 5xx classes; the whole log still goes to the activity log.
bool isReasonLine(const std::string &line) {
    if (line.size() >= 3 && (line[0] == '4' || line[0] == '5') && isdigit((unsigned char)line[1]) &&
        isdigit((unsigned char)line[2]))
        return true;
    std::string lower;
    for (char c : line)
        lower += (char)tolower((unsigned char)c);
    if (lower == "failed." || lower.rfind("--", 0) == 0 || lower.rfind("a few possible", 0) == 0)
        return false;
    for (const char *word : {"fail", "reject", "refus", "denied", "error"})
        if (lower.find(word) != std::string::npos)
            return true;
    return false;
}

// Every problem text goes whole to the activity log; the terminal gets its first line and the
// lines that give the reason.
void reportLines(const CStringArrayW &report) {
    for (int i = 0; i < report.GetSize(); ++i) {
        LogWriteLineW(report[i].GetString());
        std::istringstream text(framework::WideToUtf8(report[i].Str()));
        std::string line;
        bool first = true;
        while (std::getline(text, line)) {
            const size_t start = line.find_first_not_of(" \t\r");
            if (start == std::string::npos)
                continue;
            line = line.substr(start, line.find_last_not_of(" \t\r") + 1 - start);
            if (first || isReasonLine(line))
                std::cout << "    " << line << '\n';
            first = false;
        }
    }
}

// Pre-processing (security, page and size limits, splitting, removing annotations) does not run in
// the batch command yet: a document that asks for it is reported, never sent as it is, so nothing
// that should leave protected ever leaves unprotected.
bool NeedsPreProcessing(const CMailDocumentCommand &config, const CEmailDescription &record) {
    return config.Security.IsSecurityNeeded() || config.Security.PasswordProtect || !record.Password.IsEmpty() ||
           config.DeleteAnnotations || config.PreProcessing != 0 || config.CheckForNumPages ||
           config.CheckForFileSize;
}

bool sendRecord(CMailDocumentCommand &config, CEmailDescription &record, CStringArrayW &report) {
    switch (config.EmailServerType) {
    case 0:
        return SendViaSmtp(config, record, report);
    case 1:
        return SendViaSimpleMapi(config, record, report);
    case 2:
        return SendViaExtendedMapi(config, record, report);
    case 3:
        return SendViaOutlook(config, record, report);
    default:
        report.Add(CStringW(u"The configured e-mail transport is not available on this system."));
        return false;
    }
}

} // namespace

bool RunBatchDocument(PDDoc doc) {
    CStringW path;
    CAcrobatDoc(doc, true).GetFilePathW(path);
    std::cout << "Document " << path << '\n';

    LoadCurrentConfigurationName();
    std::unique_ptr<CMailDocumentCommand> config(LoadConfigurationByName(CurrentConfigurationName.GetString()));
    CStringArrayW report;
    if (!config) {
        CStringW text;
        text.Format(u"No configuration named \"%s\" in the settings file.", CStringW(CurrentConfigurationName).GetString());
        report.Add(text);
        reportLines(report);
        return false;
    }
    if (config->IsProtected()) {
        // A batch run has nobody to ask for the configuration password.
        report.Add(CStringW(u"The configuration is protected by a password; the document was skipped."));
        reportLines(report);
        std::cout << "  skipped\n";
        return true;
    }

    CEmailDescription record;
    if (!config->FillEmailDescription(path, record)) {
        report.Add(CStringW(u"The e-mail of the document could not be worked out."));
        reportLines(report);
        config->DeleteOwnTempFiles();
        return false;
    }
    if (ReportUnsendable(record, report)) {
        reportLines(report);
        std::cout << "  skipped\n";
        config->DeleteOwnTempFiles();
        return true;
    }
    if (NeedsPreProcessing(*config, record)) {
        report.Add(CStringW(u"The configuration asks for security, limits, splitting or removing annotations, "
                            u"which the batch command cannot do yet; the document was not sent."));
        reportLines(report);
        std::cout << "  failed\n";
        config->DeleteOwnTempFiles();
        return false;
    }
    std::cout << "  e-mail to " << JoinRecipients(record.To).GetString() << ", subject \"" << record.Subject
              << "\"\n";
    const bool sent = sendRecord(*config, record, report);
    reportLines(report);
    std::cout << (sent ? "  sent\n" : "  failed\n") << std::flush;
    config->DeleteOwnTempFiles();
    return sent;
}
