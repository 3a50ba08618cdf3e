#include "plugin/shell/MenuCommands.h"

#include "plugin/shell/DispatcheryApp.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/ProcessRunner.h"

const char kDialogsNotAvailable[] = "Dispatchery: the dialogs of this command are not available yet.";

namespace {

void alert(const char *text) { HostGuard([&] { gAcroViewHFT->AVAlertNote(text); }); }

// Hands a file to the desktop's viewer for it, without waiting.
void openWithDesktop(const CStringA &path) {
    CStringA opener = FindProgram("xdg-open");
    if (opener.IsEmpty())
        return;
    CStringA argument(WindowsPathToPosixA(path).c_str());
    CProcessResult result;
    RunProgram(opener, &argument, 1, 0, result);
}

} // namespace

bool CanRunMainCommand() {
    bool modal = false;
    ASInt16 major = 0, minor = 0;
    if (!HostGuard([&] {
            modal = gAcroViewHFT->AVAppIsModal();
            if (!modal)
                gAcroViewHFT->AVAppGetVersion(&major, &minor);
        }))
        return false;
    if (modal)
        return false;
    if (major < 9) {
        alert("Can't execute in the Acrobat version prior 9.0.");
        return false;
    }
    return true;
}

void MainCommand(void *) {
    if (!CanRunMainCommand())
        return;
    // The main dialog picks the files and the configuration; until it is part of the plug-in
    // the command can only say so.
    alert(kDialogsNotAvailable);
}

void HelpCommand(void *) { openWithDesktop(theApp.m_helpPath); }

void GuideCommand(void *) {
    if (PathExistsA(theApp.m_guidePath))
        openWithDesktop(theApp.m_guidePath);
}

void AboutCommand(void *) { alert(kDialogsNotAvailable); }
