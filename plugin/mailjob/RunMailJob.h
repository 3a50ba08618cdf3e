// The run driver: turns a list of input documents and one configuration into sent e-mails
// (extraction, problem documents, review, pre-processing, merging per recipient, pacing,
// sending, reports), and the per-e-mail dispatch to the configured transport.
#pragma once

#include "platform/framework/FrameworkArray.h"
#include "platform/framework/FrameworkString.h"
#include "plugin/mailjob/EmailDescription.h"
#include "plugin/mailjob/RunUserInterface.h"

// Runs the job; interactive runs show the dialogs of the user interface, others only report
// through it. The caller owns the configuration. True when at least one e-mail record was built.
bool RunMailJob(CMailDocumentCommand &config, const CStringArrayW &inputFiles, CStringArrayW &report,
                bool interactive, CRunUserInterface &ui);

// One e-mail of the list, as it is or as one e-mail per To recipient.
bool SendEmail(CMailDocumentCommand &config, CEmailDescription &record, CStringArrayW &report);
// Logs and hands one e-mail to the configured transport; counts a success in the configuration.
bool SendOne(CMailDocumentCommand &config, CEmailDescription &record, CStringArrayW &report);
// Folds sendable e-mails with the same message data into the first of them, as attachments.
void MergeEmailsPerRecipient(CArray<CEmailDescription *> &emails);
bool IsSameMessage(const CEmailDescription &a, const CEmailDescription &b);
const char *TransportName(int transport);
