// "Email Settings": the property sheet that edits one configuration in place, with its six pages.
#pragma once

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

// Shows the sheet modally over the active window for the configuration; true when it was closed
// with OK (the pages that were shown have then stored their values). The parent window is the
// active dialog of the window services.
bool RunSettingsSheet(CMailDocumentCommand *config, void *parentWindow = nullptr);
