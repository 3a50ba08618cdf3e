/*
 * Edits the stored list of configurations in memory and writes it back on close. OnInitDialog
 * loads every configuration into m_configs, which this dialog owns. The list view shows one row
 * per configuration, sorted by name, and each row's data holds its index into m_configs. New,
 * Edit, Copy, Delete and Import change m_configs, after which RefreshList rebuilds the rows.
 * OnDestroy saves and frees them at most once per load, whether reached from OK, Cancel or the
 * destructor, guarded by m_loaded.
 */
#include "plugin/ui/DlgManageSettings.h"

#include <algorithm>
#include <memory>

#include "plugin/mailjob/RunUserInterface.h"
#include "plugin/shell/DispatcheryApp.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/WindowServices.h"
#include "plugin/ui/DlgPassword.h"
#include "plugin/ui/SettingsControls.h"
#include "plugin/ui/SettingsSheet.h"

namespace {

hostwin::DialogTemplate manageSettingsTemplate() {
    using K = ui::ControlKind;
    ui::TemplateBuilder b(CDlgManageSettings::IDD, "Manage Settings", 300, 220);
    b.group("Information")
        .picture("information")
        .label("Use this dialog to manage document processing settings. You can create new settings or edit an existing "
               "one. Double-click on a configuration to edit it.")
        .group("Application Settings ")
        .add(CDlgManageSettings::kList, K::ListView, "", hostwin::kSingleSelection | hostwin::kSorted | hostwin::kGridLines)
        .add(CDlgManageSettings::kNew, K::Button, "New....")
        .add(CDlgManageSettings::kCopy, K::Button, "Copy")
        .add(CDlgManageSettings::kEdit, K::Button, "Edit....")
        .add(CDlgManageSettings::kDelete, K::Button, "Delete")
        .add(CDlgManageSettings::kExport, K::Button, "Export...")
        .add(CDlgManageSettings::kImport, K::Button, "Import...")
        .add(CDlgManageSettings::kHelp, K::Button, "Help...")
        .add(ui::kIdOk, K::DefaultButton, "Close");
    hostwin::DialogTemplate t = b.take();
    // The list's images and column are set on the built template. Each row's first cell picks its
    // image by index.
    for (hostwin::Control &c : t.controls)
        if (c.id == CDlgManageSettings::kList) {
            // Image 0: no password, 1: a password, 2: not used.
            c.images = {"green-dot", "locked", "cross"};
            c.columns = {{"Configuration Name", 290}}; // the list's width less 10
        }
    return t;
}

bool sameNameNoCase(const CStringA &a, const CStringA &b) { return a.CompareNoCase(b) == 0; }

void noSelection() { Windows().alertNote("Please select a configuration before using this function."); }

} // namespace

CDlgManageSettings::CDlgManageSettings() : DialogModel(manageSettingsTemplate()) {
    on(kNew, ui::EventKind::Click, [this](const ui::Event &) { OnNew(); });
    on(kEdit, ui::EventKind::Click, [this](const ui::Event &) { OnEdit(); });
    on(kList, ui::EventKind::ItemActivated, [this](const ui::Event &) { OnEdit(); });
    on(kCopy, ui::EventKind::Click, [this](const ui::Event &) { OnCopy(); });
    on(kDelete, ui::EventKind::Click, [this](const ui::Event &) { OnDelete(); });
    on(kExport, ui::EventKind::Click, [this](const ui::Event &) { OnExport(); });
    on(kImport, ui::EventKind::Click, [this](const ui::Event &) { OnImport(); });
    on(kHelp, ui::EventKind::Click, [](const ui::Event &) { ui::ShowHelpTopic("ManagingSettings.htm"); });
    // The new selection is applied before this handler runs, so the buttons follow it.
    on(kList, ui::EventKind::SelectionChanged, [this](const ui::Event &) { updateButtons(); });
}

CDlgManageSettings::~CDlgManageSettings() {
    if (m_loaded)
        OnDestroy();
}

void CDlgManageSettings::OnInitDialog() {
    // Reopening frees the previous load first, so the dialog never holds two copies of the
    // configurations.
    if (m_loaded)
        FreeConfigurations(m_configs);
    LoadAllConfigurations(m_configs);
    m_loaded = true;
    RefreshList();
}

void CDlgManageSettings::RefreshList() {
    hostwin::Control &list = control(kList);
    list.rows.clear();
    for (int i = 0; i < m_configs.GetSize(); ++i) {
        hostwin::ListRow row;
        // The image index is 1 for a protected configuration, else 0. The row's data keeps the
        // index into m_configs, which stays valid after sorting.
        row.cells.push_back({ui::NarrowToText(m_configs[i]->Name), m_configs[i]->IsProtected() ? 1 : 0});
        row.data = i;
        list.rows.push_back(std::move(row));
    }
    // The list keeps its rows in ascending order of their text.
    std::stable_sort(list.rows.begin(), list.rows.end(), [](const hostwin::ListRow &a, const hostwin::ListRow &b) {
        // Names equal apart from case keep their order in m_configs.
        return CStringA(ui::TextToNarrow(a.cells[0].text)).CompareNoCase(ui::TextToNarrow(b.cells[0].text)) < 0;
    });
    // Only the first row whose name exactly matches CurrentName (case-sensitive) is selected.
    // Failing that, the top row is, so after a refresh a non-empty list has a selection.
    bool selected = false;
    for (auto &row : list.rows)
        if (!selected && m_configs[int(row.data)]->Name == CurrentName)
            selected = row.selected = true;
    if (!selected && !list.rows.empty())
        list.rows.front().selected = true;
    touch();
    updateButtons();
}

void CDlgManageSettings::updateButtons() {
    // Copy, Edit, Delete and Export need a selection; New, Import and Help stay enabled.
    const bool any = GetSelectedIndex() >= 0;
    for (int id : {kCopy, kEdit, kDelete, kExport})
        enable(id, any);
}

int CDlgManageSettings::GetSelectedIndex() const {
    for (const auto &row : control(kList).rows)
        if (row.selected)
            return int(row.data);
    return -1;
}

CStringA CDlgManageSettings::MakeUniqueName(const CStringA &name, const CMailDocumentCommand *named) const {
    CStringA base = name;
    base.Trim();
    // An all-blank name becomes "Default" before the clash checks.
    if (base.IsEmpty())
        base = "Default";
    CStringA unique = base;
    auto taken = [&](const CStringA &candidate) {
        for (int i = 0; i < m_configs.GetSize(); ++i)
            if (m_configs[i] != named && sameNameNoCase(m_configs[i]->Name, candidate))
                return true;
        return false;
    };
    // Counters are appended to the unchanged base: base 1, base 2, and so on. For example, with
    // "Sales" and "sales 1" taken, "Sales" becomes "Sales 2". Excluding `named` lets a
    // configuration keep its own name.
    for (int counter = 1; taken(unique); ++counter)
        unique.Format("%s %d", base.GetString(), counter);
    return unique;
}

CMailDocumentCommand *CDlgManageSettings::unlockedSelection() {
    const int index = GetSelectedIndex();
    if (index < 0 || index >= m_configs.GetSize()) {
        noSelection();
        return nullptr;
    }
    CMailDocumentCommand *config = m_configs[index];
    // A protected configuration goes to AskConfigurationPassword with its MD5 member; a false
    // answer returns null.
    if (config->IsProtected() && !AskConfigurationPassword(config->MD5))
        return nullptr;
    return config;
}

void CDlgManageSettings::OnNew() {
    auto config = std::make_unique<CMailDocumentCommand>();
    config->SetDefaults();
    // The proposed name counts from the list size; with three configurations it is "Default 4".
    // MakeUniqueName still settles any clash after the sheet.
    config->Name.Format("Default %d", m_configs.GetSize() + 1);
    // When RunSettingsSheet returns false, the unique_ptr frees the new configuration and nothing
    // is added.
    if (!RunSettingsSheet(config.get()))
        return;
    config->Name = MakeUniqueName(config->Name, config.get());
    CurrentName = config->Name;
    // Ownership passes to m_configs, which FreeConfigurations releases on close.
    m_configs.Add(config.release());
    RefreshList();
}

void CDlgManageSettings::OnEdit() {
    CMailDocumentCommand *config = unlockedSelection();
    if (!config || !RunSettingsSheet(config))
        return;
    // Passing the configuration itself as `named` lets an unchanged name stay as it is.
    config->Name = MakeUniqueName(config->Name, config);
    CurrentName = config->Name;
    RefreshList();
}

void CDlgManageSettings::OnCopy() {
    const int index = GetSelectedIndex();
    if (index < 0 || index >= m_configs.GetSize())
        return;
    auto copy = std::make_unique<CMailDocumentCommand>();
    copy->SetDefaults();
    // The copy's name is the original's plus " Copy" without going through MakeUniqueName, and
    // copying asks for no password. CurrentName is unchanged, so the original stays selected.
    CopyConfiguration(*copy, *m_configs[index]);
    copy->Name += " Copy";
    m_configs.Add(copy.release());
    RefreshList();
}

void CDlgManageSettings::OnDelete() {
    // A protected configuration is deleted only by whoever knows its password.
    CMailDocumentCommand *config = unlockedSelection();
    if (!config)
        return;
    CStringA question;
    question.Format("Do you really want to delete a %s configuration?", config->Name.GetString());
    if (!Windows().alertConfirm(ui::NarrowToText(question)))
        return;
    // The configuration is found by pointer, deleted and its slot removed; RefreshList then
    // renumbers the rows' data to the new indexes.
    for (int i = 0; i < m_configs.GetSize(); ++i)
        if (m_configs[i] == config) {
            delete config;
            m_configs.RemoveAt(i);
            break;
        }
    RefreshList();
}

void CDlgManageSettings::OnExport() {
    // With no selection, Export returns quietly, before unlockedSelection could show its note.
    const int index = GetSelectedIndex();
    if (index < 0 || index >= m_configs.GetSize())
        return;
    // An exported file carries the whole configuration, so a protected one asks first.
    CMailDocumentCommand *config = unlockedSelection();
    if (!config)
        return;
    std::string path;
    if (!Windows().chooseSaveFile("Export Settings", ui::NarrowToText(config->Name), "dispatchery", kFilter, path))
        return;
    // The chosen path is converted from POSIX form to a Windows path before writing.
    if (!config->ExportToFile(PosixPathToWindowsA(path)))
        Windows().alertNote("Cannot save the settings file.");
}

void CDlgManageSettings::OnImport() {
    std::vector<std::string> paths;
    // Each file gets its own configuration. A failed import frees it through the unique_ptr and
    // tells the user, while the other files still load. Imported names are not made unique.
    if (Windows().chooseFiles("Import Settings", kFilter, "", true, paths)) {
        for (const std::string &path : paths) {
            auto config = std::make_unique<CMailDocumentCommand>();
            config->SetDefaults();
            if (config->ImportFromFile(PosixPathToWindowsA(path)))
                m_configs.Add(config.release());
            else
                Windows().alertNote("Cannot load the settings file.");
        }
    }
    // The list is rebuilt even when the file chooser is cancelled.
    RefreshList();
}

void CDlgManageSettings::OnDestroy() {
    if (!m_loaded)
        return;
    // Cleared before saving, so OK or Cancel followed by the destructor saves only once.
    m_loaded = false;
    // The last name chosen here becomes the current configuration name.
    CurrentConfigurationName = CurrentName;
    SaveAllConfigurations(m_configs);
    FreeConfigurations(m_configs);
}

void CDlgManageSettings::OnOK() {
    // Cancel saves too, so edits made in the dialog are kept either way.
    OnDestroy();
    EndDialog(ui::kIdOk);
}

void CDlgManageSettings::OnCancel() {
    OnDestroy();
    EndDialog(ui::kIdCancel);
}
