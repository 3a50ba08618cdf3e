/*
 * Builds the document-selection dialog and the confirm dialog from templates in code, and wires
 * each control to its handler in the constructor. Chosen files are opened through the host to
 * count their pages; those it cannot open go together to CDlgConfirmFiles, and are added with "?"
 * only when the user agrees. The list's rows, the configuration combo and the buttons' enabled
 * state live in the control models: each edit calls touch() and then UpdateButtons. On Next, the
 * rows become InputFiles and the chosen configuration is loaded by name. When that configuration
 * holds a digest, a password prompt must pass before the dialog closes.
 */
#include "plugin/ui/MainDialog.h"
#include "plugin/ui/HelpTopic.h"

#include <algorithm>

#include "plugin/document/AcrobatDoc.h"
#include "plugin/mailjob/ConfigurationStore.h"
#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/shell/DispatcheryApp.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/UiUtilities.h"
#include "plugin/shell/WindowServices.h"
#include "plugin/ui/DlgManageSettings.h"
#include "plugin/ui/DlgPassword.h"

using hostwin::ControlKind;
using ui::EventKind;
using ui::MakeControl;

const char CDlgSelectInput::kTutorialsAddress[] = "https://www.tolvane.com/dispatchery/tutorials";

namespace {


// The list's width in pixels that the columns share.
const int kFileListWidth = 640;

// Controls given negative ids are never looked up by any handler here; only the positive ids are
// wired in the constructor.
hostwin::DialogTemplate SelectInputTemplate() {
    hostwin::DialogTemplate t;
    t.id = CDlgSelectInput::kTemplate;
    t.caption = "Auto-Email Documents (Dispatchery Plug-in)";
    t.width = 456;
    t.height = 328;
    // The columns are set on the control before it goes into the list, so the template carries
    // them.
    hostwin::Control files = MakeControl(CDlgSelectInput::kFiles, ControlKind::ListView, {}, hostwin::kBorder | hostwin::kGridLines);
    files.columns = {{"File:", kFileListWidth - kFileListWidth / 10}, {"Pages", kFileListWidth / 10}};
    t.controls = {
        MakeControl(-1, ControlKind::Group, "Information"),
        MakeControl(-2, ControlKind::Icon, "app"),
        MakeControl(-3, ControlKind::Static,
                    "Use this dialog to distribute multiple PDF documents via email. The software will search each file "
                    "for email addresses and automatically email it to the recipients. "),
        MakeControl(CDlgSelectInput::kTutorials, ControlKind::Hyperlink, "Read online collection of step-by-step tutorials...",
                    hostwin::kCentred),
        MakeControl(-4, ControlKind::Group, "Select Documents To Auto-Email"),
        files,
        MakeControl(CDlgSelectInput::kAddFiles, ControlKind::Button, "Add Files..."),
        MakeControl(CDlgSelectInput::kRemove, ControlKind::Button, "Remove"),
        MakeControl(CDlgSelectInput::kRemoveAll, ControlKind::Button, "Remove All"),
        MakeControl(-5, ControlKind::Static, "Use settings:", hostwin::kRightAligned),
        MakeControl(CDlgSelectInput::kConfiguration, ControlKind::ComboBox),
        MakeControl(CDlgSelectInput::kSettings, ControlKind::Button, "Settings..."),
        MakeControl(CDlgSelectInput::kHelp, ControlKind::Button, "Help..."),
        MakeControl(CDlgSelectInput::kLearnMore, ControlKind::Button, "Learn More..."),
        MakeControl(CDlgSelectInput::kViewLog, ControlKind::Button, "View Log..."),
        MakeControl(ui::kIdOk, ControlKind::DefaultButton, "Next >"),
        MakeControl(ui::kIdCancel, ControlKind::Button, "Cancel"),
    };
    return t;
}

// The list box is sorted; OK means the unreadable files are processed anyway, Cancel means they
// are skipped.
hostwin::DialogTemplate ConfirmFilesTemplate() {
    hostwin::DialogTemplate t;
    t.id = CDlgConfirmFiles::kTemplate;
    t.caption = "Confirm Processing Files";
    t.width = 273;
    t.height = 243;
    t.controls = {
        MakeControl(-1, ControlKind::Icon, "warning"),
        MakeControl(-2, ControlKind::Static,
                    "The following input PDF documents cannot be read by the application. These files are either "
                    "password-protected or invalid. You can choose to continue processing these files or ignore them "
                    "altogether."),
        MakeControl(CDlgConfirmFiles::kList, ControlKind::ListBox, {}, hostwin::kSorted | hostwin::kBorder),
        MakeControl(-3, ControlKind::Static,
                    "No information can be extracted from password-protected files. These files may be only emailed "
                    "as-is."),
        MakeControl(ui::kIdOk, ControlKind::DefaultButton, "Process These Files Anyway"),
        MakeControl(ui::kIdCancel, ControlKind::Button, "Skip These Files"),
    };
    return t;
}

// Compares only the first strlen(prefix) characters, ignoring case: "default settings" against
// "Default" compares "default" and gives true.
bool StartsWithNoCase(const CStringA &text, const char *prefix) {
    CStringA head = text.Left(int(std::char_traits<char>::length(prefix)));
    return head.CompareNoCase(prefix) == 0;
}

} // namespace

// OK goes through OnNext, which closes the dialog only after its checks pass; a list selection
// change only refreshes the Remove buttons.
CDlgSelectInput::CDlgSelectInput() : DialogModel(SelectInputTemplate()) {
    on(kAddFiles, EventKind::Click, [this](const ui::Event &) { OnAddFiles(); });
    on(kRemove, EventKind::Click, [this](const ui::Event &) { OnRemove(); });
    on(kRemoveAll, EventKind::Click, [this](const ui::Event &) { OnRemoveAll(); });
    on(ui::kIdOk, EventKind::Click, [this](const ui::Event &) { OnNext(); });
    on(kLearnMore, EventKind::Click, [this](const ui::Event &) { OnLearnMore(); });
    on(kSettings, EventKind::Click, [this](const ui::Event &) { OnSettings(); });
    on(kFiles, EventKind::SelectionChanged, [this](const ui::Event &) { UpdateButtons(); });
    on(kViewLog, EventKind::Click, [this](const ui::Event &) { OnViewLog(); });
    on(kConfiguration, EventKind::SelectionChanged, [this](const ui::Event &) { OnSelchangeConfiguration(); });
    on(kHelp, EventKind::Click, [this](const ui::Event &) { OnHelp(); });
}


// The link and visited colours are equal, so a visited link looks unchanged; mode 1 underlines it
// always. UpdateButtons runs last so that Remove and Remove All start disabled on the empty list.
void CDlgSelectInput::OnInitDialog() {
    m_tutorials.Attach(*this, kTutorials);
    m_tutorials.SetTarget(kTutorialsAddress);
    m_tutorials.SetTooltipText("Click to visit online collection of step-by-step tutorials");
    m_tutorials.SetUnderlineMode(1);
    m_tutorials.SetLinkColors(0x800000, 0x800000, 0x3E3E3E);
    FillConfigurations();
    UpdateButtons();
}

// Remove All needs at least one row and Remove at least one selected row; it is called after every
// edit of the list and on each selection change.
void CDlgSelectInput::UpdateButtons() {
    const hostwin::Control &files = control(kFiles);
    bool anySelected = std::any_of(files.rows.begin(), files.rows.end(), [](const hostwin::ListRow &r) { return r.selected; });
    enable(kRemoveAll, !files.rows.empty());
    enable(kRemove, anySelected);
}

// A path already listed is skipped, so adding the same file twice keeps one row. A count of 0, as
// given for an unreadable file that the user keeps, shows "?".
void CDlgSelectInput::AddFile(const CStringW &path, int pageCount) {
    hostwin::Control &files = control(kFiles);
    if (ListViewFindItemText(files, path) >= 0)
        return;
    CStringW pages;
    if (pageCount > 0)
        pages.Format(u"%d", pageCount);
    else
        pages = u"?";
    hostwin::ListRow row;
    row.cells = {{ControlText(path)}, {ControlText(pages)}};
    files.rows.push_back(row);
    touch();
}

// Refills the combo with every stored configuration name, the item data being its index. The
// choice is an exact name match with ConfigurationName ignoring case, else the first name starting
// with "Default", else the first item, else none with empty text. Example: items "Default
// Settings" and "Invoices" with ConfigurationName "invoices" select item 1.
void CDlgSelectInput::FillConfigurations() {
    hostwin::Control &combo = control(kConfiguration);
    combo.items.clear();
    combo.itemData.clear();
    combo.selection = -1;
    CConfigurationArray configurations;
    LoadAllConfigurations(configurations);
    for (int i = 0; i < configurations.GetSize(); ++i)
        ComboAddItem(combo, configurations[i]->Name, i);
    // The names are already copied into the combo, so the loaded configurations can be freed here.
    FreeConfigurations(configurations);
    int chosen = -1;
    for (size_t i = 0; i < combo.items.size() && chosen < 0; ++i)
        if (AnsiFromControl(combo.items[i]).CompareNoCase(ConfigurationName) == 0)
            chosen = int(i);
    for (size_t i = 0; i < combo.items.size() && chosen < 0; ++i)
        if (StartsWithNoCase(AnsiFromControl(combo.items[i]), "Default"))
            chosen = int(i);
    if (chosen < 0 && !combo.items.empty())
        chosen = 0;
    combo.selection = chosen;
    combo.text = chosen >= 0 ? combo.items[size_t(chosen)] : std::string();
    touch();
}

// A cancelled file chooser changes nothing. Each chosen file is opened only to read its page count
// and is closed right away.
void CDlgSelectInput::OnAddFiles() {
    CArray<CStringW> chosen;
    if (!ChoosePdfFiles(u"Select files", chosen))
        return;
    CArray<CStringW> unreadable;
    Windows().setWaitCursor(true);
    for (int i = 0; i < chosen.GetSize(); ++i) {
        CAcrobatDoc doc;
        if (doc.Open(chosen[i])) {
            AddFile(chosen[i], doc.GetNumPages());
            doc.Close();
        } else {
            unreadable.Add(chosen[i]);
        }
    }
    Windows().setWaitCursor(false);
    // All unreadable files are asked about at once, in a single confirm dialog, after the wait
    // cursor is reset.
    if (unreadable.GetSize() > 0) {
        CDlgConfirmFiles confirm;
        confirm.Files = unreadable;
        // Only OK adds them, with a page count of 0 so that they show "?".
        if (confirm.DoModal() == ui::kIdOk)
            for (int i = 0; i < unreadable.GetSize(); ++i)
                AddFile(unreadable[i], 0);
    }
    UpdateButtons();
}

void CDlgSelectInput::OnRemove() {
    auto &rows = control(kFiles).rows;
    // Erase-remove drops every selected row in one pass and keeps the order of the others.
    rows.erase(std::remove_if(rows.begin(), rows.end(), [](const hostwin::ListRow &r) { return r.selected; }), rows.end());
    touch();
    UpdateButtons();
}

void CDlgSelectInput::OnRemoveAll() {
    control(kFiles).rows.clear();
    touch();
    UpdateButtons();
}

// InputFiles is rebuilt from column 0 on every press, so a press that stops at an alert leaves
// nothing stale for the next one.
void CDlgSelectInput::OnNext() {
    InputFiles.RemoveAll();
    const hostwin::Control &files = control(kFiles);
    for (size_t i = 0; i < files.rows.size(); ++i) {
        CStringW path;
        ListViewGetCellText(files, int(i), 0, path);
        InputFiles.Add(path);
    }
    if (InputFiles.GetSize() == 0) {
        Windows().alertNote("Please specify at least one input document.");
        return;
    }
    ConfigurationName = AnsiFromControl(control(kConfiguration).text);
    // The loaded configuration is owned here and deleted once its digest is read; a null result
    // keeps the dialog open with an alert.
    CMailDocumentCommand *config = LoadConfigurationByName(ConfigurationName);
    if (!config) {
        Windows().alertNote(ControlTextA(MissingConfigurationText("Invalid settings selected.", ConfigurationName)));
        return;
    }
    CStringA digest = config->MD5;
    delete config;
    // An empty digest means no password is set, and the dialog closes at once. Otherwise the
    // prompt checks against the digest, and a cancelled prompt leaves this dialog open.
    if (digest.IsEmpty()) {
        EndDialog(ui::kIdOk);
        return;
    }
    CDlgPassword prompt;
    prompt.m_expectedDigest = digest;
    if (prompt.DoModal() == ui::kIdOk)
        EndDialog(ui::kIdOk);
}

void CDlgSelectInput::OnLearnMore() {
    // The guide opens beside the dialog: the program and the chosen files stay.
    ui::ShowHelpTopic("GettingStarted.htm");
}

// The manager may add, rename or remove configurations, so the combo is refilled afterwards. The
// refill selects by ConfigurationName, which is not changed here.
void CDlgSelectInput::OnSettings() {
    CStringA name = AnsiFromControl(control(kConfiguration).text);
    CurrentConfigurationName = name;
    CDlgManageSettings manager;
    manager.CurrentName = name;
    manager.DoModal();
    FillConfigurations();
}

// Opens the activity log file with the desktop's "open" verb.
void CDlgSelectInput::OnViewLog() { ShellExecuteQuoted(theApp.m_logPath, "open"); }

void CDlgSelectInput::OnHelp() { ui::ShowHelpTopic(""); }

// A new selection is recorded in both names at once, so Next and Settings see the same
// configuration.
void CDlgSelectInput::OnSelchangeConfiguration() {
    ConfigurationName = AnsiFromControl(control(kConfiguration).text);
    CurrentConfigurationName = ConfigurationName;
}

CDlgConfirmFiles::CDlgConfirmFiles() : DialogModel(ConfirmFilesTemplate()) {}

// Files must be set before DoModal. The list shows only the file names, without their folders.
void CDlgConfirmFiles::OnInitDialog() {
    hostwin::Control &list = control(kList);
    list.items.clear();
    for (int i = 0; i < Files.GetSize(); ++i)
        list.items.push_back(ControlText(GetFileNameW(Files[i])));
    // A sorted list box: alphabetical, ignoring case as the list box does.
    std::stable_sort(list.items.begin(), list.items.end(), [](const std::string &a, const std::string &b) {
        return CompareNoCaseW(WideFromControl(a), WideFromControl(b)) < 0;
    });
    touch();
}
