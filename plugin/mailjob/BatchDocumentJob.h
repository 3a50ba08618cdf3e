// The batch command's work on one document: the current configuration of the settings file runs
// the mail job over that document without dialogs, with progress, reasons and a summary on the
// terminal and everything in the activity log. Every input ends with one result line on the
// terminal and in the log, documents the host could not open included.
#pragma once

#include "platform/host/HostTables.h"

// The configuration is the command's parameters, or the current one of the settings file when
// there are none (null or empty); a settings file that is missing or does not read sends nothing.
// A protected configuration asks for its password on a desktop and is refused without one. True
// when every e-mail of the document went to every recipient; false when the document could not
// be handled, an e-mail failed or was skipped, or a recipient was refused.
bool RunBatchDocument(PDDoc doc, ASCab params);
// A document the host could not open (with the host's error code): its reason and result.
void RecordUnopenedDocument(const char *path, ASErrorCode hostError);
// At unload: the summary of every batch run on the terminal and in the log, then the temporary
// folder emptied.
void FinishBatchRuns();
