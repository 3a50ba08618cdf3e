/*
 * Builds one modal dialog out of a sheet template (a tab list, OK and Cancel) and a list of owned
 * page models. The sheet's composite state appends every page's controls, with their ids moved
 * into that page's own range. Incoming events are either kept by the sheet or routed back to the
 * page with the page's own control id. Page changes and OK both go through the page hooks in a
 * fixed order: OnKillActive, then CanApply on every shown page, then OnOK.
 */
#include "plugin/ui/PropertySheet.h"

namespace ui {

namespace {

// The sheet's own controls: the tab list and the two buttons that end the whole sheet.
hostwin::DialogTemplate sheetTemplate(int templateId, std::string caption) {
    hostwin::DialogTemplate t;
    t.id = templateId;
    t.caption = std::move(caption);
    t.controls = {MakeControl(hostwin::kSheetTabs, ControlKind::ListBox), MakeControl(kIdOk, ControlKind::DefaultButton, "OK"),
                  MakeControl(kIdCancel, ControlKind::Button, "Cancel")};
    return t;
}

} // namespace

PropertySheetModel::PropertySheetModel(int templateId, std::string caption)
    : DialogModel(sheetTemplate(templateId, std::move(caption))) {
    // The tab list is reset to the current page before SetActivePage runs. If the page refuses,
    // the tab stays on it; on success, activate moves the tab.
    on(hostwin::kSheetTabs, EventKind::SelectionChanged, [this](const Event &e) {
        // The tab list shows the page shown until the page agrees to be left.
        const int wanted = e.item;
        showActiveTab();
        SetActivePage(wanted);
    });
}

// Caption and template id are appended in step with m_pages, so tab item i and its data always
// describe page i.
PropertyPageModel &PropertySheetModel::AddPage(std::unique_ptr<PropertyPageModel> page) {
    page->m_sheet = this;
    control(hostwin::kSheetTabs).items.push_back(page->caption());
    control(hostwin::kSheetTabs).itemData.push_back(page->state().id);
    m_pages.push_back(std::move(page));
    touch();
    return *m_pages.back();
}

PropertyPageModel *PropertySheetModel::findPage(int templateId) {
    for (auto &p : m_pages)
        if (p->state().id == templateId)
            return p.get();
    return nullptr;
}

// Clearing m_shown makes every run of the sheet initialise each page again the first time it is
// shown.
void PropertySheetModel::OnInitDialog() {
    m_active = -1;
    for (auto &p : m_pages)
        p->m_shown = false;
    if (!m_pages.empty())
        activate(0);
}

// initialize runs once per run of the sheet; OnSetActive runs on every visit.
void PropertySheetModel::activate(int index) {
    PropertyPageModel &p = page(index);
    m_active = index;
    if (!p.m_shown) {
        p.m_shown = true;
        p.initialize();
    }
    p.OnSetActive();
    p.touch();
    showActiveTab();
}

void PropertySheetModel::showActiveTab() {
    control(hostwin::kSheetTabs).selection = m_active;
    touch();
}

// Returns true without doing anything when the index is already active, and false for an
// out-of-range index.
bool PropertySheetModel::SetActivePage(int index) {
    if (index < 0 || index >= pageCount() || index == m_active)
        return index == m_active;
    if (m_active >= 0 && !page(m_active).OnKillActive()) {
        showActiveTab();
        return false;
    }
    activate(index);
    return true;
}

void PropertySheetModel::OnOK() {
    if (m_active >= 0 && !page(m_active).OnKillActive())
        return;
    for (int i = 0; i < pageCount(); ++i) {
        PropertyPageModel &p = page(i);
        // The first page that refuses is brought forward, without its predecessor's OnKillActive,
        // and no page stores anything.
        if (p.m_shown && !p.CanApply()) {
            if (i != m_active)
                activate(i);
            return;
        }
    }
    for (auto &p : m_pages)
        if (p->m_shown)
            p->OnOK();
    EndDialog(kIdOk);
}

void PropertySheetModel::OnCancel() {
    for (auto &p : m_pages)
        if (p->m_shown)
            p->OnCancel();
    EndDialog(kIdCancel);
}

unsigned PropertySheetModel::revision() const {
    // A sum of the sheet's and every page's revision, so a page-only change still changes what the
    // host compares against.
    unsigned r = DialogModel::revision();
    for (const auto &p : m_pages)
        r += p->revision();
    return r;
}

const hostwin::DialogTemplate &PropertySheetModel::state() const {
    const unsigned now = revision();
    // The empty-controls test forces a first build even when the summed revision happens to equal
    // the initial zero.
    if (now == m_compositeRevision && !m_composite.controls.empty())
        return m_composite;
    m_composite = m_t;
    for (size_t i = 0; i < m_pages.size(); ++i)
        for (hostwin::Control c : m_pages[i]->state().controls) {
            c.id = hostwin::SheetControlId(int(i), c.id);
            // A buddy link is moved into the same page range, so it still points at its partner.
            if (c.buddy)
                c.buddy = hostwin::SheetControlId(int(i), c.buddy);
            m_composite.controls.push_back(std::move(c));
        }
    m_compositeRevision = now;
    return m_composite;
}

void PropertySheetModel::handle(const Event &event) {
    // Resize, wheel and close belong to the sheet as a whole. Every other event is routed by the
    // id range it falls in, and ids outside any page range go to the sheet's own handlers.
    const int pageIndex = event.kind == EventKind::Resized || event.kind == EventKind::Wheel ||
                                  event.kind == EventKind::Close
                              ? -1
                              : hostwin::SheetPageOf(event.id);
    if (pageIndex < 0 || pageIndex >= pageCount()) {
        DialogModel::handle(event);
        return;
    }
    Event forwarded = event;
    forwarded.id = hostwin::PageControlId(event.id);
    page(pageIndex).handle(forwarded);
    // A page's handler may end the sheet's work (a nested dialog, a message); the sheet's state
    // follows the page's.
    touch();
}

} // namespace ui
