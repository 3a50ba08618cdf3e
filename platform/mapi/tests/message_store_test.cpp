// The message store: properties and streams, the Maildir folders written atomically, and what a
// submission leaves in the Outbox and in Sent.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/mapi/MaildirFolder.h"
#include "platform/mapi/MessageRenderer.h"
#include "platform/mapi/tests/MapiTestStore.h"

using vorlane::testsupport::readFile;

// GetProps returns a Unicode value when the Unicode tag is asked for an 8-bit name, and reads the
// Bool set from 7 back as 1. It reports the absent SMTP address as a PT_ERROR entry holding
// MAPI_E_NOT_FOUND, still giving three values in order.
TEST(MapiProperties, MissingValuesAndTextConversions) {
    auto object = std::make_shared<IMailUser>();
    ASSERT_EQ(object->SetProps({SPropValue::String8(PR_DISPLAY_NAME_A, "K\xC3\xB6ln"), SPropValue::Bool(PR_DEFAULT_STORE, 7)}),
              S_OK);
    std::vector<SPropValue> values;
    EXPECT_EQ(object->GetProps({PROP_TAG(PT_UNICODE, PROP_ID(PR_DISPLAY_NAME_A)), PR_DEFAULT_STORE, PR_SMTP_ADDRESS_A},
                               values),
              MAPI_W_ERRORS_RETURNED);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0].lpszW, u"K\u00F6ln");
    EXPECT_EQ(values[1].l, 1);
    EXPECT_EQ(values[2].ulPropTag, PROP_TAG(PT_ERROR, PROP_ID(PR_SMTP_ADDRESS_A)));
    EXPECT_EQ(values[2].l, MAPI_E_NOT_FOUND);
    // A value tagged PT_ERROR cannot be stored.
    EXPECT_EQ(object->SetProps({SPropValue::Long(PROP_TAG(PT_ERROR, 0x1234), 0)}), MAPI_E_INVALID_PARAMETER);
}

TEST(MapiProperties, StreamsWriteTextWithItsTerminatorAndReadBack) {
    auto object = std::make_shared<IMailUser>();
    std::shared_ptr<IStream> stream;
    ASSERT_EQ(object->OpenProperty(PR_BODY_A, nullptr, 0, MAPI_CREATE | MAPI_MODIFY, stream), S_OK);
    // The 18 bytes include the terminating NUL; the property then holds the 17 characters before
    // it.
    ASSERT_EQ(stream->Write("line one\nline two", 18, nullptr), S_OK); // with its NUL
    EXPECT_EQ(object->Find(PR_BODY_A)->lpszA, "line one\nline two");
    // Without MAPI_CREATE, a property that is not held cannot be opened.
    EXPECT_EQ(object->OpenProperty(PR_BODY_HTML_A, nullptr, 0, 0, stream), MAPI_E_NOT_FOUND);
    ASSERT_EQ(object->OpenProperty(PR_BODY_A, nullptr, 0, 0, stream), S_OK);
    char buf[8];
    uint32_t got = 0;
    std::string read;
    // Reads 8-byte chunks until a short read, so the 17 bytes arrive as 8, 8 and 1; were the
    // length a multiple of 8, a final read of 0 would end the loop.
    do {
        stream->Read(buf, sizeof buf, &got);
        read.append(buf, got);
    } while (got == sizeof buf);
    EXPECT_EQ(read, "line one\nline two");
}

// Writing through the wrapper and committing puts the container into the property, because the
// inner stream writes through at once. Reading it back yields the same RTF.
TEST(MapiProperties, RtfContainerCarriesEncapsulatedHtml) {
    auto object = std::make_shared<IMailUser>();
    std::shared_ptr<IStream> inner, wrapped;
    ASSERT_EQ(object->OpenProperty(PR_RTF_COMPRESSED, nullptr, 0, MAPI_CREATE | MAPI_MODIFY, inner), S_OK);
    ASSERT_EQ(WrapCompressedRTFStream(inner, MAPI_MODIFY, wrapped), S_OK);
    const std::string rtf = "{\\rtf1\\ansi\\ansicpg65001\\fromhtml1 {\\*\\htmltag1 <p style=\"x:\\{1\\}\">a\\\\b</p> }}";
    wrapped->Write(rtf.data(), static_cast<uint32_t>(rtf.size()), nullptr);
    ASSERT_EQ(wrapped->Commit(0), S_OK);
    std::string back, html;
    ASSERT_TRUE(ReadCompressedRtf(object->Find(PR_RTF_COMPRESSED)->bin, back));
    EXPECT_EQ(back, rtf);
    ASSERT_TRUE(HtmlFromEncapsulatingRtf(back, html));
    // The RTF escapes \{1\} and a\\b come out as {1} and a\b.
    EXPECT_EQ(html, "<p style=\"x:{1}\">a\\b</p>");
    // Other RTF, and a container cut short, are refused rather than sent half-read.
    EXPECT_FALSE(HtmlFromEncapsulatingRtf("{\\rtf1\\ansi plain}", html));
    // Dropping one byte makes the container unreadable.
    std::vector<uint8_t> cut = object->Find(PR_RTF_COMPRESSED)->bin;
    cut.resize(cut.size() - 1);
    EXPECT_FALSE(ReadCompressedRtf(cut, back));
}

// addNew creates the folder's directories, writes the file with mode 0600 and leaves nothing in
// tmp. moveInToCur takes the file out of the Outbox into the other folder's cur, with the :2,S
// suffix.
TEST(MaildirFolderTest, NewMessagesAppearWholeAndMoveToCurWithFlags) {
    vorlane::testsupport::TempDir dir("maildir");
    const MaildirFolder outbox(dir.path() + "/a/.Outbox"), sent(dir.path() + "/a/.Sent");
    std::string path, error, filed;
    ASSERT_TRUE(outbox.addNew("Subject: x\n\nbody\n", path, error)) << error;
    EXPECT_EQ(path.rfind(dir.path() + "/a/.Outbox/new/", 0), 0u);
    EXPECT_EQ(readFile(path), "Subject: x\n\nbody\n");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(MapiTestStore::files(dir.path() + "/a/.Outbox/tmp").empty());
    ASSERT_TRUE(sent.moveInToCur(path, "S", filed, error)) << error;
    EXPECT_EQ(filed.substr(filed.size() - 4), ":2,S");
    EXPECT_EQ(filed.rfind(dir.path() + "/a/.Sent/cur/", 0), 0u);
    EXPECT_TRUE(MapiTestStore::files(dir.path() + "/a/.Outbox/new").empty());
    // Two consecutive names must differ, so messages written one after another do not collide.
    EXPECT_NE(MaildirFolder::uniqueName(), MaildirFolder::uniqueName());
    // A store whose place is taken by a file says so and writes nothing.
    vorlane::testsupport::writeFile(dir.path() + "/file", "x");
    // A regular file where a directory is needed makes addNew fail, and the error names that path.
    EXPECT_FALSE(MaildirFolder(dir.path() + "/file/.Outbox").addNew("m", path, error));
    EXPECT_NE(error.find(dir.path() + "/file"), std::string::npos) << error;
}

class MessageStore : public MapiTestStore {};

// The status table has two rows, the second being the subsystem. The session identity opens as a
// mail user carrying the profile's address. Logon has created cur, new and tmp under the store
// root, .Outbox and .Sent.
TEST_F(MessageStore, SessionFindsTheProfileStoreAndIdentity) {
    std::shared_ptr<IMAPITable> status;
    ASSERT_EQ(session->GetStatusTable(0, status), S_OK);
    SRowSet rows;
    status->SetColumns({PR_DISPLAY_NAME_A, PR_RESOURCE_TYPE}, 0);
    status->QueryRows(10, 0, rows);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1][0].lpszA, "Dispatchery");
    EXPECT_EQ(rows[1][1].l, static_cast<int32_t>(MAPI_SUBSYSTEM));
    ENTRYID identity;
    ASSERT_EQ(session->QueryIdentity(identity), S_OK);
    uint32_t type = 0;
    std::shared_ptr<IMAPIProp> user;
    ASSERT_EQ(session->OpenEntry(identity, nullptr, MAPI_BEST_ACCESS, type, user), S_OK);
    EXPECT_EQ(type, MAPI_MAILUSER);
    EXPECT_EQ(user->Find(PR_SMTP_ADDRESS_A)->lpszA, "billing@vendor.example");
    for (const char *folder : {"", "/.Outbox", "/.Sent"})
        for (const char *sub : {"/cur", "/new", "/tmp"}) {
            struct stat st;
            EXPECT_EQ(::stat((root() + folder + sub).c_str(), &st), 0) << folder << sub;
        }
}

// After MAPIUninitialize, logon fails until MAPIInitialize is called again. A profile name other
// than the default is refused. A profile without a store folder logs on but lists no store.
TEST_F(MessageStore, LogonNeedsInitialisationAndTheProfileNeedsAStore) {
    MAPIUninitialize();
    std::shared_ptr<IMAPISession> other;
    EXPECT_EQ(MAPILogonEx(0, nullptr, nullptr, MAPI_USE_DEFAULT, other), MAPI_E_NOT_INITIALIZED);
    MAPIInitialize(nullptr);
    EXPECT_EQ(MAPILogonEx(0, "Someone else", nullptr, 0, other), MAPI_E_LOGON_FAILED);
    MapiProfile none = MapiGetProfile();
    none.storeFolder.clear();
    MapiSetProfile(none);
    ASSERT_EQ(MAPILogonEx(0, nullptr, nullptr, MAPI_USE_DEFAULT, other), S_OK);
    std::shared_ptr<IMAPITable> stores;
    other->GetMsgStoresTable(0, stores);
    SRowSet rows;
    stores->QueryRows(1, 0, rows);
    EXPECT_TRUE(rows.empty());
}

// Resolution accepts a bare address, shown as itself, or a quoted name with an angle-bracket
// address, trimmed of outer spaces and quotes. It refuses a name alone, an incomplete address, a
// space in the local part, text after the brackets and embedded line breaks.
TEST_F(MessageStore, AddressesResolveOrAreReportedUnresolved) {
    struct Case {
        const char *text;
        bool resolves;
        const char *address;
        const char *shown;
    } cases[] = {
        {"anna@acme.example", true, "anna@acme.example", "anna@acme.example"},
        {" \"Doe, Anna\" <anna@acme.example> ", true, "anna@acme.example", "Doe, Anna"},
        {"Anna Doe", false, "", ""},
        {"anna@", false, "", ""},
        {"a b@acme.example", false, "", ""},
        {"<a@b.example> x", false, "", ""},
        {"x@acme.example\r\nBcc: y@evil.example", false, "", ""},
    };
    std::shared_ptr<IAddrBook> book;
    session->OpenAddressBook(0, nullptr, AB_NO_DIALOG, book);
    for (const Case &c : cases) {
        ADRLIST list = {{SPropValue::Long(PR_RECIPIENT_TYPE, 1), SPropValue::String8(PR_DISPLAY_NAME_A, c.text)}};
        EXPECT_EQ(book->ResolveName(0, 0, nullptr, list) == S_OK, c.resolves) << c.text;
        if (c.resolves) {
            EXPECT_EQ(FindProp(list[0], PR_EMAIL_ADDRESS_A)->lpszA, c.address);
            EXPECT_EQ(FindProp(list[0], PR_DISPLAY_NAME_A)->lpszA, c.shown);
            EXPECT_EQ(FindProp(list[0], PR_RECIPIENT_TYPE)->l, 1);
        }
    }
}

// No sender is set on the message, so the envelope sender falls back to the profile address; the
// envelope recipients follow To-then-BCC order.
TEST_F(MessageStore, SubmittedMessageIsDeliveredAndFiledInSentAsSeen) {
    std::shared_ptr<IMessage> message = newMessage();
    message->SetProps({SPropValue::Unicode(PR_SUBJECT_W, u"Invoice"), SPropValue::String8(PR_BODY_A, "Hello")});
    ASSERT_EQ(addRecipient(*message, "anna@acme.example", MAPI_TO), S_OK);
    ASSERT_EQ(addRecipient(*message, "Audit <audit@vendor.example>", MAPI_BCC), S_OK);
    ASSERT_EQ(message->SubmitMessage(0), S_OK) << message->LastErrorText();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(envelopeFrom, "billing@vendor.example");
    EXPECT_EQ(envelopeTo, (std::vector<std::string>{"anna@acme.example", "audit@vendor.example"}));
    // The delivered text has no BCC address and only LF line ends. The same bytes are filed in
    // Sent/cur and the Outbox is emptied. The message points at the filed copy and loses
    // MSGFLAG_UNSENT.
    EXPECT_EQ(delivered[0].find("audit@"), std::string::npos); // blind copies stay on the envelope
    EXPECT_EQ(delivered[0].find('\r'), std::string::npos);
    EXPECT_TRUE(files(root() + "/.Outbox/new").empty());
    const std::vector<std::string> sent = files(root() + "/.Sent/cur");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(readFile(root() + "/.Sent/cur/" + sent[0]), delivered[0]);
    EXPECT_EQ(message->StoredPath(), root() + "/.Sent/cur/" + sent[0]);
    EXPECT_EQ(message->Find(PR_MESSAGE_FLAGS)->l & static_cast<int32_t>(MSGFLAG_UNSENT), 0);
    // A submitted message cannot be submitted again.
    EXPECT_EQ(message->SubmitMessage(0), MAPI_E_CALL_FAILED); // never twice
}

// The transport records the message before refusing it. So delivered[0] is also what stays queued
// in Outbox/new, and the refusal text reaches LastErrorText.
TEST_F(MessageStore, RefusedMessageStaysInTheOutboxWithTheReason) {
    refuse = "sendmail: connection refused";
    std::shared_ptr<IMessage> message = newMessage();
    ASSERT_EQ(addRecipient(*message, "anna@acme.example", MAPI_TO), S_OK);
    EXPECT_EQ(message->SubmitMessage(0), MAPI_E_CALL_FAILED);
    EXPECT_EQ(message->LastErrorText(), refuse);
    const std::vector<std::string> queued = files(root() + "/.Outbox/new");
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(readFile(root() + "/.Outbox/new/" + queued[0]), delivered[0]);
    EXPECT_TRUE(files(root() + "/.Sent/cur").empty());
}

TEST_F(MessageStore, MessageWithoutRecipientsIsNeitherQueuedNorDelivered) {
    std::shared_ptr<IMessage> message = newMessage();
    // The unresolved name is not added, so submission fails with MAPI_E_NO_RECIPIENTS and nothing
    // is queued or delivered.
    EXPECT_EQ(addRecipient(*message, "nobody", MAPI_TO), MAPI_E_NOT_FOUND);
    EXPECT_EQ(message->SubmitMessage(0), MAPI_E_NO_RECIPIENTS);
    EXPECT_FALSE(message->LastErrorText().empty());
    EXPECT_TRUE(delivered.empty());
    EXPECT_TRUE(files(root() + "/.Outbox/new").empty());
}

// Renders directly without submitting. Importance 1 and an unset importance give no Importance
// header. The receipt is requested only in the importance-2 case, so only that case carries
// Disposition-Notification-To with the profile address.
TEST_F(MessageStore, ImportanceAndReceiptBecomeHeaders) {
    struct Case {
        int importance; // -1: not set
        const char *expected;
    } cases[] = {{-1, nullptr}, {0, "Importance: low"}, {1, nullptr}, {2, "Importance: high"}};
    for (const Case &c : cases) {
        std::shared_ptr<IMessage> message = newMessage();
        if (c.importance >= 0)
            message->SetProps({SPropValue::Long(PR_IMPORTANCE, c.importance)});
        message->SetProps({SPropValue::Bool(PR_READ_RECEIPT_REQUESTED, c.importance == 2)});
        ASSERT_EQ(addRecipient(*message, "anna@acme.example", MAPI_TO), S_OK);
        RenderedMessage out;
        std::string error;
        ASSERT_TRUE(RenderMapiMessage(*message, MapiGetProfile(), out, error)) << error;
        EXPECT_EQ(out.mime.find("Importance:") != std::string::npos, c.expected != nullptr) << c.importance;
        if (c.expected) {
            EXPECT_NE(out.mime.find(c.expected), std::string::npos) << out.mime;
        }
        EXPECT_EQ(out.mime.find("Disposition-Notification-To: billing@vendor.example") != std::string::npos,
                  c.importance == 2);
    }
}
