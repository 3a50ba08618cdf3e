/*
 * Builds the "Email Settings" sheet from six pages that all get the same configuration pointer, so
 * every page edits one object in place. The typed accessors fetch pages by tab index, so the order
 * of the AddPage calls has to match the tab enum. Run shows the sheet modally for one
 * configuration. The batch entry builds a configuration from the parameters and asks for its
 * password when it is protected. It writes the parameters back only after OK.
 */
#include "plugin/ui/SettingsSheet.h"

#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/ui/DlgPassword.h"
#include "plugin/ui/PropPageDocProcessing.h"
#include "plugin/ui/PropPageEmailExtraction.h"
#include "plugin/ui/PropPageMessage.h"
#include "plugin/ui/PropPageSecurity.h"
#include "plugin/ui/PropPageServer.h"
#include "plugin/ui/PropertyPageDescription.h"

namespace {

// The configuration is handed over before the page is added, so the page has it from its first
// use.
template <class Page> std::unique_ptr<ui::PropertyPageModel> makePage(CMailDocumentCommand *config) {
    auto page = std::make_unique<Page>();
    page->SetConfiguration(config);
    return page;
}

} // namespace

// Keep this order equal to the tab enum; the accessors below cast by index, and a reordering would
// cast pages to the wrong type.
CSettingsSheet::CSettingsSheet(CMailDocumentCommand *config) : PropertySheetModel(IDD, "Email Settings") {
    AddPage(makePage<CPropertyPageDescription>(config));
    AddPage(makePage<CPropPageDocProcessing>(config));
    AddPage(makePage<CPropPageServer>(config));
    AddPage(makePage<CPropPageMessage>(config));
    AddPage(makePage<CPropPageEmailExtraction>(config));
    AddPage(makePage<CPropPageSecurity>(config));
}

CPropertyPageDescription &CSettingsSheet::description() { return static_cast<CPropertyPageDescription &>(page(kDescriptionTab)); }
CPropPageDocProcessing &CSettingsSheet::docProcessing() { return static_cast<CPropPageDocProcessing &>(page(kDocProcessingTab)); }
CPropPageServer &CSettingsSheet::server() { return static_cast<CPropPageServer &>(page(kServerTab)); }
CPropPageMessage &CSettingsSheet::message() { return static_cast<CPropPageMessage &>(page(kMessageTab)); }
CPropPageEmailExtraction &CSettingsSheet::extraction() { return static_cast<CPropPageEmailExtraction &>(page(kExtractionTab)); }
CPropPageSecurity &CSettingsSheet::security() { return static_cast<CPropPageSecurity &>(page(kSecurityTab)); }

// The sheet lives only for this call; anything but the OK result counts as not confirmed.
bool RunSettingsSheet::Run(void *) {
    CSettingsSheet sheet(m_config);
    return sheet.DoModal() == ui::kIdOk;
}

bool RunSettingsSheet(CMailDocumentCommand *config, void *parentWindow) {
    // The keyword "class" is needed here because the function of the same name hides the class
    // name in this scope.
    class RunSettingsSheet runner;
    runner.m_config = config;
    return runner.Run(parentWindow);
}

int RunBatchSettingsSheet(ASCab params) {
    CMailDocumentCommand config;
    // Defaults come first, so the cabinet is read over a known state.
    config.SetDefaults();
    config.ReadFromCabinet(params);
    // A refused password ends the call before the sheet is shown, and the parameters stay
    // untouched.
    if (config.IsProtected() && !AskConfigurationPassword(config.MD5))
        return 1;
    class RunSettingsSheet sheet;
    sheet.m_config = &config;
    // Cancelling leaves the parameters as they were.
    if (sheet.Run(nullptr))
        config.WriteToCabinet(params);
    return 1;
}
