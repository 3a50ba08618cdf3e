// The batch command's work on one document: the current configuration of the settings file runs
// the mail job over that document without dialogs, with progress, reasons and a summary on the
// terminal and everything in the activity log.
#pragma once

#include "platform/host/HostTables.h"

// The configuration is the command's parameters, or the current one of the settings file when
// there are none (null or empty). A protected configuration asks for its password on a desktop
// and is refused without one. True when every e-mail of the document was sent; false when the
// document could not be handled or an e-mail failed or was skipped.
bool RunBatchDocument(PDDoc doc, ASCab params);
// At unload: the summary of every batch run, then the temporary folder emptied.
void FinishBatchRuns();
