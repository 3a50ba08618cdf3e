// The Extended MAPI session of a sender: the session, its default message store and the Outbox,
// opened once and kept for every message of a run.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/framework/FrameworkString.h"
#include "platform/mapi/MapiObjects.h"
#include "plugin/mailjob/MapiObject.h"

class CMapiSession {
public:
    CMapiSession() = default;
    CMapiSession(const CMapiSession &) = delete;
    CMapiSession &operator=(const CMapiSession &) = delete;
    ~CMapiSession();

    bool OpenDefaultStore();
    // The store's Outbox as a new folder wrapper kept here (a wrapper held before is deleted);
    // null when it does not open.
    CMAPIFolder *OpenOutbox();
    uint32_t GetStoreSupportMask();
    bool GetUserAddress(CStringA &address);
    bool ResolveSmtpAddress(const ENTRYID &entryId, CStringA &address);
    void Close();

    std::shared_ptr<IMAPISession> Session;
    std::shared_ptr<IMsgStore> Store;
    uint32_t OpenFlags = 0;
    std::unique_ptr<CMAPIFolder> Outbox;
};

// What a sender keeps of its Extended MAPI use: the session, the logged-on flag and what the
// log-on found. Copies of a sender start without a session of their own.
struct CMailSenderMapiState {
    CMailSenderMapiState() = default;
    CMailSenderMapiState(const CMailSenderMapiState &) {}
    CMailSenderMapiState &operator=(const CMailSenderMapiState &) { return *this; }
    // A session still logged on is closed and MAPI uninitialised.
    ~CMailSenderMapiState();

    CMapiSession Session;
    bool LoggedOn = false;
    CStringA ProfileName;
    CStringA UserAddress;
};
