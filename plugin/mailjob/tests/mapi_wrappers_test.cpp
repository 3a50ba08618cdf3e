// The wrappers of the messaging objects: the session record, a message as it is created, its
// sender, texts, bodies and attachments, checked on the properties they leave.
#include <gtest/gtest.h>

#include "plugin/mailjob/MapiObject.h"
#include "plugin/mailjob/MapiSession.h"
#include "plugin/shell/tests/TempFolder.h"

namespace {

// Each test points the profile's store into its own temporary folder, logs on and opens the
// default store. TearDown closes the record and restores the profile found at setup, so profile
// changes do not carry over into later tests.
class MapiWrappers : public ::testing::Test {
protected:
    void SetUp() override {
        kept = MapiGetProfile();
        MapiProfile profile;
        profile.storeFolder = folder.posix() + "/Store";
        profile.userAddress = "me@host.example";
        MapiSetProfile(profile);
        MAPIInitialize(nullptr);
        ASSERT_EQ(MAPILogonEx(0, nullptr, nullptr, MAPI_USE_DEFAULT, record.Session), S_OK);
        ASSERT_TRUE(record.OpenDefaultStore());
    }
    void TearDown() override {
        record.Close();
        MAPIUninitialize();
        MapiSetProfile(kept);
    }
    // Returns -1 for a missing property. An expectation of -1 therefore cannot tell an absent
    // property from one set to -1.
    int32_t longProp(CMAPIObject &object, uint32_t tag) {
        const SPropValue *v = object.Object->Find(tag);
        return v ? v->l : -1;
    }

    TempFolder folder;
    MapiProfile kept;
    CMapiSession record;
};

} // namespace

TEST_F(MapiWrappers, SessionRecordOpensTheStoreOutboxAndIdentity) {
    // The opened store is flagged modify and no-cache, and under the default profile it reports
    // HTML support.
    EXPECT_EQ(record.OpenFlags, MAPI_MODIFY | MAPI_NO_CACHE);
    EXPECT_EQ(record.GetStoreSupportMask(), STORE_HTML_OK);
    CMAPIFolder *outbox = record.OpenOutbox();
    ASSERT_NE(outbox, nullptr);
    EXPECT_EQ(record.Outbox.get(), outbox);
    EXPECT_FALSE(outbox->EntryId.empty());
    CStringA address;
    EXPECT_TRUE(record.GetUserAddress(address));
    EXPECT_EQ(address, CStringA("me@host.example"));
    // After Close, the store and outbox are dropped. OpenOutbox then returns null and the support
    // mask reads 0.
    record.Close();
    EXPECT_FALSE(record.Store);
    EXPECT_EQ(record.Outbox, nullptr);
    EXPECT_EQ(record.OpenOutbox(), nullptr);
    EXPECT_EQ(record.GetStoreSupportMask(), 0u);
}

TEST_F(MapiWrappers, CreatedMessageCarriesItsFixedProperties) {
    for (int importance : {0, 1, 2}) {
        CMAPIMessage message;
        ASSERT_TRUE(message.Create(&record, importance));
        EXPECT_EQ(longProp(message, PR_MESSAGE_FLAGS), static_cast<int32_t>(MSGFLAG_UNSENT | MSGFLAG_FROMME));
        // Importance 0 and 2 are stored as given, while 1 is expected to read -1, the value
        // longProp also returns for an absent property.
        EXPECT_EQ(longProp(message, PR_IMPORTANCE), importance == 1 ? -1 : importance);
        EXPECT_EQ(message.Object->Find(PR_MESSAGE_CLASS_A)->lpszA, "IPM.Note");
        EXPECT_TRUE(message.Object->Find(PR_SENTMAIL_ENTRYID));
        EXPECT_FALSE(message.EntryId.empty());
        MAPINAMEID useTnef;
        // The property named by this set and id 0x8582 is resolved to a tag and must read 0 on a
        // new message.
        const uint8_t common[16] = {0x08, 0x20, 0x06, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
        std::copy(std::begin(common), std::end(common), useTnef.guid);
        useTnef.id = 0x8582;
        uint32_t id = 0;
        ASSERT_EQ(message.Object->GetIDsFromNames(useTnef, 0, id), S_OK);
        EXPECT_EQ(longProp(message, PROP_TAG(PT_BOOLEAN, id)), 0);
    }
    CMAPIMessage none;
    // Without a session record, Create fails.
    EXPECT_FALSE(none.Create(nullptr, 1));
}

// Without a display name, SetSender only keeps the address in SenderAddress. With both, it writes
// the sender and sent-representing properties, address type SMTP and a non-empty entry id.
TEST_F(MapiWrappers, SenderIsSetOnlyWithNameAndAddress) {
    CMAPIMessage message;
    ASSERT_TRUE(message.Create(&record, 1));
    message.SetSender(CStringW(), u"billing@vendor.example");
    EXPECT_FALSE(message.Object->Find(PR_SENDER_EMAIL_ADDRESS_W));
    EXPECT_EQ(message.SenderAddress, CStringW(u"billing@vendor.example"));
    message.SetSender(u"Vendor Billing", u"billing@vendor.example");
    EXPECT_EQ(message.Object->Find(PR_SENDER_NAME_W)->lpszW, u"Vendor Billing");
    EXPECT_EQ(message.Object->Find(PR_SENT_REPRESENTING_EMAIL_ADDRESS_W)->lpszW, u"billing@vendor.example");
    EXPECT_EQ(message.Object->Find(PR_SENT_REPRESENTING_ADDRTYPE_W)->lpszW, u"SMTP");
    EXPECT_FALSE(message.Object->Find(PR_SENT_REPRESENTING_ENTRYID)->bin.empty());
}

TEST_F(MapiWrappers, TextPropertiesDirectlyAndThroughStreams) {
    CMAPIMessage message;
    ASSERT_TRUE(message.Create(&record, 1));
    const std::string big(40000, 'x'); // more than one chunk of either reader
    EXPECT_TRUE(message.SetStringProp(PR_BODY_A, big.c_str(), true));
    CStringA narrow;
    EXPECT_TRUE(message.GetStringProp(PR_BODY_A, narrow, true));
    EXPECT_EQ(narrow.GetLength(), 40000);
    EXPECT_TRUE(message.SetStringPropW(PR_SUBJECT_W, u"Rechnung \u20AC", true));
    CStringW wide;
    EXPECT_TRUE(message.GetStringPropW(PR_SUBJECT_W, wide, true));
    EXPECT_EQ(wide, CStringW(u"Rechnung \u20AC"));
    EXPECT_TRUE(message.SetStringProp(PR_DISPLAY_NAME_A, "plain", false));
    EXPECT_TRUE(message.GetStringPropW(PR_DISPLAY_NAME_A, wide, false));
    EXPECT_EQ(wide, CStringW(u"plain"));
    // A null text and a missing property both fail.
    EXPECT_FALSE(message.SetStringProp(PR_BODY_A, nullptr, true));
    EXPECT_FALSE(message.GetStringProp(PR_BODY_HTML_A, narrow, false));
    // Saving releases the object, so every later setter fails.
    EXPECT_TRUE(message.Save(true));
    EXPECT_FALSE(message.Object);
    EXPECT_FALSE(message.SetStringProp(PR_BODY_A, "x", false));
}

// With STORE_HTML_OK, the HTML goes into PR_BODY_HTML_A with editor format 2. With a mask of 0, it
// goes into compressed RTF with format 3, inside an htmltag group.
TEST_F(MapiWrappers, HtmlBodyGoesIntoRtfWhereTheStoreTakesNoHtml) {
    CMAPIMessage html;
    ASSERT_TRUE(html.Create(&record, 1));
    ASSERT_TRUE(html.SetHtmlBody("<p>{x}</p>"));
    EXPECT_EQ(html.Object->Find(PR_BODY_HTML_A)->lpszA, "<p>{x}</p>");
    EXPECT_EQ(longProp(html, PR_MSG_EDITOR_FORMAT), 2);

    MapiProfile plain = MapiGetProfile();
    plain.storeSupportMask = 0;
    MapiSetProfile(plain);
    // The record is closed and logged on again so the changed support mask is read.
    record.Close();
    ASSERT_EQ(MAPILogonEx(0, nullptr, nullptr, MAPI_USE_DEFAULT, record.Session), S_OK);
    ASSERT_TRUE(record.OpenDefaultStore());
    CMAPIMessage rtf;
    ASSERT_TRUE(rtf.Create(&record, 1));
    ASSERT_TRUE(rtf.SetHtmlBody("<p style=\"a{b}\">c\\d</p>"));
    EXPECT_FALSE(rtf.Object->Find(PR_BODY_HTML_A));
    EXPECT_EQ(longProp(rtf, PR_MSG_EDITOR_FORMAT), 3);
    std::string text;
    ASSERT_TRUE(ReadCompressedRtf(rtf.Object->Find(PR_RTF_COMPRESSED)->bin, text));
    // Example: a{b} becomes a\{b\} and c\d becomes c\\d inside the group.
    EXPECT_EQ(text, "{\\rtf1\\ansi\\ansicpg65001\\fromhtml1 {\\*\\htmltag1 <p style=\"a\\{b\\}\">c\\\\d</p> }}");
    EXPECT_FALSE(rtf.SetHtmlBody(nullptr));
}

TEST_F(MapiWrappers, AttachmentsKeepTheirNamesTypesAndBytes) {
    // Building the string with an explicit length keeps the embedded zero, so all 8 bytes reach
    // the attachment.
    folder.write("scan.tif", std::string("II*\0data", 8));
    folder.write("noext", "abc");
    CMAPIMessage message;
    ASSERT_TRUE(message.Create(&record, 1));
    EXPECT_TRUE(message.AddAttachment((folder.winA() + "scan.tif").GetString(), "Scan 1.tif"));
    // With no display name, the file's own name is used, and a file without an extension gets
    // application/octet-stream.
    EXPECT_TRUE(message.AddAttachment((folder.winA() + "noext").GetString(), nullptr));
    // A missing file fails and adds nothing, so the list holds two entries.
    EXPECT_FALSE(message.AddAttachment((folder.winA() + "gone.pdf").GetString(), nullptr));
    const auto &attachments = message.Message()->Attachments();
    ASSERT_EQ(attachments.size(), 2u);
    EXPECT_EQ(attachments[0]->Find(PR_ATTACH_LONG_FILENAME_A)->lpszA, "Scan 1.tif");
    EXPECT_EQ(attachments[0]->Find(PR_ATTACH_MIME_TAG_A)->lpszA, "image/tiff");
    EXPECT_EQ(attachments[0]->Find(PR_ATTACH_SIZE)->l, 8);
    EXPECT_EQ(attachments[0]->Find(PR_ATTACH_DATA_BIN)->bin.size(), 8u);
    EXPECT_EQ(attachments[1]->Find(PR_ATTACH_LONG_FILENAME_A)->lpszA, "noext");
    EXPECT_EQ(attachments[1]->Find(PR_ATTACH_MIME_TAG_A)->lpszA, "application/octet-stream");
    EXPECT_EQ(attachments[1]->Find(PR_ATTACH_METHOD)->l, static_cast<int32_t>(ATTACH_BY_VALUE));
}
