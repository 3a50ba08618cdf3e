/*
 * Builds the page for the settings' name, description and password. A protected configuration
 * shows kKeptPassword in both fields, and any typing sets m_passwordEdited. CanApply validates the
 * fields and builds a password check into m_newCheck only when protection is newly turned on or
 * the password was edited. OnOK stores the name and description, clears the stored check when
 * protection is off, and replaces it only when CanApply produced a new one, so OnOK relies on
 * CanApply having run first.
 */
#include "plugin/ui/PropertyPageDescription.h"

#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/mailjob/PasswordCheck.h"
#include "plugin/shell/WindowServices.h"
#include "plugin/ui/SettingsControls.h"

namespace {

// What the password fields of a protected configuration show until the user types: a stand-in of
// the usual length, never the stored check.
const char kKeptPassword[] = "************";

hostwin::DialogTemplate descriptionPageTemplate() {
    using K = ui::ControlKind;
    ui::TemplateBuilder b(CPropertyPageDescription::IDD, "Description", 300, 220);
    b.group("Settings Name and Description")
        .label("Name: ")
        .add(CPropertyPageDescription::kName, K::Edit)
        .label("Description: ")
        .add(CPropertyPageDescription::kDescription, K::Edit)
        .group("Password Protection")
        .picture("warning")
        .label("Type a password to prevent unauthorized use of these settings for sending out documents. If a "
               "password is specified, then user is always prompted to type in a password while attempting to use "
               "these settings.")
        .add(CPropertyPageDescription::kProtect, K::CheckBox,
             "Ask for password before processing documents or accessing these settings")
        .label("Password:")
        .add(CPropertyPageDescription::kPassword, K::Edit, "", hostwin::kPassword)
        .label("Re-type password:")
        .add(CPropertyPageDescription::kRetype, K::Edit, "", hostwin::kPassword);
    return b.take();
}

} // namespace

CPropertyPageDescription::CPropertyPageDescription() : PropertyPageModel(descriptionPageTemplate()) {
    on(kProtect, ui::EventKind::Click, [this](const ui::Event &) { updateControls(); });
    // Typing in either field marks the password as edited, so the kept text is no longer taken to
    // mean the stored password.
    for (int id : {kPassword, kRetype})
        on(id, ui::EventKind::TextChanged, [this](const ui::Event &) { m_passwordEdited = true; });
}

void CPropertyPageDescription::OnInitDialog() {
    // Reset on each init so that edits from an earlier visit do not count.
    m_passwordEdited = false;
    if (!m_config) {
        updateControls();
        return;
    }
    setChecked(kProtect, m_config->IsProtected());
    // An unprotected configuration shows empty fields.
    const std::string shown = m_config->IsProtected() ? kKeptPassword : "";
    setText(kPassword, shown);
    setText(kRetype, shown);
    setText(kName, ui::NarrowToText(m_config->Name));
    setText(kDescription, ui::NarrowToText(m_config->Description));
    updateControls();
}

void CPropertyPageDescription::updateControls() {
    enable(kPassword, isChecked(kProtect));
    enable(kRetype, isChecked(kProtect));
}

bool CPropertyPageDescription::CanApply() {
    // Cleared first so that no check left from an earlier call reaches OnOK.
    m_newCheck.Empty();
    // There is nothing to validate with no configuration, with protection off, or when a protected
    // configuration keeps its untouched password; OnOK then keeps or clears the stored check.
    if (!m_config || !isChecked(kProtect) || (m_config->IsProtected() && !m_passwordEdited))
        return true;
    const std::string password = ui::Trimmed(text(kPassword)), retyped = ui::Trimmed(text(kRetype));
    // The sheet stays open: closing would leave the configuration without the password the user
    // asked for.
    if (password.empty() || retyped.empty()) {
        Windows().alertNote("Password field is empty. Please enter a password.");
        return false;
    }
    if (password != retyped) {
        Windows().alertNote("Passwords do not match. Please re-enter passwords again.");
        return false;
    }
    // Builds the check from the trimmed password into m_newCheck, and keeps the sheet open if that
    // fails.
    if (!MakePasswordCheck(ui::TextToNarrow(password), m_newCheck)) {
        Windows().alertNote("The password cannot be stored: the system gave no random numbers.");
        return false;
    }
    return true;
}

void CPropertyPageDescription::OnOK() {
    if (!m_config)
        return;
    m_config->Name = ui::TextToNarrow(text(kName));
    m_config->Description = ui::TextToNarrow(text(kDescription));
    // Unchecked protection removes the stored check; checked protection with an empty m_newCheck
    // keeps it.
    if (!isChecked(kProtect))
        m_config->MD5.Empty();
    else if (!m_newCheck.IsEmpty())
        m_config->MD5 = m_newCheck;
}
