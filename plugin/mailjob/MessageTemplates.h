// Placeholders of the subject and body templates: "##" name "##", where the name is a regular
// expression whose match in the document's text takes the placeholder's place.
#pragma once

#include "platform/framework/FrameworkArray.h"
#include "platform/framework/FrameworkMap.h"
#include "platform/framework/FrameworkString.h"
#include "plugin/mailjob/EmailDescription.h"
#include "plugin/mailjob/MailDocumentCommand.h"

class CAcrobatDoc;

// Empties the map and enters every placeholder name of the texts with an empty value. With
// validate, a name that is no valid regular expression is shown to the user ("Invalid search
// expression: %s") and the result is false.
bool CollectPlaceholders(const CArray<CStringW> &texts, CMapStringToStringW &placeholders, bool validate);
// Sets an empty subject to the subject template, then collects the placeholders of the body and
// the subject.
bool BuildPlaceholderMap(const CMailDocumentCommand &config, CEmailDescription &record, CMapStringToStringW &placeholders);
// Fills the configuration's placeholder values from the pages' text.
bool FindPlaceholderValues(CMailDocumentCommand &config, CAcrobatDoc &doc, int firstPage, int lastPage,
                           CEmailDescription &record);
// Every "##name##" of the subject and the body replaced by its value.
bool ReplacePlaceholders(const CMailDocumentCommand &config, CEmailDescription &record,
                         const CMapStringToStringW &placeholders);
