/*
 * The document-processing settings page binds its check boxes and edits to the fields of the
 * configuration given to SetConfiguration. OnInitDialog copies the configuration into the
 * controls. The click handlers keep "as is" and "split" exclusive and call UpdateControls to
 * enable the dependent edits. OnKillActive reads the four number edits into members and keeps the
 * user on the page until they are valid, and OnOK writes those members and the check states back.
 * With no configuration the page shows its defaults and writes nothing.
 */
#include "plugin/ui/PropPageDocProcessing.h"

#include <algorithm>

#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/ui/SettingsControls.h"

namespace {

hostwin::DialogTemplate pageTemplate() {
    using K = ui::ControlKind;
    ui::TemplateBuilder b(CPropPageDocProcessing::IDD, "Document Processing", 320, 260);
    // The builder places controls in call order. kAsIs and kSplit are both check boxes with radio
    // style; the click handlers in the constructor make them exclusive.
    b.group("Select How To Pre-Process Input Documents")
        .add(CPropPageDocProcessing::kAsIs, K::CheckBox, "Send input documents \"as is\" without any modifications", hostwin::kRadio)
        .add(CPropPageDocProcessing::kSplit, K::CheckBox,
             "Split input documents into separate files (N pages per file) and email these files only:", hostwin::kRadio)
        .label("Specify number of pages per individual output file:")
        .add(CPropPageDocProcessing::kPagesPerFile, K::Edit)
        .label("(pages)")
        .add(CPropPageDocProcessing::kCollate, K::CheckBox, "Combine files for each email recipient into a single document")
        .add(CPropPageDocProcessing::kHelp, K::Button, "?...")
        .group("Specify Safeguards")
        .add(CPropPageDocProcessing::kCheckPages, K::CheckBox, "Do not send documents with number of pages outside of the following range:")
        .label("Min. allowed number of pages:")
        .add(CPropPageDocProcessing::kMinPages, K::Edit)
        .label("(pages)")
        .label("Max allowed number of pages:")
        .add(CPropPageDocProcessing::kMaxPages, K::Edit)
        .label("(pages)")
        .add(CPropPageDocProcessing::kCheckSize, K::CheckBox, "Do not send documents large than:")
        .add(CPropPageDocProcessing::kMaxSize, K::Edit)
        .label("(KBytes)")
        .group("Advanced Options")
        .add(CPropPageDocProcessing::kDeleteAnnots, K::CheckBox,
             "Delete all text annotations (sticky notes, typewritter) before emailing a document")
        .label("Use custom name for a file attachment:")
        .add(CPropPageDocProcessing::kAttachmentName, K::Edit);
    return b.take();
}

// Every stored count is kept at least 1: for example, 0 or -3 becomes 1, and 5 stays 5.
unsigned atLeastOne(int value) { return unsigned(std::max(value, 1)); }

} // namespace

CPropPageDocProcessing::CPropPageDocProcessing() : PropertyPageModel(pageTemplate()) {
    // Clicking either choice checks it and unchecks the other, then refreshes which edits are
    // enabled.
    on(kAsIs, ui::EventKind::Click, [this](const ui::Event &) {
        setChecked(kAsIs, true);
        setChecked(kSplit, false);
        UpdateControls();
    });
    on(kSplit, ui::EventKind::Click, [this](const ui::Event &) {
        setChecked(kSplit, true);
        setChecked(kAsIs, false);
        UpdateControls();
    });
    // The two safeguard boxes only switch their edits on and off.
    for (int id : {kCheckPages, kCheckSize})
        on(id, ui::EventKind::Click, [this](const ui::Event &) { UpdateControls(); });
    on(kHelp, ui::EventKind::Click, [](const ui::Event &) { ui::ShowHelpTopic("CombineFilesIntoSingle.htm"); });
}

void CPropPageDocProcessing::OnInitDialog() {
    if (m_config) {
        // Any nonzero PreProcessing value counts as splitting.
        const bool split = m_config->PreProcessing != 0;
        setChecked(kSplit, split);
        setChecked(kAsIs, !split);
        setText(kPagesPerFile, std::to_string(m_config->SplitNumPagesPerFile));
        setChecked(kCollate, m_config->CollateWhileSplitting != 0);
        setChecked(kCheckPages, m_config->CheckForNumPages != 0);
        setText(kMinPages, std::to_string(m_config->MinAllowedNumPages));
        setText(kMaxPages, std::to_string(m_config->MaxAllowedNumPages));
        setChecked(kCheckSize, m_config->CheckForFileSize != 0);
        setText(kMaxSize, std::to_string(m_config->MaxAllowedFileSize));
        setChecked(kDeleteAnnots, m_config->DeleteAnnotations != 0);
        setText(kAttachmentName, ui::NarrowToText(m_config->DefaultAttachmentName));
    }
    UpdateControls();
}

// The enabled states follow from the check boxes alone. Pages per file and collating apply only
// when splitting. Call this after any of these boxes changes.
void CPropPageDocProcessing::UpdateControls() {
    enable(kMaxSize, isChecked(kCheckSize));
    enable(kMinPages, isChecked(kCheckPages));
    enable(kMaxPages, isChecked(kCheckPages));
    enable(kPagesPerFile, isChecked(kSplit));
    enable(kCollate, isChecked(kSplit));
}

// The && chain reads the fields top to bottom and stops at the first one that fails, so the fields
// after it keep their earlier member values.
bool CPropPageDocProcessing::OnKillActive() {
    if (!m_config)
        return true;
    // Whole numbers only; the user stays on the page until each field holds one.
    return ui::ReadWholeNumber(*this, kPagesPerFile, m_pagesPerFile) && ui::ReadWholeNumber(*this, kMinPages, m_minPages) &&
           ui::ReadWholeNumber(*this, kMaxPages, m_maxPages) && ui::ReadWholeNumber(*this, kMaxSize, m_maxSize);
}

// The four numbers come from the members that OnKillActive filled, not from the edits. OnOK
// therefore depends on OnKillActive having run successfully first; otherwise the member defaults
// of 1 are written.
void CPropPageDocProcessing::OnOK() {
    if (!m_config)
        return;
    m_config->MaxAllowedFileSize = atLeastOne(m_maxSize);
    m_config->MaxAllowedNumPages = atLeastOne(m_maxPages);
    m_config->MinAllowedNumPages = atLeastOne(m_minPages);
    m_config->SplitNumPagesPerFile = atLeastOne(m_pagesPerFile);
    m_config->CheckForFileSize = isChecked(kCheckSize) ? 1 : 0;
    m_config->CheckForNumPages = isChecked(kCheckPages) ? 1 : 0;
    m_config->DeleteAnnotations = isChecked(kDeleteAnnots) ? 1 : 0;
    m_config->CollateWhileSplitting = isChecked(kCollate) ? 1 : 0;
    // The attachment name is made a valid file name before it is stored.
    CFilename name(ui::TextToNarrow(text(kAttachmentName)));
    name.MakeValid();
    m_config->DefaultAttachmentName = name.m_name;
    m_config->PreProcessing = isChecked(kSplit) ? 1 : 0;
}
