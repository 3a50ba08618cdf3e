// Messages of the store as python3's mailbox and email packages read them: the Maildir++
// folders, the seen flag, headers, bodies and attachments with their own names and types,
// parsed without a defect.
#include <gtest/gtest.h>

#include "platform/mapi/tests/MapiTestStore.h"
#include "testsupport/Process.h"

namespace {

// Prints, for every message of the folder, its flags, then the parts with their defects.
const char *kReadFolder = R"PY(
import mailbox, sys, email.policy
box = mailbox.Maildir(sys.argv[1], factory=None, create=False).get_folder(sys.argv[2])
for key in sorted(box.keys()):
    m = box.get_message(key)
    msg = mailbox.MaildirMessage(m)
    print('flags', m.get_flags(), m.get_subdir())
    e = email.message_from_bytes(box.get_bytes(key), policy=email.policy.default)
    print('defects', sum(len(p.defects) for p in e.walk()))
    for h in ('From', 'To', 'Cc', 'Bcc', 'Subject', 'X-Priority'):
        print(h, e[h])
    body = e.get_body(('html', 'plain'))
    print('body', body.get_content_type(), body.get_content().strip())
    for a in e.iter_attachments():
        print('attachment', a.get_content_type(), a.get_filename(), len(a.get_content()))
)PY";

} // namespace

class MessageStoreInterop : public MapiTestStore {};

// Submits one message with a non-ASCII subject, an HTML body, three recipient types and three
// attachments, then runs the script on Sent and on Outbox.
TEST_F(MessageStoreInterop, SentMessageReadsBackWithoutDefects) {
    std::shared_ptr<IMessage> message = newMessage();
    // The sender name and address are set on the message, so the From header comes from them
    // rather than from the profile.
    message->SetProps({SPropValue::Unicode(PR_SUBJECT_W, u"Rechnung \u20AC 250 f\u00FCr K\u00F6ln"),
                       SPropValue::String8(PR_BODY_HTML_A, "<html><body>Dear <b>Anna</b> &amp; team</body></html>"),
                       SPropValue::Unicode(PR_SENT_REPRESENTING_NAME_W, u"Vendor Billing"),
                       SPropValue::Unicode(PR_SENT_REPRESENTING_EMAIL_ADDRESS_W, u"billing@vendor.example"),
                       SPropValue::Long(PR_IMPORTANCE, 2)});
    // The display name keeps its quotes in the To header because it contains a comma. The BCC
    // recipient appears in no header, hence the expected "Bcc None".
    ASSERT_EQ(addRecipient(*message, "\"Doe, Anna\" <anna@acme.example>", MAPI_TO), S_OK);
    ASSERT_EQ(addRecipient(*message, "ledger@acme.example", MAPI_CC), S_OK);
    ASSERT_EQ(addRecipient(*message, "audit@vendor.example", MAPI_BCC), S_OK);
    // Sizes in the expected output: the PDF is 9 + 6 header bytes plus 5000, so 5015. The PNG
    // string is built with an explicit length of 10 so that its trailing NULs count. The text file
    // is 14 bytes.
    struct File {
        const char *name;
        const char *type;
        std::string bytes;
    } files[] = {{"Invoice 1001.pdf", "application/pdf", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n" + std::string(5000, 'x')},
                 {"Lieferschein \xC3\xBC.png", "image/png", std::string("\x89PNG\r\n\x1A\n\0\0", 10)},
                 {"notes.txt", "text/plain", "line 1\nline 2\n"}};
    for (const File &f : files) {
        uint32_t n = 0;
        std::shared_ptr<IAttach> attach;
        ASSERT_EQ(message->CreateAttach(nullptr, 0, n, attach), S_OK);
        attach->SetProps({SPropValue::Long(PR_ATTACH_METHOD, ATTACH_BY_VALUE),
                          SPropValue::String8(PR_ATTACH_LONG_FILENAME_A, f.name),
                          SPropValue::String8(PR_ATTACH_MIME_TAG_A, f.type),
                          SPropValue::Binary(PR_ATTACH_DATA_BIN, std::vector<uint8_t>(f.bytes.begin(), f.bytes.end()))});
        ASSERT_EQ(attach->SaveChanges(KEEP_OPEN_READONLY), S_OK);
    }
    ASSERT_EQ(message->SubmitMessage(0), S_OK) << message->LastErrorText();

    // The quoted heredoc hands the script to python3 -c without shell expansion; the store root
    // and the folder name become sys.argv[1] and sys.argv[2].
    const vorlane::testsupport::CommandResult r =
        vorlane::testsupport::runCommand("/usr/bin/python3 -c \"$(cat <<'EOF'\n" + std::string(kReadFolder) +
                                         "\nEOF\n)\" '" + root() + "' Sent");
    ASSERT_EQ(r.exit, 0) << r.out;
    // "flags S cur" shows the message was moved into cur with the seen flag. X-Priority 1 follows
    // from importance 2, and the body is text/html because an HTML body was set.
    EXPECT_EQ(r.out, "flags S cur\n"
                     "defects 0\n"
                     "From Vendor Billing <billing@vendor.example>\n"
                     "To \"Doe, Anna\" <anna@acme.example>\n"
                     "Cc ledger@acme.example\n"
                     "Bcc None\n"
                     "Subject Rechnung \u20AC 250 f\u00FCr K\u00F6ln\n"
                     "X-Priority 1 (Highest)\n"
                     "body text/html <html><body>Dear <b>Anna</b> &amp; team</body></html>\n"
                     "attachment application/pdf Invoice 1001.pdf 5015\n"
                     "attachment image/png Lieferschein \u00FC.png 10\n"
                     "attachment text/plain notes.txt 14\n");
    // After a successful submission the Outbox holds no message, so the script exits cleanly and
    // prints nothing.
    const vorlane::testsupport::CommandResult outbox =
        vorlane::testsupport::runCommand("/usr/bin/python3 -c \"$(cat <<'EOF'\n" + std::string(kReadFolder) +
                                         "\nEOF\n)\" '" + root() + "' Outbox");
    EXPECT_EQ(outbox.exit, 0);
    EXPECT_EQ(outbox.out, "");
}
