#include "plugin/mailjob/SplitSeam.h"

#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/mailjob/RunUserInterface.h"

// SPLITTING SEAM: the splitting steps (SplitByRecipient when CollateWhileSplitting is set, else
// SplitIntoParts with the monitor) are called from here once they are part of the build. Until
// then the input is reported and no part is added, so an input that must be split before it is
// sent is never sent whole.
void SplitInputForSending(CMailDocumentCommand &config, const CStringW &input, CStringArrayW &work,
                          CStringArrayW &report, CCustomMonitor &monitor) {
    (void)config;
    (void)work;
    (void)monitor;
    CStringW text;
    text.Format(u"Splitting documents before sending is not available in this build; the document was not "
                u"split and not sent: %s",
                input.GetString());
    report.Add(text);
}
