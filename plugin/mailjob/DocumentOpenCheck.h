// Why an input document cannot be opened, in words a user acts on: it is missing or unreadable,
// empty, not a PDF, protected by a password, or damaged. Every run names that reason in place of
// the "no address" that would follow from it.
#pragma once

#include "platform/framework/FrameworkString.h"
#include "platform/host/HostTypes.h"

// The reason for a document the host refused to open with that error code.
CStringW DescribeOpenFailure(const CStringW &path, ASErrorCode hostError);
// True when the host opens the document (with a note in reason when the host had to repair it);
// otherwise false with the reason.
bool CheckDocumentOpens(const CStringW &path, CStringW &reason);
