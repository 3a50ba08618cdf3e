/*
 * Holds what a sender needs from an Extended MAPI session. OpenDefaultStore finds and opens the
 * default message store, and OpenOutbox opens that store's Outbox with the flags OpenDefaultStore
 * set. The address helpers resolve entry ids to SMTP addresses through the address book. Session
 * must be set before these calls, and Close releases Outbox, Store and Session in that order.
 */
#include "plugin/mailjob/MapiSession.h"

#include "plugin/mailjob/MapiObject.h"

CMapiSession::~CMapiSession() = default;

bool CMapiSession::OpenDefaultStore() {
    // OpenFlags is set even when there is no session, for OpenOutbox's later use.
    OpenFlags = MAPI_MODIFY | MAPI_NO_CACHE;
    if (!Session)
        return false;
    std::shared_ptr<IMAPITable> table;
    if (HR_FAILED(Session->GetMsgStoresTable(0, table)) || !table ||
        HR_FAILED(table->SetColumns({PR_DISPLAY_NAME_A, PR_ENTRYID, PR_DEFAULT_STORE}, 0)))
        return false;
    // Rows are fetched one at a time until one is marked default and has an entry id; running out
    // of rows returns false.
    for (;;) {
        SRowSet rows;
        if (HR_FAILED(table->QueryRows(1, 0, rows)) || rows.empty())
            return false;
        const SPropValue *isDefault = FindProp(rows[0], PR_DEFAULT_STORE);
        const SPropValue *entry = FindProp(rows[0], PR_ENTRYID);
        if (!isDefault || !isDefault->l || !entry)
            continue;
        // Any store held before is released before the new one is opened.
        Store.reset();
        return !HR_FAILED(Session->OpenMsgStore(0, entry->bin, nullptr, MDB_NO_DIALOG | MAPI_BEST_ACCESS, Store)) && Store;
    }
}

CMAPIFolder *CMapiSession::OpenOutbox() {
    if (!Store)
        return nullptr;
    std::vector<SPropValue> values;
    if (Store->GetProps({PR_IPM_OUTBOX_ENTRYID}, values) != S_OK)
        return nullptr;
    uint32_t type = 0;
    std::shared_ptr<IMAPIProp> object;
    if (HR_FAILED(Store->OpenEntry(values[0].bin, nullptr, OpenFlags, type, object)))
        return nullptr;
    std::shared_ptr<IMAPIFolder> folder = std::dynamic_pointer_cast<IMAPIFolder>(object);
    if (!folder)
        return nullptr;
    // Pointers returned by an earlier call no longer point to a live wrapper after this
    // replacement.
    Outbox = std::make_unique<CMAPIFolder>(this, folder);
    return Outbox.get();
}

// Returns 0 when there is no store or the mask cannot be read, so no capability bit appears set.
uint32_t CMapiSession::GetStoreSupportMask() {
    std::vector<SPropValue> values;
    if (!Store || Store->GetProps({PR_STORE_SUPPORT_MASK}, values) != S_OK)
        return 0;
    return static_cast<uint32_t>(values[0].l);
}

bool CMapiSession::GetUserAddress(CStringA &address) {
    address.Empty();
    ENTRYID identity;
    // The logged-on identity is resolved like any other entry.
    return Session && !HR_FAILED(Session->QueryIdentity(identity)) && ResolveSmtpAddress(identity, address);
}

bool CMapiSession::ResolveSmtpAddress(const ENTRYID &entryId, CStringA &address) {
    address.Empty();
    std::shared_ptr<IAddrBook> book;
    if (!Session || HR_FAILED(Session->OpenAddressBook(0, nullptr, AB_NO_DIALOG, book)) || !book)
        return false;
    uint32_t type = 0;
    std::shared_ptr<IMAPIProp> user;
    // Only a mail-user entry counts; an entry of any other type fails.
    if (HR_FAILED(book->OpenEntry(entryId, nullptr, MAPI_BEST_ACCESS, type, user)) || !user || type != MAPI_MAILUSER)
        return false;
    std::vector<SPropValue> values;
    // A missing property comes back as a warning, not success: then the plain e-mail address.
    if (user->GetProps({PR_SMTP_ADDRESS_A}, values) != S_OK && user->GetProps({PR_EMAIL_ADDRESS_A}, values) != S_OK)
        return false;
    address = values[0].lpszA.c_str();
    return true;
}

void CMapiSession::Close() {
    // The Outbox wrapper and the store are released before the session they came from.
    Outbox.reset();
    Store.reset();
    Session.reset();
}

CMailSenderMapiState::~CMailSenderMapiState() {
    if (LoggedOn) {
        // The session's objects are released before MAPI is uninitialised.
        Session.Close();
        MAPIUninitialize();
        LoggedOn = false;
    }
    Session.Close();
}
