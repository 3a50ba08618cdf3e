#include "plugin/mailjob/BatchDocumentJob.h"

#include <iostream>
#include <memory>

#include "plugin/document/AcrobatDoc.h"
#include "plugin/mailjob/ConfigurationStore.h"
#include "plugin/mailjob/EmailDescription.h"
#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/mailjob/SendSteps.h"
#include "plugin/shell/ActivityLog.h"
#include "plugin/shell/DispatcheryApp.h"

namespace {

// Every problem text goes both to the terminal and to the activity log, so a run without a
// terminal loses none of them.
void reportLines(const CStringArrayW &report) {
    for (int i = 0; i < report.GetSize(); ++i) {
        std::cout << "    " << report[i] << '\n';
        LogWriteLineW(report[i].GetString());
    }
}

bool sendRecord(CMailDocumentCommand &config, CEmailDescription &record, CStringArrayW &report) {
    switch (config.EmailServerType) {
    case 0:
        return SendViaSmtp(config, record, report);
    case 1:
        return SendViaSimpleMapi(config, record, report);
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
    std::cout << "  e-mail to " << JoinRecipients(record.To).GetString() << ", subject \"" << record.Subject
              << "\"\n";
    const bool sent = sendRecord(*config, record, report);
    reportLines(report);
    std::cout << (sent ? "  sent\n" : "  failed\n") << std::flush;
    config->DeleteOwnTempFiles();
    return sent;
}
