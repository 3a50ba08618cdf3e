/*
 * Shows a mail job's e-mails as a checked list before sending and writes the user's choices back
 * into them. The constructor binds every control and menu event to a handler, and OnInitDialog
 * sizes the window, reads the security settings from m_config and fills the list. Each row keeps
 * in its data the index of its e-mail in m_emails, so rows can be re-sorted and RowEmail still
 * maps a row back to its e-mail. A row's tick is the inverse of its e-mail's Skip flag. FillList
 * rebuilds every row and follows SetColumns whenever the shown columns change, because cells are
 * pushed in the order of the headings SetColumns lays down.
 */
#include "plugin/ui/EmailConfirmDialog.h"
#include "plugin/mailjob/AddressTexts.h"

#include <algorithm>

#include "lib/mime/VoEmail.h"
#include "plugin/document/AcrobatDoc.h"
#include "plugin/document/RegularExpression.h"
#include "plugin/mailjob/FieldExtraction.h"
#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/ProcessRunner.h"
#include "plugin/shell/StringUtils.h"
#include "plugin/shell/TextFile.h"
#include "plugin/shell/UiUtilities.h"
#include "plugin/shell/WindowServices.h"
#include "plugin/ui/DocumentPreview.h"

using hostwin::ControlKind;
using ui::EventKind;
using ui::MakeControl;

// Shown in place of a password in every password cell until the user reveals passwords.
const char CEmailConfirmDialog::kPasswordMask[] = "********";
// These are only starting values: OnInitDialog raises them to at least half the screen, and
// RememberSize overwrites them when the dialog closes.
int CEmailConfirmDialog::SavedWidth = 800;
int CEmailConfirmDialog::SavedHeight = 500;

namespace {

const char kTextFilter[] = "ASCII Text Files (*.txt;*.txt)|*.txt; *.txt|All Files (*.*)|*.*||";
// Cell text for the password column when security is on but no password applies; it is shown with
// the kNoRecipient image.
const char kNoPassword[] = "No Password Specified";
// Subtracted on both sides of the window width before SetColumns divides it into column units.
const int kSizingFrame = 4;

hostwin::DialogTemplate ConfirmTemplate() {
    hostwin::DialogTemplate t;
    t.id = CEmailConfirmDialog::kTemplate;
    t.caption = "Confirm Email Recipients";
    t.width = 518;
    t.height = 246;
    t.resizable = true;
    // The list allows a single selection, so OnDblClk takes the first selected row. Its first
    // column can be edited in place to change the To recipients (see OnEndLabelEdit), and each row
    // has a check box for whether it is sent.
    hostwin::Control list = MakeControl(CEmailConfirmDialog::kList, ControlKind::ListView, {},
                                        hostwin::kSingleSelection | hostwin::kEditLabels | hostwin::kBorder |
                                            hostwin::kGridLines | hostwin::kCheckBoxes);
    // The order must match the Icon enum in the header: its values 0 to 4 index this list, so
    // kNoSubject (2) draws the warning image and kProtected (3) the lock.
    list.images = {"red-dot", "green-dot", "warning", "locked", "unlocked"};
    t.controls = {
        MakeControl(CEmailConfirmDialog::kLabel, ControlKind::Static,
                    "Double-click on any record to modify its email settings or preview the document:"),
        list,
        MakeControl(CEmailConfirmDialog::kShowDetails, ControlKind::CheckBox,
                    "Show Passwords, CC, BCC recipients  (resize window to see more content)"),
        MakeControl(CEmailConfirmDialog::kCopyUnchecked, ControlKind::Button, "Copy Unchecked File(s)..."),
        MakeControl(ui::kIdOk, ControlKind::DefaultButton, "Send"),
        MakeControl(ui::kIdCancel, ControlKind::Button, "Cancel"),
    };
    t.menus = {
        {"Select",
         {{CEmailConfirmDialog::kSelectAll, "Select All"},
          {CEmailConfirmDialog::kUnselectAll, "Unselect All"},
          {CEmailConfirmDialog::kToggleSelection, "Toggle Selection"},
          {0, ""},
          {CEmailConfirmDialog::kRevealPasswords, "Reveal Passwords"}}},
        {"Sort",
         {{CEmailConfirmDialog::kSortTo, "By \"Email To\""},
          {CEmailConfirmDialog::kSortCc, "By CC"},
          {CEmailConfirmDialog::kSortBcc, "By BCC"},
          {CEmailConfirmDialog::kSortSubject, "By Subject"},
          {CEmailConfirmDialog::kSortDocument, "By Document Name"}}},
        {"Export",
         {{CEmailConfirmDialog::kExportEml, "Export Emails As EML Files..."},
          {0, ""},
          {CEmailConfirmDialog::kExportText, "Export Emails To Text...."},
          {CEmailConfirmDialog::kCopyClipboard, "Copy Emails To Clipboard"}}},
    };
    return t;
}

// Sort text: every character upper-cased in the invariant locale, compared as UTF-16 units.
std::u16string SortKey(const CStringW &text) {
    // Works on a copy because MakeUpperInvariantW changes its argument in place. For example,
    // "b@x" and "A@y" become "B@X" and "A@Y", so "A@y" sorts first whatever case each was typed
    // in.
    CStringW upper = text;
    MakeUpperInvariantW(upper);
    return std::u16string(upper.GetString(), size_t(upper.GetLength()));
}

} // namespace

CEmailConfirmDialog::CEmailConfirmDialog() : DialogModel(ConfirmTemplate()) {
    on(kShowDetails, EventKind::Click, [this](const ui::Event &) { OnShowDetails(); });
    on(kCopyUnchecked, EventKind::Click, [this](const ui::Event &) { OnCopyUnchecked(); });
    on(kList, EventKind::LabelEdited, [this](const ui::Event &e) { OnEndLabelEdit(e); });
    on(kList, EventKind::ItemChecked, [this](const ui::Event &e) {
        // Check events that arrive while FillList rebuilds the rows are ignored, so a refill is
        // not taken for a change made by the user.
        if (m_filling)
            return;
        // e.flag is the new checked state. The Skip flag is written at once, so it has already
        // changed even if the dialog is later cancelled.
        if (CEmailDescription *email = RowEmail(e.item))
            email->Skip = !e.flag;
    });
    on(kList, EventKind::ItemActivated, [this](const ui::Event &) { OnDblClk(); });
    // The dialog itself (id 0) reports its new width in value and its height in item; RememberSize
    // keeps them on close.
    on(0, EventKind::Resized, [this](const ui::Event &e) {
        m_width = e.value;
        m_height = e.item;
    });
    // SetAllChecks takes 1 to tick all rows, 0 to untick all and -1 to toggle each row.
    on(kSelectAll, EventKind::MenuCommand, [this](const ui::Event &) { SetAllChecks(1); });
    on(kUnselectAll, EventKind::MenuCommand, [this](const ui::Event &) { SetAllChecks(0); });
    on(kToggleSelection, EventKind::MenuCommand, [this](const ui::Event &) { SetAllChecks(-1); });
    // The numbers passed to SortBy must match the switch in its keyOf: 0 To, 1 Subject, 2 document
    // path, 3 CC, 4 BCC.
    on(kSortTo, EventKind::MenuCommand, [this](const ui::Event &) { SortBy(0); });
    on(kSortSubject, EventKind::MenuCommand, [this](const ui::Event &) { SortBy(1); });
    on(kSortDocument, EventKind::MenuCommand, [this](const ui::Event &) { SortBy(2); });
    on(kSortCc, EventKind::MenuCommand, [this](const ui::Event &) { SortBy(3); });
    on(kSortBcc, EventKind::MenuCommand, [this](const ui::Event &) { SortBy(4); });
    on(kExportEml, EventKind::MenuCommand, [this](const ui::Event &) { ExportEml(); });
    on(kExportText, EventKind::MenuCommand, [this](const ui::Event &) { ExportText(); });
    on(kCopyClipboard, EventKind::MenuCommand, [this](const ui::Event &) { CopyToClipboard(); });
    // Toggles revealing, renames the menu entry in the template to the action now available, and
    // then refills the list so the password cells switch between the mask and the text.
    on(kRevealPasswords, EventKind::MenuCommand, [this](const ui::Event &) {
        m_revealPasswords = !m_revealPasswords;
        for (auto &menu : m_t.menus)
            for (auto &item : menu.items)
                if (item.id == kRevealPasswords)
                    item.text = m_revealPasswords ? "Hide Passwords" : "Reveal Passwords";
        FillList();
    });
}

// row is a position in the list as it is now sorted, not an index into m_emails. The row's data
// gives that index. Returns null for a row outside the list, such as -1 when nothing is selected,
// or for data outside m_emails.
CEmailDescription *CEmailConfirmDialog::RowEmail(int row) const {
    const hostwin::Control &list = control(kList);
    if (row < 0 || size_t(row) >= list.rows.size())
        return nullptr;
    std::intptr_t index = list.rows[size_t(row)].data;
    return index >= 0 && index < m_emails.GetSize() ? m_emails[int(index)] : nullptr;
}

void CEmailConfirmDialog::OnInitDialog() {
    int screenWidth = 0, screenHeight = 0;
    Windows().screenSize(screenWidth, screenHeight);
    // The dialog opens at no less than half the screen in each direction. On a 1920×1080 screen, a
    // saved 800×500 becomes 960×540.
    SavedWidth = std::max(SavedWidth, screenWidth / 2);
    SavedHeight = std::max(SavedHeight, screenHeight / 2);
    m_width = SavedWidth;
    m_height = SavedHeight;
    m_t.pixelWidth = SavedWidth;
    m_t.pixelHeight = SavedHeight;
    // m_showCC and m_showBCC arrive already set, and the password column and the details checkbox
    // follow them.
    m_showPassword = m_showCC || m_showBCC;
    setChecked(kShowDetails, m_showCC || m_showBCC);
    // Must come after m_width is set, because the column unit is derived from it.
    SetColumns();
    // Reset first so that without m_config every document shows as unprotected. This also
    // guarantees that FillList reads m_config's password only when m_config exists.
    m_securityOn = m_globalPasswordSet = m_perDocumentPassword = false;
    if (m_config) {
        m_securityOn = m_config->Security.PasswordProtect;
        m_globalPasswordSet = !m_config->Security.Password.IsEmpty();
        // With these methods, FillList takes each e-mail's own Password; with any other method it
        // takes the one configured password.
        m_perDocumentPassword = m_config->SecurityMethod == 1 || m_config->SecurityMethod == 2 || m_config->SecurityMethod == 4;
    }
    FillList();
    CStringA caption;
    // For three e-mails this gives "Confirm Email Recipients - 3 document(s)".
    caption.Format("%s - %d document(s)", "Confirm Email Recipients", m_emails.GetSize());
    setCaption(ControlTextA(caption));
}

void CEmailConfirmDialog::SetColumns() {
    bool details = m_showCC || m_showBCC || m_showPassword;
    int n = details ? 10 : 6;
    // With a width of 800, no details and no subject: (800 − 8 − 20) / 6 = 128. The columns are
    // then To 256, Attachment 448 and Pages 64.
    m_columnUnit = (m_width - 2 * kSizingFrame - 20) / (m_showSubject ? n + 1 : n);
    int u = m_columnUnit;
    auto &columns = control(kList).columns;
    columns.clear();
    columns.push_back({"Email To:", 2 * u});
    if (m_showSubject)
        columns.push_back({"Subject:", u});
    columns.push_back({"Attachment:", 3 * u + u / 2});
    columns.push_back({"Pages", u / 2});
    if (m_showCC || m_showBCC) {
        // Narrows the third column to one unit to make room for the four detail columns.
        columns[2].width = u;
        for (const char *heading : {"CC:", "BCC:", "Password:", "Custom name:"})
            columns.push_back({heading, u});
    }
    touch();
}

void CEmailConfirmDialog::FillList() {
    // Stays set until the rows are complete, so the ItemChecked handler skips any events the
    // refill raises.
    m_filling = true;
    hostwin::Control &list = control(kList);
    list.rows.clear();
    for (int i = 0; i < m_emails.GetSize(); ++i) {
        const CEmailDescription &email = *m_emails[i];
        hostwin::ListRow row;
        // The index into m_emails travels with the row through sorting; RowEmail and SortBy read
        // it back.
        row.data = i;
        row.checked = !email.Skip;
        CStringA to;
        email.GetToText(to);
        row.cells.push_back({ControlTextA(to), to.IsEmpty() ? kNoRecipient : kRecipients});
        if (m_showSubject) {
            if (email.Subject.IsEmpty())
                row.cells.push_back({"No Subject", kNoSubject});
            else
                row.cells.push_back({ControlText(email.Subject)});
        }
        // Each document is opened to count its pages and choose its image. A document that fails
        // to open shows the locked image and "?" pages.
        CAcrobatDoc doc;
        if (doc.Open(email.File.Path)) {
            // A document counts as protected when security is on and either it is in per-document
            // mode with its own password, or in shared mode with a configured password.
            bool protectedDoc = m_securityOn && ((m_perDocumentPassword && !email.Password.IsEmpty()) ||
                                                 (!m_perDocumentPassword && m_globalPasswordSet));
            int pages = doc.GetNumPages();
            row.cells.push_back({ControlText(email.File.Path),
                                 !email.Warning.IsEmpty() ? kNoSubject : protectedDoc ? kProtected : kNotProtected});
            // The page count shows "?" when it is zero or less.
            row.cells.push_back({pages > 0 ? std::to_string(pages) : "?"});
        } else {
            row.cells.push_back({ControlText(email.File.Path), kProtected});
            row.cells.push_back({"?"});
        }
        if (m_showCC) {
            CStringA cc;
            email.GetCcText(cc);
            row.cells.push_back({ControlTextA(cc)});
        }
        if (m_showBCC) {
            CStringA bcc;
            email.GetBccText(bcc);
            row.cells.push_back({ControlTextA(bcc)});
        }
        if (m_showPassword) {
            // The password itself only when the user asked to see it.
            auto shown = [this](const CStringA &password) {
                return m_revealPasswords ? ControlTextA(password) : std::string(kPasswordMask);
            };
            // The cases are: a blank unprotected cell when security is off; otherwise the e-mail's
            // own password or kNoPassword in per-document mode; otherwise the shared configured
            // password. m_config is only read here when m_securityOn is true, and that can only be
            // true when m_config is set.
            if (!m_securityOn)
                row.cells.push_back({"", kNotProtected});
            else if (m_perDocumentPassword)
                row.cells.push_back(email.Password.IsEmpty() ? hostwin::ListCell{kNoPassword, kNoRecipient}
                                                             : hostwin::ListCell{shown(email.Password), kProtected});
            else
                row.cells.push_back(m_globalPasswordSet ? hostwin::ListCell{shown(m_config->Security.Password), kProtected}
                                                        : hostwin::ListCell{kNoPassword, kNoRecipient});
        }
        // The custom name cell is tied to m_showCC, as the "Custom name:" heading is tied to the
        // CC/BCC condition in SetColumns.
        if (m_showCC)
            row.cells.push_back({ControlText(email.File.Title)});
        list.rows.push_back(row);
    }
    // A document that goes whole to recipients found on different pages is named above the list.
    // (In short: the run output and the activity log give each warning whole.)
    int warned = 0;
    CStringW first;
    for (int i = 0; i < m_emails.GetSize(); ++i)
        if (!m_emails[i]->Warning.IsEmpty() && warned++ == 0)
            first = GetFileNameW(m_emails[i]->File.Path);
    CStringW label(u"Double-click on any record to modify its email settings or preview the document:");
    // With one warned "a.pdf" the label reads "Warning: a.pdf goes whole ...". With three it reads
    // "a.pdf and 2 more document(s) ...". With none, the plain instruction is put back, which
    // matters when a refill follows an edit that cleared the warnings.
    if (warned == 1)
        label.Format(u"Warning: %s goes whole to recipients found on different pages (splitting is off). %s",
                     first.GetString(), SplittingAdvice().GetString());
    else if (warned > 1)
        label.Format(u"Warning: %s and %d more document(s) marked with the warning sign go whole to recipients "
                     u"found on different pages (splitting is off). %s",
                     first.GetString(), warned - 1, SplittingAdvice().GetString());
    setText(kLabel, ControlText(label));
    m_filling = false;
    touch();
}

void CEmailConfirmDialog::OnShowDetails() {
    bool on = isChecked(kShowDetails);
    // The single checkbox switches the CC, BCC and password columns together. Columns are rebuilt
    // before rows so the cells line up with the headings.
    m_showCC = m_showBCC = m_showPassword = on;
    SetColumns();
    FillList();
}

void CEmailConfirmDialog::OnEndLabelEdit(const ui::Event &e) {
    CEmailDescription *email = RowEmail(e.item);
    // Returns without change when the event's flag is set or the row has no e-mail.
    if (e.flag || !email)
        return;
    // The new recipients are checked before they replace the old ones; a rejected text leaves
    // the e-mail and its row as they were.
    CStringA to = AnsiFromControl(e.text);
    to.Trim();
    const char *problem = nullptr;
    if (to.IsEmpty())
        problem = "Please enter a \"Mail To\" email address. Messages cannot be delivered without a valid email address.";
    else if (!IsValidEmailAddressList(to))
        problem = "Invalid email address. Please enter a correct \"Mail To\" email address.";
    if (problem) {
        Windows().messageBox(problem, "", hostwin::kMbOk | hostwin::kMbIconWarning);
        touch();
        return;
    }
    email->SetToText(to);
    // Only cell 0, the To column, is updated, and it shows the text as stored rather than as
    // typed. The rest of the list is not refilled.
    control(kList).rows[size_t(e.item)].cells[0].text = ControlTextA(to);
    touch();
}

void CEmailConfirmDialog::OnDblClk() {
    const auto &rows = control(kList).rows;
    int selected = -1;
    for (size_t i = 0; i < rows.size() && selected < 0; ++i)
        if (rows[i].selected)
            selected = int(i);
    CEmailDescription *email = RowEmail(selected);
    if (!email)
        return;
    CDlgDocumentPreview preview;
    preview.Email = email;
    preview.DoModal();
    // The list is refilled only when the preview reports a change, so an untouched preview keeps
    // the current sort and selection.
    if (preview.Modified)
        FillList();
}

void CEmailConfirmDialog::SetAllChecks(int how) {
    auto &rows = control(kList).rows;
    for (size_t i = 0; i < rows.size(); ++i) {
        // A negative how flips each row from its own current state; otherwise 1 ticks every row
        // and any other value unticks every row.
        bool checked = how < 0 ? !rows[i].checked : how == 1;
        checkRow(kList, int(i), checked);
    }
}

void CEmailConfirmDialog::SortBy(int key) {
    // The key is rebuilt on every comparison. Subject and path are compared as wide text; the
    // address lists are converted from narrow text first.
    auto keyOf = [this, key](const hostwin::ListRow &row) {
        const CEmailDescription *email = m_emails[int(row.data)];
        CStringA narrow;
        switch (key) {
        case 1:
            return SortKey(email->Subject);
        case 2:
            return SortKey(email->File.Path);
        case 3:
            email->GetCcText(narrow);
            break;
        case 4:
            email->GetBccText(narrow);
            break;
        default:
            email->GetToText(narrow);
        }
        return SortKey(CStringW(narrow));
    };
    auto &rows = control(kList).rows;
    // A stable sort keeps the earlier order among equal keys. For example, sorting by subject
    // after sorting by To leaves rows with the same subject in To order.
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const hostwin::ListRow &a, const hostwin::ListRow &b) { return keyOf(a) < keyOf(b); });
    touch();
}

CStringA CEmailConfirmDialog::RowToText(int row) const {
    CStringA to;
    // Gives an empty text for a row without an e-mail.
    if (const CEmailDescription *email = RowEmail(row))
        email->GetToText(to);
    return to;
}

void CEmailConfirmDialog::OnCopyUnchecked() {
    CStringA folder;
    if (!ChooseFolderWithHost("Select folder to copy files to:", folder))
        return;
    int unchecked = 0, copied = 0;
    const auto &rows = control(kList).rows;
    for (size_t i = 0; i < rows.size(); ++i) {
        const CEmailDescription *email = RowEmail(int(i));
        if (rows[i].checked || !email)
            continue;
        ++unchecked;
        CStringA source(email->File.Path);
        // Each copy keeps the document's file name in the chosen folder, made unique when a file
        // of that name exists. With 3 unchecked rows and 2 successful copies, the message reads "2
        // file(s) have been copied (out of 3 unchecked file(s)).".
        CStringA destination = JoinFolderA(folder, GetFileNameA(source));
        if (PathExistsA(destination))
            MakeUniqueFileNameA(destination);
        if (ShellCopyFiles(source, destination))
            ++copied;
    }
    CStringA message;
    if (rows.empty() || unchecked == 0)
        message = "There are no unchecked files in the current set of files.";
    else
        message.Format("%d file(s) have been copied (out of %d unchecked file(s)).", copied, unchecked);
    Windows().messageBox(ControlTextA(message), "", hostwin::kMbOk | hostwin::kMbIconInformation);
}

void CEmailConfirmDialog::ExportText() {
    std::string path;
    if (!Windows().chooseSaveFile("", "Email Addresses", "txt", kTextFilter, path))
        return;
    CStringW wide = WideFromControl(path);
    CTextFileWrite file;
    if (!file.Open(wide, 0, false))
        return;
    int lines = 0;
    const auto &rows = control(kList).rows;
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].checked) {
            // Writes one To text per ticked row, in the current list order, each ending in CRLF.
            file.Write(CStringW(RowToText(int(i))) + u"\r\n");
            ++lines;
        }
    file.Close();
    // When nothing is ticked the file has still been created, empty, and only the message is
    // shown. Otherwise the finished file is opened with the desktop's handler.
    if (lines == 0)
        Windows().messageBox("No emails are selected. Please select at least one record.", "",
                             hostwin::kMbOk | hostwin::kMbIconInformation);
    else
        ShellExecuteQuoted(CStringA(wide), "open");
}

void CEmailConfirmDialog::CopyToClipboard() {
    // Joined by ";" once there is text: an empty first text adds nothing, a later one an empty field.
    CStringA joined;
    const auto &rows = control(kList).rows;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].checked)
            continue;
        if (!joined.IsEmpty())
            joined += ";";
        // With ticked rows whose To texts are "a@x", "" and "b@y", the result is "a@x;;b@y". When
        // every ticked text is empty, nothing is copied and the message below is shown.
        joined += RowToText(int(i));
    }
    if (joined.IsEmpty()) {
        Windows().messageBox("No emails are copied to the clipboard. Please select at least one record.", "",
                             hostwin::kMbOk | hostwin::kMbIconInformation);
        return;
    }
    CopyTextToClipboard(joined);
}

void CEmailConfirmDialog::ExportEml() {
    CStringA folder;
    GetDocumentsFolder(folder);
    if (!ChooseFolderWithHost("Select an output folder to save files:", folder))
        return;
    int saved = 0;
    const auto &rows = control(kList).rows;
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].checked)
            if (const CEmailDescription *email = RowEmail(int(i)))
                if (SaveEmailAsEml(m_config, *email, saved, folder, false))
                    ++saved;
    CStringA message;
    message.Format("%d email(s) have been saved.", saved);
    Windows().alertNote(ControlTextA(message));
}

void CEmailConfirmDialog::RememberSize() {
    // A zero size leaves the saved size unchanged.
    if (m_width > 0 && m_height > 0) {
        SavedWidth = m_width;
        SavedHeight = m_height;
    }
}

void CEmailConfirmDialog::OnOK() {
    const auto &rows = control(kList).rows;
    // Writes every row's tick back into its e-mail's Skip flag, so the flags match the list as
    // shown when Send is pressed.
    for (size_t i = 0; i < rows.size(); ++i)
        if (CEmailDescription *email = RowEmail(int(i)))
            email->Skip = !rows[i].checked;
    RememberSize();
    EndDialog(ui::kIdOk);
}

void CEmailConfirmDialog::OnCancel() {
    // The size is kept on cancel too. Skip flags changed by the ItemChecked handler during the
    // dialog remain changed.
    RememberSize();
    EndDialog(ui::kIdCancel);
}

bool SaveEmailAsEml(const CMailDocumentCommand *config, const CEmailDescription &email, int index,
                    const CStringA &folder, bool html, CStringA *writtenPath) {
    vorlane::VoEmail message;
    // From: the sender found in the document, else the account's, as sending would use.
    if (!email.Sender.IsEmpty()) {
        message.put_Utf8(false);
        message.put_From(email.Sender);
    } else if (config && !config->EmailServer.EmailAddress.IsEmpty()) {
        message.put_Utf8(true);
        if (!config->EmailServer.Name.IsEmpty())
            message.put_FromName(ControlText(config->EmailServer.Name).c_str());
        message.put_FromAddress(ControlText(config->EmailServer.EmailAddress).c_str());
    }
    message.put_Utf8(true);
    message.put_Subject(ControlText(email.Subject).c_str());
    message.put_Utf8(false);
    // Marks the saved message as unsent.
    message.AddHeaderField("X-Unsent", "1");
    CStringA to, cc, bcc;
    email.GetToText(to);
    email.GetCcText(cc);
    email.GetBccText(bcc);
    // One address at a time, so the fields are address lists other readers take ("a@x, b@y").
    auto addEach = [](const CStringA &list, auto add) {
        CStringArray tokens;
        TokenizeA(list, ",;", tokens);
        for (int i = 0; i < tokens.GetSize(); ++i) {
            CStringA address = tokens[i];
            address.Trim();
            if (!address.IsEmpty())
                add(address);
        }
    };
    addEach(to, [&](const CStringA &a) { message.AddTo("", a); });
    addEach(cc, [&](const CStringA &a) { message.AddCC("", a); });
    addEach(bcc, [&](const CStringA &a) { message.AddBcc("", a); });
    message.put_Utf8(true);
    std::string body = ControlText(email.Body);
    if (html)
        message.AddHtmlAlternativeBody(body.c_str());
    else
        message.AddPlainTextAlternativeBody(body.c_str());
    message.put_Utf8(false);
    auto attach = [&](const CStringW &path) {
        message.AddFileAttachmentStr(WindowsPathToPosix(path).c_str());
        // The result is the library's success flag for this single attachment call.
        return message.get_LastMethodSuccess();
    };
    // The document goes first, then each configured attachment. Any failure returns before
    // SaveEml, so no file is written and writtenPath is left unset.
    if (!attach(email.File.Path))
        return false;
    if (config)
        for (int i = 0; i < config->FileAttachments.GetSize(); ++i)
            if (!attach(config->FileAttachments[i].Path))
                return false;
    // The To text names the file: whatever it holds, the name stays one name inside the folder.
    CStringA toName = to;
    MakeValidFileNameA(toName, '_');
    toName.Replace("/", "_");
    toName.Replace("\\", "_");
    // Repeats until no ".." remains. Through these replacements, "x/../y" becomes "x_.._y" and
    // then "x___y".
    while (toName.Replace("..", "_") > 0) {
    }
    CStringA name;
    name.Format("Message %d, to %s.eml", index + 1, toName.GetString());
    CStringA path = JoinFolderA(folder, name);
    if (PathExistsA(path))
        MakeUniqueCopyNameA(path);
    // writtenPath is set before saving, so it holds the path even when SaveEml then fails.
    if (writtenPath)
        *writtenPath = path;
    return message.SaveEml(WindowsPathToPosixA(path).c_str());
}
