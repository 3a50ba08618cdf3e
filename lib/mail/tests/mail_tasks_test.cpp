// The mail manager's task functions: the table's guards (wrong caller, missing required
// objects: nothing is called) and the result kinds, against scripted SMTP and POP3 servers.
#include <gtest/gtest.h>

#include "lib/core/LogBase.h"
#include "lib/mail/MailManTasks.h"
#include "lib/mail/tests/MailTestUtil.h"
#include "lib/mail/tests/ScriptedSmtpServer.h"
#include "lib/mime/ClsEmail.h"
#include "lib/runtime/ClsStringArray.h"

#include <string>

using namespace vorlane;
using namespace vorlane::mailtest;

namespace {

// One task for one table entry (numbered from 1, as the methods' alphabetical order).
class Task {
public:
    Task(ClsBase *caller, int entry) : t(ClsTask::createNewCls())
    {
        if (caller != nullptr)
            t->setCaller(caller);
        t->setTaskFunction(g_mailManTaskFunctions[entry - 1]);
    }
    ~Task() { t->decRefCount(); }
    ClsTask *operator->() { return t; }
    bool run()
    {
        LogNull quiet;
        return t->runTask(quiet);
    }
    ClsTask *t;
};

std::string lastError(ClsMailMan &m)
{
    XString x;
    m.get_LastErrorText(x);
    return x.getUtf8();
}

} // namespace

TEST(MailManTasks, EveryEntryRefusesAWrongCallerWithoutCalling)
{
    ClsStringArray *notAMailMan = ClsStringArray::createNew();
    for (int entry = 1; entry <= kMailManTaskFunctionCount; ++entry) {
        ASSERT_NE(g_mailManTaskFunctions[entry - 1], nullptr) << entry;
        EXPECT_FALSE(g_mailManTaskFunctions[entry - 1](nullptr, nullptr)) << entry;
        Task task(notAMailMan, entry);
        EXPECT_FALSE(task.run()) << entry;
        EXPECT_FALSE(g_mailManTaskFunctions[entry - 1](notAMailMan, task.t)) << entry;
    }
    notAMailMan->decRefCount();
}

TEST(MailManTasks, MissingRequiredObjectsCallNothing)
{
    // DeleteBundle, DeleteEmail, DeleteMultiple, FetchMimeBd, FetchMultiple, FetchMultipleHeaders,
    // FetchMultipleMime, GetFullEmail, SshAuthenticatePk, SendBundle, SendEmail, SendMimeBd,
    // SendToDistributionList, TransferMultipleMime, VerifyRecipients.
    const int entries[] = {4, 7, 8, 12, 14, 15, 16, 20, 38, 39, 41, 44, 50, 55, 58};
    MailMan m(1);
    for (int entry : entries) {
        Task task(&m.get(), entry);
        EXPECT_FALSE(task.run()) << entry;
        EXPECT_EQ(lastError(m.get()), "") << entry;
    }
    // SendEmail given an object of another class where the e-mail belongs.
    Task sendEmail(&m.get(), 39);
    sendEmail->pushObjectArg(m.operator->());
    EXPECT_FALSE(sendEmail.run());
    EXPECT_EQ(lastError(m.get()), "");
}

TEST(MailManTasks, ResultKindsFollowTheMethods)
{
    ScriptedSmtpServer smtp([](int, const std::string &line) {
        return ScriptedSmtpServer::standardReply(line, {"DSN"});
    });
    ScriptedSmtpServer pop([](int, const std::string &line) {
        if (line == "<greeting>")
            return std::string("+OK ready\r\n");
        if (line == "STAT")
            return std::string("+OK 1 20\r\n");
        if (line == "LIST")
            return std::string("+OK\r\n1 20\r\n.\r\n");
        if (line == "LIST 1")
            return std::string("+OK 1 20\r\n");
        if (line == "UIDL")
            return std::string("+OK\r\n1 u-1\r\n.\r\n");
        if (line == "RETR 1")
            return std::string("+OK\r\nSubject: hi\r\n\r\nbody\r\n.\r\n");
        return std::string(line.rfind("AUTH", 0) == 0 ? "-ERR\r\n" : "+OK\r\n");
    });
    MailMan m(smtp.port());
    Pop3 &p = m->pop3();
    p.popHost.setString("127.0.0.1");
    p.popPort = pop.port();
    p.popUsername.setString("alice");
    LogNull quiet;
    p.setPassword("pw", quiet);
    m->AutoFix = false;

    // 27: the DSN answer is a yes/no value.
    Task dsn(&m.get(), 27);
    ASSERT_TRUE(dsn.run());
    EXPECT_EQ(dsn->getResult().m_kind, _voTaskArg::kBool);
    EXPECT_TRUE(dsn->getResult().m_bool);

    // 11: the MIME bytes together with the method's success.
    Task mime(&m.get(), 11);
    mime->pushStringArg("u-1");
    ASSERT_TRUE(mime.run());
    EXPECT_TRUE(mime->getStatusResult()) << lastError(m.get());
    ASSERT_EQ(mime->getResult().m_kind, _voTaskArg::kBinary);
    ASSERT_NE(mime->getResult().m_binary, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(mime->getResult().m_binary->getData()),
                          mime->getResult().m_binary->getSize()),
              "Subject: hi\r\n\r\nbody\r\n");
    EXPECT_TRUE(mime->getStatusResult());
    EXPECT_TRUE(mime->getTaskSuccess());

    // 1: an integer; 3: a bundle held by the task; 23: text with success.
    Task count(&m.get(), 1);
    ASSERT_TRUE(count.run());
    EXPECT_EQ(count->getResult().m_int, 1);
    EXPECT_TRUE(count->getTaskSuccess());
    Task copy(&m.get(), 3);
    ASSERT_TRUE(copy.run());
    ASSERT_EQ(copy->getResult().m_kind, _voTaskArg::kObject);
    ASSERT_NE(copy->getResult().m_object, nullptr);
    EXPECT_EQ(copy->getResult().m_object->getClsBase()->getRefCount(), 1);
    Task xml(&m.get(), 23);
    ASSERT_TRUE(xml.run());
    ASSERT_NE(xml->getResult().m_string, nullptr);
    EXPECT_NE(std::string(xml->getResult().m_string->getUtf8()).find("uidl=\"u-1\""), std::string::npos);

    // 42: a send that the method fails is still a task that ran; its failure is the result.
    Task send(&m.get(), 42);
    send->pushStringArg("a@example.com");
    send->pushStringArg("");
    send->pushBinaryArg("Subject: x\r\n\r\nbody\r\n", 19);
    EXPECT_TRUE(send.run());
    EXPECT_FALSE(send->getTaskSuccess());
    EXPECT_EQ(m.failReason(), "NoRecipients");
}
