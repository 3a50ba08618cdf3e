// The blocked-address editor: a list of addresses (or an at sign and a domain) that extraction
// ignores. It edits its own copy of the configuration's set; the page takes the copy back after OK.
#pragma once

#include <vector>

#include "platform/framework/FrameworkMap.h"
#include "plugin/ui/DialogModel.h"

namespace ui {

class CDlgBlockedEmails : public DialogModel {
public:
    enum : int {
        kTemplateId = 4017,
        kIdAddress = 4041,
        kIdAdd = 4022,
        kIdList = 4056,
        kIdRemove = 4004,
        kIdRemoveAll = 4058,
        kIdLoad = 4059,
        kIdSave = 4060,
    };

    CDlgBlockedEmails();

    // The blocked entries (keys; values empty).
    CMapStringToString m_blockedEmails;

protected:
    void OnInitDialog() override;

private:
    void onAdd();
    void onRemove();
    void onRemoveAll();
    void onLoad();
    void onSave();
    // The list shows the set's keys, sorted; `select` becomes the selected entry when given.
    void showList(const CStringA *select);
    void updateButtons();

    std::vector<CStringA> m_shownKeys; // the set's keys in the list's order
};

} // namespace ui
