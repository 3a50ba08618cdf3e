/*
 * Edits a list of file attachments held in m_attachments, which the list box mirrors entry for
 * entry. Each add, remove or remove-all changes the array first and then calls rebuildList.
 * rebuildList refills the list from the file names, selects the first entry and updates the button
 * states. OK closes only when every attached file still exists. Paths are stored in Windows form;
 * onAddFile and shownPath convert between that and POSIX paths.
 */
#include "plugin/ui/EditAttachmentsDialog.h"

#include <string>
#include <vector>

#include "plugin/shell/PathUtils.h"
#include "plugin/shell/WindowServices.h"

namespace ui {

namespace {

hostwin::DialogTemplate attachmentsTemplate() {
    using D = CDlgEditAttachments;
    hostwin::DialogTemplate t;
    t.id = D::kTemplateId;
    t.caption = "Edit Default Attachments";
    t.width = 290;
    t.height = 200;
    t.controls = {
        MakeControl(kIdOk, ControlKind::DefaultButton, "OK"),
        MakeControl(kIdCancel, ControlKind::Button, "Cancel"),
        MakeControl(-1, ControlKind::Group, "Information"),
        MakeControl(-2, ControlKind::Icon, "information"),
        MakeControl(-3, ControlKind::Static,
                    "Use this dialog to specify default file attachments that should be distributed with each "
                    "outgoing email."),
        MakeControl(-4, ControlKind::Group, "Attachments"),
        MakeControl(D::kIdList, ControlKind::ListBox, {}, hostwin::kSingleSelection),
        MakeControl(D::kIdAddFile, ControlKind::Button, "Add File..."),
        MakeControl(D::kIdRemove, ControlKind::Button, "Remove"),
        MakeControl(D::kIdRemoveAll, ControlKind::Button, "Remove All"),
    };
    return t;
}

// Control and message text is UTF-8, converted from the stored wide strings.
std::string attachmentsForWindow(const CStringW &text) { return framework::WideToUtf8(text.Str()); }

// A path as the user knows it on this system.
std::string shownPath(const CStringW &path) {
    // A path starting with a single backslash, but not with a double one, is converted to POSIX.
    // Drive paths, double-backslash paths and empty paths are shown as stored.
    return path.IsEmpty() || path[0] != u'\\' || path.Find(u"\\\\") == 0 ? attachmentsForWindow(path) : WindowsPathToPosix(path);
}

} // namespace

CDlgEditAttachments::CDlgEditAttachments() : DialogModel(attachmentsTemplate()) {
    on(kIdAddFile, EventKind::Click, [this](const Event &) { onAddFile(); });
    on(kIdRemove, EventKind::Click, [this](const Event &) { onRemove(); });
    on(kIdRemoveAll, EventKind::Click, [this](const Event &) {
        // Remove All needs no confirmation; the list is rebuilt at once.
        m_attachments.RemoveAll();
        rebuildList();
    });
    on(kIdList, EventKind::SelectionChanged, [this](const Event &) { updateButtons(); });
    on(kIdList, EventKind::ItemActivated, [this](const Event &e) { onShowPath(e); });
}

void CDlgEditAttachments::OnInitDialog() { rebuildList(); }

void CDlgEditAttachments::rebuildList() {
    Control &list = control(kIdList);
    list.items.clear();
    for (const CFileAttachment &a : m_attachments)
        list.items.push_back(attachmentsForWindow(GetFileNameW(a.Path)));
    // Each rebuild selects the first entry, or none when the list is empty, so after a removal the
    // selection is back at the top.
    list.selection = list.items.empty() ? -1 : 0;
    touch();
    updateButtons();
}

void CDlgEditAttachments::updateButtons() {
    const Control &list = control(kIdList);
    enable(kIdRemove, list.selection >= 0);
    enable(kIdRemoveAll, !list.items.empty());
}

void CDlgEditAttachments::onAddFile() {
    std::vector<std::string> chosen;
    // Several files may be chosen, and each is appended without a duplicate check. Paths beginning
    // with '/' are converted from POSIX, and all others are taken as UTF-8.
    if (Windows().chooseFiles("Open", "Adobe Acrobat Files (*.pdf)|*.pdf|All Files (*.*)|*.*||", std::string(), true,
                              chosen))
        for (const std::string &file : chosen) {
            CStringW path = !file.empty() && file[0] == '/' ? PosixPathToWindowsW(file)
                                                            : CStringW(framework::Utf8ToWide(file));
            m_attachments.Add(CFileAttachment(path, GetFileNameW(path)));
        }
    // The list is rebuilt even when the file dialog is cancelled.
    rebuildList();
}

void CDlgEditAttachments::onRemove() {
    int index = control(kIdList).selection;
    // Does nothing when there is no selection or the index is past the array.
    if (index < 0 || index >= m_attachments.GetSize())
        return;
    m_attachments.RemoveAt(index);
    rebuildList();
}

void CDlgEditAttachments::onShowPath(const Event &event) {
    // Uses the activated item when the event names one, otherwise the current selection.
    int index = event.item >= 0 ? event.item : control(kIdList).selection;
    if (index >= 0 && index < m_attachments.GetSize())
        Windows().alertNote("Full path: " + shownPath(m_attachments[index].Path) + ".");
}

void CDlgEditAttachments::OnOK() {
    // Stops at the first missing file and keeps the dialog open, so missing files are reported one
    // per OK.
    for (const CFileAttachment &a : m_attachments)
        if (!PathExistsW(a.Path)) {
            Windows().alertNote("File does not exists: " + shownPath(a.Path) + ".");
            return;
        }
    EndDialog(kIdOk);
}

} // namespace ui
