// The plug-in's batch command "Auto-Email Document": its parameters are a whole configuration,
// and its work on a document is a mail job run without dialogs (BatchDocumentJob.h).
#pragma once

#include "platform/framework/FrameworkString.h"
#include "plugin/shell/BatchCommand.h"

class CDispatcheryBatchCommand : public CBatchCommand {
public:
    CDispatcheryBatchCommand();

    // The defaults are a new configuration.
    void StoreDefaultParams() override;
    // Eight lines for SMTP, six for the other transports.
    void DescribeParams(ASCab params, ASCab description) override;
    int ShowSettingsDialog(ASCab params) override;
    bool ExecuteOnDocument(AVCommand command, PDDoc doc, ASCab params, ASProgressMonitor monitor) override;
    void RecordUnopened(const char *path, ASErrorCode hostError) override;
};

// The process-wide command object.
CBatchCommand &DispatcheryBatchCommand();

// The dialogs, installed by the user-interface module: the settings dialog over the parameters
// (1 when they are to be kept), and the password prompt of a protected configuration (true when
// the password was given).
using BatchSettingsDialog = int (*)(ASCab params);
void SetBatchSettingsDialog(BatchSettingsDialog dialog);
using BatchPasswordPrompt = bool (*)(const CStringA &digest);
void SetBatchPasswordPrompt(BatchPasswordPrompt prompt);
BatchPasswordPrompt GetBatchPasswordPrompt();
