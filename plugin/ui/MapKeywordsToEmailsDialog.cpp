/*
 * One dialog serves two tables, keyword to addresses and keyword to passwords. SetupForAddresses
 * or SetupForPasswords, called before the dialog runs, sets the texts, the help topic and
 * m_testAddresses, and OnInitDialog applies them. The dictionary is shown as sorted lines. On OK
 * it is parsed and tested, and replaced in one step only when every address list is valid. In
 * password mode the editor is secret and nothing is tested.
 */
#include "plugin/ui/MapKeywordsToEmailsDialog.h"

#include <utility>
#include <vector>

#include "plugin/mailjob/AddressTexts.h"
#include "plugin/shell/StringUtils.h"
#include "plugin/shell/WindowServices.h"
#include "plugin/ui/HelpTopic.h"
#include "plugin/ui/TableFiles.h"

namespace ui {

namespace {

const char kKeywordMapFilter[] = "Comma-delimited Text File (*.csv)|*.csv|Text File (*.txt)|*.txt|All Files (*.*)|*.*||";

// The instruction and example statics are filled in OnInitDialog from m_instruction and m_example,
// so their template texts are not what is shown.
hostwin::DialogTemplate keywordMapTemplate() {
    hostwin::DialogTemplate t;
    t.id = CDlgMapKeywordsToEmails::kTemplateId;
    t.caption = "Map Keywords to Email Addresses";
    t.width = 330;
    t.height = 290;
    t.controls = {
        MakeControl(kIdOk, ControlKind::DefaultButton, "OK"),
        MakeControl(kIdCancel, ControlKind::Button, "Cancel"),
        MakeControl(-1, ControlKind::Group, "Information"),
        MakeControl(-2, ControlKind::Icon, "information"),
        MakeControl(CDlgMapKeywordsToEmails::kIdInstruction, ControlKind::Static,
                    "Type comma-separated keywords and corresponding email addresses on separate lines. For example:"),
        MakeControl(CDlgMapKeywordsToEmails::kIdExample, ControlKind::Static, "Static"),
        MakeControl(CTableTextDialog::kIdReadMore, ControlKind::Button, "Read more..."),
        MakeControl(-3, ControlKind::Group, "Mapping"),
        CTableTextDialog::MakeEditor(),
        CTableTextDialog::MakeShowPasswords(),
        MakeControl(CDlgMapKeywordsToEmails::kIdLoad, ControlKind::Button, "Load From Text File..."),
        MakeControl(CTableTextDialog::kIdSave, ControlKind::Button, "Save To Text File..."),
    };
    return t;
}

// No help topic is set here: OnInitDialog stores m_helpTopic into the setup, because the topic
// depends on the mode.
CTableTextDialog::Setup keywordMapSetup() {
    CTableTextDialog::Setup s;
    s.loadId = CDlgMapKeywordsToEmails::kIdLoad;
    s.readMore = true;
    s.loadLineBreak = u"\n";
    s.loadFilter = kKeywordMapFilter;
    s.saveExtension = "csv";
    s.saveName = "Keyword to Email Mapping Table";
    s.saveFilter = kKeywordMapFilter;
    return s;
}

} // namespace

CDlgMapKeywordsToEmails::CDlgMapKeywordsToEmails() : CTableTextDialog(keywordMapTemplate(), keywordMapSetup()) {
    // An opener that only hands over the dictionary gets the address use.
    setAddressTexts();
}

// Only a pointer is kept, so the dictionary must outlive the dialog.
void CDlgMapKeywordsToEmails::SetupForAddresses(CKeywordDictionary &dictionary) {
    m_pDictionary = &dictionary;
    setAddressTexts();
}

void CDlgMapKeywordsToEmails::setAddressTexts() {
    m_caption = "Map Keywords to Emails";
    m_instruction = "Type comma-separated keywords and corresponding email addresses on separate lines. For example:";
    m_example = "INVOICE,billing@example.com\n"
                "ORDERS,orders@example.com\n"
                "\"ACME SYSTEMS, INC.\",anna.berg@example.com;sales@example.com";
    m_helpTopic = "KeywordsToEmailMapping.htm";
    m_testAddresses = true;
}

// With m_testAddresses false, OnInitDialog makes the editor secret, BuildText shows values in
// stripped form, and OK skips the address test.
void CDlgMapKeywordsToEmails::SetupForPasswords(CKeywordDictionary &dictionary) {
    m_pDictionary = &dictionary;
    m_caption = "Map Keywords to Passwords";
    m_instruction = "Type comma-separated keywords and corresponding passwords on separate lines. For example:";
    m_example = "ID 40417733, mapleRun2291%%\n"
                "ACCOUNT 5120087436, QB7730194xzr!\n"
                "\"ACME SYSTEMS, INC.\", trodGH5820#VK";
    m_helpTopic = "KeywordsToPasswordsMapping.htm";
    m_testAddresses = false;
}

// Keywords and values are trimmed; the keyword always takes its stripped display form, the value
// only in password mode. The lines end in "\n" and are sorted before they are joined.
CStringW CDlgMapKeywordsToEmails::BuildText(const CKeywordDictionary &dictionary, bool passwords) {
    CArray<CStringW> lines;
    POSITION pos = dictionary.m_entries.GetStartPosition();
    while (pos) {
        CStringW keyword, value;
        dictionary.m_entries.GetNextAssoc(pos, keyword, value);
        keyword.Trim();
        value.Trim();
        // The keyword, and a password, are shown so that OK reads them back as they are.
        if (passwords)
            value = tables::StrippedFieldForDisplay(value);
        lines.Add(tables::StrippedFieldForDisplay(keyword) + u", " + value + u"\n");
    }
    lines.Sort(0);
    CStringW text;
    for (const CStringW &line : lines)
        text += line;
    return text;
}

bool CDlgMapKeywordsToEmails::RebuildEntries(const CStringW &text, bool testAddresses, CKeywordDictionary &dictionary,
                                             CStringW &invalidValue) {
    invalidValue.Empty();
    // Every line is read and tested before the entries change, so that a stopped OK leaves the
    // dictionary whole.
    std::vector<std::pair<CStringW, CStringW>> entries;
    CArray<CStringW> lines;
    SplitStringW(text, u"\r", lines);
    CStringParser parser;
    for (const CStringW &line : lines) {
        if (tables::ParseTableLine(line, parser) < 2)
            continue;
        CStringW keyword(parser[0]);
        bool joined = false;
        CStringW value = tables::JoinValueFields(parser, false, joined);
        keyword.Trim();
        value.Trim();
        StripQuotesW(value);
        StripQuotesW(keyword);
        // The dictionary keeps the value trimmed: it is judged as it will be kept, so that a
        // value of blanks in quotes is no entry, as it would be none when the table is reopened.
        value.Trim();
        CArray<CStringW> pieces;
        CStringW addressPart = SplitStringW(value, u"|", pieces) ? pieces[0] : value;
        if (keyword.IsEmpty() || addressPart.IsEmpty())
            continue;
        // The first invalid list stops the rebuild and hands back its whole value for the alert,
        // with the dictionary untouched.
        if (testAddresses && !IsValidEmailAddressList(CStringA(addressPart))) {
            invalidValue = value;
            return false;
        }
        // A password reaches the dictionary as the user wrote it: quotes would become part of it.
        if (joined && testAddresses)
            value = CStringW(u"\"") + value + u"\"";
        entries.emplace_back(keyword, value);
    }
    // The dictionary is replaced only here, after every line has passed.
    dictionary.m_entries.RemoveAll();
    for (const auto &[keyword, value] : entries)
        dictionary.AddEntry(keyword, value);
    return true;
}

// The help topic and secret mode go into effect before the editor is filled, and the caption
// follows the mode.
void CDlgMapKeywordsToEmails::OnInitDialog() {
    setText(kIdInstruction, std::string(m_instruction.GetString()));
    setText(kIdExample, std::string(m_example.GetString()));
    setup().helpTopic = m_helpTopic;
    SetSecret(!m_testAddresses);
    if (m_pDictionary)
        SetEditorText(BuildText(*m_pDictionary, !m_testAddresses));
    setCaption(std::string(m_caption.GetString()));
}

// On a failed rebuild the dialog stays open with the editor text intact, so the user can correct
// it; with no dictionary, OK just closes.
void CDlgMapKeywordsToEmails::OnOK() {
    if (m_pDictionary) {
        CStringW invalid;
        if (!RebuildEntries(EditorText(), m_testAddresses, *m_pDictionary, invalid)) {
            Windows().alertNote("Invalid email address: " + framework::WideToUtf8(invalid.Str()) +
                                ".\nPlease correct the error and try again.");
            return;
        }
    }
    EndDialog(kIdOk);
}

} // namespace ui
