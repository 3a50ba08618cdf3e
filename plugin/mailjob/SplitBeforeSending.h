// Splitting the input documents of a mail job before extraction: one part per recipient found in
// the document (each marked to go to that recipient only), or parts of a fixed number of pages
// that carry the document's e-mail properties and comment annotations. The parts become the
// documents that are extracted and sent.
#pragma once

#include "plugin/mailjob/AddressTexts.h"

#include "platform/framework/FrameworkArray.h"
#include "platform/framework/FrameworkString.h"

class CMailDocumentCommand;

// What splitting into parts reports to the run's progress dialog.
class CSplitProgress {
public:
    virtual ~CSplitProgress() = default;
    virtual void SetRange(int range) = 0;
    virtual void SetProgress(int value) = 0;
    virtual void SetDetailText(const char *text) = 0;
    virtual bool IsCancelled() = 0;
};

// Appends the parts' paths to workList and problem texts to report; every part is recorded as a
// temporary file of the configuration. True also when the document names no recipient.
bool SplitByRecipient(CMailDocumentCommand &config, const CStringW &inputPath, CStringArrayW &workList,
                      CStringArrayW &report);
// Parts of config.SplitNumPagesPerFile pages (at least 1); progress may be null.
bool SplitIntoParts(CMailDocumentCommand &config, const CStringW &inputPath, CStringArrayW &workList,
                    CStringArrayW &report, CSplitProgress *progress);
