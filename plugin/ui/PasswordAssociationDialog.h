// The file-name-to-password editor: the configuration's table of lower-case file names and the
// password each input file is protected with, edited as lines "file name, password".
#pragma once

#include "platform/framework/FrameworkMap.h"
#include "plugin/ui/TableTextDialog.h"

namespace ui {

class CDlgPasswordAssociation : public CTableTextDialog {
public:
    enum : int { kTemplateId = 4040, kIdLoad = 4140 };

    CDlgPasswordAssociation();

    // The table the editor shows and, on OK, rebuilds; set before the dialog runs.
    CMapStringToStringW *m_pMap = nullptr;

    // The table as the editor shows it: sorted by file name, "key, password" and CR LF. A password
    // that holds a comma or a double quote is shown in double quotes, so that OK reads it back as
    // it is.
    static CStringW BuildText(const CMapStringToStringW &map);
    // Empties the table and fills it from the text.
    static void RebuildTable(const CStringW &text, CMapStringToStringW &map);

protected:
    void OnInitDialog() override;
    void OnOK() override;
};

} // namespace ui
