/*
 * Implements the messaging objects over a Maildir tree. A session holds a copy of the profile and
 * opens the one store. The store's folder objects create messages, and a message's SubmitMessage
 * renders it, queues it in the Outbox, hands it to the profile's transport and then files or
 * removes it. Entry identifiers are byte strings made of a fixed prefix, a kind letter and a
 * payload, so stores, folders, messages and one-off recipients are told apart and decoded without
 * any lookup. Children reach their parents through weak pointers, so calls that need a released
 * parent fail. A log-on needs MAPIInitialize to have been counted up first.
 */
#include "platform/mapi/MapiObjects.h"

#include <unistd.h>

#include <atomic>
#include <cctype>

#include "platform/mapi/MaildirFolder.h"
#include "platform/mapi/MessageRenderer.h"

namespace {

// Count of outstanding MAPIInitialize calls; MAPILogonEx refuses while it is zero or below.
std::atomic<int> gInitialised{0};

// The explicit length keeps all 8 bytes, including the trailing \x01, which a plain C-string
// constructor would also keep but the length makes certain.
const std::string kEntryPrefix("DSPMAPI\x01", 8);

// Layout is prefix, one kind byte, then the payload. The kind letters used here are 'S' store, 'F'
// folder, 'M' message and 'O' one-off recipient; for example, folderEntry("Sent") gives the prefix
// followed by "FSent".
ENTRYID makeEntry(char kind, const std::string &payload) {
    const std::string text = kEntryPrefix + kind + payload;
    return ENTRYID(text.begin(), text.end());
}

// Accepts any identifier that starts with the prefix and has at least the kind byte; the payload
// may be empty, as for the store entry.
bool readEntry(const ENTRYID &id, char &kind, std::string &payload) {
    const std::string text(id.begin(), id.end());
    if (text.size() < kEntryPrefix.size() + 1 || text.compare(0, kEntryPrefix.size(), kEntryPrefix) != 0)
        return false;
    kind = text[kEntryPrefix.size()];
    payload = text.substr(kEntryPrefix.size() + 1);
    return true;
}

ENTRYID storeEntry() { return makeEntry('S', ""); }
ENTRYID folderEntry(const std::string &name) { return makeEntry('F', name); }

// The payload order is type, name, address, separated by NUL bytes, which differs from the
// argument order.
ENTRYID oneOffEntry(const std::string &name, const std::string &type, const std::string &address) {
    return makeEntry('O', type + std::string(1, '\0') + name + std::string(1, '\0') + address);
}

// Splits the payload at its first two NULs, so any later NUL stays inside the address. For
// example, the payload "SMTP\0N\0A" gives type "SMTP", name "N" and address "A". A payload with
// fewer than two NULs is rejected.
bool readOneOff(const ENTRYID &id, std::string &name, std::string &type, std::string &address) {
    char kind;
    std::string payload;
    if (!readEntry(id, kind, payload) || kind != 'O')
        return false;
    // b stays npos when there is no first NUL, so one check below covers both separators.
    const size_t a = payload.find('\0'), b = a == std::string::npos ? a : payload.find('\0', a + 1);
    if (b == std::string::npos)
        return false;
    type = payload.substr(0, a);
    name = payload.substr(a + 1, b - a - 1);
    address = payload.substr(b + 1);
    return true;
}

// The unsigned char cast keeps std::isspace defined for bytes above 0x7F.
std::string trim(const std::string &s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

// Requires exactly one '@', which may be neither the first nor the last character, and a length of
// at most 320. Space, control bytes, DEL and the listed punctuation are refused, and the domain
// may not start or end with '.'. For example, "a@b" passes but "a@.b" and "a@b." fail.
bool isAddress(const std::string &a) {
    const size_t at = a.rfind('@');
    if (at == std::string::npos || at == 0 || at + 1 >= a.size() || a.size() > 320)
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(a[i]);
        if (c <= 0x20 || c == 0x7F || std::string("<>()[]\\,;:\"").find(static_cast<char>(c)) != std::string::npos)
            return false;
        if (c == '@' && i != at)
            return false;
    }
    return a[at + 1] != '.' && a.back() != '.';
}

} // namespace

// The flags are ignored. An empty tag list makes QueryRows return whole rows.
HRESULT IMAPITable::SetColumns(const std::vector<uint32_t> &tags, uint32_t) {
    m_columns = tags;
    return S_OK;
}

// The cursor only moves forward and nothing rewinds it, so rows come out once per table. A count
// of zero or less returns an empty set. A column the row lacks becomes a PT_ERROR value holding
// MAPI_E_NOT_FOUND, so each returned row has exactly as many values as the column set, in its
// order.
HRESULT IMAPITable::QueryRows(int32_t count, uint32_t, SRowSet &rows) {
    rows.clear();
    while (count-- > 0 && m_cursor < m_rows.size()) {
        const SRow &full = m_rows[m_cursor++];
        if (m_columns.empty()) {
            rows.push_back(full);
            continue;
        }
        SRow row;
        for (uint32_t tag : m_columns) {
            const SPropValue *v = FindProp(full, tag);
            row.push_back(v ? *v : SPropValue::Long(PROP_TAG(PT_ERROR, PROP_ID(tag)), MAPI_E_NOT_FOUND));
        }
        rows.push_back(row);
    }
    return S_OK;
}

// An attachment belongs to its message only after this call. m_saved stops repeated saves from
// listing it twice. If the message is gone, nothing is added.
HRESULT IAttach::SaveChanges(uint32_t) {
    std::shared_ptr<IMessage> message = m_message.lock();
    if (!message)
        return MAPI_E_CALL_FAILED;
    if (!m_saved) {
        // shared_from_this needs this attachment to be owned by a shared_ptr, as CreateAttach
        // makes it.
        message->m_attachments.push_back(std::static_pointer_cast<IAttach>(shared_from_this()));
        m_saved = true;
    }
    return S_OK;
}

IMessage::IMessage(std::weak_ptr<IMsgStore> store, ENTRYID entryId) : m_store(std::move(store)) {
    SetProps({SPropValue::Binary(PR_ENTRYID, entryId), SPropValue::Long(PR_OBJECT_TYPE, MAPI_MESSAGE)});
}

HRESULT IMessage::CreateAttach(const void *, uint32_t, uint32_t &attachNum, std::shared_ptr<IAttach> &attach) {
    // The attachment gets a weak reference only, so it does not keep the message alive.
    attach = std::make_shared<IAttach>(std::static_pointer_cast<IMessage>(shared_from_this()));
    // Numbers are handed out even for attachments that are never saved.
    attachNum = m_nextAttach++;
    return S_OK;
}

// Only additions are supported. Every entry is checked before any is inserted, so a list with one
// bad recipient type adds nothing. The type must lie in the range MAPI_TO to MAPI_BCC.
HRESULT IMessage::ModifyRecipients(uint32_t flags, const ADRLIST &list) {
    if ((flags & MODRECIP_ADD) == 0)
        return MAPI_E_NO_SUPPORT;
    for (const ADRENTRY &entry : list) {
        const SPropValue *type = FindProp(entry, PR_RECIPIENT_TYPE);
        if (!type || type->l < static_cast<int32_t>(MAPI_TO) || type->l > static_cast<int32_t>(MAPI_BCC))
            return MAPI_E_INVALID_PARAMETER;
    }
    m_recipients.insert(m_recipients.end(), list.begin(), list.end());
    return S_OK;
}

// The steps run in a fixed order: render, check the recipients, queue in the Outbox, check that a
// transport exists, deliver, update the flags, then file in Sent or delete. A failure after
// queueing leaves the Outbox file in place, with m_storedPath pointing to it. m_submitted is set
// only after delivery, so a failed submission can be called again, which renders and queues a new
// Outbox file.
HRESULT IMessage::SubmitMessage(uint32_t) {
    m_lastError.clear();
    std::shared_ptr<IMsgStore> store = m_store.lock();
    if (!store) {
        m_lastError = "The message store is closed.";
        return MAPI_E_CALL_FAILED;
    }
    if (m_submitted) {
        m_lastError = "The message was submitted before.";
        return MAPI_E_CALL_FAILED;
    }
    RenderedMessage rendered;
    // On failure the renderer fills m_lastError itself.
    if (!RenderMapiMessage(*this, store->Profile(), rendered, m_lastError))
        return MAPI_E_CALL_FAILED;
    if (rendered.recipients.empty()) {
        m_lastError = "The message has no recipient.";
        return MAPI_E_NO_RECIPIENTS;
    }
    const MaildirFolder outbox(store->FolderPath("Outbox"));
    std::string queued;
    if (!outbox.addNew(rendered.mime, queued, m_lastError))
        return MAPI_E_CALL_FAILED;
    m_storedPath = queued;
    // A message the transport did not take stays in the Outbox, as a mail client keeps it.
    if (!store->Profile().deliver) {
        m_lastError = "No transport is set up to deliver the messages of this profile.";
        return MAPI_E_CALL_FAILED;
    }
    if (!store->Profile().deliver(queued, rendered.from, rendered.recipients, m_lastError))
        return MAPI_E_CALL_FAILED;
    m_submitted = true;
    // Clears MSGFLAG_UNSENT and sets bit 0x1 while keeping the other bits. An absent property
    // counts as zero.
    const SPropValue *flags = Find(PR_MESSAGE_FLAGS);
    SetProps({SPropValue::Long(PR_MESSAGE_FLAGS, ((flags ? flags->l : 0) & ~static_cast<int32_t>(MSGFLAG_UNSENT)) | 0x1)});
    std::string sentFolder;
    const SPropValue *sent = Find(PR_SENTMAIL_ENTRYID);
    // A copy is kept only when PR_SENTMAIL_ENTRYID names one of the store's folders; otherwise the
    // delivered file is deleted and no stored path remains.
    if (sent && IMsgStore::FolderOfEntry(sent->bin, sentFolder)) {
        std::string filed, why;
        // The message has left; a copy that cannot be filed does not undo that.
        if (MaildirFolder(store->FolderPath(sentFolder)).moveInToCur(queued, "S", filed, why))
            m_storedPath = filed;
        else
            m_lastError = why;
    } else {
        ::unlink(queued.c_str());
        m_storedPath.clear();
    }
    return S_OK;
}

IMAPIFolder::IMAPIFolder(std::weak_ptr<IMsgStore> store, const std::string &name, const ENTRYID &entryId)
    : m_store(std::move(store)), m_name(name) {
    SetProps({SPropValue::Binary(PR_ENTRYID, entryId), SPropValue::String8(PR_DISPLAY_NAME_A, name),
              SPropValue::Long(PR_OBJECT_TYPE, MAPI_FOLDER)});
}

// The entry identifier is 'M' plus the folder name and the store-wide counter. For example, the
// third message the store creates in Outbox gets "Outbox/3". The message exists only in memory
// until it is submitted.
HRESULT IMAPIFolder::CreateMessage(const void *, uint32_t, std::shared_ptr<IMessage> &message) {
    std::shared_ptr<IMsgStore> store = m_store.lock();
    if (!store)
        return MAPI_E_CALL_FAILED;
    message = std::make_shared<IMessage>(store, makeEntry('M', m_name + "/" + std::to_string(++store->m_nextMessage)));
    return S_OK;
}

// The Outbox and Sent entry identifiers published here are the same ones FolderOfEntry and
// OpenEntry accept.
IMsgStore::IMsgStore(const MapiProfile &profile, const ENTRYID &entryId) : m_profile(profile) {
    SetProps({SPropValue::Binary(PR_ENTRYID, entryId), SPropValue::String8(PR_DISPLAY_NAME_A, "Mail"),
              SPropValue::Long(PR_OBJECT_TYPE, MAPI_STORE),
              SPropValue::Long(PR_STORE_SUPPORT_MASK, static_cast<int32_t>(profile.storeSupportMask)),
              SPropValue::Binary(PR_IPM_OUTBOX_ENTRYID, folderEntry("Outbox")),
              SPropValue::Binary(PR_IPM_SENTMAIL_ENTRYID, folderEntry("Sent"))});
}

// For example, "Sent" maps to the store folder followed by "/.Sent".
std::string IMsgStore::FolderPath(const std::string &name) const {
    // Maildir++: the folders are dot-named Maildirs inside the root one.
    return name.empty() ? m_profile.storeFolder : m_profile.storeFolder + "/." + name;
}

// Only the 'F' identifiers for "Outbox" and "Sent" count. name may hold the decoded payload even
// when false is returned.
bool IMsgStore::FolderOfEntry(const ENTRYID &entryId, std::string &name) {
    char kind;
    return readEntry(entryId, kind, name) && kind == 'F' && (name == "Outbox" || name == "Sent");
}

// Each call creates the folder's Maildir if it is missing and returns a new folder object. The
// folder gets only a weak reference to this store.
HRESULT IMsgStore::OpenEntry(const ENTRYID &entryId, const void *, uint32_t, uint32_t &objectType,
                             std::shared_ptr<IMAPIProp> &object) {
    object.reset();
    std::string name;
    if (!FolderOfEntry(entryId, name))
        return MAPI_E_NOT_FOUND;
    std::string error;
    if (!MaildirFolder(FolderPath(name)).create(error))
        return MAPI_E_CALL_FAILED;
    object = std::make_shared<IMAPIFolder>(std::static_pointer_cast<IMsgStore>(shared_from_this()), name, entryId);
    objectType = MAPI_FOLDER;
    return S_OK;
}

// A text ending in '>' is split at its last '<' into a name and an address, and one pair of
// surrounding quotes is stripped from the name. Any other text is taken whole as the address, with
// an empty name. For example, "\"Desk\" <x@y>" gives name "Desk" and address "x@y". The result is
// whatever isAddress says of the address.
bool IAddrBook::ParseAddress(const std::string &text, std::string &name, std::string &address) {
    std::string t = trim(text);
    name.clear();
    address = t;
    if (!t.empty() && t.back() == '>') {
        const size_t open = t.rfind('<');
        if (open == std::string::npos)
            return false;
        // The length excludes both the '<' and the closing '>'.
        address = trim(t.substr(open + 1, t.size() - open - 2));
        name = trim(t.substr(0, open));
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
            name = name.substr(1, name.size() - 2);
    }
    return isAddress(address);
}

// The loop keeps going past entries that fail, so the others still resolve. A failed entry is left
// unchanged, and the call returns MAPI_E_NOT_FOUND if any entry failed.
HRESULT IAddrBook::ResolveName(uintptr_t, uint32_t, const char *, ADRLIST &list) {
    HRESULT result = S_OK;
    for (ADRENTRY &entry : list) {
        const SPropValue *display = FindProp(entry, PR_DISPLAY_NAME_A);
        std::string name, address;
        if (!display || !ParseAddress(display->lpszA, name, address)) {
            result = MAPI_E_NOT_FOUND;
            continue;
        }
        // The shown name falls back to the bare address when no name was given.
        const std::string shown = name.empty() ? address : name;
        // The entry is rebuilt so that its old display name is dropped, its other properties are
        // kept, and the four resolved properties are appended at the end.
        SRow resolved;
        for (const SPropValue &v : entry)
            if (v.ulPropTag != PR_DISPLAY_NAME_A)
                resolved.push_back(v);
        resolved.push_back(SPropValue::String8(PR_DISPLAY_NAME_A, shown));
        resolved.push_back(SPropValue::String8(PR_ADDRTYPE_A, "SMTP"));
        resolved.push_back(SPropValue::String8(PR_EMAIL_ADDRESS_A, address));
        resolved.push_back(SPropValue::Binary(PR_ENTRYID, oneOffEntry(shown, "SMTP", address)));
        entry = resolved;
    }
    return result;
}

HRESULT IAddrBook::CreateOneOff(const char *name, const char *addressType, const char *address, uint32_t,
                                ENTRYID &entryId) {
    if (!name || !addressType || !address)
        return MAPI_E_INVALID_PARAMETER;
    entryId = oneOffEntry(name, addressType, address);
    return S_OK;
}

// Only one-off identifiers open here; store and folder identifiers return MAPI_E_UNKNOWN_ENTRYID.
HRESULT IAddrBook::OpenEntry(const ENTRYID &entryId, const void *, uint32_t, uint32_t &objectType,
                             std::shared_ptr<IMAPIProp> &object) {
    object.reset();
    std::string name, type, address;
    if (!readOneOff(entryId, name, type, address))
        return MAPI_E_UNKNOWN_ENTRYID;
    auto user = std::make_shared<IMailUser>();
    std::vector<SPropValue> props = {SPropValue::String8(PR_DISPLAY_NAME_A, name),
                                     SPropValue::String8(PR_ADDRTYPE_A, type),
                                     SPropValue::String8(PR_EMAIL_ADDRESS_A, address),
                                     SPropValue::Binary(PR_ENTRYID, entryId),
                                     SPropValue::Long(PR_OBJECT_TYPE, MAPI_MAILUSER)};
    if (type == "SMTP")
        props.push_back(SPropValue::String8(PR_SMTP_ADDRESS_A, address));
    user->SetProps(props);
    object = user;
    objectType = MAPI_MAILUSER;
    return S_OK;
}

// A profile without a store folder gets an empty table.
HRESULT IMAPISession::GetMsgStoresTable(uint32_t, std::shared_ptr<IMAPITable> &table) {
    SRowSet rows;
    if (!m_profile.storeFolder.empty())
        rows.push_back({SPropValue::String8(PR_DISPLAY_NAME_A, "Mail"), SPropValue::Binary(PR_ENTRYID, storeEntry()),
                        SPropValue::Bool(PR_DEFAULT_STORE, true)});
    table = std::make_shared<IMAPITable>(rows);
    return S_OK;
}

// Only the single store identifier opens. The root, Outbox and Sent Maildirs are created first,
// with paths built the way FolderPath builds them.
HRESULT IMAPISession::OpenMsgStore(uintptr_t, const ENTRYID &entryId, const void *, uint32_t,
                                   std::shared_ptr<IMsgStore> &store) {
    store.reset();
    if (entryId != storeEntry() || m_profile.storeFolder.empty())
        return MAPI_E_NOT_FOUND;
    std::string error;
    for (const char *folder : {"", "Outbox", "Sent"})
        if (!MaildirFolder(*folder ? m_profile.storeFolder + "/." + folder : m_profile.storeFolder).create(error))
            return MAPI_E_CALL_FAILED;
    store = std::make_shared<IMsgStore>(m_profile, entryId);
    // The session keeps only a weak reference, so the store lives only as long as a caller holds
    // it.
    m_store = store;
    return S_OK;
}

// Folder identifiers are passed to the store, which must still be open; everything else goes to a
// fresh address book.
HRESULT IMAPISession::OpenEntry(const ENTRYID &entryId, const void *interfaceId, uint32_t flags, uint32_t &objectType,
                                std::shared_ptr<IMAPIProp> &object) {
    std::string folder;
    if (IMsgStore::FolderOfEntry(entryId, folder)) {
        std::shared_ptr<IMsgStore> store = m_store.lock();
        return store ? store->OpenEntry(entryId, interfaceId, flags, objectType, object) : MAPI_E_NOT_FOUND;
    }
    return IAddrBook().OpenEntry(entryId, interfaceId, flags, objectType, object);
}

HRESULT IMAPISession::OpenAddressBook(uintptr_t, const void *, uint32_t, std::shared_ptr<IAddrBook> &book) {
    book = std::make_shared<IAddrBook>();
    return S_OK;
}

HRESULT IMAPISession::QueryIdentity(ENTRYID &entryId) {
    const std::string address = MapiProfileUserAddress(m_profile);
    if (address.empty())
        return MAPI_E_NOT_FOUND;
    // The display name falls back to the address when the profile has no user name.
    entryId = oneOffEntry(m_profile.userName.empty() ? address : m_profile.userName, "SMTP", address);
    return S_OK;
}

HRESULT IMAPISession::GetStatusTable(uint32_t, std::shared_ptr<IMAPITable> &table) {
    // The store provider first, then the subsystem row that names the profile.
    table = std::make_shared<IMAPITable>(
        SRowSet{{SPropValue::String8(PR_DISPLAY_NAME_A, "Mail"), SPropValue::Long(PR_RESOURCE_TYPE, 33)},
                {SPropValue::String8(PR_DISPLAY_NAME_A, m_profile.name),
                 SPropValue::Long(PR_RESOURCE_TYPE, MAPI_SUBSYSTEM)}});
    return S_OK;
}

HRESULT MAPIInitialize(const void *) {
    ++gInitialised;
    return S_OK;
}

// Decrements, but never below zero. compare_exchange_weak reloads n when it fails, so the loop
// retries against the current value.
void MAPIUninitialize() {
    int n = gInitialised.load();
    while (n > 0 && !gInitialised.compare_exchange_weak(n, n - 1)) {
    }
}

// The session keeps its own copy of the profile, so a later MapiSetProfile does not change
// sessions that are already open.
HRESULT MAPILogonEx(uintptr_t, const char *profileName, const char *, uint32_t flags,
                    std::shared_ptr<IMAPISession> &session) {
    session.reset();
    if (gInitialised.load() <= 0)
        return MAPI_E_NOT_INITIALIZED;
    MapiProfile profile = MapiGetProfile();
    // Only the one profile there is, by default or by its name.
    if ((flags & MAPI_USE_DEFAULT) == 0 && (profileName == nullptr || profile.name != profileName))
        return MAPI_E_LOGON_FAILED;
    session = std::make_shared<IMAPISession>(profile);
    return S_OK;
}
