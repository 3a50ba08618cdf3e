// Texts that stand for recipients and further message fields (entries of the file-name table,
// values of the address dictionary): their addresses, their keyword lines, the file-name table
// itself, and the two tests every recipient passes (blocked addresses, enclosing quotes).
#pragma once

#include "platform/framework/FrameworkString.h"
#include "plugin/mailjob/EmailDescription.h"
#include "plugin/mailjob/MailDocumentCommand.h"

// The fields that page searches and keyword lines are tagged with.
enum FieldCode {
    kFieldNone = -1,
    kFieldMailTo = 0,
    kFieldCC = 1,
    kFieldBCC = 2,
    kFieldSubject = 3,
    kFieldPassword = 4,
    kFieldFilename = 5,
    kFieldGreeting = 6,
    kFieldFrom = 7,
    kFieldReplyTo = 8,
};

// The addresses of the text's first "|" part go to To (blocked ones left out); every further
// part is a keyword line. False when the address pattern does not compile.
bool AddAddressesFromText(const CMailDocumentCommand &config, const CStringW &text, CEmailDescription &record);
// The field code of a "key:value" line and its value; -1 for an empty line, a line without a
// colon after its first character, or a key that names no field.
int ParseKeywordLine(const CMailDocumentCommand &config, const CStringW &line, CStringW &value);
bool ApplyKeywordValue(const CMailDocumentCommand &config, CEmailDescription &record, int code, const CStringW &value);
// Adds what the file-name table holds for the file's name (lower-cased).
bool ApplyFilenameMapping(const CMailDocumentCommand &config, const CStringW &path, CEmailDescription &record);
// True for an empty address, a blocked address, or an address whose part from its at sign is a
// blocked domain; letter case is ignored in both tests.
bool IsBlockedAddress(const CMailDocumentCommand &config, const CStringA &address);
// Trims white space and removes one enclosing pair of quote characters (double quote,
// apostrophe, grave or acute accent; the two need not be the same) from a text of at least
// three characters.
void StripAddressQuotes(CStringW &text);
void StripAddressQuotesA(CStringA &text);
// Every match of the configuration's address pattern in the text, quotes stripped, blocked
// addresses left out; false when the pattern does not compile.
bool CollectAddresses(const CMailDocumentCommand &config, const CStringW &text, CArray<CStringW> &addresses);
// True when the whole text is one address or several separated by ";", each ";" optionally
// followed by white space (the address pattern of a new configuration).
bool IsValidEmailAddressList(const CStringA &text);
// The same for a plain text; a null text is not a list.
bool IsValidEmailAddressList(const char *text);
