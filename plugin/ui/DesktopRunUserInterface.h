// The mail job's user interface as dialogs: progress window, problem documents, review of the
// outgoing e-mails, final report and message boxes through the window services. Also the
// commands of the plug-in's menu that open dialogs.
#pragma once

#include "plugin/mailjob/RunUserInterface.h"

class CDesktopRunUserInterface : public CRunUserInterface {
public:
    std::unique_ptr<CCustomMonitor> CreateMonitor() override;
    std::unique_ptr<CDlgShowProblemDocs> CreateProblemDocsDialog() override;
    std::unique_ptr<CDlgEmailConfirm> CreateEmailConfirmDialog() override;
    std::unique_ptr<CDlgShowErrors> CreateShowErrorsDialog() override;
    int MessageBox(const CStringW &text, unsigned style) override;
};

// The main command: the main dialog, then the mail job over the chosen documents; the guide
// when the user asked for it.
void RunMainCommandDialogs();
// The about command.
void RunAboutCommandDialog();
