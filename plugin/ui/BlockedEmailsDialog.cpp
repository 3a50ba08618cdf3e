/*
 * Edits a set of blocked email entries kept as keys of m_blockedEmails, whose values are empty,
 * and shows them in a list box. m_shownKeys mirrors the list rows one for one in listOrder, so a
 * selection index maps straight to a key. showList rebuilds both from the map and tries to keep
 * the selected entry, and updateButtons follows each change. Narrow strings hold ANSI-code-page
 * text and become UTF-8 only at the window boundary.
 */
#include "plugin/ui/BlockedEmailsDialog.h"

#include <algorithm>
#include <string>
#include <vector>

#include "plugin/shell/PathUtils.h"
#include "plugin/shell/WindowServices.h"
#include "plugin/ui/TableFiles.h"

namespace ui {

namespace {

// Pairs of description and pattern separated by bars, ended by a double bar.
const char kFilter[] = "ASCII Text File (*.txt)|*.txt|All Files (*.*)|*.*||";
const char kCaption[] = "Dispatchery";

hostwin::DialogTemplate makeTemplate() {
    using D = CDlgBlockedEmails;
    hostwin::DialogTemplate t;
    t.id = D::kTemplateId;
    t.caption = "Blocked Emails";
    t.width = 300;
    t.height = 250;
    t.controls = {
        MakeControl(-1, ControlKind::Group, "List of Blocked E-mails"),
        MakeControl(-2, ControlKind::Static, "E-mail:"),
        MakeControl(D::kIdAddress, ControlKind::Edit, {}, hostwin::kBorder),
        MakeControl(D::kIdAdd, ControlKind::DefaultButton, "Add"),
        MakeControl(D::kIdList, ControlKind::ListBox, {}, hostwin::kSorted | hostwin::kSingleSelection),
        MakeControl(D::kIdRemove, ControlKind::Button, "Remove"),
        MakeControl(D::kIdRemoveAll, ControlKind::Button, "Remove All"),
        MakeControl(D::kIdLoad, ControlKind::Button, "Load From Text File..."),
        MakeControl(D::kIdSave, ControlKind::Button, "Save To Text File..."),
        MakeControl(-3, ControlKind::Group, "Information"),
        MakeControl(-4, ControlKind::Icon, "information"),
        MakeControl(-5, ControlKind::Static,
                    "All e-mail addresses placed in the blocked list will be ignored while extracting e-mails from the "
                    "document's text, annotations or properties."),
        MakeControl(-6, ControlKind::Static,
                    "You can block all emails from a specific domain by entering just @example.com"),
        MakeControl(kIdOk, ControlKind::Button, "OK"),
        MakeControl(kIdCancel, ControlKind::Button, "Cancel"),
    };
    return t;
}

// Window texts are UTF-8; the set holds texts of the ANSI code page.
std::string forWindow(const CStringA &text) { return framework::WideToUtf8(CStringW(text).Str()); }
CStringA fromWindow(const std::string &text) { return CStringA(CStringW(framework::Utf8ToWide(text))); }

// The list box's order: case ignored first, then exact.
bool listOrder(const CStringA &a, const CStringA &b) {
    int c = a.CompareNoCase(b);
    // "abc" and "ABC" tie ignoring case, so the exact comparison puts "ABC" first.
    return c != 0 ? c < 0 : a < b;
}

} // namespace

CDlgBlockedEmails::CDlgBlockedEmails() : DialogModel(makeTemplate()) {
    // Each button maps to one handler; a selection change only refreshes the buttons.
    on(kIdAdd, EventKind::Click, [this](const Event &) { onAdd(); });
    on(kIdRemove, EventKind::Click, [this](const Event &) { onRemove(); });
    on(kIdRemoveAll, EventKind::Click, [this](const Event &) { onRemoveAll(); });
    on(kIdLoad, EventKind::Click, [this](const Event &) { onLoad(); });
    on(kIdSave, EventKind::Click, [this](const Event &) { onSave(); });
    on(kIdList, EventKind::SelectionChanged, [this](const Event &) { updateButtons(); });
}

void CDlgBlockedEmails::OnInitDialog() { showList(nullptr); }

void CDlgBlockedEmails::showList(const CStringA *select) {
    Control &list = control(kIdList);
    // The old row's key must be read before m_shownKeys is cleared below, since the index refers
    // to the old order.
    CStringA selected;
    if (select)
        selected = *select;
    else if (list.selection >= 0 && size_t(list.selection) < m_shownKeys.size())
        selected = m_shownKeys[size_t(list.selection)];
    // Without a requested entry or a current selection, the rebuild selects nothing rather than
    // choosing a row.
    bool keep = select || list.selection >= 0;
    m_shownKeys.clear();
    POSITION pos = m_blockedEmails.GetStartPosition();
    while (pos) {
        CStringA key, value;
        m_blockedEmails.GetNextAssoc(pos, key, value);
        m_shownKeys.push_back(key);
    }
    std::sort(m_shownKeys.begin(), m_shownKeys.end(), listOrder);
    list.items.clear();
    list.selection = -1;
    for (size_t i = 0; i < m_shownKeys.size(); ++i) {
        list.items.push_back(forWindow(m_shownKeys[i]));
        // Rows match by exact key, so a differently cased entry is not selected in its place.
        if (keep && m_shownKeys[i] == selected)
            list.selection = int(i);
    }
    touch();
    updateButtons();
}

void CDlgBlockedEmails::updateButtons() {
    const Control &list = control(kIdList);
    // Remove needs a selected row; Remove All and Save need at least one row.
    enable(kIdRemove, list.selection >= 0);
    enable(kIdRemoveAll, !list.items.empty());
    enable(kIdSave, !list.items.empty());
}

void CDlgBlockedEmails::onAdd() {
    // The duplicate check runs on the normalised form, so two spellings that normalise alike count
    // as one entry.
    CStringA entry = tables::NormaliseBlockedEntry(fromWindow(text(kIdAddress)));
    // An empty entry blocks nothing, and the list file could not keep it.
    if (entry.IsEmpty())
        return;
    if (m_blockedEmails.PLookup(entry)) {
        Windows().messageBox("This email address is already in the blocked list.", kCaption,
                             hostwin::kMbOk | hostwin::kMbIconWarning);
        return;
    }
    m_blockedEmails.SetAt(entry, CStringA());
    // The field is emptied for the next address: typed on top of this one, it would join it.
    setText(kIdAddress, "");
    showList(&entry);
}

void CDlgBlockedEmails::onRemove() {
    Control &list = control(kIdList);
    int index = list.selection;
    // The guard also covers a list box index that m_shownKeys no longer has.
    if (index < 0 || size_t(index) >= m_shownKeys.size())
        return;
    // Map, keys and rows are edited in place at the same index, keeping all three aligned without
    // a rebuild.
    m_blockedEmails.RemoveKey(m_shownKeys[size_t(index)]);
    m_shownKeys.erase(m_shownKeys.begin() + index);
    list.items.erase(list.items.begin() + index);
    // The entry before the removed one takes the selection (the new first one after the first).
    list.selection = list.items.empty() ? -1 : std::max(index - 1, 0);
    touch();
    updateButtons();
}

void CDlgBlockedEmails::onRemoveAll() {
    if (Windows().messageBox("Are you sure you want to delete all emails from the list?", kCaption,
                             hostwin::kMbYesNo | hostwin::kMbIconQuestion) != hostwin::kIdYes)
        return;
    m_blockedEmails.RemoveAll();
    // Dropping the selection first makes showList keep none, as the map is now empty.
    control(kIdList).selection = -1;
    showList(nullptr);
}

void CDlgBlockedEmails::onLoad() {
    std::vector<std::string> chosen;
    if (Windows().chooseFiles("Open", kFilter, std::string(), false, chosen) && !chosen.empty()) {
        CArray<CStringA> entries;
        // Only the first chosen file is read.
        switch (tables::ReadBlockedListFile(PosixPathToWindowsW(chosen.front()), entries)) {
        case tables::FileResult::Ok:
            for (const CStringA &entry : entries)
                if (!m_blockedEmails.PLookup(entry))
                    m_blockedEmails.SetAt(entry, CStringA());
            showList(nullptr);
            break;
        case tables::FileResult::ReadError:
            Windows().messageBox("Error reading input file.", kCaption, hostwin::kMbOk | hostwin::kMbIconWarning);
            break;
        default:
            Windows().messageBox("Error opening input file.", kCaption, hostwin::kMbOk | hostwin::kMbIconWarning);
            break;
        }
    }
    // Runs even when the file choice was cancelled.
    updateButtons();
}

void CDlgBlockedEmails::onSave() {
    std::string chosen;
    if (!Windows().chooseSaveFile("Save As", "Blocked Emails", "txt", kFilter, chosen))
        return;
    CArray<CStringA> entries;
    // Written in list order, so the file lists entries as the dialog shows them.
    for (const CStringA &key : m_shownKeys)
        entries.Add(key);
    // A failed write is only reported; the set itself is not changed.
    if (tables::WriteBlockedListFile(PosixPathToWindowsW(chosen), entries) != tables::FileResult::Ok)
        Windows().messageBox("Can't create output file. Please specify a different file name or folder.", kCaption,
                             hostwin::kMbOk | hostwin::kMbIconWarning);
}

} // namespace ui
