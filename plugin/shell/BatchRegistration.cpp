// Registration of the batch command with the host. The command object belongs to the mail-job
// engine above this module, which installs it through SetBatchCommand; without it the plug-in
// still registers the command, which then says that it cannot work.
#include "plugin/shell/BatchCommand.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/MenuCommands.h"
#include "plugin/shell/PlugInEntry.h"

namespace {

constexpr char kNotAvailable[] = "Auto-Email Document: the mail-job engine is not available yet.";

class CUnavailableBatchCommand : public CBatchCommand {
public:
    void StoreDefaultParams() override {
        if (m_defaultParams)
            gASExtraHFT->ASCabMakeEmpty(m_defaultParams);
        else
            m_defaultParams = gASExtraHFT->ASCabNew();
    }
    void DescribeParams(ASCab, ASCab) override {}
    int ShowSettingsDialog(ASCab) override {
        ShowHostAlert(kDialogsNotAvailable);
        return 0;
    }
    bool ExecuteOnDocument(AVCommand, PDDoc, ASCab, ASProgressMonitor) override {
        ShowHostAlert(kNotAvailable);
        return false;
    }
};

} // namespace

void RegisterBatchCommand() {
    static CUnavailableBatchCommand unavailable;
    CBatchCommand *command = InstalledBatchCommand();
    if (!command)
        command = &unavailable;
    SetRegisteredBatchCommand(command);
    command->AllocateHandler();
    command->SetName("TLVN_DispatcheryBatchCommand");
    command->m_genericTitle = "Auto-Email Document";
    command->m_title = "Auto-Email Document";
    command->m_canDescribeParams = true;
    command->FillHandler();
    command->RegisterHandler();
}
