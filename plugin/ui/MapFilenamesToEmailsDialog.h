// The file-name-to-address editor: the configuration's table of lower-case file names and the
// address texts sent to for each, edited as lines "file name, addresses".
#pragma once

#include "plugin/shell/StringUtils.h"
#include "plugin/ui/TableTextDialog.h"

namespace ui {

class CDlgMapFilenamesToEmails : public CTableTextDialog {
public:
    enum : int { kTemplateId = 4034, kIdLoad = 4139 };
    static constexpr const char *kHelpTopic = "MappingFilenames.htm";

    CDlgMapFilenamesToEmails();

    // The table the editor shows and, on OK, rebuilds; set before the dialog runs.
    CStringListMap *m_pMap = nullptr;

    // The table as the editor shows it: one line per value, "key, value" and CR LF.
    static CStringW BuildText(const CStringListMap &map);
    // Empties the table and fills it from the text.
    static void RebuildTable(const CStringW &text, CStringListMap &map);

protected:
    void OnInitDialog() override;
    void OnOK() override;
};

} // namespace ui
