// One named configuration of a mail job: templates, fixed recipients, what to extract from the
// documents and how, the tables of addresses and passwords, limits, pacing, and the settings of
// the parts it owns; with its cabinet form, shared by settings files, exported files, batch
// parameters and copies.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/framework/FrameworkArray.h"
#include "platform/framework/FrameworkMap.h"
#include "platform/framework/FrameworkString.h"
#include "platform/host/HostTypes.h"
#include "plugin/document/KeywordDictionary.h"
#include "plugin/document/SecuritySettings.h"
#include "plugin/mailjob/SubCabinet.h"
#include "plugin/mailjob/MailSender.h"
#include "plugin/mailjob/Messenger.h"
#include "plugin/shell/StringUtils.h"

class CEmailDescription;

class CMailDocumentCommand {
public:
    CMailDocumentCommand();
    ~CMailDocumentCommand();
    CMailDocumentCommand(const CMailDocumentCommand &) = delete;
    CMailDocumentCommand &operator=(const CMailDocumentCommand &) = delete;

    // Every stored member to the value of a new configuration, the extraction patterns included.
    void SetDefaults();
    bool WriteToCabinet(ASCab cab) const;
    // Meant for a configuration SetDefaults has just filled: missing keys take their defaults
    // for older files, members without a key keep their values.
    bool ReadFromCabinet(ASCab cab);

    void AddTempFile(const CStringW &path);
    // Deletes the files this configuration made; those that cannot be deleted stay listed.
    void DeleteOwnTempFiles();

    // Fills the record for one input document (recipients, texts, attachment name, password);
    // false when the document opens but its pages cannot be read.
    bool FillEmailDescription(const CStringW &path, CEmailDescription &record);

    bool ExportToFile(const char *path) const;
    bool ImportFromFile(const char *path);

    // The configuration password. The stored check is never the password itself.
    bool IsProtected() const { return !MD5.IsEmpty(); }
    // Sets (or, for an empty text, removes) the password.
    bool SetPassword(const char *password);
    bool CheckPassword(const char *password) const;

    int EmailFormat;      // 0 plain text, 1 HTML
    int EmailServerType;  // 0 SMTP, 1 Simple MAPI, 2 Extended MAPI, 3 Outlook
    uint8_t RequestReadReceipt;
    CMailSender EmailServer; // the account and sender settings
    std::unique_ptr<CMessenger> Messenger; // made on first use, for one run
    int SentCount;        // e-mails sent since the run driver last took the count
    // Recipients a server refused while taking the e-mail for others, each with its reply, since
    // the run driver last took them.
    CStringArray RefusedRecipients;
    CStringA MD5;         // the password check (PasswordCheck.h); empty: not protected
    CStringA Name;
    CStringA Description;
    uint8_t SearchAnnots;
    CStringW EmailSubjectW;
    CStringW EmailMessageW;
    CStringA EmailTo;
    CStringA EmailCC;
    CStringA EmailBCC;
    CArray<CFileAttachment> FileAttachments;
    CStringA DefaultAttachmentName;
    CStringListMap FilenameToEmailMapping;
    uint8_t UseFilenameMapping;
    unsigned int TimeoutBetweenEmailGroups;
    unsigned int NumEmailsInGroup;
    int FirstPage;
    int LastPage;
    uint8_t ExtractCC;
    uint8_t ExtractMailto;
    uint8_t ExtractBCC;
    uint8_t ExtractSubject;
    uint8_t DoNotAllowCCInMailTo;
    uint8_t UseSubjectProperty;
    uint8_t UseMailToProperty;
    uint8_t SendMultipleFilesPerEmail;
    uint8_t SendSeparateEmailsToEachMailToRecipients;
    uint8_t ExtractGreeting;
    uint8_t ExtractFilename;
    uint8_t ExtractFrom;
    uint8_t ExtractReplyTo;
    uint8_t DeleteAnnotations;
    CKeywordDictionary Dictionary;    // keyword to address
    uint8_t UseDictionary;
    CKeywordDictionary DictionaryPwd; // keyword to password, stored enciphered
    CSecuritySettings Security; // PDF security of the attachments
    int SecurityMethod;   // password source: 0 global, 1 "password:" in the text, 2 property, 4 dictionary
    CMapStringToStringW FilePasswords; // lower-case file name to password
    CMapStringToString BlockedEmails;  // keys only
    int PreProcessing;    // 0 none, 1 split before extraction
    unsigned int SplitNumPagesPerFile;
    uint8_t CollateWhileSplitting;
    uint8_t CheckForNumPages;
    unsigned int MinAllowedNumPages;
    unsigned int MaxAllowedNumPages;
    uint8_t CheckForFileSize;
    unsigned int MaxAllowedFileSize; // kilobytes of 1000 bytes

    // Extraction patterns: fixed, never stored (narrow texts in the ANSI code page).
    CStringA AddressPattern;
    CStringA AddressListPattern;
    CStringA MailToPattern;
    CStringA CCPattern;
    CStringA BCCPattern;
    CStringA SubjectPattern;
    CStringA PasswordPattern;
    CStringA FilenamePattern;
    CStringA GreetingPattern;
    CStringA FromPattern;
    CStringA ReplyToPattern;

    CArray<CStringW> TempFiles;
    CMapStringToStringW ExtractedFields; // placeholder values of the document being processed
};

// Copies every stored setting of the source into the target, through a cabinet.
bool CopyConfiguration(CMailDocumentCommand &target, const CMailDocumentCommand &source);
