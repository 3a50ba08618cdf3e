/*
 * Wraps messaging objects opened through a CMapiSession. Open or Create fills Object, Session and
 * EntryId, and every other method works on Object and returns false when it is unset. String
 * properties are read or written either as one property value or through a stream opened on the
 * property; the wide stream form holds UTF-16 code units, low byte first. A message is built by
 * Create in the session's Outbox, then SetSender, AddRecipients, AddAttachment and SetHtmlBody or
 * WriteRtfBody, and is committed by Save. Close drops the object and, for a message, its cached
 * sender and subject.
 */
#include "plugin/mailjob/MapiObject.h"

#include <cstdio>
#include <cstring>

#include "lib/core/StringBuffer.h"
#include "lib/mime/ContentType.h"
#include "platform/framework/CodePageConvert.h"
#include "plugin/mailjob/MapiSession.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/StringUtils.h"

namespace {

constexpr uint32_t PR_SENDER_ADDRTYPE_W = 0x0C1E001F;
constexpr uint32_t PR_SENDER_ENTRYID = 0x0C190102;

// The property set of the common named properties and the name of "use TNEF".
const uint8_t kPsetidCommon[16] = {0x08, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                                   0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr uint32_t kPidLidUseTnef = 0x8582;

// The MIME attachment-tag identifier.
const std::vector<uint8_t> kMimeAttachTag = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x14, 0x03, 0x0A, 0x04};

// The file name part of a path of either form.
const char *fileNameOf(const char *path) {
    // Keeps the position after the last separator of either kind, so "C:\dir/a.pdf" gives "a.pdf",
    // and a path ending in a separator gives an empty name.
    const char *name = path;
    for (const char *p = path; *p; ++p)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    return name;
}

// Narrows a wide string with the framework's conversion, for the address-book call that takes
// narrow strings.
std::string ansi(const CStringW &wide) { return framework::WideToBytes(wide.Str()); }

// The content type of a file by its extension; a file of a kind not known is plain bytes.
std::string contentTypeOf(const char *path) {
    // The dot is searched only in the file name, so a dot in a directory name such as "a.b\report"
    // is not taken for an extension.
    const char *dot = strrchr(fileNameOf(path), '.');
    vorlane::StringBuffer type;
    // A trailing dot, as in "file.", leaves no extension to look up, so the octet-stream default
    // applies.
    if (dot && dot[1])
        vorlane::mimeTypeFromExtension(dot + 1, type);
    return type.isEmpty() ? std::string("application/octet-stream") : std::string(type.getString());
}

} // namespace

CMAPIObject::~CMAPIObject() = default;

bool CMAPIObject::Open(CMapiSession *session, const ENTRYID &entryId) {
    // Any object held before is released first, so a failed open leaves the wrapper empty rather
    // than on its old object.
    Close();
    if (!session || !session->Session)
        return false;
    uint32_t type = 0;
    std::shared_ptr<IMAPIProp> object;
    // A success code that comes with a null object still counts as failure.
    if (HR_FAILED(session->Session->OpenEntry(entryId, nullptr, MAPI_BEST_ACCESS, type, object)) || !object)
        return false;
    // The members are set only after the open has succeeded.
    Object = object;
    Session = session;
    EntryId = entryId;
    return true;
}

void CMAPIObject::Close() {
    EntryId.clear();
    Object.reset();
    Session = nullptr;
}

bool CMAPIObject::Save(bool closing) {
    if (!Object)
        return false;
    // With closing, the changes are committed with no flags and the wrapper is then released.
    // Otherwise KEEP_OPEN_READWRITE leaves the object open for further changes.
    const bool saved = !HR_FAILED(Object->SaveChanges(closing ? 0 : KEEP_OPEN_READWRITE));
    // Close runs whether or not the save succeeded, so the wrapper is empty after any closing
    // save.
    if (closing)
        Close();
    return saved;
}

bool CMAPIObject::GetStringProp(uint32_t tag, CStringA &text, bool throughStream) {
    text.Empty();
    if (!Object)
        return false;
    // Through a stream the tag is used as passed, so its type part must name a string. The direct
    // path below replaces that type with PT_STRING8.
    if (throughStream) {
        std::shared_ptr<IStream> stream;
        if (HR_FAILED(Object->OpenProperty(tag, nullptr, 0, 0, stream)) || !stream)
            return false;
        char chunk[16384];
        uint32_t got = 0;
        // Reading stops at the first short read. For example, 40000 bytes come in reads of 16384,
        // 16384 and 7232. A size that is an exact multiple of the chunk ends with one more read of
        // 0 bytes.
        do {
            if (HR_FAILED(stream->Read(chunk, sizeof chunk, &got)))
                return false;
            text.Append(chunk, static_cast<int>(got));
        } while (got == sizeof chunk);
        return true;
    }
    std::vector<SPropValue> values;
    // Only S_OK counts, so a warning result, such as one for a missing property, returns false.
    if (Object->GetProps({PROP_TAG(PT_STRING8, PROP_ID(tag))}, values) != S_OK)
        return false;
    text = values[0].lpszA.c_str();
    return true;
}

bool CMAPIObject::GetStringPropW(uint32_t tag, CStringW &text, bool throughStream) {
    text.Empty();
    if (!Object)
        return false;
    // The direct form reads the narrow property and widens it, so the type part of the tag does
    // not matter there.
    if (!throughStream) {
        CStringA narrow;
        if (!GetStringProp(tag, narrow, false))
            return false;
        text = CStringW(narrow);
        return true;
    }
    std::shared_ptr<IStream> stream;
    // The stream form forces the type to PT_UNICODE, whatever type the passed tag carries.
    if (HR_FAILED(Object->OpenProperty(PROP_TAG(PT_UNICODE, PROP_ID(tag)), nullptr, 0, 0, stream)) || !stream)
        return false;
    std::vector<uint8_t> bytes;
    uint8_t chunk[32768];
    uint32_t got = 0;
    do {
        if (HR_FAILED(stream->Read(chunk, sizeof chunk, &got)))
            return false;
        bytes.insert(bytes.end(), chunk, chunk + got);
    } while (got == sizeof chunk);
    std::u16string wide;
    // Each pair of bytes is one code unit, low byte first: 0x41 0x00 gives u'A'. An odd last byte
    // is dropped.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        wide += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    text = CStringW(wide);
    return true;
}

bool CMAPIObject::SetStringProp(uint32_t tag, const char *text, bool throughStream) {
    if (!Object || !text)
        return false;
    // The direct form writes a PT_STRING8 value built from the tag.
    if (!throughStream)
        return !HR_FAILED(Object->SetProps({SPropValue::String8(tag, text)}));
    std::shared_ptr<IStream> stream;
    if (HR_FAILED(Object->OpenProperty(tag, nullptr, 0, MAPI_CREATE | MAPI_MODIFY, stream)) || !stream)
        return false;
    // The stream form writes the terminating zero too, strlen + 1 bytes, and returns true once the
    // stream has opened.
    stream->Write(text, static_cast<uint32_t>(strlen(text) + 1), nullptr);
    stream->Commit(0);
    return true;
}

bool CMAPIObject::SetStringPropW(uint32_t tag, const char16_t *text, bool throughStream) {
    if (!Object || !text)
        return false;
    const std::u16string wide(text);
    if (!throughStream)
        return !HR_FAILED(Object->SetProps({SPropValue::Unicode(tag, wide)}));
    std::shared_ptr<IStream> stream;
    if (HR_FAILED(Object->OpenProperty(tag, nullptr, 0, MAPI_CREATE | MAPI_MODIFY, stream)) || !stream)
        return false;
    // Each code unit is stored low byte first, mirroring GetStringPropW's decoding, and two zero
    // bytes end the text, so u"Hi" becomes 48 00 69 00 00 00.
    std::vector<uint8_t> bytes;
    for (char16_t c : wide) {
        bytes.push_back(static_cast<uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    stream->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr);
    stream->Commit(0);
    return true;
}

// Takes a folder that is already open and reads its entry id. If that read fails, EntryId keeps
// its default value.
CMAPIFolder::CMAPIFolder(CMapiSession *session, std::shared_ptr<IMAPIFolder> folder) {
    Session = session;
    Object = folder;
    std::vector<SPropValue> values;
    if (folder && folder->GetProps({PR_ENTRYID}, values) == S_OK)
        EntryId = values[0].bin;
}

void CMAPIFolder::Close() { CMAPIObject::Close(); }

// The base Open calls the virtual Close, which here empties the cached strings, so each property
// read that fails leaves its member empty.
bool CMAPIMessage::Open(CMapiSession *session, const ENTRYID &entryId) {
    if (!CMAPIObject::Open(session, entryId))
        return false;
    GetStringPropW(PR_SENDER_NAME_W, SenderName, false);
    GetStringPropW(PR_SENDER_EMAIL_ADDRESS_W, SenderAddress, false);
    GetStringPropW(PR_SUBJECT_W, Subject, false);
    CStringW type;
    std::vector<SPropValue> values;
    // An address of the mail server's own kind is looked up for its SMTP form.
    if (GetStringPropW(PR_SENDER_ADDRTYPE_W, type, false) && type == CStringW(u"EX") &&
        Object->GetProps({PR_SENDER_ENTRYID}, values) == S_OK) {
        CStringA smtp;
        // If the lookup fails, the address read from PR_SENDER_EMAIL_ADDRESS_W is kept.
        if (session->ResolveSmtpAddress(values[0].bin, smtp))
            SenderAddress = CStringW(smtp);
    }
    // Returns true once the entry has opened, whatever the property reads gave.
    return true;
}

void CMAPIMessage::Close() {
    CMAPIObject::Close();
    SenderName.Empty();
    SenderAddress.Empty();
    Subject.Empty();
}

bool CMAPIMessage::Create(CMapiSession *session, int importance) {
    if (!session)
        return false;
    // An Outbox the session already holds is reused; otherwise it is opened and then kept by the
    // session.
    CMAPIFolder *outbox = session->Outbox ? session->Outbox.get() : session->OpenOutbox();
    if (!outbox || !outbox->Folder())
        return false;
    // Only the base Close runs, so the sender and subject cached from an earlier message stay in
    // the members.
    CMAPIObject::Close();
    std::shared_ptr<IMessage> message;
    if (HR_FAILED(outbox->Folder()->CreateMessage(nullptr, 0, message)) || !message)
        return false;
    Object = message;
    Session = session;
    std::vector<SPropValue> values;
    // Without an entry id, EntryId stays empty from the Close above.
    if (message->GetProps({PR_ENTRYID}, values) == S_OK)
        EntryId = values[0].bin;
    message->SetProps({SPropValue::Long(PR_MESSAGE_FLAGS, MSGFLAG_UNSENT | MSGFLAG_FROMME)});
    // The values vector is reused here. If the store holds a sent-items folder id, it is set as
    // the message's sent-mail folder.
    if (session->Store && session->Store->GetProps({PR_IPM_SENTMAIL_ENTRYID}, values) == S_OK)
        message->SetProps({SPropValue::Binary(PR_SENTMAIL_ENTRYID, values[0].bin)});
    // Normal importance (1) is left unset; 0 and 2 are written as given.
    if (importance != 1)
        message->SetProps({SPropValue::Long(PR_IMPORTANCE, importance)});
    message->SetProps({SPropValue::String8(PR_MESSAGE_CLASS_A, "IPM.Note")});
    MAPINAMEID name;
    std::copy(std::begin(kPsetidCommon), std::end(kPsetidCommon), name.guid);
    name.id = kPidLidUseTnef;
    uint32_t id = 0;
    // If the "use TNEF" name cannot be mapped to an id (MAPI_CREATE adds it when it is absent),
    // the flag stays unset and Create still succeeds.
    if (!HR_FAILED(message->GetIDsFromNames(name, MAPI_CREATE, id)))
        message->SetProps({SPropValue::Bool(PROP_TAG(PT_BOOLEAN, id), false)});
    return true;
}

// The cached name and address change even when either is empty, but in that case nothing is
// written to the message.
void CMAPIMessage::SetSender(const CStringW &name, const CStringW &address) {
    SenderName = name;
    SenderAddress = address;
    if (name.IsEmpty() || address.IsEmpty() || !Object)
        return;
    Object->SetProps({SPropValue::Unicode(PR_SENDER_NAME_W, name.Str()),
                      SPropValue::Unicode(PR_SENDER_EMAIL_ADDRESS_W, address.Str())});
    // A one-off SMTP entry is needed for the sent-representing properties. If the address book or
    // that entry fails, only the two sender properties stay set.
    std::shared_ptr<IAddrBook> book;
    ENTRYID oneOff;
    if (!Session || !Session->Session || HR_FAILED(Session->Session->OpenAddressBook(0, nullptr, AB_NO_DIALOG, book)) ||
        !book || HR_FAILED(book->CreateOneOff(ansi(name).c_str(), "SMTP", ansi(address).c_str(), 0, oneOff)))
        return;
    Object->SetProps({SPropValue::Binary(PR_SENT_REPRESENTING_ENTRYID, oneOff),
                      SPropValue::Unicode(PR_SENT_REPRESENTING_NAME_W, name.Str()),
                      SPropValue::Unicode(PR_SENT_REPRESENTING_EMAIL_ADDRESS_W, address.Str()),
                      SPropValue::Unicode(PR_SENT_REPRESENTING_ADDRTYPE_W, u"SMTP")});
}

bool CMAPIMessage::AddRecipients(const char *list, uint32_t type) {
    CStringArray tokens;
    // A null or empty list gives no tokens, so the result is true with nothing added.
    if (list && *list)
        TokenizeA(list, ",;", tokens);
    bool result = true;
    // Each token is resolved on its own, so one failure does not stop the rest; it only turns the
    // result false.
    for (int i = 0; i < tokens.GetSize(); ++i) {
        IMessage *message = Message();
        std::shared_ptr<IAddrBook> book;
        // Each token goes in as a display name with the recipient type, for ResolveName to
        // complete into a full entry. Only S_OK from ResolveName counts.
        ADRLIST entries = {{SPropValue::Long(PR_RECIPIENT_TYPE, static_cast<int32_t>(type)),
                            SPropValue::String8(PR_DISPLAY_NAME_A, tokens[i].GetString())}};
        if (!message || !Session || !Session->Session ||
            HR_FAILED(Session->Session->OpenAddressBook(0, nullptr, AB_NO_DIALOG, book)) || !book ||
            book->ResolveName(0, 0, nullptr, entries) != S_OK || HR_FAILED(message->ModifyRecipients(MODRECIP_ADD, entries)))
            result = false;
    }
    return result;
}

bool CMAPIMessage::AddAttachment(const char *path, const char *name) {
    IMessage *message = Message();
    if (!message || !path)
        return false;
    // The path is converted from Windows form to a POSIX path before it is opened.
    FILE *file = fopen(WindowsPathToPosixA(path).c_str(), "rb");
    if (!file)
        return false;
    std::string shown;
    // Without a name the file's own name is shown, so "C:\out\inv.pdf" is attached as "inv.pdf".
    shown = name ? name : fileNameOf(path);
    uint32_t number = 0;
    std::shared_ptr<IAttach> attach;
    if (HR_FAILED(message->CreateAttach(nullptr, 0, number, attach)) || !attach) {
        fclose(file);
        return false;
    }
    // Every file keeps its own name and its own content type.
    if (HR_FAILED(attach->SetProps({SPropValue::Long(PR_ATTACH_METHOD, ATTACH_BY_VALUE),
                                    SPropValue::Long(PR_RENDERING_POSITION, -1),
                                    SPropValue::String8(PR_ATTACH_LONG_FILENAME_A, shown),
                                    SPropValue::String8(PR_ATTACH_FILENAME_A, shown),
                                    SPropValue::String8(PR_ATTACH_MIME_TAG_A, contentTypeOf(path)),
                                    SPropValue::Binary(PR_ATTACH_TAG, kMimeAttachTag)}))) {
        fclose(file);
        return false;
    }
    std::shared_ptr<IStream> stream;
    if (HR_FAILED(attach->OpenProperty(PR_ATTACH_DATA_BIN, nullptr, 0, MAPI_CREATE | MAPI_MODIFY, stream)) || !stream) {
        fclose(file);
        return false;
    }
    char block[4096];
    size_t got;
    uint32_t total = 0;
    bool ok = true;
    // After the first failed write, ok stays false and later blocks are still read but no longer
    // written.
    while ((got = fread(block, 1, sizeof block, file)) > 0) {
        ok = ok && !HR_FAILED(stream->Write(block, static_cast<uint32_t>(got), nullptr));
        // The total counts bytes read, which becomes the attachment's size below.
        total += static_cast<uint32_t>(got);
    }
    // A file that cannot be read to its end is not sent in part.
    ok = ok && !ferror(file);
    fclose(file);
    if (!ok)
        return false;
    // The data stream is committed and released before the size is set and the attachment is
    // saved.
    stream->Commit(0);
    stream.reset();
    attach->SetProps({SPropValue::Long(PR_ATTACH_SIZE, static_cast<int32_t>(total))});
    return !HR_FAILED(attach->SaveChanges(KEEP_OPEN_READONLY));
}

bool CMAPIMessage::SetHtmlBody(const char *html) {
    if (!html)
        return false;
    // If the store reports STORE_HTML_OK, the HTML goes to PR_BODY_HTML_A through a stream.
    // Otherwise it is wrapped in RTF marked as coming from HTML.
    if (Session && Session->Store && (Session->GetStoreSupportMask() & STORE_HTML_OK) != 0) {
        if (!SetStringProp(PR_BODY_HTML_A, html, true))
            return false;
        // Object is set here, because SetStringProp returns true only when it is.
        Object->SetProps({SPropValue::Long(PR_MSG_EDITOR_FORMAT, 2)});
        return true;
    }
    // The system's ANSI code page names the RTF's bytes.
    const CStringA codePage = CStringA(std::to_string(framework::ResolveCodePage(framework::kCodePageAnsi)).c_str());
    // Braces and backslashes are RTF's own syntax; inside the text they are escaped.
    std::string escaped;
    // Each brace or backslash gets a backslash before it, so "a{b}" becomes "a\{b\}".
    for (const char *p = html; *p; ++p) {
        if (*p == '\\' || *p == '{' || *p == '}')
            escaped += '\\';
        escaped += *p;
    }
    CStringA rtf;
    // The whole escaped HTML sits in one htmltag group. With code page 1252 and the html "<p>",
    // the result is {\rtf1\ansi\ansicpg1252\fromhtml1 {\*\htmltag1 <p> }}.
    rtf.Format("{\\rtf1\\ansi\\ansicpg%s\\fromhtml1 {\\*\\htmltag1 ", codePage.GetString());
    rtf += escaped.c_str();
    rtf += " }}";
    return WriteRtfBody(rtf);
}

bool CMAPIMessage::WriteRtfBody(const char *rtf) {
    if (!Object || !rtf)
        return false;
    std::shared_ptr<IStream> stream, compressing;
    if (HR_FAILED(Object->OpenProperty(PR_RTF_COMPRESSED, nullptr, STGM_CREATE | STGM_WRITE, MAPI_CREATE | MAPI_MODIFY,
                                       stream)) ||
        !stream)
        return false;
    // The text is written through a compressing wrapper over the property stream, and the property
    // stream is committed only after the wrapper's commit succeeds.
    if (!HR_FAILED(WrapCompressedRTFStream(stream, MAPI_MODIFY, compressing)) && compressing) {
        compressing->Write(rtf, static_cast<uint32_t>(strlen(rtf)), nullptr);
        if (!HR_FAILED(compressing->Commit(0)))
            stream->Commit(0);
    }
    // The editor format is set and true is returned even when the wrapper does not open. False
    // comes only when there is no object or text, or the property cannot be opened.
    Object->SetProps({SPropValue::Long(PR_MSG_EDITOR_FORMAT, 3)});
    return true;
}
