// Registration of the batch command with the host. The work on each document belongs to the
// mail-job engine above this module, which installs it through SetBatchDocumentWork; without
// it a run reports that it cannot work.
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/MenuCommands.h"
#include "plugin/shell/PlugInEntry.h"

namespace {

// Constant-initialised: the engine may install its work before static constructors run.
BatchDocumentWork gDocumentWork = nullptr;

ASInt32 batchWork(AVCommand command) {
    PDDoc doc = nullptr;
    HostGuard([&] { doc = gAcroViewHFT->AVCommandGetPDDoc(command); });
    if (!doc)
        return 4; // in error
    if (!gDocumentWork) {
        HostGuard([] { gAcroViewHFT->AVAlertNote("Auto-Email Document: the mail-job engine is not available yet."); });
        return 4;
    }
    return gDocumentWork(doc) ? 2 : 4; // done, or in error
}

AVCommandHandlerRec gHandler = [] {
    AVCommandHandlerRec rec;
    rec.title = "Auto-Email Document";
    rec.groupTitle = "Document";
    rec.Work = &batchWork;
    return rec;
}();

} // namespace

void SetBatchDocumentWork(BatchDocumentWork work) { gDocumentWork = work; }

void RegisterBatchCommand() {
    HostGuard([] {
        gAcroViewHFT->AVCommandRegisterCommandType(gCoreHFT->ASAtomFromString("TLVN_DispatcheryBatchCommand"), &gHandler);
    });
}
