#include "plugin/mailjob/BatchDocumentJob.h"

#include <iostream>
#include <memory>

#include "plugin/document/AcrobatDoc.h"
#include "plugin/mailjob/BatchRunUserInterface.h"
#include "plugin/mailjob/ConfigurationStore.h"
#include "plugin/mailjob/DispatcheryBatchCommand.h"
#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/mailjob/Preprocessing.h"
#include "plugin/mailjob/RunMailJob.h"
#include "plugin/shell/ActivityLog.h"
#include "plugin/shell/DispatcheryApp.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/WindowServices.h"

namespace {

bool refuse(CBatchRunUserInterface &ui, const CStringW &text) {
    LogWriteLineW(text);
    WriteReasonLines(std::cout, text, "  ");
    ui.RunFinished(0, 0, 1, CStringArrayW());
    return false;
}

} // namespace

bool RunBatchDocument(PDDoc doc, ASCab params) {
    CBatchRunUserInterface &ui = BatchRunUserInterface();
    CStringW path;
    {
        CAcrobatDoc wrapper(doc, true);
        wrapper.GetFilePathW(path);
    }
    std::cout << "Document " << WindowsPathToPosix(path) << '\n' << std::flush;

    LoadSiteSettings();
    std::unique_ptr<CMailDocumentCommand> config;
    CStringA name;
    bool hasParams = false;
    HostGuard([&] { hasParams = params && gASExtraHFT->ASCabNumEntries(params) > 0; });
    if (hasParams) {
        auto given = std::make_unique<CMailDocumentCommand>();
        given->SetDefaults();
        const bool read = given->ReadFromCabinet(params);
        name = given->Name;
        if (read)
            config = std::move(given);
    } else {
        LoadCurrentConfigurationName();
        name = CurrentConfigurationName;
        config.reset(LoadConfigurationByName(name.GetString()));
    }
    if (!config) {
        CStringW text;
        text.Format(u"Cannot email documents. The selected configuration %s is missing or invalid.",
                    CStringW(name).GetString());
        return refuse(ui, text);
    }
    if (config->IsProtected()) {
        // The password prompt needs a desktop; without one the document is passed over.
        BatchPasswordPrompt prompt = GetBatchPasswordPrompt();
        if (!prompt || !Windows().interactive())
            return refuse(ui, CStringW(u"The configuration is protected by a password, which a run without a desktop "
                                       u"cannot ask for; the document was not sent."));
        // Asked for every document; a prompt the user cancels passes over this one only, and
        // (the user's own choice) nothing is logged.
        if (!prompt(config->MD5)) {
            std::cout << "  the configuration's password was not given; the document was not sent\n" << std::flush;
            ui.RunFinished(0, 0, 1, CStringArrayW());
            return false;
        }
    }

    LogWriteSeparator();
    LogWriteLine("[Auto-Email Document] command is executed via Action Wizard action");
    LogWriteNameValue("Input file", CStringA(path), 0);
    CStringArrayW files;
    files.Add(path);
    CStringArrayW report;
    RunMailJob(*config, files, report, false, ui);
    LogWriteSeparator();
    config.reset();
    const BatchTotals &last = ui.LastRun();
    return last.sent > 0 && last.failed == 0 && last.skipped == 0;
}

void FinishBatchRuns() {
    BatchRunUserInterface().PrintTotals();
    DeleteTempFiles();
}
