/*
 * Base of the table-text editors. The real table lives in m_text with CR line breaks, and the
 * editor control holds a UTF-8 copy of it, masked and read-only while a secret table's passwords
 * are hidden. The constructor wires the handlers, the optional ones only when the setup asks for
 * them or the control exists. Loading and pasting append to m_text and go through SetEditorText.
 * Saving writes m_text, so the mask never reaches a file.
 */
#include "plugin/ui/TableTextDialog.h"

#include "plugin/document/RegexTextUtils.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/WindowServices.h"
#include "plugin/ui/HelpTopic.h"
#include "plugin/ui/TableFiles.h"

namespace ui {

namespace {

std::string utf8(const CStringW &text) { return framework::WideToUtf8(text.Str()); }
CStringW wide(const std::string &text) { return CStringW(framework::Utf8ToWide(text)); }

// The chooser's path (a POSIX path) in the plug-in's form.
CStringW pluginPath(const std::string &chosen) {
    // Only a path that starts with "/" is converted; any other text is taken as it is.
    return !chosen.empty() && chosen[0] == '/' ? PosixPathToWindowsW(chosen) : wide(chosen);
}

} // namespace

CTableTextDialog::CTableTextDialog(hostwin::DialogTemplate dialogTemplate, Setup setup)
    : DialogModel(std::move(dialogTemplate)), m_setup(std::move(setup)) {
    // m_setup is already filled in by the initialiser list, so these handlers use the caller's ids
    // and flags.
    on(kIdEditor, EventKind::TextChanged, [this](const Event &) { onEdited(); });
    on(m_setup.loadId, EventKind::Click, [this](const Event &) { onLoad(); });
    on(kIdSave, EventKind::Click, [this](const Event &) { onSave(); });
    if (m_setup.paste)
        on(kIdPaste, EventKind::Click, [this](const Event &) { onPaste(); });
    if (m_setup.readMore)
        on(kIdReadMore, EventKind::Click, [this](const Event &) { ShowHelpTopic(m_setup.helpTopic); });
    if (hasControl(kIdShowPasswords))
        on(kIdShowPasswords, EventKind::Click, [this](const Event &) {
            // Only a secret table can be masked, so for any other table the box has no effect.
            m_masked = m_secret && !isChecked(kIdShowPasswords);
            showText();
        });
}

Control CTableTextDialog::MakeEditor() {
    return MakeControl(kIdEditor, ControlKind::RichEdit, {},
                       hostwin::kMultiLine | hostwin::kHorizontalScroll | hostwin::kCrLineBreaks | hostwin::kBorder);
}

Control CTableTextDialog::MakeShowPasswords() {
    Control c = MakeControl(kIdShowPasswords, ControlKind::CheckBox, "Show passwords");
    // Hidden until SetSecret shows it for a secret table.
    c.visible = false;
    return c;
}

void CTableTextDialog::SetSecret(bool secret) {
    m_secret = secret;
    m_masked = secret;
    if (hasControl(kIdShowPasswords)) {
        control(kIdShowPasswords).visible = secret;
        // Unchecked on every call, so a new secret setting always starts masked.
        control(kIdShowPasswords).checked = false;
    }
    showText();
}

void CTableTextDialog::SetEditorText(const CStringW &text) {
    m_text = tables::ToEditorLineBreaks(text);
    showText();
}

void CTableTextDialog::showText() {
    Control &editor = control(kIdEditor);
    // The editor gets a masked copy, while m_text keeps the real passwords.
    editor.text = utf8(m_masked ? tables::MaskSecondFields(m_text) : m_text);
    // Masked passwords cannot be edited: the user reveals them first.
    if (m_masked)
        editor.style |= hostwin::kReadOnly;
    else
        editor.style &= ~unsigned(hostwin::kReadOnly);
    touch();
}

void CTableTextDialog::onEdited() {
    if (m_masked) {
        // Any edit of the masked text is undone by showing the mask again.
        showText(); // the masked text is not the table: edits of it do not count
        return;
    }
    // Typed or pasted text is normalised, for example "a\nb" to "a\rb". The control is rewritten
    // only when normalising changed it, so control and m_text agree.
    m_text = tables::ToEditorLineBreaks(wide(control(kIdEditor).text));
    std::string kept = utf8(m_text);
    if (kept != control(kIdEditor).text) {
        control(kIdEditor).text = std::move(kept);
        touch();
    }
}

void CTableTextDialog::onLoad() {
    std::vector<std::string> chosen;
    // Cancelling or choosing nothing leaves the text unchanged.
    if (!Windows().chooseFiles("Open", m_setup.loadFilter, std::string(), false, chosen) || chosen.empty())
        return;
    // The wait cursor is on only for the read and is reset before any alert.
    Windows().setWaitCursor(true);
    CArray<CStringW> lines;
    tables::FileResult result = tables::ReadTableFile(pluginPath(chosen.front()), lines);
    Windows().setWaitCursor(false);
    switch (result) {
    case tables::FileResult::Ok:
        // The file's lines are appended after the current text, each preceded by the setup's line
        // break.
        SetEditorText(tables::AppendLines(m_text, lines, m_setup.loadLineBreak));
        break;
    case tables::FileResult::ReadError:
        Windows().alertNote("Cannot read input file.");
        break;
    // Covers CannotOpen.
    default:
        Windows().alertNote("Cannot open input file.");
        break;
    }
}

void CTableTextDialog::onPaste() {
    std::string clipboard;
    Windows().getClipboardText(clipboard);
    CStringW pasted = wide(clipboard);
    pasted.Trim();
    // The CR LF joining the texts becomes one CR in SetEditorText, after blank lines are
    // collapsed.
    CStringW text = m_text + u"\r\n" + pasted;
    CollapseBlankLinesW(text);
    SetEditorText(text);
}

void CTableTextDialog::onSave() {
    std::string chosen;
    if (!Windows().chooseSaveFile("Save As", m_setup.saveName, m_setup.saveExtension, m_setup.saveFilter, chosen))
        return;
    // A secret table is written with mode 0600.
    if (tables::WriteTableFile(pluginPath(chosen), m_text, m_secret) != tables::FileResult::Ok)
        Windows().messageBox("Can't create output file. Please specify a different file name or folder.", "Dispatchery",
                             hostwin::kMbOk | hostwin::kMbIconWarning);
}

} // namespace ui
