// Registration of the batch command with the host. The work on each document belongs to the
// mail-job engine above this module, which installs it through SetBatchDocumentWork; without
// it a run reports that it cannot work.
#include "platform/framework/CodePageConvert.h"
#include "plugin/shell/Cabinets.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/MenuCommands.h"
#include "plugin/shell/PlugInEntry.h"

namespace {

// Constant-initialised: the engine may install its work before static constructors run.
BatchDocumentWork gDocumentWork = nullptr;
BatchUnopenedWork gUnopenedWork = nullptr;

// A host that could not open a file of the sequence still calls the command, without a document
// and with the file's path and the error in its inputs.
void accountForUnopened(AVCommand command) {
    CStringW path;
    ASErrorCode code = 0;
    HostGuard([&] {
        ASCab inputs = gAcroViewHFT->AVCommandGetCab(command, "Inputs");
        if (inputs && gASExtraHFT->ASCabKnown(inputs, "Path")) {
            CabGetStringW(path, "Path", inputs, CStringW());
            code = gASExtraHFT->ASCabGetInt(inputs, "OpenError", 0);
        }
    });
    if (!path.IsEmpty() && gUnopenedWork)
        gUnopenedWork(framework::WideToUtf8(path.Str()).c_str(), code);
}
BatchSettingsDialog gSettingsDialog = nullptr;

ASInt32 batchWork(AVCommand command) {
    PDDoc doc = nullptr;
    HostGuard([&] { doc = gAcroViewHFT->AVCommandGetPDDoc(command); });
    if (!doc) {
        accountForUnopened(command);
        return 4; // in error
    }
    if (!gDocumentWork) {
        HostGuard([] { gAcroViewHFT->AVAlertNote("Auto-Email Document: the mail-job engine is not available yet."); });
        return 4;
    }
    // Parameters set in the command's dialog; a command without them runs the current configuration.
    ASCab params = nullptr;
    HostGuard([&] {
        ASCab stored = gAcroViewHFT->AVCommandGetCab(command, "Params");
        if (stored && gASExtraHFT->ASCabNumEntries(stored) > 0)
            params = stored;
    });
    return gDocumentWork(doc, params) ? 2 : 4; // done, or in error
}

AVCommandHandlerRec gHandler = [] {
    AVCommandHandlerRec rec;
    rec.title = "Auto-Email Document";
    rec.groupTitle = "Document";
    rec.Work = &batchWork;
    rec.ShowDialog = &ShowBatchCommandDialog;
    return rec;
}();

} // namespace

void SetBatchDocumentWork(BatchDocumentWork work) { gDocumentWork = work; }

void SetBatchUnopenedWork(BatchUnopenedWork work) { gUnopenedWork = work; }

void SetBatchSettingsDialog(BatchSettingsDialog dialog) { gSettingsDialog = dialog; }

ASInt32 ShowBatchCommandDialog(AVCommand command) {
    if (!gSettingsDialog) {
        HostGuard([] { gAcroViewHFT->AVAlertNote(kDialogsNotAvailable); });
        return 3;
    }
    ASCab params = nullptr;
    if (!HostGuard([&] { params = gASExtraHFT->ASCabDup(gAcroViewHFT->AVCommandGetCab(command, "Params")); }))
        return 4;
    ASInt32 status = 3;
    if (gSettingsDialog(params) == 1 && HostGuard([&] { gAcroViewHFT->AVCommandSetParams(command, params); }))
        status = 0;
    HostGuard([&] { gASExtraHFT->ASCabDestroy(params); });
    return status;
}

void RegisterBatchCommand() {
    HostGuard([] {
        gAcroViewHFT->AVCommandRegisterCommandType(gCoreHFT->ASAtomFromString("TLVN_DispatcheryBatchCommand"), &gHandler);
    });
}
