/*
 * Takes email addresses and keyword fields out of free text and puts them into a
 * CEmailDescription, following a CMailDocumentCommand. CollectAddresses finds every match of the
 * configured address pattern, strips one pair of surrounding quotes from each, and drops any
 * address or domain listed in BlockedEmails. AddAddressesFromText splits a line on "|": the first
 * piece gives To addresses, and each later "key:value" piece goes through ParseKeywordLine and
 * then ApplyKeywordValue. ApplyFilenameMapping sends every text mapped to a file name down that
 * same path. IsValidEmailAddressList checks a ";"-separated list against the default pattern,
 * which is cached per code page.
 */
#include "plugin/mailjob/AddressTexts.h"

#include "platform/posix/CodePage.h"
#include "plugin/document/RegularExpression.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/StringUtils.h"

namespace {

// Besides the ASCII quote characters, the acute accent U+00B4 also counts as a quote.
bool isAddressQuote(char16_t c) { return c == u'"' || c == u'\'' || c == u'`' || c == u'\u00B4'; }

// Whether any key of the set equals the text, letter case ignored.
bool holdsNoCase(const CMapStringToString &set, const CStringA &text) {
    // A lowercased lookup finds keys stored in lowercase at once. The loop after it catches keys
    // stored in any other case.
    CStringW wanted(text);
    MakeLowerInvariantW(wanted);
    if (set.PLookup(CStringA(wanted)))
        return true;
    POSITION pos = set.GetStartPosition();
    while (pos) {
        CStringA key, value;
        set.GetNextAssoc(pos, key, value);
        if (CompareNoCaseW(CStringW(key), CStringW(text)) == 0)
            return true;
    }
    return false;
}

} // namespace

void StripAddressQuotes(CStringW &text) {
    text.Trim();
    int n = text.GetLength();
    if (n >= 3 && isAddressQuote(text[0]) && isAddressQuote(text[n - 1]))
        text = text.Mid(1, n - 2);
}

void StripAddressQuotesA(CStringA &text) {
    // Through wide text, so that the acute accent is found in whatever form the code page gives it.
    CStringW wide(text);
    StripAddressQuotes(wide);
    text = CStringA(wide);
}

bool IsBlockedAddress(const CMailDocumentCommand &config, const CStringA &address) {
    if (holdsNoCase(config.BlockedEmails, address))
        return true;
    int at = address.Find('@');
    CStringA domain = at >= 0 ? address.Mid(at) : address;
    return domain.IsEmpty() || holdsNoCase(config.BlockedEmails, domain);
}

bool CollectAddresses(const CMailDocumentCommand &config, const CStringW &text, CArray<CStringW> &addresses) {
    addresses.RemoveAll();
    CRegularExpression re;
    if (!re.CompileNoCase(CStringW(config.AddressPattern)))
        return false;
    re.FindAll(text, addresses);
    // Walks backward so that RemoveAt does not shift entries still to be visited.
    for (int i = addresses.GetSize() - 1; i >= 0; --i) {
        StripAddressQuotes(addresses[i]);
        if (IsBlockedAddress(config, CStringA(addresses[i])))
            addresses.RemoveAt(i);
    }
    return true;
}

bool AddAddressesFromText(const CMailDocumentCommand &config, const CStringW &text, CEmailDescription &record) {
    CStringW copy = text;
    StripQuotesW(copy);
    CArray<CStringW> parts;
    SplitStringW(copy, u"|", parts);
    // If the split yields nothing, the whole text is taken as the address part.
    CStringW addressPart = parts.IsEmpty() ? copy : parts[0];
    CArray<CStringW> addresses;
    if (!CollectAddresses(config, addressPart, addresses))
        return false;
    for (int i = addresses.GetSize() - 1; i >= 0; --i)
        AddAddressKey(record.To, CStringA(addresses[i]));
    // Pieces after the first are keyword lines. Unknown keys give kFieldNone and change nothing.
    for (int i = 1; i < parts.GetSize(); ++i) {
        CStringW value;
        int code = ParseKeywordLine(config, parts[i], value);
        ApplyKeywordValue(config, record, code, value);
    }
    return true;
}

int ParseKeywordLine(const CMailDocumentCommand &, const CStringW &line, CStringW &value) {
    // The search starts at index 1, so a leading colon or a one-character line gives kFieldNone.
    // "CC:x" gives key "cc" and value "x".
    int colon = line.GetLength() > 1 ? line.Find(u':', 1) : -1;
    if (colon < 1)
        return kFieldNone;
    CStringW key = line.Left(colon);
    MakeLowerInvariantW(key);
    value = line.Mid(colon + 1);
    static const struct {
        const char16_t *key;
        int code;
    } keys[] = {{u"mailto", kFieldMailTo}, {u"email", kFieldMailTo},    {u"to", kFieldMailTo},
                {u"cc", kFieldCC},         {u"bcc", kFieldBCC},          {u"subject", kFieldSubject},
                {u"filename", kFieldFilename}, {u"greeting", kFieldGreeting}, {u"from", kFieldFrom},
                {u"replyto", kFieldReplyTo}};
    for (const auto &k : keys)
        if (key == k.key)
            return k.code;
    return kFieldNone;
}

bool ApplyKeywordValue(const CMailDocumentCommand &config, CEmailDescription &record, int code, const CStringW &value) {
    switch (code) {
    case kFieldMailTo:
        AddAddressKey(record.To, CStringA(value));
        break;
    case kFieldCC:
        AddAddressKey(record.CC, CStringA(value));
        break;
    case kFieldBCC:
        AddAddressKey(record.BCC, CStringA(value));
        break;
    case kFieldSubject:
        if (config.ExtractSubject && record.Subject.IsEmpty()) {
            // Only the first subject is kept. The value passes through narrow text before it is
            // stored.
            record.Subject = CStringW(CStringA(value));
            record.Subject.Trim();
        }
        break;
    case kFieldFilename:
        if (config.ExtractFilename) {
            CStringW name = CStringW(CStringA(value));
            name.Trim();
            MakeValidFileNameW(name);
            record.File.Title = name;
        }
        break;
    case kFieldGreeting:
        if (config.ExtractGreeting) {
            // Each greeting is put in front of the body that is already there.
            record.Body.Insert(0, value);
            record.Body.Trim();
        }
        break;
    case kFieldFrom:
        record.Sender = CStringA(value);
        break;
    case kFieldReplyTo:
        record.ReplyTo = CStringA(value);
        break;
    default:
        break; // a password is never taken from a keyword line
    }
    return true;
}

bool ApplyFilenameMapping(const CMailDocumentCommand &config, const CStringW &path, CEmailDescription &record) {
    CStringW name = GetFileNameW(path);
    MakeLowerInvariantW(name);
    CArray<CStringW> list;
    // A file name with no mapping is not an error and still returns true.
    if (!config.FilenameToEmailMapping.GetList(name, list))
        return true;
    for (CStringW text : list) {
        text.TrimRight();
        text.TrimLeft();
        if (!text.IsEmpty())
            AddAddressesFromText(config, text, record);
    }
    return true;
}

bool IsValidEmailAddressList(const CStringA &text) {
    // The pattern of a new configuration, in the code page of the moment (it holds the acute
    // accent as that code page writes it); made again only when the code page changes.
    static uint32_t codePage = 0;
    static CStringA address;
    // Rebuilt on first use, or when the ANSI code page differs from the one cached.
    if (address.IsEmpty() || codePage != platform::ansiCodePage()) {
        codePage = platform::ansiCodePage();
        address = CMailDocumentCommand().AddressPattern;
    }
    CRegularExpression re;
    // Accepts one address followed by any number of "; address" entries.
    if (!re.CompileA(address + "(;\\s*" + address + ")*", true, false, false))
        return false;
    int start = -1, length = 0;
    // The match must start at 0 and cover the whole text, so text with anything after a valid
    // address fails.
    return re.MatchA(text, 0, 0, start, length) && start == 0 && length == text.GetLength();
}

bool IsValidEmailAddressList(const char *text) { return text != nullptr && IsValidEmailAddressList(CStringA(text)); }
