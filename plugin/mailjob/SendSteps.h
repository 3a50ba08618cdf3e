// The send steps the run driver calls once per outgoing e-mail, and the activity-log lines
// every send step writes for a sent e-mail.
#pragma once

#include "platform/framework/FrameworkArray.h"
#include "platform/framework/FrameworkString.h"
#include "plugin/mailjob/FileAttachment.h"

class CMailDocumentCommand;
class CEmailDescription;

// Not marked skip, with a recipient and with its document on disk.
bool IsSendable(const CEmailDescription &record);

// A record that is not sendable gets its reason in the report; true when it is not to be sent.
bool ReportUnsendable(const CEmailDescription &record, CStringArrayW &report);

// One outgoing message as every transport sends it: the joined recipients, the body in the
// configured format and the documents (the record's file first, then the documents merged into
// it, then the configuration's own attachments).
struct COutgoingMessage {
    CStringA To, CC, BCC;
    CStringW Body;
    CArray<CFileAttachment> Attachments;
};

// Builds the message of a sendable record and sets the sender's HTML and read-receipt flags;
// false, with the reason in the report, when one of its documents is missing: a message is
// never sent without a document it should carry.
bool BuildOutgoingMessage(CMailDocumentCommand &config, const CEmailDescription &record, COutgoingMessage &message,
                          CStringArrayW &report);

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
