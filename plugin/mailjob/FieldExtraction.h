// Fills an outgoing e-mail record for one input document: the file-name table, the fixed
// recipients, the page text searched with the configuration's patterns, the address and password
// dictionaries, the document's properties, the templates with their placeholders, and the
// password of the secured attachment.
#pragma once

#include "platform/framework/FrameworkArray.h"
#include "platform/framework/FrameworkString.h"
#include "plugin/mailjob/EmailDescription.h"
#include "plugin/mailjob/MailDocumentCommand.h"

class CAcrobatDoc;

// The pages a search covers: the configured first page clamped to the document, and the last
// page (the document's last for a negative one) raised to the first; never lowered to the end.
void ComputeSearchPages(const CMailDocumentCommand &config, int pageCount, int &firstPage, int &lastPage);

// Recipients and the subject from the document's properties; the "DISPATCHERY_EMAIL_ONLY_TO"
// property goes to onlyTo as well. Always true.
bool ReadPropertyFields(const CMailDocumentCommand &config, CAcrobatDoc &doc, CEmailDescription &record,
                        CStringA &onlyTo);
