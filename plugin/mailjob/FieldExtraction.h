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
class CAcrobatPage;
struct CFindTextEntryW;
struct CPageTextHit;

// The pages a search covers: the first page clamped to the document, and the last page (the
// document's last for a negative one) raised to the first; never lowered to the end.
void ComputeSearchPages(int pageCount, int &firstPage, int &lastPage);

// Recipients and the subject from the document's properties; the "DISPATCHERY_EMAIL_ONLY_TO"
// property goes to onlyTo as well. Always true.
bool ReadPropertyFields(const CMailDocumentCommand &config, CAcrobatDoc &doc, CEmailDescription &record,
                        CStringA &onlyTo);

// Opens the document, searches it with the configuration's patterns and the address dictionary,
// applies the hits and finds the placeholder values; false when the document opens but its pages
// cannot be read (the hits found before still count). A document that does not open is no
// failure here: the open check tells why.
bool FindFieldsInText(CMailDocumentCommand &config, const CStringW &path, int firstPage, int lastPage,
                      CEmailDescription &record);
// The same searches without a record: every hit, the dictionary's appended.
bool CollectFieldHits(CMailDocumentCommand &config, const CStringW &path, int firstPage, int lastPage,
                      CArray<CFindTextEntryW> &hits);
// How to avoid that warning: the splitting setting as the settings sheet labels it, and its page.
// The run's warning and the review's end with it.
CStringW SplittingAdvice();
// With splitting off, a record whose mail-to hits name different recipients on different pages
// gets a warning: the whole document would go to each of them.
void WarnOfRecipientsOnSeveralPages(const CMailDocumentCommand &config, const CArray<CFindTextEntryW> &hits,
                                    CEmailDescription &record);
// Pattern hits (their user data is the field code) into the record.
bool ApplyFieldHits(const CMailDocumentCommand &config, CEmailDescription &record, const CArray<CFindTextEntryW> &hits);
bool FindDictionaryAddresses(CMailDocumentCommand &config, CAcrobatDoc &doc, int firstPage, int lastPage,
                             CArray<CFindTextEntryW> &hits);
bool FindDictionaryPassword(CMailDocumentCommand &config, CAcrobatDoc &doc, int firstPage, int lastPage,
                            CEmailDescription &record);
// Dictionary hits as search hits: the text is the entry's code, the source the keyword as found.
bool OnDictionaryAddressHit(CAcrobatPage &page, const CPageTextHit &hit, const CStringW &hitText, const CStringW &code,
                            const CStringW &pageText, void *hitList);
bool OnDictionaryPasswordHit(CAcrobatPage &page, const CPageTextHit &hit, const CStringW &hitText, const CStringW &code,
                             const CStringW &pageText, void *hitList);
