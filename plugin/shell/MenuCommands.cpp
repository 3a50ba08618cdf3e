/*
 * Procedures behind the plug-in's menu items: the main and about commands call dialog functions
 * installed through SetDialogCommands and show a host alert while none is installed, and help and
 * guide open the paths held in theApp. The main command first requires a host that is not modal
 * and reports version 9 or later.
 */
#include "plugin/shell/MenuCommands.h"

#include "plugin/shell/DispatcheryApp.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/ProcessRunner.h"
#include "plugin/shell/UiUtilities.h"

const char kDialogsNotAvailable[] = "Dispatchery: the dialogs of this command are not available yet.";

void ShowHostAlert(const char *text) { HostGuard([&] { gAcroViewHFT->AVAlertNote(text); }); }

bool CanRunMainCommand() {
    bool modal = false;
    ASInt16 major = 0, minor = 0;
    // A false result from HostGuard stops the command with no alert, as does a modal host.
    if (!HostGuard([&] {
            modal = gAcroViewHFT->AVAppIsModal();
            if (!modal)
                gAcroViewHFT->AVAppGetVersion(&major, &minor);
        }))
        return false;
    if (modal)
        return false;
    // Only the major number is compared, so 8.x gets the alert and any 9.x passes.
    if (major < 9) {
        ShowHostAlert("Can't execute in the Acrobat version prior 9.0.");
        return false;
    }
    return true;
}

namespace {

DialogCommand gMainDialogs = nullptr;
DialogCommand gAboutDialog = nullptr;

} // namespace

void SetDialogCommands(DialogCommand mainDialogs, DialogCommand aboutDialog) {
    gMainDialogs = mainDialogs;
    gAboutDialog = aboutDialog;
}

void MainCommand(void *) {
    if (!CanRunMainCommand())
        return;
    if (gMainDialogs)
        gMainDialogs();
    else
        ShowHostAlert(kDialogsNotAvailable);
}

void HelpCommand(void *) { ShellOpenA(theApp.m_helpPath); }

void GuideCommand(void *) {
    // The guide opens only when its file exists; help is opened without that check.
    if (PathExistsA(theApp.m_guidePath))
        ShellOpenA(theApp.m_guidePath);
}

void AboutCommand(void *) {
    if (gAboutDialog)
        gAboutDialog();
    else
        ShowHostAlert(kDialogsNotAvailable);
}
