// The fourth settings page: the default message (fixed recipients, subject and message
// templates, format, priority, attachments of every e-mail, read receipt). It refuses to be left
// while a placeholder of the templates is no valid search expression.
#pragma once

#include "platform/framework/FrameworkArray.h"
#include "plugin/mailjob/FileAttachment.h"
#include "plugin/ui/PropertySheet.h"

class CMailDocumentCommand;

class CPropPageMessage : public ui::PropertyPageModel {
public:
    enum : int {
        IDD = 4014,
        kTo = 4007,
        kCC = 4008,
        kBCC = 4009,
        kSubject = 4149,
        kMessage = 4150,
        kFormat = 4034,
        kHelp = 4065,
        kPriority = 4035,
        kAttachments = 4084,
        kEditAttachments = 4085,
        kReadReceipt = 4095,
    };
    // The message box takes at most this many characters (UTF-16 units).
    static constexpr int kMessageLimit = 1000000;

    CPropPageMessage();
    void SetConfiguration(CMailDocumentCommand *config) { m_config = config; }
    void UpdateAttachmentsText();

protected:
    void OnInitDialog() override;
    bool OnKillActive() override;
    void OnOK() override;

private:
    void editAttachments();

    CMailDocumentCommand *m_config = nullptr;
    CArray<CFileAttachment> m_attachments; // the page's copy until OK
};
