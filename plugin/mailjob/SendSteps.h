// The send steps the run driver calls once per outgoing e-mail, and the activity-log lines
// every send step writes for a sent e-mail.
#pragma once

#include "platform/framework/FrameworkArray.h"
#include "platform/framework/FrameworkString.h"

class CMailDocumentCommand;
class CEmailDescription;
class CFileAttachment;

// A record marked skip, without recipients or without its file gets its reason in the report;
// true when it is not to be sent.
bool ReportUnsendable(const CEmailDescription &record, CStringArrayW &report);

// Appends every narrow text, widened with the ANSI code page.
void AppendNarrowTexts(const CStringArray &narrow, CStringArrayW &wide);

// The file line and one numbered line per attachment after the first.
void WriteSentFileLines(const CEmailDescription &record, const CStringA &to, const CStringA &cc,
                        const CStringA &bcc, const CArray<CFileAttachment> &attachments);

// Through the configuration's SMTP account; true when the e-mail was sent.
bool SendViaSmtp(CMailDocumentCommand &config, CEmailDescription &record, CStringArrayW &report);

// Through the system's mail submission program; true when the e-mail was sent.
bool SendViaSimpleMapi(CMailDocumentCommand &config, CEmailDescription &record, CStringArrayW &report);

// Through the messaging profile's store (Outbox, then Sent); true when the store took the e-mail.
bool SendViaExtendedMapi(CMailDocumentCommand &config, CEmailDescription &record, CStringArrayW &report);

// Through the transport script with the e-mail as an XML file; true when the script sent it.
bool SendViaOutlook(CMailDocumentCommand &config, CEmailDescription &record, CStringArrayW &report);
