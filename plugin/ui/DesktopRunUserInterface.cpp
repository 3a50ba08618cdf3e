/*
 * Supplies the mail job's dialog-based user interface. Each factory hands the job a fresh
 * window-backed monitor or dialog, and message boxes go through the window services with an empty
 * caption. The main command runs the input-selection dialog and keeps the chosen configuration
 * name. It then loads that configuration and runs the mail job over the chosen files with this
 * interface.
 */
#include "plugin/ui/DesktopRunUserInterface.h"

#include "plugin/mailjob/ConfigurationStore.h"
#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/mailjob/RunMailJob.h"
#include "plugin/shell/DispatcheryApp.h"
#include "plugin/shell/MenuCommands.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/UiUtilities.h"
#include "plugin/shell/WindowServices.h"
#include "plugin/ui/AboutDialog.h"
#include "plugin/ui/EmailConfirmDialog.h"
#include "plugin/ui/MainDialog.h"
#include "plugin/ui/ProgressDialog.h"
#include "plugin/ui/ReportDialogs.h"

std::unique_ptr<CCustomMonitor> CDesktopRunUserInterface::CreateMonitor() { return std::make_unique<CDesktopMonitor>(); }

std::unique_ptr<CDlgShowProblemDocs> CDesktopRunUserInterface::CreateProblemDocsDialog() {
    return std::make_unique<CShowProblemDocsDialog>();
}

std::unique_ptr<CDlgEmailConfirm> CDesktopRunUserInterface::CreateEmailConfirmDialog() {
    return std::make_unique<CEmailConfirmDialog>();
}

std::unique_ptr<CDlgShowErrors> CDesktopRunUserInterface::CreateShowErrorsDialog() {
    return std::make_unique<CShowErrorsDialog>();
}

int CDesktopRunUserInterface::MessageBox(const CStringW &text, unsigned style) {
    return Windows().messageBox(ControlText(text), "", style);
}

void RunMainCommandDialogs() {
    CDlgSelectInput dialog;
    dialog.ConfigurationName = CurrentConfigurationName;
    int result = dialog.DoModal();
    // The name is copied back before the result is checked, so a cancelled or guide result still
    // keeps the user's last choice of configuration.
    CurrentConfigurationName = dialog.ConfigurationName;
    // The guide result ends the command without running any job. The guide opens only when its
    // file exists on disk.
    if (result == CDlgSelectInput::kResultGuide) {
        if (PathExistsA(theApp.m_guidePath))
            ShellExecuteQuoted(theApp.m_guidePath, "open");
        return;
    }
    if (result != ui::kIdOk)
        return;
    // The loaded configuration is owned here and deleted after the job. On null the user gets an
    // alert naming the configuration, and nothing runs.
    CMailDocumentCommand *config = LoadConfigurationByName(dialog.ConfigurationName);
    CurrentConfigurationName = dialog.ConfigurationName;
    if (!config) {
        ShowHostAlert(MissingConfigurationText("Cannot email documents.", dialog.ConfigurationName));
        return;
    }
    // The dialog's chosen inputs are copied into a fresh array for the job.
    CStringArrayW files;
    for (int i = 0; i < dialog.InputFiles.GetSize(); ++i)
        files.Add(dialog.InputFiles[i]);
    CStringArrayW report;
    CDesktopRunUserInterface ui;
    RunMailJob(*config, files, report, true, ui);
    delete config;
}

void RunAboutCommandDialog() {
    CDlgAbout about;
    about.DoModal();
}
