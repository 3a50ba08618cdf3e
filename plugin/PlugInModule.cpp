// Loaded as a shared object, the plug-in's application object works out its paths, opens its log
// and loads its texts before the hand-shake. Static objects of other files may not be built yet
// while this runs, so it only sets a flag (a constant-initialised bool) that the entry point reads.
#include "plugin/mailjob/BatchDocumentJob.h"
#include "plugin/mailjob/ConfigurationStore.h"
#include "plugin/mailjob/DispatcheryBatchCommand.h"
#include "plugin/mailjob/PartMailing.h"
#include "plugin/shell/DispatcheryApp.h"
#include "plugin/shell/MenuCommands.h"
#include "plugin/shell/PlugInEntry.h"
#include "plugin/ui/DesktopRunUserInterface.h"
#include "plugin/ui/DlgPassword.h"
#include "plugin/ui/SettingsSheet.h"

namespace {

__attribute__((constructor)) void initialiseOnLoad() {
    gInitialiseApplication = true;
    SetBatchCommand(&DispatcheryBatchCommand);
    SetUnloadWork(&FinishBatchRuns);
    SetConfigurationNameStore(&LoadSettingsAtStart, &SaveCurrentConfigurationName);
    SetDialogCommands(&RunMainCommandDialogs, &RunAboutCommandDialog);
    InstallPartMailer();
    SetBatchSettingsDialog(&RunBatchSettingsSheet);
    SetBatchPasswordPrompt(&AskConfigurationPassword);
}

} // namespace
