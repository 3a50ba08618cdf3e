// One outgoing e-mail of a mail job: recipients, sender overrides, password, texts, the document
// to attach with further attachments, and a skip mark.
#pragma once

#include "platform/framework/FrameworkArray.h"
#include "platform/framework/FrameworkMap.h"
#include "platform/framework/FrameworkString.h"
#include "plugin/mailjob/MailDocumentCommand.h"

// Recipient texts as keys (values always empty). A key may itself list several addresses.
using CAddressSet = CMapStringToString;

class CEmailDescription {
public:
    CEmailDescription();
    CEmailDescription(const CEmailDescription &other);
    CEmailDescription &operator=(const CEmailDescription &other);
    ~CEmailDescription() = default;

    void GetToText(CStringA &text) const;
    void GetCcText(CStringA &text) const;
    void GetBccText(CStringA &text) const;
    // The text becomes the set's only key, unchanged.
    void SetToText(const char *text);
    void SetCcText(const char *text);
    void SetBccText(const char *text);

    CAddressSet To;
    CAddressSet CC;
    CAddressSet BCC;
    CStringA Sender;
    CStringA ReplyTo;
    CStringA Password;
    CStringW Subject;
    CStringW Body;
    CFileAttachment File; // the document (path) and the name it is attached under (title)
    CStringA SourceFile;  // the input document when File is a prepared copy
    CArray<CFileAttachment> Attachments;
    bool Skip = false;
    // What the user should know before sending it (recipients found on different pages of a
    // document that goes whole to all of them); empty when there is nothing to say.
    CStringW Warning;
};

void CopyAddressSet(const CAddressSet &source, CAddressSet &destination);
// The keys joined by ";", in the order of the texts themselves, so that records holding the same
// keys give the same text however the keys were added.
CStringA JoinRecipients(const CAddressSet &set);
// Removes from the record's To set every key the other set holds (whole keys, exact match).
void RemoveAddresses(CEmailDescription &record, const CAddressSet &other);
// Adds the text as one key.
void AddAddressKey(CAddressSet &set, const CStringA &text);
