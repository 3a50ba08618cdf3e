// The host's function tables as the plug-in imported them at load, and the guarded section
// every host call runs in: a host error inside it unwinds to the section, which reports false
// (and the error's code) instead of letting the error leave the plug-in function.
#pragma once

#include "platform/host/HostTables.h"

extern CoreTable *gCoreHFT;
extern AcroSupportTable *gAcroSupportHFT;
extern CosTable *gCosHFT;
extern PDModelTable *gPDModelHFT;
extern AcroViewTable *gAcroViewHFT;
extern ASExtraTable *gASExtraHFT;
extern PDFEditReadTable *gPDFEditReadHFT;
extern PagePDEContentTable *gPagePDEContentHFT;
extern WinTable *gWinHFT;
extern ExtensionID gExtensionID;

// Runs the body; false (and the host's error code) when the host raised an error inside it.
template <class Body> bool HostGuard(Body &&body, ASErrorCode *errorCode = nullptr) noexcept {
    try {
        body();
        return true;
    } catch (const HostError &e) {
        if (errorCode)
            *errorCode = e.code();
        return false;
    }
}

// True once the tables are imported (the plug-in runs inside a host).
bool HostTablesReady();
