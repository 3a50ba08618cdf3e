// Preparing an outgoing document before it is sent: recipient and file checks, size and
// page-count limits, the name it is attached under, and a copy in the temporary folder that is
// secured with passwords and permissions and stripped of text annotations; with the temporary
// folder and its clean-up.
#pragma once

#include "platform/framework/FrameworkArray.h"
#include "platform/framework/FrameworkString.h"
#include "platform/host/HostTypes.h"

class CAcrobatDoc;
class CMailDocumentCommand;
class CEmailDescription;

// True when the record is ready to send; otherwise one text is reported and the record is marked
// skip. A document that should be secured and cannot be is never passed on unprotected.
bool PreprocessEmail(CMailDocumentCommand &config, CEmailDescription &record, CStringArrayW &report);
// True when the document keeps within the configured size and page-count limits.
bool CheckFileLimits(CMailDocumentCommand &config, const CStringW &path, CStringArrayW &report);
// The temporary folder (with its trailing separator), created when missing.
bool GetTempFolder(CStringA &folder);
// Deletes everything in the temporary folder.
void DeleteTempFiles();
// Copies an annotation of another document onto the target's page, after its last annotation,
// with the objects it reaches when copyIndirect is set; false on a host error.
bool CopyAnnotationToPage(CAcrobatDoc &target, PDAnnot annot, int pageIndex, bool copyIndirect);
