// Registration of the batch command with the host. The command's work (e-mailing each document
// with the configuration in its parameters) comes with the mail-job engine; until then a run
// reports that it cannot work.
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/MenuCommands.h"
#include "plugin/shell/PlugInEntry.h"

namespace {

ASInt32 batchWork(AVCommand) {
    HostGuard([] { gAcroViewHFT->AVAlertNote("Auto-Email Document: the mail-job engine is not available yet."); });
    return 4; // in error
}

AVCommandHandlerRec gHandler = [] {
    AVCommandHandlerRec rec;
    rec.title = "Auto-Email Document";
    rec.groupTitle = "Document";
    rec.Work = &batchWork;
    return rec;
}();

} // namespace

void RegisterBatchCommand() {
    HostGuard([] {
        gAcroViewHFT->AVCommandRegisterCommandType(gCoreHFT->ASAtomFromString("TLVN_DispatcheryBatchCommand"), &gHandler);
    });
}
