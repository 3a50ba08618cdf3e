/*
 * Holds a mail job's configuration and the state of one run: the constructor sets the defaults and
 * builds the search patterns from shared address pieces. WriteToCabinet and ReadFromCabinet store
 * the settings in a host cabinet, one key per field, and CopyConfiguration copies a configuration
 * by writing it to a temporary cabinet and reading it back. Temporary files registered during a
 * run are deleted when the object is destroyed, and a hashed password can guard the configuration.
 */
#include "plugin/mailjob/MailDocumentCommand.h"

#include <unistd.h>

#include <algorithm>

#include "plugin/mailjob/PasswordCheck.h"
#include "plugin/shell/Cabinets.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/PathUtils.h"

namespace {

// The quote characters an address may stand in: double quote, apostrophe, acute and grave accent.
const char16_t kQuote[] = u"[\"'\u00B4`]?";
const char16_t kAddress[] = u"([\\p{Pd}A-Za-z0-9_\\-.'`{}^|!?~%$#&+*]+)@([\\p{Pd}A-Za-z0-9_\\-.]+)\\.([A-Za-z]{2,9})";

// The pattern in the ANSI code page, so that the acute accent is what the code page makes of it.
CStringA narrow(const CStringW &wide) { return CStringA(wide); }

// The host's default is returned when the key is absent; any nonzero value reads as true.
bool getBool(ASCab cab, const char *key, bool defaultValue) {
    return gASExtraHFT->ASCabGetBool(cab, key, defaultValue) != 0;
}

int getInt(ASCab cab, const char *key, int defaultValue) { return gASExtraHFT->ASCabGetInt(cab, key, defaultValue); }

// Takes the flag fields as uint8_t, so any nonzero value is stored as true.
void putBool(ASCab cab, const char *key, uint8_t value) { gASExtraHFT->ASCabPutBool(cab, key, value != 0); }
void putInt(ASCab cab, const char *key, int value) { gASExtraHFT->ASCabPutInt(cab, key, value); }

// The wide text under the key, else the narrow legacy key widened, else empty.
CStringW getWideWithLegacy(ASCab cab, const char *wideKey, const char *narrowKey) {
    CStringW result;
    // The wide key wins when it is present, even when its value is empty; only a cabinet without
    // it falls back to the narrow legacy key.
    if (gASExtraHFT->ASCabKnown(cab, wideKey)) {
        CabGetStringW(result, wideKey, cab, CStringW());
    } else {
        CStringA legacy;
        CabGetStringA(legacy, narrowKey, cab, "");
        result = CStringW(legacy);
    }
    return result;
}

void getDictionary(ASCab cab, const char *key, CKeywordDictionary &dictionary) {
    // Cleared first, so a missing key or a key holding something other than a cabinet leaves the
    // dictionary empty rather than keeping the previous entries.
    dictionary.m_entries.RemoveAll();
    if (gASExtraHFT->ASCabGetType(cab, key) == kASValueCabinet)
        dictionary.ReadFromCabinet(gASExtraHFT->ASCabGetCab(cab, key));
}

} // namespace

CMailDocumentCommand::CMailDocumentCommand() { SetDefaults(); }

// A file that cannot be deleted here stays in TempFiles, and nothing tries to delete it again once
// the object is gone.
CMailDocumentCommand::~CMailDocumentCommand() {
    if (Messenger)
        Messenger->Logoff();
    DeleteOwnTempFiles();
}

// Resets settings and run state alike (SentCount, RefusedRecipients, MD5); TempFiles and Messenger
// are left as they are.
void CMailDocumentCommand::SetDefaults() {
    EmailFormat = 0;
    EmailServerType = 1;
    RequestReadReceipt = 1;
    EmailServer.SetDefaults();
    SentCount = 0;
    RefusedRecipients.RemoveAll();
    MD5.Empty();
    Name = "Default";
    Description = "Type description for these application settings";
    SearchAnnots = 0;
    EmailSubjectW = u"Enter Email Subject";
    EmailMessageW = u"Enter Message Text";
    EmailTo.Empty();
    EmailCC.Empty();
    EmailBCC.Empty();
    FileAttachments.RemoveAll();
    DefaultAttachmentName.Empty();
    ClearStringListMap(FilenameToEmailMapping);
    UseFilenameMapping = 0;
    TimeoutBetweenEmailGroups = 0;
    NumEmailsInGroup = 5;
    FirstPage = 0;
    LastPage = 0;
    ExtractCC = 1;
    ExtractMailto = 1;
    ExtractBCC = 1;
    ExtractSubject = 1;
    DoNotAllowCCInMailTo = 1;
    UseSubjectProperty = 0;
    UseMailToProperty = 0;
    SendMultipleFilesPerEmail = 1;
    SendSeparateEmailsToEachMailToRecipients = 0;
    ExtractGreeting = 0;
    ExtractFilename = 0;
    // A sender or reply-to address found in a document is used only when the configuration
    // asks for it: a document must not choose on its own whom a reply reaches.
    ExtractFrom = 0;
    ExtractReplyTo = 0;
    DeleteAnnotations = 0;
    Dictionary.m_entries.RemoveAll();
    UseDictionary = 0;
    DictionaryPwd.m_entries.RemoveAll();
    Security = CSecuritySettings{};
    SecurityMethod = 0;
    FilePasswords.RemoveAll();
    BlockedEmails.RemoveAll();
    PreProcessing = 0;
    SplitNumPagesPerFile = 1;
    CollateWhileSplitting = 0;
    CheckForNumPages = 0;
    MinAllowedNumPages = 1;
    MaxAllowedNumPages = 1;
    CheckForFileSize = 0;
    MaxAllowedFileSize = 2000;

    CStringW address = CStringW(kQuote) + kAddress + kQuote;
    CStringW list = address + u"([;,]\\s*" + address + u")*";
    AddressPattern = narrow(address);
    AddressListPattern = narrow(list);
    // The lookbehind accepts a list that follows a word character and a space, " :", a punctuation
    // mark and a space, the start of a line, or one of the labels "to:", "mail:", "att:" and
    // "attn:".
    MailToPattern = narrow(u"(?<=\\w\\s|[ ]:|[.,!?)(][ ]|^|to:|mail:|att:|attn:)\\s*" + list);
    // The \b keeps "bcc:" out of the CC pattern: in "bcc" both "b" and "c" are word characters, so
    // there is no boundary before "cc". The BCC pattern has no such bound.
    CCPattern = narrow(u"(?<=\\bcc\\:)\\s*" + list);
    BCCPattern = narrow(u"(?<=bcc\\:)\\s*" + list);
    // Subject, filename and greeting each take the rest of the line after their label, and the
    // lookbehind keeps the label out of the match.
    SubjectPattern = "(?<=subject\\:)([^\\n\\r])+";
    // Stops at a line end, comma, semicolon, period or whitespace, but one space may come before
    // each further character. "password: ab cd." therefore yields " ab cd", while two spaces in a
    // row end the match.
    PasswordPattern = "(?<=password\\:)([ ]?[^\\n\\r,;\\.\\s])+";
    FilenamePattern = "(?<=filename\\:)([^\\n\\r])+";
    GreetingPattern = "(?<=greeting\\:)([^\\n\\r])+";
    // From and reply-to take a single address, not a list.
    FromPattern = narrow(u"(?<=from\\:)\\s*" + address);
    ReplyToPattern = narrow(u"(?<=reply\\:)\\s*" + address);
}

// Fails only for a null cabinet. Dictionaries, security and server settings go into sub-cabinets
// created by PutNewSubCabinet, which belong to cab once they are put.
bool CMailDocumentCommand::WriteToCabinet(ASCab cab) const {
    if (!cab)
        return false;
    putInt(cab, "FirstPage", FirstPage);
    putInt(cab, "LastPage", LastPage);
    putBool(cab, "UseDictionary", UseDictionary);
    // Writing does not change a dictionary; its interface just is not const.
    PutNewSubCabinet(cab, "Dictionary", [&](ASCab sub) { const_cast<CKeywordDictionary &>(Dictionary).WriteToCabinet(sub, false); });
    // The password dictionary holds secrets, and its format can keep them enciphered.
    PutNewSubCabinet(cab, "DictionaryPwd", [&](ASCab sub) { const_cast<CKeywordDictionary &>(DictionaryPwd).WriteToCabinet(sub, true); });
    CabPutStringA("MD5", cab, MD5);
    CabPutStringA("Name", cab, Name);
    CabPutStringA("Description", cab, Description);
    CabPutStringW("EmailSubjectW", cab, EmailSubjectW);
    CabPutStringW("EmailMessageW", cab, EmailMessageW);
    CabPutStringA("EmailCC", cab, EmailCC);
    CabPutStringA("EmailBCC", cab, EmailBCC);
    CabPutStringA("EmailTo", cab, EmailTo);
    putInt(cab, "EmailFormat", EmailFormat);
    putInt(cab, "EmailServerType", EmailServerType);
    putInt(cab, "SecurityMethod", SecurityMethod);
    putBool(cab, "SearchAnnots", SearchAnnots);
    putBool(cab, "ExtractMailto", ExtractMailto);
    putBool(cab, "ExtractCC", ExtractCC);
    putBool(cab, "ExtractBCC", ExtractBCC);
    putBool(cab, "ExtractSubject", ExtractSubject);
    putBool(cab, "DoNotAllowCCInMailTo", DoNotAllowCCInMailTo);
    putBool(cab, "UseSubjectProperty", UseSubjectProperty);
    putBool(cab, "UseMailToProperty", UseMailToProperty);
    putBool(cab, "ExtractFilename", ExtractFilename);
    putBool(cab, "ExtractGreeting", ExtractGreeting);
    putBool(cab, "ExtractFrom", ExtractFrom);
    putBool(cab, "ExtractReplyTo", ExtractReplyTo);
    putBool(cab, "CheckForNumPages", CheckForNumPages);
    putInt(cab, "MinAllowedNumPages", int(MinAllowedNumPages));
    putInt(cab, "MaxAllowedNumPages", int(MaxAllowedNumPages));
    putBool(cab, "CheckForFileSize", CheckForFileSize);
    putInt(cab, "MaxAllowedFileSize", int(MaxAllowedFileSize));
    putInt(cab, "PreProcessing", PreProcessing);
    putInt(cab, "SplitNumPagesPerFile", int(SplitNumPagesPerFile));
    putBool(cab, "CollateWhileSplitting", CollateWhileSplitting);
    // Attachments are stored as two parallel narrow string arrays, so the path and the title of
    // one attachment share an index.
    CArray<CStringA> paths, titles;
    for (const CFileAttachment &a : FileAttachments) {
        paths.Add(CStringA(a.Path));
        titles.Add(CStringA(a.Title));
    }
    CabPutStringArrayA("FileAttachments", cab, paths);
    CabPutStringArrayA("FileTitles", cab, titles);
    CabPutStringA("DefaultAttachmentName", cab, DefaultAttachmentName);
    putBool(cab, "DeleteAnnotations", DeleteAnnotations);
    CabPutStringListMapW("FilenameToEmailMapping", cab, FilenameToEmailMapping);
    putBool(cab, "UseFilenameMapping", UseFilenameMapping);
    putInt(cab, "TimeoutBetweenEmailGroups", int(TimeoutBetweenEmailGroups));
    putInt(cab, "NumEmailsInGroup", int(NumEmailsInGroup));
    putBool(cab, "SendMultipleFilesPerEmail", SendMultipleFilesPerEmail);
    putBool(cab, "RequestReadReceipt", RequestReadReceipt);
    putBool(cab, "SendSeparateEmailsToEachMailToRecipients", SendSeparateEmailsToEachMailToRecipients);
    CabPutStringMapA("BlockedEmails", cab, BlockedEmails);
    CabPutStringMapW("FilePasswords", cab, FilePasswords);
    PutNewSubCabinet(cab, "Security", [&](ASCab sub) { Security.WriteToCabinet(sub); });
    PutNewSubCabinet(cab, "EmailServer", [&](ASCab sub) { EmailServer.WriteToCabinet(sub); });
    return true;
}

// Fails only for a null cabinet; a missing key takes the default given here. Run state kept
// outside the cabinet (SentCount, RefusedRecipients, TempFiles, Messenger) is left unchanged.
bool CMailDocumentCommand::ReadFromCabinet(ASCab cab) {
    if (!cab)
        return false;
    FirstPage = getInt(cab, "FirstPage", 0);
    // A missing LastPage reads as -1, which ComputeSearchPages takes as the document's last page.
    LastPage = getInt(cab, "LastPage", -1);
    UseDictionary = getBool(cab, "UseDictionary", false);
    getDictionary(cab, "Dictionary", Dictionary);
    getDictionary(cab, "DictionaryPwd", DictionaryPwd);
    CabGetStringA(MD5, "MD5", cab, "");
    CabGetStringA(Name, "Name", cab, "Default");
    CabGetStringA(Description, "Description", cab, "Type description for these application settings");
    // A cabinet without the wide keys falls back to the narrow "EmailSubject" and "EmailMessage"
    // keys.
    EmailSubjectW = getWideWithLegacy(cab, "EmailSubjectW", "EmailSubject");
    EmailMessageW = getWideWithLegacy(cab, "EmailMessageW", "EmailMessage");
    CabGetStringA(EmailCC, "EmailCC", cab, "");
    CabGetStringA(EmailBCC, "EmailBCC", cab, "");
    CabGetStringA(EmailTo, "EmailTo", cab, "");
    EmailFormat = getInt(cab, "EmailFormat", 0);
    EmailServerType = getInt(cab, "EmailServerType", 0);
    SecurityMethod = getInt(cab, "SecurityMethod", 0);
    SearchAnnots = getBool(cab, "SearchAnnots", false);
    ExtractMailto = getBool(cab, "ExtractMailto", true);
    ExtractCC = getBool(cab, "ExtractCC", false);
    ExtractBCC = getBool(cab, "ExtractBCC", false);
    ExtractSubject = getBool(cab, "ExtractSubject", false);
    DoNotAllowCCInMailTo = getBool(cab, "DoNotAllowCCInMailTo", true);
    UseSubjectProperty = getBool(cab, "UseSubjectProperty", false);
    UseMailToProperty = getBool(cab, "UseMailToProperty", false);
    ExtractGreeting = getBool(cab, "ExtractGreeting", false);
    ExtractFilename = getBool(cab, "ExtractFilename", false);
    ExtractFrom = getBool(cab, "ExtractFrom", true);
    ExtractReplyTo = getBool(cab, "ExtractReplyTo", true);
    CheckForNumPages = getBool(cab, "CheckForNumPages", false);
    MinAllowedNumPages = unsigned(getInt(cab, "MinAllowedNumPages", 1));
    MaxAllowedNumPages = unsigned(getInt(cab, "MaxAllowedNumPages", 1));
    CheckForFileSize = getBool(cab, "CheckForFileSize", false);
    MaxAllowedFileSize = unsigned(getInt(cab, "MaxAllowedFileSize", 2000));
    FileAttachments.RemoveAll();
    CArray<CStringA> paths, titles;
    CabGetStringArrayA("FileAttachments", cab, paths);
    CabGetStringArrayA("FileTitles", cab, titles);
    // Titles are matched to paths by index: with 3 paths and 2 titles, the third attachment gets
    // an empty title, and any titles beyond the paths are dropped.
    for (int i = 0; i < paths.GetSize(); ++i)
        FileAttachments.Add(CFileAttachment(CStringW(paths[i]), i < titles.GetSize() ? CStringW(titles[i]) : CStringW()));
    CabGetStringA(DefaultAttachmentName, "DefaultAttachmentName", cab, "");
    DeleteAnnotations = getBool(cab, "DeleteAnnotations", false);
    ClearStringListMap(FilenameToEmailMapping);
    CabGetStringListMapW("FilenameToEmailMapping", cab, FilenameToEmailMapping);
    UseFilenameMapping = getBool(cab, "UseFilenameMapping", false);
    TimeoutBetweenEmailGroups = unsigned(getInt(cab, "TimeoutBetweenEmailGroups", 0));
    // Clamped to at least 1, so a stored 0 or a negative count reads as 1.
    NumEmailsInGroup = unsigned(std::max(getInt(cab, "NumEmailsInGroup", 5), 1));
    SendMultipleFilesPerEmail = getBool(cab, "SendMultipleFilesPerEmail", false);
    RequestReadReceipt = getBool(cab, "RequestReadReceipt", false);
    SendSeparateEmailsToEachMailToRecipients = getBool(cab, "SendSeparateEmailsToEachMailToRecipients", false);
    PreProcessing = getInt(cab, "PreProcessing", 0);
    SplitNumPagesPerFile = unsigned(getInt(cab, "SplitNumPagesPerFile", 1));
    CollateWhileSplitting = getBool(cab, "CollateWhileSplitting", false);
    CabGetStringMapA("BlockedEmails", cab, BlockedEmails);
    CabGetStringMapW("FilePasswords", cab, FilePasswords);
    // A sub-cabinet that is absent leaves the current security or server settings as they are
    // instead of resetting them.
    if (ASCab security = gASExtraHFT->ASCabGetCab(cab, "Security"))
        Security.ReadFromCabinet(security);
    if (ASCab server = gASExtraHFT->ASCabGetCab(cab, "EmailServer"))
        EmailServer.ReadFromCabinet(server);
    return true;
}

// Paths registered here are deleted by DeleteOwnTempFiles, which the destructor also calls.
void CMailDocumentCommand::AddTempFile(const CStringW &path) { TempFiles.Add(path); }

void CMailDocumentCommand::DeleteOwnTempFiles() {
    // Walks backwards so that RemoveAt does not shift entries not yet visited; a file whose unlink
    // fails stays listed for a later call.
    for (int i = TempFiles.GetSize() - 1; i >= 0; --i) {
        // Entries are kept as Windows-style paths and converted before unlink.
        std::string posix = WindowsPathToPosix(TempFiles[i]);
        if (::unlink(posix.c_str()) == 0)
            TempFiles.RemoveAt(i);
    }
}

// A null or empty password removes the protection and always succeeds; otherwise MakePasswordCheck
// fills MD5 and its result is returned.
bool CMailDocumentCommand::SetPassword(const char *password) {
    if (!password || !*password) {
        MD5.Empty();
        return true;
    }
    return MakePasswordCheck(password, MD5);
}

// An unprotected configuration accepts anything. The typed text is trimmed first, so input made
// only of spaces is refused.
bool CMailDocumentCommand::CheckPassword(const char *password) const {
    if (!IsProtected())
        return true;
    CStringA typed = password ? password : "";
    typed.Trim();
    return !typed.IsEmpty() && VerifyPasswordCheck(typed, MD5);
}

// Copies only what WriteToCabinet and ReadFromCabinet carry, so the target keeps its own run
// state, temporary files and Messenger. The result is false when the host raises during the copy.
bool CopyConfiguration(CMailDocumentCommand &target, const CMailDocumentCommand &source) {
    ASCab cab = nullptr;
    bool ok = HostGuard([&] {
        cab = gASExtraHFT->ASCabNew();
        source.WriteToCabinet(cab);
        target.ReadFromCabinet(cab);
    });
    // The temporary cabinet is destroyed whether or not the copy succeeded, as long as it was
    // created.
    if (cab)
        HostGuard([&] { gASExtraHFT->ASCabDestroy(cab); });
    return ok;
}
