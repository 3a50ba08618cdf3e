#include "plugin/mailjob/FieldExtraction.h"

#include <algorithm>

#include "plugin/document/AcrobatDoc.h"
#include "plugin/mailjob/AddressTexts.h"

namespace {

// A narrow property with its quotes stripped; false when it is missing or empty.
bool readAddressProperty(CAcrobatDoc &doc, const char *key, CStringA &value) {
    if (!doc.GetDocInfoA(key, value) || value.IsEmpty())
        return false;
    StripAddressQuotesA(value);
    return true;
}

// The property's text added as one key, unless it is blocked.
void addPropertyAddress(const CMailDocumentCommand &config, CAcrobatDoc &doc, const char *key, const char *altKey,
                        CAddressSet &set) {
    CStringA value;
    if (readAddressProperty(doc, key, value) || (altKey && readAddressProperty(doc, altKey, value)))
        if (!IsBlockedAddress(config, value))
            AddAddressKey(set, value);
}

} // namespace

void ComputeSearchPages(const CMailDocumentCommand &config, int pageCount, int &firstPage, int &lastPage) {
    firstPage = std::clamp(config.FirstPage, 0, std::max(pageCount - 1, 0));
    lastPage = config.LastPage < 0 ? pageCount - 1 : config.LastPage;
    lastPage = std::max(lastPage, firstPage);
}

bool ReadPropertyFields(const CMailDocumentCommand &config, CAcrobatDoc &doc, CEmailDescription &record,
                        CStringA &onlyTo) {
    onlyTo.Empty();
    if (config.UseMailToProperty) {
        addPropertyAddress(config, doc, "MailTo", "mailto", record.To);
        addPropertyAddress(config, doc, "CC", nullptr, record.CC);
        addPropertyAddress(config, doc, "BCC", nullptr, record.BCC);
    }
    if (readAddressProperty(doc, "DISPATCHERY_EMAIL_ONLY_TO", onlyTo) && !IsBlockedAddress(config, onlyTo))
        AddAddressKey(record.To, onlyTo);
    CStringW subject;
    if (config.UseSubjectProperty && doc.GetDocInfoW("Subject", subject) && !subject.IsEmpty()) {
        record.Subject = subject;
        record.Subject.Trim();
    }
    return true;
}
