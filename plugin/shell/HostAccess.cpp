/*
 * Holds the host function tables and the extension ID. All of them start null and are set when the
 * plug-in loads.
 */
#include "plugin/shell/HostAccess.h"

CoreTable *gCoreHFT = nullptr;
AcroSupportTable *gAcroSupportHFT = nullptr;
CosTable *gCosHFT = nullptr;
PDModelTable *gPDModelHFT = nullptr;
AcroViewTable *gAcroViewHFT = nullptr;
ASExtraTable *gASExtraHFT = nullptr;
PDFEditReadTable *gPDFEditReadHFT = nullptr;
PagePDEContentTable *gPagePDEContentHFT = nullptr;
WinTable *gWinHFT = nullptr;
ExtensionID gExtensionID = nullptr;

// True only when the eight tables listed are set; gWinHFT and gExtensionID are not checked.
bool HostTablesReady() {
    return gCoreHFT && gAcroSupportHFT && gCosHFT && gPDModelHFT && gAcroViewHFT && gASExtraHFT && gPDFEditReadHFT &&
           gPagePDEContentHFT;
}
