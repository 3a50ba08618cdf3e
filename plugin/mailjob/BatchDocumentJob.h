// The batch command's work on one document: the current configuration of the settings file,
// the document's e-mail worked out and sent through the configured transport, progress and
// problems on the terminal and in the activity log.
#pragma once

#include "platform/host/HostTables.h"

// True when the document was sent or skipped on purpose; false when it could not be handled
// or its e-mail failed.
bool RunBatchDocument(PDDoc doc);
