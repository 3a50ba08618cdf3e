/*
 * The email extraction settings page. Twelve check boxes map to configuration members through the
 * kFlags table, so loading and saving loop over the same list. The pages combo box turns each
 * choice into a FirstPage/LastPage pair. Three buttons open the editors for blocked emails, the
 * file-name mapping and the keyword mapping, and the count lines are refreshed afterward.
 * OnInitDialog fills the controls, OnKillActive reads the page edits and OnOK writes everything
 * back; with no configuration, OnInitDialog shows only the page edits and OnOK writes nothing.
 */
#include "plugin/ui/PropPageEmailExtraction.h"

#include <algorithm>

#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/ui/SettingsControls.h"
#include "plugin/ui/SettingsTableEditors.h"

namespace {

// The pages combo box is sorted, so its items are found by their data, not by their position.
hostwin::DialogTemplate extractionPageTemplate() {
    using K = ui::ControlKind;
    ui::TemplateBuilder b(CPropPageEmailExtraction::IDD, "Email Extraction", 330, 280);
    b.group("Select E-mail Extraction Settings")
        .add(CPropPageEmailExtraction::kMailto, K::CheckBox, "Search for Mail-To recipients      (i.e. \"TO: john@example.com\")")
        .add(CPropPageEmailExtraction::kCC, K::CheckBox, "Search for CC recipients             (i.e. \"CC: mary@example.com\")")
        .add(CPropPageEmailExtraction::kBCC, K::CheckBox, "Search for BCC recipients           (i.e. \"BCC: office@example.com\")")
        .add(CPropPageEmailExtraction::kSubject, K::CheckBox, "Search for e-mail \"subject\" text (i.e \"Subject: Monthly Newletter\")")
        .add(CPropPageEmailExtraction::kFilename, K::CheckBox, "Search for file attachment name (i.e. \"Filename: CustomFilename.pdf\")")
        .add(CPropPageEmailExtraction::kGreeting, K::CheckBox, "Search for email greeting line (i.e. \"Greeting: Dear John Doe\")")
        .group("Select Where To Look For Email Information")
        .label("Pages to search:")
        .add(CPropPageEmailExtraction::kPages, K::ComboBox, "", hostwin::kSorted)
        .label("First page:")
        .add(CPropPageEmailExtraction::kFirstPage, K::Edit)
        .label("Last page:")
        .add(CPropPageEmailExtraction::kLastPage, K::Edit)
        .add(CPropPageEmailExtraction::kSearchAnnots, K::CheckBox, "Search annotations for email addresses")
        .add(CPropPageEmailExtraction::kNoCCInMailTo, K::CheckBox, "Do not allow CC/BCC emails in \"Mail To\" addresses")
        .add(CPropPageEmailExtraction::kMailToProperty, K::CheckBox, "Use document properties for email addresses (\"MailTo\", \"CC\", \"BCC\")")
        .add(CPropPageEmailExtraction::kSubjectProperty, K::CheckBox, "Use document's \"Subject\" property for email subject line")
        .add(CPropPageEmailExtraction::kBlocked, K::Button, "Blocked Emails...")
        .add(CPropPageEmailExtraction::kBlockedCount, K::Static, "0 emails in the blocked list")
        .add(CPropPageEmailExtraction::kHelp, K::Button, "...?")
        .add(CPropPageEmailExtraction::kUseMapping, K::CheckBox, "Use custom filename-to-email address mapping")
        .add(CPropPageEmailExtraction::kMapFilenames, K::Button, "Map Filenames To E-mails...")
        .add(CPropPageEmailExtraction::kMappingCount, K::Static, "0 filename(s) are mapped to email addresses")
        .add(CPropPageEmailExtraction::kUseDictionary, K::CheckBox, "Use keyword-to-email address mapping")
        .add(CPropPageEmailExtraction::kMapKeywords, K::Button, "Map Keywords To E-mails...")
        .add(CPropPageEmailExtraction::kKeywordCount, K::Static, "0 keyword(s) are mapped to email addresses");
    return b.take();
}

// The check boxes and the members they store, in the page's order.
struct Flag {
    int id;
    uint8_t CMailDocumentCommand::*member;
};
const Flag kFlags[] = {
    {CPropPageEmailExtraction::kMailto, &CMailDocumentCommand::ExtractMailto},
    {CPropPageEmailExtraction::kCC, &CMailDocumentCommand::ExtractCC},
    {CPropPageEmailExtraction::kBCC, &CMailDocumentCommand::ExtractBCC},
    {CPropPageEmailExtraction::kSubject, &CMailDocumentCommand::ExtractSubject},
    {CPropPageEmailExtraction::kFilename, &CMailDocumentCommand::ExtractFilename},
    {CPropPageEmailExtraction::kGreeting, &CMailDocumentCommand::ExtractGreeting},
    {CPropPageEmailExtraction::kSearchAnnots, &CMailDocumentCommand::SearchAnnots},
    {CPropPageEmailExtraction::kNoCCInMailTo, &CMailDocumentCommand::DoNotAllowCCInMailTo},
    {CPropPageEmailExtraction::kMailToProperty, &CMailDocumentCommand::UseMailToProperty},
    {CPropPageEmailExtraction::kSubjectProperty, &CMailDocumentCommand::UseSubjectProperty},
    {CPropPageEmailExtraction::kUseMapping, &CMailDocumentCommand::UseFilenameMapping},
    {CPropPageEmailExtraction::kUseDictionary, &CMailDocumentCommand::UseDictionary},
};

// Formats one integer into a printf-style format; for example, ("%d keyword(s) ...", 3) gives "3
// keyword(s) ...".
std::string counted(const char *format, int n) {
    CStringA text;
    text.Format(format, n);
    return text.GetString();
}

} // namespace

CPropPageEmailExtraction::CPropPageEmailExtraction() : PropertyPageModel(extractionPageTemplate()) {
    // Changing the pages choice switches the range edits. Toggling either mapping box also
    // refreshes the counts, because a count line shows a disabled message while its box is
    // unchecked.
    on(kPages, ui::EventKind::SelectionChanged, [this](const ui::Event &) { UpdateControls(); });
    for (int id : {kUseMapping, kUseDictionary})
        on(id, ui::EventKind::Click, [this](const ui::Event &) {
            UpdateControls();
            UpdateCounts();
        });
    on(kBlocked, ui::EventKind::Click, [this](const ui::Event &) { editBlocked(); });
    on(kMapFilenames, ui::EventKind::Click, [this](const ui::Event &) { editFilenames(); });
    on(kMapKeywords, ui::EventKind::Click, [this](const ui::Event &) { editKeywords(); });
    on(kHelp, ui::EventKind::Click, [](const ui::Event &) { ui::ShowHelpTopic("ExtractionSettings.htm"); });
}

void CPropPageEmailExtraction::OnInitDialog() {
    // The range edits are filled from the members before the configuration is checked, so without
    // a configuration they still show the defaults.
    setText(kFirstPage, std::to_string(m_firstPage));
    setText(kLastPage, std::to_string(m_lastPage));
    if (!m_config)
        return;
    ui::FillList(*this, kPages, {{"All Pages", kAllPages}, {"First Page Only", kFirstPageOnly}, {"Specific Page Range", kPageRange}});
    const int first = m_config->FirstPage, last = m_config->LastPage;
    // FirstPage and LastPage are stored zero-based: all pages is 0 and -1, first page only is 0
    // and 0, and any positive LastPage is a range. Any other pair selects no item.
    if (first == 0 && last == -1) {
        ui::SelectExactData(*this, kPages, kAllPages);
    } else if (first == 0 && last == 0) {
        ui::SelectExactData(*this, kPages, kFirstPageOnly);
    } else if (last > 0) {
        ui::SelectExactData(*this, kPages, kPageRange);
        // A range is shown one-based: stored 2 and 5 appear as 3 and 6. The max with 1 keeps a
        // negative stored FirstPage from showing as 0 or less.
        m_firstPage = std::max(first + 1, 1);
        m_lastPage = std::max(last + 1, 1);
        setText(kFirstPage, std::to_string(m_firstPage));
        setText(kLastPage, std::to_string(m_lastPage));
    }
    for (const Flag &f : kFlags)
        setChecked(f.id, m_config->*f.member != 0);
    UpdateCounts();
    UpdateControls();
}

void CPropPageEmailExtraction::UpdateControls() {
    // With nothing selected the -1 default fails the test, so the range edits are disabled.
    const bool range = ui::SelectedData(*this, kPages, -1) == kPageRange;
    enable(kFirstPage, range);
    enable(kLastPage, range);
    enable(kMapFilenames, isChecked(kUseMapping));
    enable(kMapKeywords, isChecked(kUseDictionary));
}

void CPropPageEmailExtraction::UpdateCounts() {
    if (!m_config)
        return;
    setText(kBlockedCount, counted("%d email(s) are in the blocked list", m_config->BlockedEmails.GetCount()));
    // A count line reports entries only while its box is checked, so it must be refreshed whenever
    // the box changes.
    setText(kMappingCount, isChecked(kUseMapping)
                               ? counted("%d file name(s) are mapped to email addresses", m_config->FilenameToEmailMapping.GetCount())
                               : "File name mapping is disabled");
    setText(kKeywordCount, isChecked(kUseDictionary)
                               ? counted("%d keyword(s) are mapped to email addresses", m_config->Dictionary.m_entries.GetCount())
                               : "Keyword-to-email mapping is disabled");
}

bool CPropPageEmailExtraction::OnKillActive() {
    if (!m_config)
        return true;
    // Reading stops at the first field that fails, and the user stays on the page.
    return ui::ReadWholeNumber(*this, kFirstPage, m_firstPage) && ui::ReadWholeNumber(*this, kLastPage, m_lastPage);
}

void CPropPageEmailExtraction::OnOK() {
    if (!m_config)
        return;
    // With nothing selected the default of kAllPages applies, so all pages are searched. For a
    // range, the one-based edits become zero-based, are floored at 0, and are put in order if
    // reversed: 7 and 3 give FirstPage 2 and LastPage 6. A range of page 1 to 1 is stored as 0 and
    // 0, the same pair as "First Page Only", so the page reopens with that choice.
    switch (ui::SelectedData(*this, kPages, kAllPages)) {
    case kFirstPageOnly:
        m_config->FirstPage = 0;
        m_config->LastPage = 0;
        break;
    case kPageRange: {
        const int f = std::max(m_firstPage - 1, 0), l = std::max(m_lastPage - 1, 0);
        m_config->FirstPage = std::min(f, l);
        m_config->LastPage = std::max(f, l);
        break;
    }
    default:
        m_config->FirstPage = 0;
        m_config->LastPage = -1;
        break;
    }
    for (const Flag &f : kFlags)
        m_config->*f.member = isChecked(f.id) ? 1 : 0;
}

void CPropPageEmailExtraction::editBlocked() {
    if (!m_config)
        return;
    // The editor works on a copy. The configuration changes only when the editor returns true, so
    // Cancel leaves the list untouched.
    CMapStringToString copy = m_config->BlockedEmails;
    if (!ui::EditBlockedEmails(copy))
        return;
    m_config->BlockedEmails.RemoveAll();
    m_config->BlockedEmails = copy;
    UpdateCounts();
}

void CPropPageEmailExtraction::editFilenames() {
    if (!m_config)
        return;
    // The file-name mapping is edited in place, and the counts are refreshed whatever the outcome.
    ui::EditFilenameMapping(m_config->FilenameToEmailMapping);
    UpdateCounts();
}

void CPropPageEmailExtraction::editKeywords() {
    if (!m_config)
        return;
    ui::KeywordEditorTexts texts;
    texts.caption = "Map Keywords to Emails";
    texts.instruction = "Type comma-separated keywords and corresponding email addresses on separate lines. For example:";
    // The third example line puts the keyword in double quotes because it holds a comma, and lists
    // two addresses separated by a semicolon.
    texts.example = "INVOICE, billing@example.com\r\nORDERS, orders@example.com\r\n"
                    "\"ACME SYSTEMS, INC.\", purchasing@acme.example; accounts@acme.example";
    texts.helpTopic = "KeywordsToEmailMapping.htm";
    // The counts are refreshed only when the editor returns true.
    if (ui::EditKeywordMapping(m_config->Dictionary, texts))
        UpdateCounts();
}
