// A message store in a temporary folder whose transport records what it is given.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/mapi/MapiObjects.h"
#include "testsupport/TempFiles.h"

// Each test gets a fresh store folder and a logged-on session. The previous profile is saved in
// SetUp and put back in TearDown, so no test leaves its settings behind.
class MapiTestStore : public ::testing::Test {
protected:
    void SetUp() override {
        kept = MapiGetProfile();
        MapiProfile profile;
        profile.storeFolder = dir.path() + "/Store";
        profile.userName = "Billing";
        profile.userAddress = "billing@vendor.example";
        // The transport records the file's content and envelope before it decides. So delivered
        // holds the message even when a non-empty refuse makes the delivery fail with that reason.
        profile.deliver = [this](const std::string &file, const std::string &from, const std::vector<std::string> &to,
                                 std::string &error) {
            delivered.push_back(vorlane::testsupport::readFile(file));
            envelopeFrom = from;
            envelopeTo = to;
            if (!refuse.empty())
                error = refuse;
            return refuse.empty();
        };
        MapiSetProfile(profile);
        ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
        // Logs on, takes the first row of the stores table and opens that store by its entry id;
        // each step must succeed before store can be used.
        ASSERT_EQ(MAPILogonEx(0, nullptr, nullptr, MAPI_EXTENDED | MAPI_USE_DEFAULT | MAPI_NEW_SESSION, session), S_OK);
        std::shared_ptr<IMAPITable> stores;
        ASSERT_EQ(session->GetMsgStoresTable(0, stores), S_OK);
        SRowSet rows;
        ASSERT_EQ(stores->QueryRows(1, 0, rows), S_OK);
        ASSERT_EQ(rows.size(), 1u);
        ASSERT_EQ(session->OpenMsgStore(0, FindProp(rows[0], PR_ENTRYID)->bin, nullptr, MDB_NO_DIALOG, store), S_OK);
    }
    void TearDown() override {
        // The store and session are released before MAPIUninitialize, and the saved profile is
        // restored only after it.
        store.reset();
        session.reset();
        MAPIUninitialize();
        MapiSetProfile(kept);
    }
    // A new message in the Outbox, to be kept in Sent.
    std::shared_ptr<IMessage> newMessage() {
        // ids[0] is the Outbox, where the message is created. ids[1], the Sent folder, is set on
        // the message as the place a submitted message is filed.
        std::vector<SPropValue> ids;
        EXPECT_EQ(store->GetProps({PR_IPM_OUTBOX_ENTRYID, PR_IPM_SENTMAIL_ENTRYID}, ids), S_OK);
        uint32_t type = 0;
        std::shared_ptr<IMAPIProp> folder;
        EXPECT_EQ(store->OpenEntry(ids[0].bin, nullptr, MAPI_MODIFY, type, folder), S_OK);
        std::shared_ptr<IMessage> message;
        EXPECT_EQ(std::dynamic_pointer_cast<IMAPIFolder>(folder)->CreateMessage(nullptr, 0, message), S_OK);
        message->SetProps({SPropValue::Binary(PR_SENTMAIL_ENTRYID, ids[1].bin)});
        return message;
    }
    // Resolves and adds recipients of one type.
    HRESULT addRecipient(IMessage &message, const std::string &text, uint32_t type) {
        std::shared_ptr<IAddrBook> book;
        session->OpenAddressBook(0, nullptr, AB_NO_DIALOG, book);
        ADRLIST list = {{SPropValue::Long(PR_RECIPIENT_TYPE, static_cast<int32_t>(type)),
                         SPropValue::String8(PR_DISPLAY_NAME_A, text)}};
        // A recipient is added only after the address book resolves it; a failed resolution is
        // returned and leaves the message unchanged.
        HRESULT hr = book->ResolveName(0, 0, nullptr, list);
        return hr != S_OK ? hr : message.ModifyRecipients(MODRECIP_ADD, list);
    }
public:
    static std::vector<std::string> files(const std::string &folder) {
        std::vector<std::string> names;
        std::error_code ec;
        // The error_code overload makes a missing folder yield an empty list instead of throwing.
        for (const auto &e : std::filesystem::directory_iterator(folder, ec))
            names.push_back(e.path().filename().string());
        return names;
    }

protected:
    // The same path as the storeFolder set in SetUp.
    std::string root() const { return dir.path() + "/Store"; }

    vorlane::testsupport::TempDir dir{"mapistore"};
    MapiProfile kept;
    std::shared_ptr<IMAPISession> session;
    std::shared_ptr<IMsgStore> store;
    std::vector<std::string> delivered;
    std::string envelopeFrom;
    std::vector<std::string> envelopeTo;
    std::string refuse; // a reason makes the transport refuse
};
