/*
 * Implements the e-mail record and its recipient sets, which are maps keyed by recipient text with
 * empty values. Sets are copied whole by assignment. For display they are joined into one sorted,
 * ";"-separated text, and To is trimmed by removing another set's keys.
 */
#include "plugin/mailjob/EmailDescription.h"

namespace {

// A null text gives one empty key rather than an empty set.
void setOnly(CAddressSet &set, const char *text) {
    set.RemoveAll();
    AddAddressKey(set, text ? text : "");
}

} // namespace

CEmailDescription::CEmailDescription() {
    To.InitHashTable(10);
    CC.InitHashTable(10);
    BCC.InitHashTable(10);
}

// The default constructor runs first, so the sets have their hash tables before assignment copies
// into them.
CEmailDescription::CEmailDescription(const CEmailDescription &other) : CEmailDescription() { *this = other; }

CEmailDescription &CEmailDescription::operator=(const CEmailDescription &other) {
    if (this == &other)
        return *this;
    CopyAddressSet(other.To, To);
    CopyAddressSet(other.CC, CC);
    CopyAddressSet(other.BCC, BCC);
    Sender = other.Sender;
    ReplyTo = other.ReplyTo;
    Password = other.Password;
    Subject = other.Subject;
    Body = other.Body;
    File = other.File;
    SourceFile = other.SourceFile;
    Skip = other.Skip;
    Warning = other.Warning;
    // Attachments are replaced, not added to.
    Attachments.RemoveAll();
    Attachments.Append(other.Attachments);
    return *this;
}

void CEmailDescription::GetToText(CStringA &text) const { text = JoinRecipients(To); }
void CEmailDescription::GetCcText(CStringA &text) const { text = JoinRecipients(CC); }
void CEmailDescription::GetBccText(CStringA &text) const { text = JoinRecipients(BCC); }
void CEmailDescription::SetToText(const char *text) { setOnly(To, text); }
void CEmailDescription::SetCcText(const char *text) { setOnly(CC, text); }
void CEmailDescription::SetBccText(const char *text) { setOnly(BCC, text); }

void CopyAddressSet(const CAddressSet &source, CAddressSet &destination) {
    if (&source != &destination)
        destination = source;
}

CStringA JoinRecipients(const CAddressSet &set) {
    CArray<CStringA> keys;
    POSITION pos = set.GetStartPosition();
    while (pos) {
        CStringA key, value;
        set.GetNextAssoc(pos, key, value);
        keys.Add(key);
    }
    // Sorting makes the text independent of insertion order: keys "c@x" and "a@x;b@x" give
    // "a@x;b@x;c@x".
    keys.Sort();
    CStringA joined;
    for (int i = 0; i < keys.GetSize(); ++i) {
        if (i)
            joined += ';';
        joined += keys[i];
    }
    return joined;
}

void RemoveAddresses(CEmailDescription &record, const CAddressSet &other) {
    POSITION pos = other.GetStartPosition();
    while (pos) {
        CStringA key, value;
        other.GetNextAssoc(pos, key, value);
        // Only whole keys match, so a To key "a@x;b@x" survives the removal of "a@x".
        record.To.RemoveKey(key);
    }
}

// SetAt replaces an existing key, so adding the same text twice keeps one entry.
void AddAddressKey(CAddressSet &set, const CStringA &text) { set.SetAt(text, CStringA()); }
