// The one place where the run driver splits an input document before extraction: by recipient
// when the configuration collates while splitting, else into parts of a number of pages.
#pragma once

#include "platform/framework/FrameworkArray.h"
#include "platform/framework/FrameworkString.h"

class CMailDocumentCommand;
class CCustomMonitor;

// Appends the paths of the parts written to the work list and problem texts to the report.
void SplitInputForSending(CMailDocumentCommand &config, const CStringW &input, CStringArrayW &work,
                          CStringArrayW &report, CCustomMonitor &monitor);
