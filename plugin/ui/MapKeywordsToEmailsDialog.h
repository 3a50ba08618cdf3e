// The keyword table editor: the entries of a keyword dictionary, edited as lines "keyword, value".
// The extraction page opens it for keywords to addresses (each value's address part is tested),
// the security page for keywords to passwords (nothing is tested; passwords are masked until
// revealed and the saved file is private).
#pragma once

#include <string>

#include "plugin/document/KeywordDictionary.h"
#include "plugin/ui/TableTextDialog.h"

namespace ui {

class CDlgMapKeywordsToEmails : public CTableTextDialog {
public:
    enum : int { kTemplateId = 4041, kIdLoad = 4139, kIdInstruction = 4141, kIdExample = 4142 };

    CDlgMapKeywordsToEmails();

    // Set by the opener before the dialog runs.
    CKeywordDictionary *m_pDictionary = nullptr;
    CStringA m_caption;
    CStringA m_example;
    CStringA m_instruction;
    std::string m_helpTopic = "KeywordsToEmailMapping.htm";
    bool m_testAddresses = true;

    // The two uses, as the pages open the editor.
    void SetupForAddresses(CKeywordDictionary &dictionary);
    void SetupForPasswords(CKeywordDictionary &dictionary);

    // The entries as the editor shows them: "keyword, value" lines ended by LF, sorted. In the
    // password use a value that holds a comma or a double quote is shown in double quotes.
    static CStringW BuildText(const CKeywordDictionary &dictionary, bool passwords);
    // Fills the dictionary from the text. With the address test, the first line whose address
    // part is no address list stops it: the dictionary is left as it was and the line's value
    // goes to `invalidValue`. False then.
    static bool RebuildEntries(const CStringW &text, bool testAddresses, CKeywordDictionary &dictionary,
                               CStringW &invalidValue);

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    void setAddressTexts();
};

} // namespace ui
