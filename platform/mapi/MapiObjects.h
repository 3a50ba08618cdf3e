// The session, message store, folders, messages, attachments, address book and tables of the
// messaging interface. The store is a Maildir folder tree (a root with the folders "Outbox" and
// "Sent"); a submitted message is rendered to MIME, written into the Outbox, handed to the
// profile's transport and then moved into Sent, marked seen.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/mapi/MapiDefs.h"
#include "platform/mapi/MapiProfile.h"
#include "platform/mapi/MapiProp.h"

class IMsgStore;
class IMessage;

class IMAPITable {
public:
    explicit IMAPITable(SRowSet rows) : m_rows(std::move(rows)) {}
    HRESULT SetColumns(const std::vector<uint32_t> &tags, uint32_t flags);
    // Up to count rows from the cursor on, in the columns set; none at the end.
    HRESULT QueryRows(int32_t count, uint32_t flags, SRowSet &rows);

private:
    SRowSet m_rows;
    std::vector<uint32_t> m_columns;
    size_t m_cursor = 0;
};

class IAttach : public IMAPIProp {
public:
    explicit IAttach(std::weak_ptr<IMessage> message) : m_message(std::move(message)) {}
    // Saving adds the attachment to its message.
    HRESULT SaveChanges(uint32_t flags) override;

private:
    std::weak_ptr<IMessage> m_message;
    bool m_saved = false;
};

class IMessage : public IMAPIProp {
public:
    IMessage(std::weak_ptr<IMsgStore> store, ENTRYID entryId);

    HRESULT CreateAttach(const void *interfaceId, uint32_t flags, uint32_t &attachNum, std::shared_ptr<IAttach> &attach);
    HRESULT ModifyRecipients(uint32_t flags, const ADRLIST &list);
    // Renders, files in the Outbox, delivers and files in Sent; the reason of a failure is kept.
    HRESULT SubmitMessage(uint32_t flags);

    const SRowSet &Recipients() const { return m_recipients; }
    const std::vector<std::shared_ptr<IAttach>> &Attachments() const { return m_attachments; }
    // Where the last submission left the message (the Sent copy, or the Outbox when delivery failed).
    const std::string &StoredPath() const { return m_storedPath; }
    const std::string &LastErrorText() const { return m_lastError; }

private:
    friend class IAttach;
    std::weak_ptr<IMsgStore> m_store;
    SRowSet m_recipients;
    std::vector<std::shared_ptr<IAttach>> m_attachments;
    uint32_t m_nextAttach = 0;
    std::string m_storedPath;
    std::string m_lastError;
    bool m_submitted = false;
};

class IMAPIFolder : public IMAPIProp {
public:
    IMAPIFolder(std::weak_ptr<IMsgStore> store, const std::string &name, const ENTRYID &entryId);
    HRESULT CreateMessage(const void *interfaceId, uint32_t flags, std::shared_ptr<IMessage> &message);
    const std::string &Name() const { return m_name; }

private:
    std::weak_ptr<IMsgStore> m_store;
    std::string m_name;
};

class IMsgStore : public IMAPIProp {
public:
    IMsgStore(const MapiProfile &profile, const ENTRYID &entryId);
    HRESULT OpenEntry(const ENTRYID &entryId, const void *interfaceId, uint32_t flags, uint32_t &objectType,
                      std::shared_ptr<IMAPIProp> &object);

    const MapiProfile &Profile() const { return m_profile; }
    // The Maildir folder of a store folder ("" is the root).
    std::string FolderPath(const std::string &name) const;
    // The name of the folder an entry identifier stands for; false for other identifiers.
    static bool FolderOfEntry(const ENTRYID &entryId, std::string &name);

private:
    MapiProfile m_profile;
    uint32_t m_nextMessage = 0;
    friend class IMAPIFolder;
};

class IMailUser : public IMAPIProp {};

class IAddrBook {
public:
    // Resolves every entry by its PR_DISPLAY_NAME_A: an address, or a name with an address in
    // angle brackets. Resolved entries get their address, type and entry identifier;
    // MAPI_E_NOT_FOUND when an entry does not resolve.
    HRESULT ResolveName(uintptr_t window, uint32_t flags, const char *title, ADRLIST &list);
    HRESULT CreateOneOff(const char *name, const char *addressType, const char *address, uint32_t flags,
                         ENTRYID &entryId);
    HRESULT OpenEntry(const ENTRYID &entryId, const void *interfaceId, uint32_t flags, uint32_t &objectType,
                      std::shared_ptr<IMAPIProp> &object);
    // The address of a text that resolves; false otherwise.
    static bool ParseAddress(const std::string &text, std::string &name, std::string &address);
};

class IMAPISession {
public:
    explicit IMAPISession(MapiProfile profile) : m_profile(std::move(profile)) {}
    HRESULT GetMsgStoresTable(uint32_t flags, std::shared_ptr<IMAPITable> &table);
    HRESULT OpenMsgStore(uintptr_t window, const ENTRYID &entryId, const void *interfaceId, uint32_t flags,
                         std::shared_ptr<IMsgStore> &store);
    HRESULT OpenEntry(const ENTRYID &entryId, const void *interfaceId, uint32_t flags, uint32_t &objectType,
                      std::shared_ptr<IMAPIProp> &object);
    HRESULT OpenAddressBook(uintptr_t window, const void *interfaceId, uint32_t flags, std::shared_ptr<IAddrBook> &book);
    HRESULT QueryIdentity(ENTRYID &entryId);
    HRESULT GetStatusTable(uint32_t flags, std::shared_ptr<IMAPITable> &table);

private:
    MapiProfile m_profile;
    std::weak_ptr<IMsgStore> m_store;
};

// Initialisations are counted; a log-on needs one outstanding.
HRESULT MAPIInitialize(const void *init);
void MAPIUninitialize();
// Logs on to the profile in force (see MapiSetProfile).
HRESULT MAPILogonEx(uintptr_t window, const char *profileName, const char *password, uint32_t flags,
                    std::shared_ptr<IMAPISession> &session);
