/*
 * Runs mail manager calls as tasks. Each entry of the table below checks that the caller is a live
 * ClsMailMan and that the task is live, reads the task's arguments by position, calls the matching
 * public method with the task's progress event, and stores the outcome on the task. An entry
 * returns false, with no method call and no result stored, when the caller check fails or a
 * required object argument is missing or of the wrong class. Otherwise it returns true, and the
 * method's own success travels in the task result. The store helpers also set LastMethodSuccess on
 * the mail manager; entries that call setBoolStatusResult or setBoolValueResult directly do not
 * set it here.
 */
#include "lib/mail/MailManTasks.h"

#include "lib/mail/ClsMailMan.h"
#include "lib/mime/ClsEmail.h"
#include "lib/mime/ClsEmailBundle.h"
#include "lib/runtime/ClsBinData.h"
#include "lib/runtime/ClsStringArray.h"
#include "lib/ssh/ClsSshKeyHolder.h"

namespace vorlane {

namespace {

// Both objects are checked with isValidObject before the cast, so an object that fails that check
// is not downcast. dynamic_cast then yields null when the caller is some other ClsBase class, and
// every entry treats that null as failure and returns false.
ClsMailMan *mailMan(ClsBase *caller, ClsTask *task)
{
    if (caller == nullptr || task == nullptr || !caller->isValidObject() || !task->isValidObject())
        return nullptr;
    return dynamic_cast<ClsMailMan *>(caller);
}

// A required object argument of the expected class; null when it is missing or of another kind.
template <class T> T *objectArg(ClsTask *task, int32_t index)
{
    // index is the argument's position in the task, counted from zero; SendMimeBd, for example,
    // reads its ClsBinData at 2 after strings at 0 and 1. If either isValidObject or the
    // dynamic_cast fails, the result is null.
    ClsBase *object = task->getObjectArg(index);
    return object != nullptr && object->isValidObject() ? dynamic_cast<T *>(object) : nullptr;
}

void stringArg(ClsTask *task, int32_t index, XString &out) { task->getStringArg(index, out); }

// Each call below passes this event, the one the task holds, as the method's sink.
ProgressEvent *sink(ClsTask *task) { return task->getProgressEvent(); }

// The result and, on the mail manager, the call's success, as a public wrapper records it.
void storeObject(ClsMailMan *m, ClsTask *t, ClsBase *object)
{
    // An object result counts as success exactly when it is non-null, so a method that returns
    // null records LastMethodSuccess false and leaves a null task result.
    m->put_LastMethodSuccess(object != nullptr);
    t->setObjectResult(object);
}

// Success is passed in because the int alone cannot express it. CheckMail and GetMailboxCount pass
// n >= 0, so a count of 0 is success and a negative count is failure. GetSizeByUidl passes n > 0,
// so a size of 0 counts as failure. The int is stored either way.
void storeInt(ClsMailMan *m, ClsTask *t, int32_t n, bool ok)
{
    m->put_LastMethodSuccess(ok);
    t->setIntResult(n);
}

// The flag on the mail manager and the task result both carry ok, and the text is stored even when
// ok is false.
void storeString(ClsMailMan *m, ClsTask *t, bool ok, const XString &text)
{
    m->put_LastMethodSuccess(ok);
    t->setStringResult(ok, text);
}

// This works like storeString but with bytes: FetchMime and FetchMimeByMsgnum hand over their
// buffer here whatever the outcome.
void storeBytes(ClsMailMan *m, ClsTask *t, bool ok, const DataBuffer &bytes)
{
    m->put_LastMethodSuccess(ok);
    t->setBinaryResult(ok, bytes);
}

// The host is string argument 0 and the port is int argument 1. The task result is the method's
// bool, and this function returns true whether or not the tunnel opened.
bool sshOpenTunnel(ClsMailMan *m, ClsTask *t)
{
    XString host;
    stringArg(t, 0, host);
    t->setBoolStatusResult(m->SshOpenTunnel(host, t->getIntArg(1), sink(t)));
    return true;
}

bool sshAuthenticatePw(ClsMailMan *m, ClsTask *t)
{
    XString login, password;
    // The password is marked secure before the task's string is copied into it; SshAuthenticatePw
    // then marks the same object again.
    password.setSecure(true);
    stringArg(t, 0, login);
    stringArg(t, 1, password);
    t->setBoolStatusResult(m->SshAuthenticatePw(login, password, sink(t)));
    return true;
}

bool sshAuthenticatePk(ClsMailMan *m, ClsTask *t)
{
    // The key holder is argument 1 and is checked first. A missing or wrong-class holder makes
    // this function return false with no result stored, whereas a keyless holder below still
    // stores a false status and returns true.
    auto *holder = objectArg<ClsSshKeyHolder>(t, 1);
    if (holder == nullptr)
        return false;
    XString login;
    stringArg(t, 0, login);
    // The key travels as a copy taken under the holder's lock; a holder without a key fails
    // the call without reaching the server.
    _voPublicKey key;
    // copyKeyTo logs to this local LogNull, not to the mail manager's log.
    LogNull quiet;
    // The && short-circuits: when copyKeyTo fails, SshAuthenticatePk is not called, so nothing in
    // that method runs and only the false status is stored.
    const bool ok = holder->copyKeyTo(key, quiet) && m->SshAuthenticatePk(login, key, sink(t));
    t->setBoolStatusResult(ok);
    return true;
}

bool sshCloseTunnel(ClsMailMan *m, ClsTask *t)
{
    // This always stores true, since SshCloseTunnel returns true unconditionally.
    t->setBoolStatusResult(m->SshCloseTunnel(sink(t)));
    return true;
}

using Fn = ClsTask::TaskFunction;

// Wraps an entry body in a lambda taking the TaskFunction parameters; the lambda first resolves
// the mail manager and returns false when that fails. The body is taken as __VA_ARGS__ so that
// top-level commas inside it, as in XString c, cs, reply, do not split it into separate macro
// arguments. Each body supplies its own return.
#define MAILMAN_TASK(...)                                                                                       \
    [](ClsBase *caller, ClsTask *t) -> bool {                                                                    \
        ClsMailMan *m = mailMan(caller, t);                                                                     \
        if (m == nullptr)                                                                                        \
            return false;                                                                                       \
        __VA_ARGS__                                                                                              \
    }

} // namespace

// Entries follow the numbered names 1 to 60 in order, so the entry at array index i runs the
// method named i + 1, and moving one entry shifts every later pairing. Object arguments are
// checked before any string is read, and entries needing two objects, such as
// SendToDistributionList, require both. GetMailboxSize goes through setUIntResult with a cast to
// uint32_t and sets no success flag here. IsSmtpDsnCapable, Pop3EndSessionNoQuit and the Verify
// calls other than VerifyRecipients store a value result; the rest store a status.
const ClsTask::TaskFunction g_mailManTaskFunctions[kMailManTaskFunctionCount] = {
    // 1 CheckMail
    MAILMAN_TASK(const int32_t n = m->CheckMail(sink(t)); storeInt(m, t, n, n >= 0); return true;),
    // 2 CloseSmtpConnection
    MAILMAN_TASK(t->setBoolStatusResult(m->CloseSmtpConnection(sink(t))); return true;),
    // 3 CopyMail
    MAILMAN_TASK(storeObject(m, t, m->CopyMail(sink(t))); return true;),
    // 4 DeleteBundle
    MAILMAN_TASK(auto *b = objectArg<ClsEmailBundle>(t, 0); if (b == nullptr) return false;
                 t->setBoolStatusResult(m->DeleteBundle(b, sink(t))); return true;),
    // 5 DeleteByMsgnum
    MAILMAN_TASK(t->setBoolStatusResult(m->DeleteByMsgnum(t->getIntArg(0), sink(t))); return true;),
    // 6 DeleteByUidl
    MAILMAN_TASK(XString u; stringArg(t, 0, u); t->setBoolStatusResult(m->DeleteByUidl(u, sink(t))); return true;),
    // 7 DeleteEmail
    MAILMAN_TASK(auto *e = objectArg<ClsEmail>(t, 0); if (e == nullptr) return false;
                 t->setBoolStatusResult(m->DeleteEmail(e, sink(t))); return true;),
    // 8 DeleteMultiple
    MAILMAN_TASK(auto *a = objectArg<ClsStringArray>(t, 0); if (a == nullptr) return false;
                 t->setBoolStatusResult(m->DeleteMultiple(a, sink(t))); return true;),
    // 9 FetchByMsgnum
    MAILMAN_TASK(storeObject(m, t, m->FetchByMsgnum(t->getIntArg(0), sink(t))); return true;),
    // 10 FetchEmail
    MAILMAN_TASK(XString u; stringArg(t, 0, u); storeObject(m, t, m->FetchEmail(u, sink(t))); return true;),
    // 11 FetchMime
    MAILMAN_TASK(XString u; stringArg(t, 0, u); DataBuffer out; const bool ok = m->FetchMime(u, out, sink(t));
                 storeBytes(m, t, ok, out); return true;),
    // 12 FetchMimeBd
    MAILMAN_TASK(auto *d = objectArg<ClsBinData>(t, 1); if (d == nullptr) return false; XString u; stringArg(t, 0, u);
                 t->setBoolStatusResult(m->FetchMimeBd(u, d, sink(t))); return true;),
    // 13 FetchMimeByMsgnum
    MAILMAN_TASK(DataBuffer out; const bool ok = m->FetchMimeByMsgnum(t->getIntArg(0), out, sink(t));
                 storeBytes(m, t, ok, out); return true;),
    // 14 FetchMultiple
    MAILMAN_TASK(auto *a = objectArg<ClsStringArray>(t, 0); if (a == nullptr) return false;
                 storeObject(m, t, m->FetchMultiple(a, sink(t))); return true;),
    // 15 FetchMultipleHeaders
    MAILMAN_TASK(auto *a = objectArg<ClsStringArray>(t, 0); if (a == nullptr) return false;
                 storeObject(m, t, m->FetchMultipleHeaders(a, t->getIntArg(1), sink(t))); return true;),
    // 16 FetchMultipleMime
    MAILMAN_TASK(auto *a = objectArg<ClsStringArray>(t, 0); if (a == nullptr) return false;
                 storeObject(m, t, m->FetchMultipleMime(a, sink(t))); return true;),
    // 17 FetchSingleHeader
    MAILMAN_TASK(storeObject(m, t, m->FetchSingleHeader(t->getIntArg(0), t->getIntArg(1), sink(t))); return true;),
    // 18 FetchSingleHeaderByUidl
    MAILMAN_TASK(XString u; stringArg(t, 1, u);
                 storeObject(m, t, m->FetchSingleHeaderByUidl(t->getIntArg(0), u, sink(t))); return true;),
    // 19 GetAllHeaders
    MAILMAN_TASK(storeObject(m, t, m->GetAllHeaders(t->getIntArg(0), sink(t))); return true;),
    // 20 GetFullEmail
    MAILMAN_TASK(auto *e = objectArg<ClsEmail>(t, 0); if (e == nullptr) return false;
                 storeObject(m, t, m->GetFullEmail(e, sink(t))); return true;),
    // 21 GetHeaders
    MAILMAN_TASK(storeObject(m, t, m->GetHeaders(t->getIntArg(0), t->getIntArg(1), t->getIntArg(2), sink(t)));
                 return true;),
    // 22 GetMailboxCount
    MAILMAN_TASK(const int32_t n = m->GetMailboxCount(sink(t)); storeInt(m, t, n, n >= 0); return true;),
    // 23 GetMailboxInfoXml
    MAILMAN_TASK(XString xml; const bool ok = m->GetMailboxInfoXml(xml, sink(t)); storeString(m, t, ok, xml);
                 return true;),
    // 24 GetMailboxSize
    MAILMAN_TASK(t->setUIntResult(static_cast<uint32_t>(m->GetMailboxSize(sink(t)))); return true;),
    // 25 GetSizeByUidl
    MAILMAN_TASK(XString u; stringArg(t, 0, u); const int32_t n = m->GetSizeByUidl(u, sink(t)); storeInt(m, t, n, n > 0); return true;),
    // 26 GetUidls
    MAILMAN_TASK(storeObject(m, t, m->GetUidls(sink(t))); return true;),
    // 27 IsSmtpDsnCapable
    MAILMAN_TASK(t->setBoolValueResult(m->IsSmtpDsnCapable(sink(t))); return true;),
    // 28 OpenSmtpConnection
    MAILMAN_TASK(t->setBoolStatusResult(m->OpenSmtpConnection(sink(t))); return true;),
    // 29 Pop3Authenticate
    MAILMAN_TASK(t->setBoolStatusResult(m->Pop3Authenticate(sink(t))); return true;),
    // 30 Pop3BeginSession
    MAILMAN_TASK(t->setBoolStatusResult(m->Pop3BeginSession(sink(t))); return true;),
    // 31 Pop3Connect
    MAILMAN_TASK(t->setBoolStatusResult(m->Pop3Connect(sink(t))); return true;),
    // 32 Pop3EndSession
    MAILMAN_TASK(t->setBoolStatusResult(m->Pop3EndSession(sink(t))); return true;),
    // 33 Pop3EndSessionNoQuit
    MAILMAN_TASK(t->setBoolValueResult(m->Pop3EndSessionNoQuit(sink(t))); return true;),
    // 34 Pop3Noop
    MAILMAN_TASK(t->setBoolStatusResult(m->Pop3Noop(sink(t))); return true;),
    // 35 Pop3Reset
    MAILMAN_TASK(t->setBoolStatusResult(m->Pop3Reset(sink(t))); return true;),
    // 36 Pop3SendRawCommand
    MAILMAN_TASK(XString c, cs, reply; stringArg(t, 0, c); stringArg(t, 1, cs);
                 const bool ok = m->Pop3SendRawCommand(c, cs, reply, sink(t)); storeString(m, t, ok, reply);
                 return true;),
    // 37 QuickSend
    MAILMAN_TASK(XString f, to, s, b, h; stringArg(t, 0, f); stringArg(t, 1, to); stringArg(t, 2, s); stringArg(t, 3, b); stringArg(t, 4, h);
                 t->setBoolStatusResult(m->QuickSend(f, to, s, b, h, sink(t))); return true;),
    // 38 SendBundle
    MAILMAN_TASK(auto *b = objectArg<ClsEmailBundle>(t, 0); if (b == nullptr) return false;
                 t->setBoolStatusResult(m->SendBundle(b, sink(t))); return true;),
    // 39 SendEmail
    MAILMAN_TASK(auto *e = objectArg<ClsEmail>(t, 0); if (e == nullptr) return false;
                 t->setBoolStatusResult(m->SendEmail(e, sink(t))); return true;),
    // 40 SendMime
    MAILMAN_TASK(XString f, r, mime; stringArg(t, 0, f); stringArg(t, 1, r); stringArg(t, 2, mime);
                 t->setBoolStatusResult(m->SendMime(f, r, mime, sink(t))); return true;),
    // 41 SendMimeBd
    MAILMAN_TASK(auto *d = objectArg<ClsBinData>(t, 2); if (d == nullptr) return false;
                 XString f, r; stringArg(t, 0, f); stringArg(t, 1, r);
                 t->setBoolStatusResult(m->SendMimeBd(f, r, d, sink(t))); return true;),
    // 42 SendMimeBytes
    MAILMAN_TASK(XString f, r; stringArg(t, 0, f); stringArg(t, 1, r); DataBuffer bytes; t->getBinaryArg(2, bytes);
                 t->setBoolStatusResult(m->SendMimeBytes(f, r, bytes, sink(t))); return true;),
    // 43 SendMimeToList
    MAILMAN_TASK(XString f, list, mime; stringArg(t, 0, f); stringArg(t, 1, list); stringArg(t, 2, mime);
                 t->setBoolStatusResult(m->SendMimeToList(f, list, mime, sink(t))); return true;),
    // 44 SendToDistributionList
    MAILMAN_TASK(auto *e = objectArg<ClsEmail>(t, 0); auto *a = objectArg<ClsStringArray>(t, 1);
                 if (e == nullptr || a == nullptr) return false;
                 t->setBoolStatusResult(m->SendToDistributionList(e, a, sink(t))); return true;),
    // 45 SmtpAuthenticate
    MAILMAN_TASK(t->setBoolStatusResult(m->SmtpAuthenticate(sink(t))); return true;),
    // 46 SmtpConnect
    MAILMAN_TASK(t->setBoolStatusResult(m->SmtpConnect(sink(t))); return true;),
    // 47 SmtpNoop
    MAILMAN_TASK(t->setBoolStatusResult(m->SmtpNoop(sink(t))); return true;),
    // 48 SmtpReset
    MAILMAN_TASK(t->setBoolStatusResult(m->SmtpReset(sink(t))); return true;),
    // 49 SmtpSendRawCommand
    MAILMAN_TASK(XString c, cs, reply; stringArg(t, 0, c); stringArg(t, 1, cs);
                 const bool ok = m->SmtpSendRawCommand(c, cs, t->getBoolArg(2), reply, sink(t));
                 storeString(m, t, ok, reply); return true;),
    // 50 SshAuthenticatePk
    MAILMAN_TASK(return sshAuthenticatePk(m, t);),
    // 51 SshAuthenticatePw
    MAILMAN_TASK(return sshAuthenticatePw(m, t);),
    // 52 SshCloseTunnel
    MAILMAN_TASK(return sshCloseTunnel(m, t);),
    // 53 SshOpenTunnel
    MAILMAN_TASK(return sshOpenTunnel(m, t);),
    // 54 TransferMail
    MAILMAN_TASK(storeObject(m, t, m->TransferMail(sink(t))); return true;),
    // 55 TransferMultipleMime
    MAILMAN_TASK(auto *a = objectArg<ClsStringArray>(t, 0); if (a == nullptr) return false;
                 storeObject(m, t, m->TransferMultipleMime(a, sink(t))); return true;),
    // 56 VerifyPopConnection
    MAILMAN_TASK(t->setBoolValueResult(m->VerifyPopConnection(sink(t))); return true;),
    // 57 VerifyPopLogin
    MAILMAN_TASK(t->setBoolValueResult(m->VerifyPopLogin(sink(t))); return true;),
    // 58 VerifyRecipients
    MAILMAN_TASK(auto *e = objectArg<ClsEmail>(t, 0); auto *a = objectArg<ClsStringArray>(t, 1);
                 if (e == nullptr || a == nullptr) return false;
                 t->setBoolStatusResult(m->VerifyRecipients(e, a, sink(t))); return true;),
    // 59 VerifySmtpConnection
    MAILMAN_TASK(t->setBoolValueResult(m->VerifySmtpConnection(sink(t))); return true;),
    // 60 VerifySmtpLogin
    MAILMAN_TASK(t->setBoolValueResult(m->VerifySmtpLogin(sink(t))); return true;),
};

} // namespace vorlane
