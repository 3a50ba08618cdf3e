/*
 * Builds the default-message settings page from a control template, loads it from the
 * configuration in OnInitDialog and writes it back in OnOK. The attachments live in a page copy,
 * which is edited through a second copy and shown as one semicolon-joined line. Every text change
 * cuts the message box to kMessageLimit UTF-16 units. Leaving the page sends the current subject
 * and message text through placeholder collection, and that check can keep the user on the page.
 */
#include "plugin/ui/PropPageMessage.h"

#include "platform/framework/CodePageConvert.h"
#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/mailjob/MessageTemplates.h"
#include "plugin/shell/UiUtilities.h"
#include "plugin/ui/SettingsControls.h"
#include "plugin/ui/SettingsTableEditors.h"

namespace {

// Lays out the controls in order under the IDs from the class enums, which the handlers,
// OnInitDialog and OnOK use to find them again.
hostwin::DialogTemplate messagePageTemplate() {
    using K = ui::ControlKind;
    ui::TemplateBuilder b(CPropPageMessage::IDD, "Default Message Settings", 330, 280);
    b.group("Specify Default E-Mail Message Settings")
        .picture("information")
        .label("Specify e-mail subject and message text for each outgoing e-mail message. You may also specify default "
               "message recipients (TO, CC, BCC) that should always receive a copy of each message.")
        .label("Send To:")
        .add(CPropPageMessage::kTo, K::Edit)
        .label("CC:")
        .add(CPropPageMessage::kCC, K::Edit)
        .label("BCC:")
        .add(CPropPageMessage::kBCC, K::Edit)
        .label("Subject:")
        .add(CPropPageMessage::kSubject, K::RichEdit)
        .label("Message:")
        .add(CPropPageMessage::kMessage, K::RichEdit, "", hostwin::kMultiLine | hostwin::kHorizontalScroll)
        .label("Format:")
        .add(CPropPageMessage::kFormat, K::ComboBox, "", hostwin::kSorted)
        .add(CPropPageMessage::kHelp, K::Button, "?...")
        .label("Priority:")
        .add(CPropPageMessage::kPriority, K::ComboBox, "", hostwin::kSorted)
        .label("Attachments:")
        .add(CPropPageMessage::kAttachments, K::Edit, "", hostwin::kReadOnly)
        .add(CPropPageMessage::kEditAttachments, K::Button, "Edit...")
        .add(CPropPageMessage::kReadReceipt, K::CheckBox, "Request read receipt");
    return b.take();
}

} // namespace

CPropPageMessage::CPropPageMessage() : PropertyPageModel(messagePageTemplate()) {
    on(kEditAttachments, ui::EventKind::Click, [this](const ui::Event &) { editAttachments(); });
    on(kHelp, ui::EventKind::Click, [](const ui::Event &) { ui::ShowHelpTopic("HTMLFormatting.htm"); });
    // The length is measured in UTF-16 units, not UTF-8 bytes, so it matches kMessageLimit; the
    // text is written back only when it was too long.
    on(kMessage, ui::EventKind::TextChanged, [this](const ui::Event &) {
        // Typing or pasting stops at the limit.
        std::u16string wide = framework::Utf8ToWide(text(kMessage));
        if (wide.size() > size_t(kMessageLimit)) {
            wide.resize(size_t(kMessageLimit));
            // A cut that ends on a high surrogate (0xD800 to 0xDBFF) would leave half a pair.
            // Dropping that unit keeps the text valid: 1,000,001 units whose millionth unit begins
            // a pair end as 999,999 units.
            if (wide.back() >= 0xD800 && wide.back() < 0xDC00)
                wide.pop_back();
            setText(kMessage, framework::WideToUtf8(wide));
        }
    });
}

void CPropPageMessage::OnInitDialog() {
    // The lists are filled before the configuration check, so the combos have entries even without
    // one. Stored values are then matched against the item data: 0 to 1 for the format and 0 to 3
    // for the priority.
    ui::FillList(*this, kFormat, {{"Plain Text", 0}, {"HTML", 1}});
    ui::FillList(*this, kPriority, {{"None", 0}, {"Low", 1}, {"Normal", 2}, {"High", 3}});
    if (!m_config)
        return;
    // The page copy is loaded first so that UpdateAttachmentsText shows the stored attachments.
    m_attachments = m_config->FileAttachments;
    UpdateAttachmentsText();
    ui::SelectByData(*this, kFormat, m_config->EmailFormat);
    ui::SelectByData(*this, kPriority, m_config->EmailServer.Priority);
    setText(kTo, ui::NarrowToText(m_config->EmailTo));
    setText(kCC, ui::NarrowToText(m_config->EmailCC));
    setText(kBCC, ui::NarrowToText(m_config->EmailBCC));
    // MultiLineForControl here and MultiLineFromControl in OnOK convert the line breaks in
    // opposite directions.
    setText(kMessage, MultiLineForControl(m_config->EmailMessageW));
    setText(kSubject, ui::WideToText(m_config->EmailSubjectW));
    setChecked(kReadReceipt, m_config->RequestReadReceipt != 0);
}

// Shows each attachment by its title, or by its path when the title is empty, joined by ';' with
// no trailing separator. For example, title "Invoice" and an untitled "a.pdf" show as
// "Invoice;a.pdf".
void CPropPageMessage::UpdateAttachmentsText() {
    std::string shown;
    for (int i = 0; i < m_attachments.GetSize(); ++i) {
        if (i > 0)
            shown += ";";
        const CFileAttachment &a = m_attachments[i];
        shown += ui::WideToText(a.Title.IsEmpty() ? a.Path : a.Title);
    }
    setText(kAttachments, shown);
}

// Checks the text now in the controls rather than the configuration, so what passes is what OnOK
// stores. Only the returned flag is used; the collected map is discarded.
bool CPropPageMessage::OnKillActive() {
    CArray<CStringW> templates;
    templates.Add(ui::TextToWide(text(kSubject)));
    templates.Add(ui::TextToWide(text(kMessage)));
    CMapStringToStringW placeholders;
    // An invalid placeholder has been shown to the user; the page stays.
    return CollectPlaceholders(templates, placeholders, true);
}

void CPropPageMessage::OnOK() {
    if (!m_config)
        return;
    // With no selection the fallback item data 0 stands for plain text and no priority.
    m_config->EmailFormat = int(ui::SelectedData(*this, kFormat, 0));
    m_config->EmailServer.Priority = int(ui::SelectedData(*this, kPriority, 0));
    m_config->EmailTo = ui::TextToNarrow(text(kTo));
    m_config->EmailCC = ui::TextToNarrow(text(kCC));
    m_config->EmailBCC = ui::TextToNarrow(text(kBCC));
    m_config->EmailSubjectW = ui::TextToWide(text(kSubject));
    // Typed line breaks go out as CR LF, as the e-mail editor keeps them.
    m_config->EmailMessageW = MultiLineFromControl(text(kMessage));
    // The page copy replaces the stored list only here, so attachment edits reach the
    // configuration only through OK.
    m_config->FileAttachments = m_attachments;
    m_config->RequestReadReceipt = isChecked(kReadReceipt) ? 1 : 0;
}

// Works on a copy and takes it over only when the editor returns true, so a cancelled editor
// leaves the page copy unchanged.
void CPropPageMessage::editAttachments() {
    CArray<CFileAttachment> copy = m_attachments;
    if (!ui::EditAttachments(copy))
        return;
    m_attachments = copy;
    UpdateAttachmentsText();
}
