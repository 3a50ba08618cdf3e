#include "plugin/ui/SettingsSheet.h"

#include "plugin/ui/PropPageDocProcessing.h"
#include "plugin/ui/PropPageEmailExtraction.h"
#include "plugin/ui/PropPageMessage.h"
#include "plugin/ui/PropPageSecurity.h"
#include "plugin/ui/PropPageServer.h"
#include "plugin/ui/PropertyPageDescription.h"

namespace {

template <class Page> std::unique_ptr<ui::PropertyPageModel> makePage(CMailDocumentCommand *config) {
    auto page = std::make_unique<Page>();
    page->SetConfiguration(config);
    return page;
}

} // namespace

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

bool RunSettingsSheet(CMailDocumentCommand *config, void *) {
    CSettingsSheet sheet(config);
    return sheet.DoModal() == ui::kIdOk;
}
