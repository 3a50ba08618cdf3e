// Saving with the standard security handler: the host's permission word as the PDF /P entry,
// and the writer's encryption options from a security-data record.
#pragma once

#include "platform/host/HostSaveTypes.h"
#include "platform/host/MupdfContext.h"

// The PDF /P value (bits numbered from 1: 3 print, 4 modify, 5 copy, 6 annotate, 9 fill forms,
// 10 extract for accessibility, 11 assemble, 12 high-quality print; 7-8 and 13-32 set, 1-2
// clear) for the host's permission word.
ASInt32 PdfPermissionsFromHostWord(ASUns32 word);

// Fills the writer's encryption fields; raises for a record the writer cannot honour (no
// password, an unknown method).
void ApplySecurityData(const StdSecurityDataRec &data, pdf_write_options &options);
