/*
 * Builds the security settings page and, in OnInitDialog, maps the stored security flags onto
 * checkboxes and three combo boxes; OnOK maps them back. UpdateControls enables the fields
 * according to the protect checkbox and the selected password source, and it refreshes the two
 * count labels. It runs at init, whenever the checkbox or the source changes, and after each table
 * editor. The file-password and keyword-password tables are edited in place on the configuration
 * rather than on a page copy, so the labels read their counts straight from it.
 */
#include "plugin/ui/PropPageSecurity.h"

#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/mailjob/RunUserInterface.h"
#include "plugin/shell/WindowServices.h"
#include "plugin/ui/SettingsControls.h"
#include "plugin/ui/SettingsTableEditors.h"

namespace {

hostwin::DialogTemplate securityPageTemplate() {
    using K = ui::ControlKind;
    ui::TemplateBuilder b(CPropPageSecurity::IDD, "Security", 330, 280);
    b.group("\"Global\" Security Settings")
        .picture("locked")
        .add(CPropPageSecurity::kProtect, K::CheckBox, "Secure all e-mailed documents with passwords")
        .label("Recipient will need to enter this password  in order to open a PDF document:")
        .label("Document open password:")
        .add(CPropPageSecurity::kOpenPassword, K::Edit, "", hostwin::kPassword)
        .label("Repeat password:")
        .add(CPropPageSecurity::kOpenRepeat, K::Edit, "", hostwin::kPassword)
        .label("Recipient will need to enter this password in order to modify a PDF document:")
        .label("Access permissions password:")
        .add(CPropPageSecurity::kPermPassword, K::Edit, "", hostwin::kPassword)
        .label("Repeat password:")
        .add(CPropPageSecurity::kPermRepeat, K::Edit, "", hostwin::kPassword)
        .label("Allow document changes:")
        .add(CPropPageSecurity::kChanges, K::ComboBox)
        .label("Allow printing:")
        .add(CPropPageSecurity::kPrinting, K::ComboBox)
        .add(CPropPageSecurity::kCopy, K::CheckBox, "Enable copying of text, images and other content")
        .group("Security Method")
        .label("Password to use:")
        .add(CPropPageSecurity::kSource, K::ComboBox)
        .add(CPropPageSecurity::kHelp, K::Button, "...?")
        .add(CPropPageSecurity::kFilePasswords, K::Button, "Assign Passwords To Files...")
        .add(CPropPageSecurity::kFilePasswordCount, K::Static, "0 password(s)")
        .label("Encryption level:")
        .add(CPropPageSecurity::kEncryption, K::ComboBox)
        .add(CPropPageSecurity::kKeywordPasswords, K::Button, "Map Keywords to Passwords...")
        .add(CPropPageSecurity::kKeywordPasswordCount, K::Static, "0 password(s)");
    return b.take();
}

// Formats a count for the two labels, e.g. 3 becomes "3 password(s)".
std::string passwords(int n) {
    CStringA text;
    text.Format("%d password(s)", n);
    return text.GetString();
}

} // namespace

// The checkbox and source handlers keep the enabled state current, and the table buttons refresh
// the counts through UpdateControls.
CPropPageSecurity::CPropPageSecurity() : PropertyPageModel(securityPageTemplate()) {
    on(kProtect, ui::EventKind::Click, [this](const ui::Event &) { UpdateControls(); });
    on(kSource, ui::EventKind::SelectionChanged, [this](const ui::Event &) { UpdateControls(); });
    on(kFilePasswords, ui::EventKind::Click, [this](const ui::Event &) { editFilePasswords(); });
    on(kKeywordPasswords, ui::EventKind::Click, [this](const ui::Event &) { editKeywordPasswords(); });
    on(kHelp, ui::EventKind::Click, [](const ui::Event &) { ui::ShowHelpTopic("PasswordModes.htm"); });
}

void CPropPageSecurity::OnInitDialog() {
    // The source item data is 0, 1, 2 and 4 with no 3, so it is stored as-is in SecurityMethod and
    // tested by those values in UpdateControls.
    ui::FillList(*this, kSource, {{"Use \"Global\" password below", 0}, {"Use \"Password: ....\" text keyword", 1},
                                  {"Use \"Password\" document's property", 2}, {"Use Keyword-to-Password mappings", 4}});
    ui::FillList(*this, kPrinting, {{"None", kPrintNone}, {"Low Resolution (150 dpi)", kPrintLow}, {"High Resolution", kPrintHigh}});
    // The item data 3, 2 and 1 becomes EncryptionMethod. If nothing is selected, OnOK falls back
    // to 1.
    ui::FillList(*this, kEncryption, {{"256-bit AES (Compatible with Acrobat X and up)", 3},
                                      {"128-bit AES (Compatible with Acrobat 7.0 and up)", 2},
                                      {"128-bit RC4 (Compatible with Acrobat 6.0 and up)", 1}});
    ui::FillList(*this, kChanges, {{"All", kChangesAll}, {"None", kChangesNone}, {"Filling Forms and Signing Only", kChangesForms}});
    if (m_config) {
        const CSecuritySettings &s = m_config->Security;
        setChecked(kProtect, s.PasswordProtect);
        setText(kOpenPassword, ui::NarrowToText(s.Password));
        // Both fields of each pair show the stored password, so an unchanged page passes the match
        // checks in OnOK.
        setText(kOpenRepeat, ui::NarrowToText(s.Password));
        setText(kPermPassword, ui::NarrowToText(s.PermPassword));
        setText(kPermRepeat, ui::NarrowToText(s.PermPassword));
        setChecked(kCopy, s.CanCopy);
        ui::SelectByData(*this, kSource, m_config->SecurityMethod);
        ui::SelectByData(*this, kEncryption, s.EncryptionMethod);
        // Folds two flags into one choice, and no printing wins over resolution: CanPrint false
        // with HiResPrinting true shows None.
        ui::SelectByData(*this, kPrinting, !s.CanPrint ? kPrintNone : s.HiResPrinting ? kPrintHigh : kPrintLow);
        // The choice is All only when all six flags are set. Otherwise it is Forms when
        // CanFillForms is set, else None; for example, CanFillForms true with CanEdit false shows
        // Forms.
        const bool all = s.CanExtractPages && s.CanEdit && s.CanEditNotes && s.CanFillForms && s.CanAssemble &&
                         s.CanCreateTemplates;
        ui::SelectByData(*this, kChanges, all ? kChangesAll : !s.CanFillForms ? kChangesNone : kChangesForms);
    }
    // Runs even without a configuration, so the fields follow the checkbox state.
    UpdateControls();
}

void CPropPageSecurity::UpdateControls() {
    // -1 means no source is selected. In that case both the open-password fields and the keyword
    // button follow the checkbox alone.
    const bool on = isChecked(kProtect);
    const auto source = ui::SelectedData(*this, kSource, -1);
    // The global open-password fields apply only to source 0.
    enable(kOpenPassword, on && (source == 0 || source == -1));
    enable(kOpenRepeat, on && (source == 0 || source == -1));
    for (int id : {kPermPassword, kPermRepeat, kPrinting, kChanges, kSource, kEncryption, kCopy, kFilePasswords})
        enable(id, on);
    // The keyword mapping button applies only to source 4.
    enable(kKeywordPasswords, on && (source == 4 || source == -1));
    if (m_config) {
        // The counts come from the configuration's tables, which the editors change directly.
        setText(kFilePasswordCount, passwords(m_config->FilePasswords.GetCount()));
        setText(kKeywordPasswordCount, passwords(m_config->DictionaryPwd.m_entries.GetCount()));
    }
}

void CPropPageSecurity::OnOK() {
    if (!m_config)
        return;
    CSecuritySettings &s = m_config->Security;
    // With no selection the fallback 0 means the global password source.
    const auto source = ui::SelectedData(*this, kSource, 0);
    const bool on = isChecked(kProtect);
    m_config->SecurityMethod = int(source);
    s.PasswordProtect = on;
    // Passwords are trimmed before they are compared and stored, so "abc " and "abc" match.
    const std::string open = ui::Trimmed(text(kOpenPassword)), openRepeat = ui::Trimmed(text(kOpenRepeat));
    // These prompts apply only to the global-password source with protection on.
    if (source == 0 && on) {
        if (open != openRepeat)
            Windows().messageBox("\"Open Document\" Passwords do not match. Please re-type passwords.", "Dispatchery",
                                 MB_OK | MB_ICONEXCLAMATION);
        // Either an open password or a permissions password satisfies this check.
        if (open.empty() && text(kPermPassword).empty())
            Windows().messageBox("Please enter a password to secure all outgoing PDF documents.", "Dispatchery",
                                 MB_OK | MB_ICONEXCLAMATION);
    }
    s.Password = ui::TextToNarrow(open);
    s.CanCopy = isChecked(kCopy);
    s.EncryptionMethod = int(ui::SelectedData(*this, kEncryption, 1));
    const std::string perm = ui::Trimmed(text(kPermPassword)), permRepeat = ui::Trimmed(text(kPermRepeat));
    if (on && perm != permRepeat)
        Windows().messageBox("Document permissions passwords do not match. Please re-type passwords.", "Dispatchery",
                             MB_OK | MB_ICONEXCLAMATION);
    s.PermPassword = ui::TextToNarrow(perm);
    // When nothing is selected the fallback kPrintNone turns printing off.
    switch (ui::SelectedData(*this, kPrinting, kPrintNone)) {
    case kPrintLow:
        s.CanPrint = true;
        s.HiResPrinting = false;
        break;
    case kPrintHigh:
        s.CanPrint = true;
        s.HiResPrinting = true;
        break;
    default:
        s.CanPrint = false; // the resolution stays as it was
        break;
    }
    // AllowAll is cleared and the six flags are set explicitly, so the three choices map back: All
    // sets every flag, Forms sets only CanFillForms, and None sets none.
    s.AllowAll = false;
    const auto changes = ui::SelectedData(*this, kChanges, kChangesNone);
    const bool all = changes == kChangesAll;
    s.CanEdit = s.CanEditNotes = s.CanAssemble = s.CanCreateTemplates = s.CanExtractPages = all;
    s.CanFillForms = all || changes == kChangesForms;
}

// Edits the configuration's table in place, then refreshes the count label through UpdateControls.
void CPropPageSecurity::editFilePasswords() {
    if (!m_config)
        return;
    ui::EditFilePasswords(m_config->FilePasswords);
    UpdateControls();
}

// The shared keyword editor works on DictionaryPwd in place, with texts and passwordMode set for
// passwords. The count label is refreshed only when the editor returns true.
void CPropPageSecurity::editKeywordPasswords() {
    if (!m_config)
        return;
    ui::KeywordEditorTexts texts;
    texts.caption = "Map Keywords to Passwords";
    texts.instruction = "Type comma-separated keywords and corresponding passwords on separate lines. For example:";
    texts.example = "ID 40417733, Xq7-mellow\r\nACCOUNT 5120087436, 8fjR2pLm\r\n\"ACME SYSTEMS, INC.\", acme#2019";
    texts.helpTopic = "KeywordsToPasswordsMapping.htm";
    texts.passwordMode = true;
    if (ui::EditKeywordMapping(m_config->DictionaryPwd, texts))
        UpdateControls();
}
