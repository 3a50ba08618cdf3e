// The default-attachment editor: the files attached to every e-mail of a configuration. It edits
// its own array; the message page takes it back after OK.
#pragma once

#include "platform/framework/FrameworkArray.h"
#include "plugin/mailjob/FileAttachment.h"
#include "plugin/ui/DialogModel.h"

namespace ui {

class CDlgEditAttachments : public DialogModel {
public:
    enum : int { kTemplateId = 4033, kIdList = 4001, kIdAddFile = 4022, kIdRemove = 4004, kIdRemoveAll = 4005 };

    CDlgEditAttachments();

    // List entry i shows attachment i.
    CArray<CFileAttachment> m_attachments;

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    void onAddFile();
    void onRemove();
    void onShowPath(const Event &event);
    void rebuildList();
    void updateButtons();
};

} // namespace ui
