/*
 * Fills a CEmailDescription from an input PDF and the configuration. FillEmailDescription starts
 * from the configuration's fixed addresses and message text. FindFieldsInText then searches the
 * chosen pages with the enabled patterns and the address dictionary, and a second open reads the
 * document properties. An only-to property then overrides every recipient, CC and BCC may be
 * struck from To, and placeholders are replaced. The password comes from a pattern, a property,
 * the password dictionary or the per-file table, and hits found before a search failure are still
 * applied.
 */
#include "plugin/mailjob/FieldExtraction.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "plugin/document/AcrobatDoc.h"
#include "plugin/document/AcrobatPage.h"
#include "plugin/document/KeywordDictionary.h"
#include "plugin/document/PageQueries.h"
#include "plugin/document/PageReadFailures.h"
#include "plugin/document/TextSearchRule.h"
#include "plugin/mailjob/AddressTexts.h"
#include "plugin/mailjob/MessageTemplates.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/StringUtils.h"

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
    // The alternate key is tried only when the first is missing or empty: an empty "MailTo" with
    // "mailto" set takes the lower-case one.
    CStringA value;
    if (readAddressProperty(doc, key, value) || (altKey && readAddressProperty(doc, altKey, value)))
        if (!IsBlockedAddress(config, value))
            AddAddressKey(set, value);
}

bool securityEnabled(const CMailDocumentCommand &config) { return config.Security.PasswordProtect; }

// The enabled fields as one search list, in field-code order.
void buildSearchList(const CMailDocumentCommand &config, CArray<CSearchString> &list) {
    // Each field's code rides in the search entry's user-data pointer, so ApplyFieldHits can tell
    // which pattern a hit came from. The password pattern is searched only with protection on and
    // SecurityMethod 1.
    const struct {
        int code;
        bool enabled;
        const CStringA &pattern;
    } fields[] = {
        {kFieldMailTo, config.ExtractMailto != 0, config.MailToPattern},
        {kFieldCC, config.ExtractCC != 0, config.CCPattern},
        {kFieldBCC, config.ExtractBCC != 0, config.BCCPattern},
        {kFieldSubject, config.ExtractSubject != 0, config.SubjectPattern},
        {kFieldPassword, securityEnabled(config) && config.SecurityMethod == 1, config.PasswordPattern},
        {kFieldFilename, config.ExtractFilename != 0, config.FilenamePattern},
        {kFieldGreeting, config.ExtractGreeting != 0, config.GreetingPattern},
        {kFieldFrom, config.ExtractFrom != 0, config.FromPattern},
        {kFieldReplyTo, config.ExtractReplyTo != 0, config.ReplyToPattern},
    };
    list.RemoveAll();
    for (const auto &f : fields)
        if (f.enabled)
            list.Add(CSearchString{CStringW(f.pattern), false, false, reinterpret_cast<void *>(intptr_t(f.code))});
}

// The page search of the patterns; false when the search failed.
bool searchPatterns(CMailDocumentCommand &config, CAcrobatDoc &doc, int firstPage, int lastPage,
                    CArray<CFindTextEntryW> &hits) {
    CArray<CSearchString> list;
    buildSearchList(config, list);
    // With no enabled pattern there is nothing to search, which counts as success.
    if (list.IsEmpty())
        return true;
    bool read = false;
    // False both when the host raised and when the search itself reported failure.
    const bool completed = HostGuard(
        [&] { read = doc.FindTextMatches(firstPage, lastPage, nullptr, config.SearchAnnots != 0, list, hits); });
    return completed && read;
}

// Walks the pages with a dictionary, handing every hit to the callback.
bool searchDictionary(CKeywordDictionary &dictionary, CAcrobatDoc &doc, int firstPage, int lastPage,
                      PageTextHitCallback callback, CArray<CFindTextEntryW> &hits) {
    CPageReadFailures failures;
    bool ok = HostGuard([&] {
        // EndSearch runs in its own guard below, so the search is closed even when the page walk
        // raised.
        dictionary.BeginSearch(doc.GetDoc(), 2);
        int pageCount = doc.GetNumPages();
        // A negative lastPage means through the last page, and a larger one is clamped: 10 pages
        // with lastPage 20 gives 9.
        int last = lastPage < 0 ? pageCount - 1 : std::min(lastPage, pageCount - 1);
        for (int i = firstPage; i <= last; ++i) {
            ASErrorCode error = 0;
            // The walk stops when Record returns false. The result is also false when the failures
            // object reports unreadable pages.
            if (!failures.Record(dictionary.SearchPage(i, callback, &hits, &error), error))
                break;
        }
    });
    HostGuard([&] { dictionary.EndSearch(); });
    return ok && !failures.Unreadable();
}

// A null list drops the hit but lets the search continue. The dictionary's code becomes the
// entry's text and the matched words its source, with no pattern index or position.
bool appendDictionaryHit(CAcrobatPage &page, const CStringW &hitText, const CStringW &code, void *hitList) {
    if (!hitList)
        return true;
    CFindTextEntryW entry;
    entry.page = page.GetPageNumber();
    entry.text = code;
    entry.source = hitText;
    entry.patternIndex = 0;
    entry.bounds = ASFixedRect{};
    static_cast<CArray<CFindTextEntryW> *>(hitList)->Add(entry);
    return true;
}

CStringA trimmedNarrow(const CStringW &text) {
    CStringA narrow(text);
    narrow.Trim();
    return narrow;
}

} // namespace

// For example, 5 pages with first 7 and last -1 give first 4, last 4. An empty document gives
// first 0, and last -1 is then raised to 0.
void ComputeSearchPages(int pageCount, int &firstPage, int &lastPage) {
    firstPage = std::clamp(firstPage, 0, std::max(pageCount - 1, 0));
    lastPage = lastPage < 0 ? pageCount - 1 : lastPage;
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
    // The only-to property is read whatever UseMailToProperty says. It is returned through onlyTo
    // even when blocked, so the caller can still clear the other recipients.
    if (readAddressProperty(doc, "DISPATCHERY_EMAIL_ONLY_TO", onlyTo) && !IsBlockedAddress(config, onlyTo))
        AddAddressKey(record.To, onlyTo);
    CStringW subject;
    // Because this runs after the text search, a property subject replaces any subject a pattern
    // found.
    if (config.UseSubjectProperty && doc.GetDocInfoW("Subject", subject) && !subject.IsEmpty()) {
        record.Subject = subject;
        record.Subject.Trim();
    }
    return true;
}

bool OnDictionaryAddressHit(CAcrobatPage &page, const CPageTextHit &, const CStringW &hitText, const CStringW &code,
                            const CStringW &, void *hitList) {
    return appendDictionaryHit(page, hitText, code, hitList);
}

bool OnDictionaryPasswordHit(CAcrobatPage &page, const CPageTextHit &, const CStringW &hitText, const CStringW &code,
                             const CStringW &, void *hitList) {
    return appendDictionaryHit(page, hitText, code, hitList);
}

bool FindDictionaryAddresses(CMailDocumentCommand &config, CAcrobatDoc &doc, int firstPage, int lastPage,
                             CArray<CFindTextEntryW> &hits) {
    // With the dictionary off or empty there is nothing to do, which counts as success.
    if (!config.UseDictionary || config.Dictionary.m_entries.IsEmpty())
        return true;
    return searchDictionary(config.Dictionary, doc, firstPage, lastPage, &OnDictionaryAddressHit, hits);
}

bool FindDictionaryPassword(CMailDocumentCommand &config, CAcrobatDoc &doc, int firstPage, int lastPage,
                            CEmailDescription &record) {
    // Only SecurityMethod 4 uses the password dictionary, and an empty dictionary counts as
    // success.
    if (config.SecurityMethod != 4 || config.DictionaryPwd.m_entries.IsEmpty())
        return true;
    CArray<CFindTextEntryW> hits;
    bool ok = searchDictionary(config.DictionaryPwd, doc, firstPage, lastPage, &OnDictionaryPasswordHit, hits);
    // The first hit wins, and its dictionary code, not the matched words, becomes the password.
    if (!hits.IsEmpty())
        record.Password = trimmedNarrow(hits[0].text);
    return ok;
}

bool ApplyFieldHits(const CMailDocumentCommand &config, CEmailDescription &record, const CArray<CFindTextEntryW> &hits) {
    for (const CFindTextEntryW &hit : hits) {
        CArray<CStringW> addresses;
        // Addresses are parsed for every hit, though only the recipient, From and Reply-To cases
        // use them.
        CollectAddresses(config, hit.text, addresses);
        switch (int(reinterpret_cast<intptr_t>(hit.userData))) {
        case kFieldMailTo:
        case kFieldCC:
        case kFieldBCC: {
            int code = int(reinterpret_cast<intptr_t>(hit.userData));
            // Each parsed address becomes its own key in the set that matches the hit's code.
            CAddressSet &set = code == kFieldMailTo ? record.To : code == kFieldCC ? record.CC : record.BCC;
            for (const CStringW &a : addresses)
                AddAddressKey(set, CStringA(a));
            break;
        }
        case kFieldSubject:
            // The first subject hit wins, as long as nothing filled the subject before.
            if (config.ExtractSubject && record.Subject.IsEmpty()) {
                record.Subject = hit.text;
                record.Subject.Trim();
            }
            break;
        case kFieldPassword:
            // Each password hit overwrites the last, so the last one in hit order wins.
            if (securityEnabled(config) && config.SecurityMethod == 1)
                record.Password = trimmedNarrow(hit.text);
            break;
        case kFieldFilename:
            if (config.ExtractFilename) {
                record.File.Title = hit.text;
                record.File.Title.Trim();
                MakeValidFileNameW(record.File.Title);
            }
            break;
        case kFieldGreeting:
            ApplyKeywordValue(config, record, kFieldGreeting, hit.text); // the same insertion as a keyword line
            break;
        case kFieldFrom:
            // An address that is blocked leaves the sender as it was.
            if (!addresses.IsEmpty())
                record.Sender = CStringA(addresses[0]);
            break;
        case kFieldReplyTo:
            if (!addresses.IsEmpty())
                record.ReplyTo = CStringA(addresses[0]);
            break;
        default:
            break;
        }
    }
    return true;
}

CStringW SplittingAdvice() {
    return CStringW(u"To send each recipient only the pages found for them, choose \"Split input documents into "
                    u"separate files (N pages per file) and email these files only:\" on the \"Document "
                    u"Processing\" page of the settings.");
}

void WarnOfRecipientsOnSeveralPages(const CMailDocumentCommand &config, const CArray<CFindTextEntryW> &hits,
                                    CEmailDescription &record) {
    // Split documents are one part per recipient already; a document sent whole is the concern.
    if (config.PreProcessing == 1)
        return;
    std::map<int32_t, CStringA> pages; // page (from 0) -> its recipients
    for (const CFindTextEntryW &hit : hits) {
        if (int(reinterpret_cast<intptr_t>(hit.userData)) != kFieldMailTo || hit.page < 0)
            continue;
        CArray<CStringW> addresses;
        CollectAddresses(config, hit.text, addresses);
        for (const CStringW &a : addresses) {
            // Within a page each address is appended once, with ", " between addresses.
            CStringA &list = pages[hit.page];
            if (list.Find(CStringA(a).GetString()) < 0)
                list += (list.IsEmpty() ? "" : ", ") + CStringA(a);
        }
    }
    std::set<std::string> distinct;
    for (const auto &[page, list] : pages)
        distinct.insert(list.GetString());
    // Fewer than two distinct page lists means every page named the same recipients. For example,
    // "a@x" on pages 1 and 3 stays silent, while "a@x" on page 1 and "b@x" on page 2 warn.
    if (distinct.size() < 2)
        return;
    CStringA where;
    for (const auto &[page, list] : pages) {
        CStringA one;
        // Pages are shown counted from 1, giving text such as "a@x on page 1; b@x on page 2".
        one.Format("%s%s on page %d", where.IsEmpty() ? "" : "; ", list.GetString(), page + 1);
        where += one;
    }
    record.Warning = CStringW(u"The recipients were found on different pages (") + CStringW(where) +
                     CStringW(u"), but splitting is off: each of them gets the whole document, the other "
                              u"recipients' pages included. ") +
                     SplittingAdvice();
}

bool FindFieldsInText(CMailDocumentCommand &config, const CStringW &path, int firstPage, int lastPage,
                      CEmailDescription &record) {
    CAcrobatDoc doc;
    if (!doc.Open(path)) {
        // No text, so every placeholder finds nothing and is replaced by nothing, as in a
        // document that lacks it; the template's raw names never reach the e-mail.
        BuildPlaceholderMap(config, record, config.ExtractedFields);
        return true;
    }
    ComputeSearchPages(doc.GetNumPages(), firstPage, lastPage);
    CArray<CFindTextEntryW> hits;
    bool read = searchPatterns(config, doc, firstPage, lastPage, hits);
    ApplyFieldHits(config, record, hits); // hits found before a failure still count
    WarnOfRecipientsOnSeveralPages(config, hits, record);
    if (config.UseDictionary && !config.Dictionary.m_entries.IsEmpty()) {
        CArray<CFindTextEntryW> dictionaryHits;
        // Either search failing makes the result false.
        read = FindDictionaryAddresses(config, doc, firstPage, lastPage, dictionaryHits) && read;
        for (const CFindTextEntryW &hit : dictionaryHits)
            AddAddressesFromText(config, hit.text, record);
    }
    FindPlaceholderValues(config, doc, firstPage, lastPage, record);
    return read;
}

bool CollectFieldHits(CMailDocumentCommand &config, const CStringW &path, int firstPage, int lastPage,
                      CArray<CFindTextEntryW> &hits) {
    // Pattern and dictionary hits go into the same list, and unlike FindFieldsInText nothing is
    // applied to a record.
    hits.RemoveAll();
    CAcrobatDoc doc;
    // A document that does not open gives false and no hits.
    if (!doc.Open(path))
        return false;
    ComputeSearchPages(doc.GetNumPages(), firstPage, lastPage);
    bool ok = searchPatterns(config, doc, firstPage, lastPage, hits);
    if (config.UseDictionary)
        ok = FindDictionaryAddresses(config, doc, firstPage, lastPage, hits);
    return ok;
}

bool CMailDocumentCommand::FillEmailDescription(const CStringW &path, CEmailDescription &record) {
    // The file is attached under an empty title unless filename mapping or a filename hit sets
    // one.
    record.File = CFileAttachment(path, CStringW());
    // ExtractedFields is cleared so that placeholder values from an earlier document do not carry
    // over.
    ExtractedFields.RemoveAll();
    record.Body = EmailMessageW;
    if (UseFilenameMapping)
        ApplyFilenameMapping(*this, path, record);
    // The fixed addresses go in first, each as one key, and extracted ones are added beside them.
    if (!EmailTo.IsEmpty())
        AddAddressKey(record.To, EmailTo);
    if (!EmailCC.IsEmpty())
        AddAddressKey(record.CC, EmailCC);
    if (!EmailBCC.IsEmpty())
        AddAddressKey(record.BCC, EmailBCC);
    const bool textRead = FindFieldsInText(*this, path, FirstPage, LastPage, record);

    bool security = securityEnabled(*this);
    CAcrobatDoc doc;
    bool opened = false;
    CStringA onlyTo;
    // A second open happens only when properties are read or the password comes from a property or
    // the password dictionary.
    if (UseMailToProperty || UseSubjectProperty || (security && (SecurityMethod == 2 || SecurityMethod == 4))) {
        opened = doc.Open(path);
        if (opened) {
            ReadPropertyFields(*this, doc, record, onlyTo);
            CStringW password;
            if (security && SecurityMethod == 2 && doc.GetDocInfoW("Password", password) && !password.IsEmpty())
                record.Password = trimmedNarrow(password);
        }
    }
    // A non-empty only-to, even a blocked one, clears all three sets. A blocked one is then not
    // added, which leaves no recipients.
    if (!onlyTo.IsEmpty()) {
        record.To.RemoveAll();
        record.CC.RemoveAll();
        record.BCC.RemoveAll();
        if (!IsBlockedAddress(*this, onlyTo))
            AddAddressKey(record.To, onlyTo);
    }
    if (DoNotAllowCCInMailTo) {
        // An address that is also a CC or BCC key is dropped from To, matched by whole key.
        RemoveAddresses(record, record.CC);
        RemoveAddresses(record, record.BCC);
    }
    // The configuration's subject is the fallback when neither a pattern nor the property gave
    // one.
    if (record.Subject.IsEmpty())
        record.Subject = EmailSubjectW;
    ReplacePlaceholders(*this, record, ExtractedFields);
    if (!record.Subject.IsEmpty())
        record.Subject.Replace(u"{filename}", GetFileNameW(record.File.Path));
    if (security) {
        if (SecurityMethod == 4 && opened) {
            int first = FirstPage, last = LastPage;
            // The range is recomputed here because FindFieldsInText adjusted only its own copies.
            ComputeSearchPages(doc.GetNumPages(), first, last);
            FindDictionaryPassword(*this, doc, first, last, record);
        }
        if (record.Password.IsEmpty()) {
            // The last fallback is the per-file table, keyed by the input's file name lower-cased
            // and trimmed, so "Report.PDF" is looked up as "report.pdf".
            CStringW key = GetFileNameW(path);
            MakeLowerInvariantW(key);
            key.Trim();
            CStringW password;
            if (FilePasswords.Lookup(key, password))
                record.Password = trimmedNarrow(password);
        }
    }
    doc.Close();
    // Only the text search's success is returned, and the property reads and password dictionary
    // do not change it.
    return textRead;
}
