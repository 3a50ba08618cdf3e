// "Email Settings": the property sheet that edits one configuration in place, with its six pages.
#pragma once

#include "platform/host/HostTypes.h"
#include "plugin/ui/PropertySheet.h"

class CMailDocumentCommand;
class CPropertyPageDescription;
class CPropPageDocProcessing;
class CPropPageServer;
class CPropPageMessage;
class CPropPageEmailExtraction;
class CPropPageSecurity;

class CSettingsSheet : public ui::PropertySheetModel {
public:
    enum : int { IDD = 30001 };
    // Tabs in order.
    enum : int { kDescriptionTab, kDocProcessingTab, kServerTab, kMessageTab, kExtractionTab, kSecurityTab };

    explicit CSettingsSheet(CMailDocumentCommand *config);

    CPropertyPageDescription &description();
    CPropPageDocProcessing &docProcessing();
    CPropPageServer &server();
    CPropPageMessage &message();
    CPropPageEmailExtraction &extraction();
    CPropPageSecurity &security();
};

// Runs the sheet for one configuration: the caller sets the configuration and calls Run, which
// shows the sheet modally and is true when it was closed with OK (the pages that were shown have
// then stored their values). The window services place the sheet over their active window.
class RunSettingsSheet {
public:
    bool Run(void *parentWindow);

    CMailDocumentCommand *m_config = nullptr;
    int m_reserved = 0;
};

// The same in one call.
bool RunSettingsSheet(CMailDocumentCommand *config, void *parentWindow = nullptr);

// The batch command's settings dialog: the parameters hold a whole configuration, which the sheet
// edits after the configuration's password (when it has one) was given; they are rewritten only
// when the sheet was confirmed. Always 1: the parameters stay as they now are.
int RunBatchSettingsSheet(ASCab params);
