// A modal property sheet: tabs of pages, each page a dialog template of its own, with OK and
// Cancel for the whole sheet. A page is initialised the first time its tab is shown; leaving a
// page asks it first (OnKillActive) and it may refuse; OK lets every page that has been shown
// check itself (CanApply) and then store (OnOK), Cancel stores nothing.
#pragma once

#include <memory>
#include <vector>

#include "platform/host/HostPropertySheet.h"
#include "plugin/ui/DialogModel.h"

namespace ui {

class PropertySheetModel;

class PropertyPageModel : public DialogModel {
public:
    explicit PropertyPageModel(hostwin::DialogTemplate dialogTemplate) : DialogModel(std::move(dialogTemplate)) {}

    // The tab caption: the caption of the page's template.
    const std::string &caption() const { return m_t.caption; }
    bool shown() const { return m_shown; }
    PropertySheetModel *sheet() const { return m_sheet; }

protected:
    friend class PropertySheetModel;
    // Each time the page becomes the one shown.
    virtual void OnSetActive() {}
    // Leaving the page (another tab, or OK while it is shown); false keeps it shown.
    virtual bool OnKillActive() { return true; }
    // Before any page stores: false keeps the sheet open on this page (the page told the user why).
    virtual bool CanApply() { return true; }
    // The sheet closes with OK: the page stores its members (only pages that were shown).
    void OnOK() override {}
    void OnCancel() override {}

private:
    bool m_shown = false;
    PropertySheetModel *m_sheet = nullptr;
};

class PropertySheetModel : public DialogModel {
public:
    PropertySheetModel(int templateId, std::string caption);

    // Adds a page at the end (before the sheet runs); the sheet owns it.
    PropertyPageModel &AddPage(std::unique_ptr<PropertyPageModel> page);
    int pageCount() const { return int(m_pages.size()); }
    PropertyPageModel &page(int index) { return *m_pages.at(size_t(index)); }
    int activePage() const { return m_active; }
    // Shows the page as a user's choice of its tab does; false when the page shown refused to be
    // left (it stays shown).
    bool SetActivePage(int index);
    // The page whose template has that id (null when none).
    PropertyPageModel *findPage(int templateId);

    // hostwin::Dialog: the sheet's template with every page's controls in their own id ranges.
    const hostwin::DialogTemplate &state() const override;
    unsigned revision() const override;
    void handle(const Event &event) override;

protected:
    void OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

private:
    void activate(int index);
    void showActiveTab();

    std::vector<std::unique_ptr<PropertyPageModel>> m_pages;
    int m_active = -1;
    mutable hostwin::DialogTemplate m_composite;
    mutable unsigned m_compositeRevision = 0;
};

} // namespace ui
