// The POP3 engine against Debian's dovecot on loopback: USER/PASS, APOP, CAPA, STLS and
// implicit TLS with a certificate this test makes, the mailbox commands, RETR byte for byte
// against what was delivered, and e-mails that agree with python3's email package. Deletions
// happen only at QUIT.
#include <gtest/gtest.h>

#include "lib/core/LogBase.h"
#include "lib/mail/ClsMailMan.h"
#include "lib/mail/MailManTasks.h"
#include "lib/mail/Pop3.h"
#include "lib/runtime/ClsStringArray.h"
#include "lib/runtime/ProgressEvent.h"
#include "lib/mail/tests/DovecotServer.h"
#include "lib/mail/tests/TestPki.h"
#include "lib/mime/ClsEmail.h"
#include "lib/mime/ClsEmailBundle.h"
#include "lib/runtime/ClsBinData.h"
#include "lib/mime/Email2.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/SocketParams.h"
#include "testsupport/Process.h"
#include "testsupport/RecordingLog.h"

#include <algorithm>
#include <memory>
#include <vector>
#include <string>

using namespace vorlane;
using namespace vorlane::mailtest;

namespace {

// The dotted lines must be dot-stuffed by dovecot on RETR and unstuffed by the client; the
// byte-for-byte comparisons fail if either side gets this wrong.
const std::string kMsg1 = "From: Ann <ann@example.com>\r\nTo: alice@example.com\r\nSubject: first\r\n"
                          "Message-ID: <1@example.com>\r\n\r\nHello.\r\n.a line that starts with a dot\r\n"
                          "..two dots\r\n";
// Its encoded-word subject decodes to the second entry of kAllSubjects. It has one base64
// attachment, which python's count has to agree with.
const std::string kMsg2 = "From: bob@example.com\r\nTo: alice@example.com\r\nSubject: =?UTF-8?Q?gr=C3=BC=C3=9Fe?=\r\n"
                          "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
                          "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nsee attached\r\n"
                          "--b1\r\nContent-Type: application/octet-stream; name=\"a.bin\"\r\n"
                          "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; "
                          "filename=\"a.bin\"\r\n\r\nAAECAwQ=\r\n--b1--\r\n";
// A message that tries to steer the sender through the private control fields.
const std::string kMsg3 = "From: eve@example.com\r\nTo: alice@example.com\r\nSubject: third\r\n"
                          "VOX-Bounce-Address: eve@evil.example\r\nVOZ-HeaderOnly: false\r\n\r\n"
                          "line 1\r\nline 2\r\nline 3\r\n";

// Each test gets its own dovecot with the same three messages, in delivery order, as numbers 1 to
// 3.
class Pop3Dovecot : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestPki &pki = TestPki::get();
        ASSERT_TRUE(pki.ok) << "openssl is needed";
        pki.trust("ca");
        server = std::make_unique<DovecotServer>(pki.cert("server"), pki.key("server"));
        ASSERT_TRUE(server->ready()) << "dovecot-pop3d is needed (scripts/packages)\n" << server->log();
        server->deliver("1000000001.M1P1.test", kMsg1);
        server->deliver("1000000002.M2P1.test", kMsg2);
        server->deliver("1000000003.M3P1.test", kMsg3);
        pop.popHost.setString("127.0.0.1");
        pop.popPort = server->plainPort();
        pop.popUsername.setString("alice");
        pop.setPassword("s3cret", log);
    }
    // Connects and logs in as needed; the tests use the result as "the session is in the
    // TRANSACTION state".
    bool login() { return pop.ensureTransactionState(settings, params, log); }
    // "(failed)" is not the content of any delivered message, so a failed RETR shows up as a
    // mismatch rather than an empty string.
    std::string fetchRaw(int n)
    {
        DataBuffer b;
        if (!pop.fetchSingleRaw(n, b, params, log))
            return "(failed)";
        return std::string(reinterpret_cast<const char *>(b.getData()), b.getSize());
    }

    std::unique_ptr<DovecotServer> server;
    Pop3 pop;
    _clsTls settings;
    SocketParams params{nullptr};
    testsupport::RecordingLog log;
    // Joins the recorded log events, one per line, for assertion messages.
    std::string errors() const
    {
        std::string all;
        for (const auto &e : log.events)
            all += e + "\n";
        return all;
    }
};

TEST_F(Pop3Dovecot, UserPassListingsAndByteIdenticalRetrieval)
{
    ASSERT_TRUE(login());
    EXPECT_TRUE(pop.inTransaction);
    int32_t count = 0, size = 0;
    ASSERT_TRUE(pop.getStat(count, size, params, log));
    EXPECT_EQ(count, 3);
    // STAT reports the octet total, which equals the three CRLF message sizes added together.
    EXPECT_EQ(size, static_cast<int32_t>(kMsg1.size() + kMsg2.size() + kMsg3.size()));
    ASSERT_TRUE(pop.listAll(params, log));
    EXPECT_EQ(pop.getCachedSize(1), static_cast<int32_t>(kMsg1.size()));
    EXPECT_EQ(pop.getCachedSize(3), static_cast<int32_t>(kMsg3.size()));
    // A number outside the listing has no cached size and reads as -1.
    EXPECT_EQ(pop.getCachedSize(4), -1);
    // LIST n on a fresh cache.
    pop.messageSizes.clear();
    // With the cache cleared, the size must come from a LIST 2 command rather than from the
    // earlier full listing.
    EXPECT_EQ(pop.getSizeByNumber(2, params, log), static_cast<int32_t>(kMsg2.size()));

    // UIDL n, then a lookup of that UIDL needs no listing.
    ASSERT_TRUE(pop.uidlOne(2, params, log));
    StringBuffer uidl2;
    ASSERT_TRUE(pop.getUidlByNumber(2, uidl2));
    bool refreshed = true;
    // UIDL 2 is already cached by uidlOne, so the lookup succeeds without a full UIDL listing and
    // leaves refreshed false.
    EXPECT_EQ(pop.getMsgNumByUidl(uidl2.getString(), refreshed, params, log), 2);
    EXPECT_FALSE(refreshed);
    bool unsupported = true;
    StringBuffer all;
    ASSERT_TRUE(pop.pop3_getAllUidls(unsupported, &all, params, log));
    EXPECT_FALSE(unsupported);
    // The full UIDL listing has one line per message: 3.
    EXPECT_EQ(testsupport::splitLines(all.getString()).size(), 3u);

    EXPECT_EQ(fetchRaw(1), kMsg1);
    EXPECT_EQ(fetchRaw(2), kMsg2);
    EXPECT_EQ(fetchRaw(3), kMsg3);
    EXPECT_TRUE(pop.pop3Noop(params, log));
    EXPECT_TRUE(pop.sendQuit(params, log));
    const std::string t = pop.transcript.getString();
    // The transcript shows PASS with the password masked, and the real password appears nowhere in
    // it.
    EXPECT_NE(t.find("> PASS ****\r\n"), std::string::npos) << t;
    EXPECT_EQ(t.find("s3cret"), std::string::npos) << t;
    // Nothing was marked for deletion, so QUIT leaves all three messages.
    EXPECT_EQ(server->countMessages(), 3);
}

TEST_F(Pop3Dovecot, EmailsAgreeWithPythonsEmailPackage)
{
    ASSERT_TRUE(login());
    // One python3 run reads all three messages: subject, sender address, attachment count.
    const std::string prelude = "import email, email.policy\n"
                                "def facts(raw):\n"
                                "    m = email.message_from_bytes(raw, policy=email.policy.default)\n"
                                "    return '%s\\n%s\\n%d' % (m['subject'], m['from'].addresses[0].addr_spec,\n"
                                "                            len([p for p in m.iter_attachments()]))\n";
    // pythonOracle runs the expression on each input; facts() gives three lines per message:
    // decoded subject, sender address and attachment count.
    const std::vector<std::string> facts =
        testsupport::pythonOracle(prelude, "facts(x).encode('utf-8')", {kMsg1, kMsg2, kMsg3});
    ASSERT_EQ(facts.size(), 3u) << "python3 did not run";
    for (int n = 1; n <= 3; ++n) {
        const auto expected = testsupport::splitLines(facts[n - 1]);
        ASSERT_EQ(expected.size(), 3u);
        ClsEmail *e = pop.fetchSingleFull(n, true, nullptr, params, log);
        ASSERT_NE(e, nullptr) << n;
        Email2 *root = e->getEmailImpl();
        StringBuffer subject, from;
        root->getSubjectUtf8(subject);
        e->getHeaderField("From", from);
        EXPECT_EQ(subject.getString(), expected[0]) << n;
        EXPECT_NE(std::string(from.getString()).find(expected[1]), std::string::npos) << n;
        EXPECT_EQ(std::to_string(root->getNumAttachments(log)), expected[2]) << n;
        // Private control fields from a server are outside input: gone.
        StringBuffer priv;
        EXPECT_FALSE(e->getHeaderField("VOX-Bounce-Address", priv)) << n;
        EXPECT_FALSE(e->getHeaderField("VOZ-HeaderOnly", priv)) << n;
        e->decRefCount();
    }
    // The header-only fetch of message 3 follows a full listing. Its result carries VOZ-HeaderOnly
    // "true" and VOZ-Size equal to kMsg3's size, even though kMsg3 sent its own VOZ-HeaderOnly of
    // false, which the loop above showed is stripped.
    pop.listAll(params, log);
    ClsEmail *h = pop.fetchSingleHeader(0, 3, params, log);
    ASSERT_NE(h, nullptr);
    StringBuffer v;
    EXPECT_TRUE(h->getHeaderField("VOZ-HeaderOnly", v));
    EXPECT_STREQ(v.getString(), "true");
    v.clear();
    EXPECT_TRUE(h->getHeaderField("VOZ-Size", v));
    EXPECT_EQ(v.getString(), std::to_string(kMsg3.size()));
    h->decRefCount();
    pop.sendQuit(params, log);
}

TEST_F(Pop3Dovecot, DeletesOnlyAtQuit)
{
    ASSERT_TRUE(login());
    ASSERT_TRUE(pop.markForDelete(1, params, log));
    // A second DELE of the same message is refused, and the message can no longer be retrieved.
    EXPECT_FALSE(pop.markForDelete(1, params, log));
    EXPECT_EQ(fetchRaw(1), "(failed)");
    // RSET clears every mark, so the session has no deletions left.
    ASSERT_TRUE(pop.pop3Reset(params, log));
    EXPECT_FALSE(pop.hasDeletions());
    ASSERT_TRUE(pop.markForDelete(2, params, log));
    // Dropped without QUIT: nothing is deleted.
    pop.closePopConnection(nullptr, log);
    EXPECT_EQ(server->countMessages(), 3);
    ASSERT_TRUE(login());
    ASSERT_TRUE(pop.markForDelete(2, params, log));
    ASSERT_TRUE(pop.sendQuit(params, log));
    // Only QUIT commits the deletion: 3 minus message 2 leaves 2.
    EXPECT_EQ(server->countMessages(), 2);
    ASSERT_TRUE(login());
    int32_t count = 0, size = 0;
    ASSERT_TRUE(pop.getStat(count, size, params, log));
    EXPECT_EQ(count, 2);
    pop.sendQuit(params, log);
}

TEST_F(Pop3Dovecot, ApopWhenAskedAndOffered)
{
    // APOP is used when it is asked for and the server's greeting offers it, in place of
    // USER/PASS.
    pop.useApop = true;
    ASSERT_TRUE(login());
    const std::string t = pop.transcript.getString();
    EXPECT_NE(t.find("> APOP alice "), std::string::npos) << t;
    EXPECT_EQ(t.find("USER"), std::string::npos) << t;
    pop.sendQuit(params, log);
    pop.useApop = false;
    pop.setPassword("wrong", log);
    // With APOP off and a wrong password, the USER/PASS login fails.
    EXPECT_FALSE(login());
}

TEST_F(Pop3Dovecot, CapaAndStlsAndImplicitTls)
{
    pop.fetchCapabilities = true;
    ASSERT_TRUE(login());
    EXPECT_TRUE(pop.capabilities.containsSubstring("UIDL"));
    EXPECT_TRUE(pop.capabilities.containsSubstring("STLS"));
    pop.sendQuit(params, log);

    // Mode 0 requires STLS, mode 1 uses STLS if the server offers it, and mode 2 is implicit TLS
    // on the TLS port. Only modes 0 and 1 must show an STLS command.
    for (int mode = 0; mode < 3; ++mode) {
        Pop3 tls;
        tls.popHost.setString("127.0.0.1");
        tls.popUsername.setString("alice");
        tls.setPassword("s3cret", log);
        tls.popPort = mode == 2 ? server->tlsPort() : server->plainPort();
        tls.pop3Stls = mode == 0;
        tls.pop3StlsIfPossible = mode == 1;
        tls.popSsl = mode == 2;
        ASSERT_TRUE(tls.ensureTransactionState(settings, params, log)) << mode << errors();
        EXPECT_EQ(tls.getMessageCount(params, log), 3) << mode;
        DataBuffer b;
        ASSERT_TRUE(tls.fetchSingleRaw(2, b, params, log));
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(b.getData()), b.getSize()), kMsg2);
        EXPECT_TRUE(tls.sendQuit(params, log));
        if (mode < 2) {
            EXPECT_NE(std::string(tls.transcript.getString()).find("> STLS"), std::string::npos);
        }
    }
}

} // namespace

namespace {

class MailManPop3Dovecot : public Pop3Dovecot {
protected:
    void SetUp() override
    {
        Pop3Dovecot::SetUp();
        // Stops if the base SetUp asserted, since server may then be unusable.
        if (HasFatalFailure())
            return;
        man = ClsMailMan::createNew();
        Pop3 &p = man->pop3();
        p.popHost.setString("127.0.0.1");
        p.popPort = server->plainPort();
        p.popUsername.setString("alice");
        p.setPassword("s3cret", log);
    }
    void TearDown() override
    {
        if (man != nullptr)
            man->decRefCount();
    }
    // Reads the cached UIDL and ignores the returned flag, so it relies on an earlier call in the
    // same test having filled the UIDL cache.
    std::string uidlOf(int n)
    {
        StringBuffer u;
        man->pop3().getUidlByNumber(n, u);
        return u.getString();
    }
    ClsMailMan *man = nullptr;
};

TEST_F(MailManPop3Dovecot, SessionCountsFetchesAndDeletesByUidl)
{
    EXPECT_EQ(man->CheckMail(nullptr), 3);
    EXPECT_EQ(man->GetMailboxSize(nullptr), static_cast<int32_t>(kMsg1.size() + kMsg2.size() + kMsg3.size()));
    ClsStringArray *uidls = man->GetUidls(nullptr);
    ASSERT_NE(uidls, nullptr);
    EXPECT_EQ(uidls->get_Count(), 3);
    uidls->decRefCount();
    XString u2;
    u2.setFromUtf8(uidlOf(2).c_str());
    EXPECT_EQ(man->GetSizeByUidl(u2, nullptr), static_cast<int32_t>(kMsg2.size()));
    DataBuffer mime;
    ASSERT_TRUE(man->FetchMime(u2, mime, nullptr));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(mime.getData()), mime.getSize()), kMsg2);
    ClsEmail *e = man->FetchEmail(u2, nullptr);
    ASSERT_NE(e, nullptr);
    StringBuffer x;
    EXPECT_TRUE(e->getHeaderField("X-UIDL", x));
    EXPECT_EQ(x.getString(), uidlOf(2));
    e->decRefCount();
    ClsEmail *h = man->FetchSingleHeader(0, 1, nullptr);
    ASSERT_NE(h, nullptr);
    h->decRefCount();
    XString cmd, cs, resp;
    cmd.setFromUtf8("list");
    // The raw LIST reply is multi-line, and its line "3 <size>" follows a CRLF.
    ASSERT_TRUE(man->Pop3SendRawCommand(cmd, cs, resp, nullptr));
    EXPECT_NE(std::string(resp.getUtf8()).find("\r\n3 "), std::string::npos) << resp.getUtf8();
    // ImmediateDelete: DELE then QUIT, so the message is gone at once.
    ASSERT_TRUE(man->DeleteByUidl(u2, nullptr));
    // With ImmediateDelete (the default here), the delete ends with QUIT, so the session closes
    // and the server already holds 2.
    EXPECT_FALSE(man->pop3().inTransaction);
    EXPECT_EQ(server->countMessages(), 2);
    // The count opens a fresh session. A second Pop3EndSession with no session open still
    // succeeds.
    EXPECT_EQ(man->GetMailboxCount(nullptr), 2);
    ASSERT_TRUE(man->Pop3EndSession(nullptr));
    EXPECT_TRUE(man->Pop3EndSession(nullptr));
}

TEST_F(MailManPop3Dovecot, ByNumberNeedsASessionAndNoQuitDeletesNothing)
{
    DataBuffer mime;
    // Message numbers are only meaningful inside a session, so each by-number call fails without
    // one and opens no connection.
    EXPECT_EQ(man->FetchByMsgnum(1, nullptr), nullptr);
    EXPECT_FALSE(man->FetchMimeByMsgnum(1, mime, nullptr));
    EXPECT_FALSE(man->DeleteByMsgnum(1, nullptr));
    EXPECT_FALSE(man->pop3().isConnected(log));
    ASSERT_TRUE(man->Pop3BeginSession(nullptr));
    ASSERT_TRUE(man->FetchMimeByMsgnum(3, mime, nullptr));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(mime.getData()), mime.getSize()), kMsg3);
    ASSERT_TRUE(man->DeleteByMsgnum(1, nullptr));
    // Ending without QUIT discards the DELE of message 1.
    ASSERT_TRUE(man->Pop3EndSessionNoQuit(nullptr));
    EXPECT_EQ(server->countMessages(), 3);
    EXPECT_TRUE(man->VerifyPopLogin(nullptr));
    EXPECT_TRUE(man->VerifyPopConnection(nullptr));
    man->pop3().setPassword("wrong", log);
    // VerifyPopLogin uses the current password, so after it changes to "wrong" the login check
    // fails.
    EXPECT_FALSE(man->VerifyPopLogin(nullptr));
}

TEST_F(MailManPop3Dovecot, AutoFixChoosesStlsOnANonStandardPort)
{
    // Both kinds of TLS asked for on a non-standard port: STLS is chosen.
    man->pop3().popSsl = true;
    // On the plain, non-standard port, asking for both kinds of TLS resolves to STLS: popSsl is
    // switched off and STLS appears in the transcript.
    man->pop3().pop3Stls = true;
    EXPECT_EQ(man->CheckMail(nullptr), 3);
    EXPECT_FALSE(man->pop3().popSsl);
    EXPECT_NE(std::string(man->pop3().transcript.getString()).find("> STLS"), std::string::npos);
}

} // namespace

namespace {

// A null bundle gives an empty list. Each reference taken from the bundle is released after its
// subject is read.
std::vector<std::string> subjectsOf(ClsEmailBundle *bundle)
{
    std::vector<std::string> out;
    LogNull quiet;
    for (int32_t i = 0; bundle != nullptr && i < bundle->numEmails(); ++i) {
        ClsEmail *e = bundle->getEmailReference(i, quiet);
        StringBuffer s;
        e->getSubjectSb(s);
        out.push_back(s.getString());
        e->decRefCount();
    }
    return out;
}

// Builds a string array in the given order; the caller releases it.
ClsStringArray *arrayOf(const std::vector<std::string> &items)
{
    ClsStringArray *a = ClsStringArray::createNew();
    for (const std::string &s : items) {
        auto *sb = new StringBuffer();
        sb->append(s.c_str());
        a->appendSbRaw(sb);
    }
    return a;
}

// The mailbox order of subjects, with message 2's encoded-word subject decoded.
const std::vector<std::string> kAllSubjects = {"first", "grüße", "third"};

TEST_F(MailManPop3Dovecot, CopyAndHeaderRangesHonourMaxCountAndTheFilter)
{
    ClsEmailBundle *all = man->CopyMail(nullptr);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(subjectsOf(all), kAllSubjects);
    // Each e-mail of the bundle knows its UIDL, and the full e-mail comes back by it.
    ClsEmail *e = all->getEmailReference(0, log);
    ClsEmail *full = man->GetFullEmail(e, nullptr);
    ASSERT_NE(full, nullptr);
    StringBuffer s;
    full->getSubjectSb(s);
    EXPECT_STREQ(s.getString(), "first");
    full->decRefCount();
    e->decRefCount();
    all->decRefCount();

    // With MaxCount 2, CopyMail returns the last two messages while GetAllHeaders returns the
    // first two.
    man->MaxCount = 2;
    ClsEmailBundle *last = man->CopyMail(nullptr);
    EXPECT_EQ(subjectsOf(last), (std::vector<std::string>{"grüße", "third"}));
    last->decRefCount();
    ClsEmailBundle *firstHeaders = man->GetAllHeaders(0, nullptr);
    EXPECT_EQ(subjectsOf(firstHeaders), (std::vector<std::string>{"first", "grüße"}));
    ClsEmail *h = firstHeaders->getEmailReference(1, log);
    StringBuffer v;
    EXPECT_TRUE(h->getHeaderField("VOZ-HeaderOnly", v));
    h->decRefCount();
    firstHeaders->decRefCount();
    man->MaxCount = 0;

    // Zero-based indexes, clamped; a reversed range gives the first message of it.
    ClsEmailBundle *r = man->GetHeaders(0, 2, 0, nullptr);
    // The reversed range (2, 0) yields only index 2 (third). The range (1, 100) is clamped to the
    // last index, 2, giving messages 2 and 3.
    EXPECT_EQ(subjectsOf(r), (std::vector<std::string>{"third"}));
    r->decRefCount();
    r = man->GetHeaders(0, 1, 100, nullptr);
    EXPECT_EQ(subjectsOf(r), (std::vector<std::string>{"grüße", "third"}));
    r->decRefCount();

    // The filter matches "first" and "third" but not "grüße".
    man->Filter.setFromUtf8("Subject contains \"ir\"");
    ClsEmailBundle *filtered = man->CopyMail(nullptr);
    EXPECT_EQ(subjectsOf(filtered), (std::vector<std::string>{"first", "third"}));
    filtered->decRefCount();
    man->Filter.clear();
    // Copying and header fetches never delete.
    EXPECT_EQ(server->countMessages(), 3);
}

TEST_F(MailManPop3Dovecot, TransferDeletesOnlyAtQuitAndSkipsLargeMessages)
{
    man->ImmediateDelete = false;
    // The limit equals message 1's size, and message 1 is still fetched, so a message exactly at
    // the limit passes; the larger message 2 is skipped.
    man->SizeLimit = static_cast<int32_t>(kMsg1.size());
    ClsEmailBundle *b = man->TransferMail(nullptr);
    ASSERT_NE(b, nullptr);
    // The 2nd message is larger than the limit: neither fetched nor deleted.
    EXPECT_EQ(subjectsOf(b), (std::vector<std::string>{"first", "third"}));
    b->decRefCount();
    // Marked but not committed: dropping the session deletes nothing.
    EXPECT_TRUE(man->pop3().hasDeletions());
    ASSERT_TRUE(man->Pop3EndSessionNoQuit(nullptr));
    EXPECT_EQ(server->countMessages(), 3);

    // A new session marks messages 1 and 3 again. Only the QUIT from Pop3EndSession commits the
    // marks, leaving the one large message.
    b = man->TransferMail(nullptr);
    b->decRefCount();
    EXPECT_EQ(server->countMessages(), 3);
    ASSERT_TRUE(man->Pop3EndSession(nullptr));
    EXPECT_EQ(server->countMessages(), 1);

    // With ImmediateDelete the QUIT comes at the end of the transfer.
    man->ImmediateDelete = true;
    // A SizeLimit of 0 lifts the limit, so the remaining message 2 is fetched, and the immediate
    // QUIT deletes it.
    man->SizeLimit = 0;
    b = man->TransferMail(nullptr);
    EXPECT_EQ(subjectsOf(b), (std::vector<std::string>{"grüße"}));
    b->decRefCount();
    EXPECT_FALSE(man->pop3().inTransaction);
    EXPECT_EQ(server->countMessages(), 0);
    b = man->CopyMail(nullptr);
    ASSERT_NE(b, nullptr);
    // An empty mailbox yields an empty bundle rather than null.
    EXPECT_EQ(b->numEmails(), 0);
    b->decRefCount();
}

TEST_F(MailManPop3Dovecot, ByUidlListsMailboxXmlAndDeletes)
{
    ClsStringArray *uidls = man->GetUidls(nullptr);
    ASSERT_NE(uidls, nullptr);
    ASSERT_EQ(uidls->get_Count(), 3);
    const std::string u1 = uidls->getStringAt(0), u3 = uidls->getStringAt(2);
    uidls->decRefCount();

    ClsStringArray *want = arrayOf({u3, "no-such-uidl", u1});
    ClsEmailBundle *b = man->FetchMultiple(want, nullptr);
    // Results keep the requested order (u3 before u1), and the unknown UIDL is skipped rather than
    // failing the call.
    EXPECT_EQ(subjectsOf(b), (std::vector<std::string>{"third", "first"}));
    b->decRefCount();
    b = man->FetchMultipleHeaders(want, 1, nullptr);
    EXPECT_EQ(subjectsOf(b), (std::vector<std::string>{"third", "first"}));
    b->decRefCount();
    ClsStringArray *mime = man->FetchMultipleMime(want, nullptr);
    ASSERT_NE(mime, nullptr);
    ASSERT_EQ(mime->get_Count(), 2);
    EXPECT_EQ(mime->getStringAt(0), kMsg3);
    EXPECT_EQ(mime->getStringAt(1), kMsg1);
    mime->decRefCount();

    XString u;
    u.setFromUtf8(u3.c_str());
    ClsBinData *bd = ClsBinData::createNew();
    ASSERT_TRUE(man->FetchMimeBd(u, bd, nullptr));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(bd->m_data.getData()), bd->m_data.getSize()), kMsg3);
    bd->decRefCount();
    ClsEmail *h = man->FetchSingleHeaderByUidl(0, u, nullptr);
    ASSERT_NE(h, nullptr);
    h->decRefCount();

    XString xml;
    ASSERT_TRUE(man->GetMailboxInfoXml(xml, nullptr));
    const std::string x = xml.getUtf8();
    // The XML starts with the mailbox totals and lists one email element per message with its UIDL
    // and size. Exactly 10 characters long, "</mailbox>" must end the text.
    EXPECT_EQ(x.rfind("<mailbox count=\"3\" size=\"" +
                          std::to_string(kMsg1.size() + kMsg2.size() + kMsg3.size()) + "\">\r\n",
                      0),
              0u)
        << x;
    EXPECT_NE(x.find("<email uidl=\"" + u1 + "\" size=\"" + std::to_string(kMsg1.size()) + "\" />\r\n"),
              std::string::npos)
        << x;
    EXPECT_EQ(x.substr(x.size() - 10), "</mailbox>");

    // The transfer marks what it fetched and ends with QUIT.
    ClsStringArray *gone = man->TransferMultipleMime(want, nullptr);
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(gone->get_Count(), 2);
    gone->decRefCount();
    want->decRefCount();
    // The transfer took the two known UIDLs, messages 3 and 1, leaving only message 2.
    EXPECT_EQ(server->countMessages(), 1);

    // An e-mail whose UIDL left the mailbox: nothing to delete.
    ClsEmailBundle *rest = man->CopyMail(nullptr);
    ASSERT_EQ(rest->numEmails(), 1);
    ClsEmail *stale = ClsEmail::createNew();
    stale->setHeaderFieldUtf8("X-UIDL", u1.c_str(), log);
    // u1 is already gone, so there is nothing to delete, yet the call reports success; an e-mail
    // with no X-UIDL header fails. The server count stays at 1 either way.
    EXPECT_TRUE(man->DeleteEmail(stale, nullptr));
    ClsEmail *noUidl = ClsEmail::createNew();
    EXPECT_FALSE(man->DeleteEmail(noUidl, nullptr));
    noUidl->decRefCount();
    stale->decRefCount();
    EXPECT_EQ(server->countMessages(), 1);
    ASSERT_TRUE(man->DeleteBundle(rest, nullptr));
    rest->decRefCount();
    EXPECT_EQ(server->countMessages(), 0);
    XString empty;
    ASSERT_TRUE(man->GetMailboxInfoXml(empty, nullptr));
    // An empty mailbox still yields the opening and closing elements, with zero totals.
    EXPECT_STREQ(empty.getUtf8(), "<mailbox count=\"0\" size=\"0\">\r\n</mailbox>");
}

} // namespace

namespace {

TEST_F(MailManPop3Dovecot, TransferRunsAsABackgroundTask)
{
    ClsTask *task = ClsTask::createNewCls();
    task->setCaller(man);
    // Waits up to 30000 ms. The result object is the fetched bundle, and the transfer deletes
    // everything it took, so the server is left empty.
    task->setTaskFunction(g_mailManTaskFunctions[54 - 1]); // TransferMail
    ASSERT_TRUE(task->runInBackground());
    ASSERT_TRUE(task->waitForCompletion(30000));
    ASSERT_EQ(task->getResult().m_kind, _voTaskArg::kObject);
    auto *bundle = dynamic_cast<ClsEmailBundle *>(task->getResult().m_object->getClsBase());
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(subjectsOf(bundle), kAllSubjects);
    EXPECT_TRUE(task->getTaskSuccess());
    task->decRefCount();
    EXPECT_EQ(server->countMessages(), 0);
}

} // namespace

namespace {

// Records the subjects of the per-message events and the POP3 exchange events.
class MailSink : public ProgressEvent {
public:
    void MailFetched(const char *subject, const char *fromAddr, const char *, const char *, const char *,
                     const char *uidl, uint32_t size) override
    {
        fetched.push_back(std::string(subject) + "|" + fromAddr + "|" + (*uidl != '\0' ? "uidl" : "") + "|" +
                          (size > 0 ? "sized" : "0"));
    }
    // Keeps only the POP3 command and reply notices; all other notices are ignored.
    void InfoNotice(const char *name, const char *value) override
    {
        if (std::string(name) == "PopCmdSent")
            sent.emplace_back(value);
        else if (std::string(name) == "PopCmdResp")
            replies.emplace_back(value);
    }
    std::vector<std::string> fetched, sent, replies;
};

} // namespace

TEST_F(MailManPop3Dovecot, EveryFetchedMessageReachesTheProgressSink)
{
    MailSink copy;
    ClsEmailBundle *all = man->CopyMail(&copy);
    ASSERT_NE(all, nullptr);
    all->decRefCount();
    EXPECT_EQ(copy.fetched, (std::vector<std::string>{"first|ann@example.com|uidl|sized",
                                                       "grüße|bob@example.com|uidl|sized",
                                                       "third|eve@example.com|uidl|sized"}));
    // The commands and replies reach the sink as they reach the log; the password never does.
    EXPECT_NE(std::find(copy.sent.begin(), copy.sent.end(), "USER alice"), copy.sent.end());
    // Commands reach the sink with the password masked, as in the transcript.
    EXPECT_NE(std::find(copy.sent.begin(), copy.sent.end(), "PASS ****"), copy.sent.end());
    for (const auto &s : copy.sent)
        EXPECT_EQ(s.find("s3cret"), std::string::npos);
    ASSERT_FALSE(copy.replies.empty());
    EXPECT_EQ(copy.replies.front().rfind("+OK", 0), 0u) << copy.replies.front();

    MailSink one;
    XString u2;
    u2.setFromUtf8(uidlOf(2).c_str());
    ClsEmail *e = man->FetchEmail(u2, &one);
    ASSERT_NE(e, nullptr);
    e->decRefCount();
    EXPECT_EQ(one.fetched, (std::vector<std::string>{"grüße|bob@example.com|uidl|sized"}));

    MailSink headers;
    ClsEmailBundle *h = man->GetAllHeaders(0, &headers);
    ASSERT_NE(h, nullptr);
    h->decRefCount();
    // Header-only fetches report to the sink too: one event per message.
    EXPECT_EQ(headers.fetched.size(), 3u);

    MailSink some;
    ClsStringArray *uidls = arrayOf({uidlOf(1), uidlOf(3)});
    ClsEmailBundle *m = man->FetchMultiple(uidls, &some);
    ASSERT_NE(m, nullptr);
    m->decRefCount();
    uidls->decRefCount();
    EXPECT_EQ(some.fetched, (std::vector<std::string>{"first|ann@example.com|uidl|sized",
                                                       "third|eve@example.com|uidl|sized"}));
}

TEST_F(MailManPop3Dovecot, ClearingTheMailManagerDropsTheOpenSession)
{
    ASSERT_TRUE(man->Pop3BeginSession(nullptr));
    ASSERT_TRUE(man->pop3().inTransaction);
    // A DELE that the clear must not commit: closing without QUIT discards it.
    ASSERT_TRUE(man->DeleteByMsgnum(1, nullptr));
    // Clearing drops the connection without QUIT, so the pending DELE of message 1 is discarded
    // and all three messages remain.
    man->clearContents();
    EXPECT_FALSE(man->pop3().inTransaction);
    EXPECT_FALSE(man->pop3().isConnected(log));
    EXPECT_EQ(server->countMessages(), 3);
    // A new session starts from nothing.
    EXPECT_EQ(man->GetMailboxCount(nullptr), 3);
}
