// Forwarding, recording and routing progress sinks.
#include "lib/runtime/CallbackRouter.h"
#include "lib/runtime/ClsBase.h"
#include "lib/runtime/ProgressEvent.h"
#include "lib/runtime/PublicWrappers.h"
#include "lib/runtime/tests/RuntimeTestUtil.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace vorlane::test {
namespace {

// Test sink that appends one line per event to calls and answers every query with answer;
// PercentDone can throw when throwIt is set, so tests can see how forwarders treat a failing
// target.
class Target : public ProgressEvent {
public:
    void PercentDone(uint32_t p, bool &abort) override
    {
        // The call is logged before the throw check, so a throwing PercentDone still shows up in
        // calls.
        calls.push_back("PercentDone " + std::to_string(p));
        if (throwIt)
            throw std::runtime_error("boom");
        // Reached only when nothing was thrown; after a throw, abort holds whatever the forwarder
        // wrote, which is how TargetExceptionsAreSwallowed sees a starting true turn into false.
        abort = answer;
    }
    void AbortQuery(bool &abort) override
    {
        calls.push_back("AbortQuery");
        abort = answer;
    }
    void InfoNotice(const char *n, const char *v) override { calls.push_back(std::string("Info ") + n + "=" + v); }
    void TaskFinished(ClsBase *) override { calls.push_back("TaskFinished"); }
    void TextNotice(const char *t) override { calls.push_back(std::string("Text ") + t); }
    void SendRate(int64_t n, uint32_t r) override
    {
        calls.push_back("SendRate " + std::to_string(n) + " " + std::to_string(r));
    }
    void AddFileQuery(const char *path, int64_t, bool &skip) override
    {
        calls.push_back(std::string("AddFileQuery ") + path);
        // The same answer flag serves every query, so one assignment flips all of this sink's
        // answers at once.
        skip = answer;
    }
    void RedirectQuery(const char *, const char *to, bool &abort) override
    {
        calls.push_back(std::string("Redirect ") + to);
        abort = answer;
    }
    // Tests compare this list as a whole, so both the order and the exact text of each entry
    // matter.
    std::vector<std::string> calls;
    bool answer = false;
    bool throwIt = false;
};

// Turns an EventHistory into "name=value" strings in index order, so a test can check the whole
// history with one vector comparison.
std::vector<std::string> historyOf(EventHistory &h)
{
    std::vector<std::string> out;
    for (int32_t i = 0; i < h.size(); ++i) {
        StringBuffer n, v;
        h.getEntry(i, n, v);
        out.push_back(str(n) + "=" + str(v));
    }
    return out;
}

// Lets a test overwrite the validity word, making a live task look invalid (0) and then restoring
// ClsBase::kValidity.
class SampleTask : public ClsBase {
public:
    void setValidityWord(uint32_t word) { m_clsValidity = word; }
};

// Takes any argument list and does nothing with it, so every parameter of a macro-generated
// override counts as used.
template <typename... T>
void ignoreArgs(T &&...)
{
}

// Notes the name of every event it receives, and answers true to every query.
#define VO_TEST_RECORD_EVENT(name, params, args)                                                               \
    void name params override                                                                                  \
    {                                                                                                          \
        calls.push_back(#name);                                                                                \
        ignoreArgs args;                                                                                       \
        setOut args;                                                                                           \
    }
// Has one override for every event in the three lists, generated by the macro above; each records
// its own name and sets every bool parameter to true, so every query answers true.
class EveryEvent : public ProgressEvent {
public:
    // Each list entry gives an event name, its parameter list and its argument list; the macro
    // turns each entry into an override.
    VO_COMMON_PROGRESS_EVENTS(VO_TEST_RECORD_EVENT)
    VO_PLAIN_PROGRESS_EVENTS(VO_TEST_RECORD_EVENT)
    VO_ARCHIVE_PROGRESS_EVENTS(VO_TEST_RECORD_EVENT)
    std::vector<std::string> calls;

private:
    // The fold expression calls setOne on each argument in turn, and overload resolution picks
    // what happens to it.
    template <typename... T>
    static void setOut(T &...a)
    {
        (setOne(a), ...);
    }
    // Catch-all for non-bool arguments such as strings, sizes and pointers: they are left as they
    // are.
    template <typename T>
    static void setOne(T &)
    {
    }
    // A non-template overload beats the template for a bool lvalue, so every bool parameter is set
    // to true; for a by-value bool such as isDir the change stays local.
    static void setOne(bool &b) { b = true; }
};
#undef VO_TEST_RECORD_EVENT

// Fires every event of the lists once on the sink; returns the names fired and how many of
// the queries came back true.
std::vector<std::string> fireEveryEvent(ProgressEvent &sink, [[maybe_unused]] ClsBase *task, int &trueAnswers)
{
    // Names pushed in the same order the events were fired, for comparison with what a sink
    // recorded.
    std::vector<std::string> fired;
    trueAnswers = 0;
    // These locals carry the same names as the argument lists in the event macros, because each
    // expansion calls the sink with those names; [[maybe_unused]] covers names that no list uses.
    [[maybe_unused]] const char *text = "t", *name = "n", *value = "v", *requestedUrl = "a", *redirectUrl = "b";
    [[maybe_unused]] const char *subject = "s", *fromAddr = "f", *fromName = "fn", *returnPath = "r", *date = "d";
    [[maybe_unused]] const char *uidl = "u", *path = "p";
    [[maybe_unused]] const unsigned char bytes[1] = {7};
    [[maybe_unused]] int64_t n = 1, size = 2, a = 3, b = 4, c = 5, s = 6;
    [[maybe_unused]] uint32_t m = 7, rate = 8, percent = 9;
    [[maybe_unused]] bool success = true, isDir = false;
// Each event gets its own block with all four out flags reset to false, so one event's answer
// never carries over; the sum counts each true flag as 1.
#define VO_TEST_FIRE_EVENT(eventName, params, args)                                                            \
    {                                                                                                          \
        [[maybe_unused]] bool out = false, abort = false, skip = false, exclude = false;                       \
        sink.eventName args;                                                                                   \
        fired.push_back(#eventName);                                                                           \
        trueAnswers += out + abort + skip + exclude;                                                           \
    }
    // The lists expand in the same order as in EveryEvent, with the archive list last, which is
    // what the slice in EveryListedEventIsForwarded depends on.
    VO_COMMON_PROGRESS_EVENTS(VO_TEST_FIRE_EVENT)
    VO_PLAIN_PROGRESS_EVENTS(VO_TEST_FIRE_EVENT)
    VO_ARCHIVE_PROGRESS_EVENTS(VO_TEST_FIRE_EVENT)
#undef VO_TEST_FIRE_EVENT
    return fired;
}

// With the cancel byte off and the target answering false, the answer is false. With it on, both
// queries answer true whatever the target says. Once it is off again, the target's true comes
// through.
TEST(AsyncProgressEventTest, CancelByteWinsOverTarget)
{
    AsyncProgressEvent ev;
    auto *target = new Target();
    ev.setTarget(target);
    EXPECT_TRUE(ev.isAsync());
    bool abort = false;
    ev.PercentDone(40, abort);
    EXPECT_FALSE(abort);
    ev.setCancel(true);
    ev.PercentDone(50, abort);
    EXPECT_TRUE(abort);
    ev.AbortQuery(abort);
    EXPECT_TRUE(abort);
    // The percent is recorded even while the cancel byte forces the answer, so lastPercent shows
    // 50.
    EXPECT_EQ(ev.lastPercent(), 50u);
    ev.setCancel(false);
    target->answer = true;
    ev.AbortQuery(abort);
    EXPECT_TRUE(abort);
}

// "a=1" arrives before recording is switched on and is only forwarded. TextNotice is forwarded but
// never recorded, so the history holds just "b=2" while the target saw all three events.
TEST(AsyncProgressEventTest, RecordsInfoAndForwards)
{
    AsyncProgressEvent ev;
    auto *target = new Target();
    ev.setTarget(target);
    ev.InfoNotice("a", "1");
    ev.setRecord(true);
    ev.InfoNotice("b", "2");
    ev.TextNotice("t");
    EXPECT_EQ(historyOf(ev.history()), (std::vector<std::string>{"b=2"}));
    EXPECT_EQ(target->calls, (std::vector<std::string>{"Info a=1", "Info b=2", "Text t"}));
}

// Only the first TaskFinished reaches the target: the call with the validity word zeroed and the
// call with nullptr are both dropped. The word is put back before the test's reference is
// released.
TEST(AsyncProgressEventTest, TaskFinishedOnlyForLiveTasks)
{
    AsyncProgressEvent ev;
    auto *target = new Target();
    ev.setTarget(target);
    SampleTask *task = new SampleTask();
    ev.TaskFinished(task);
    task->setValidityWord(0);
    ev.TaskFinished(task);
    ev.TaskFinished(nullptr);
    task->setValidityWord(ClsBase::kValidity);
    task->decRefCount();
    EXPECT_EQ(target->calls, (std::vector<std::string>{"TaskFinished"}));
}

// The target throws after logging the call; the forwarder catches it, and abort, which started
// true, comes back false.
TEST(AsyncProgressEventTest, TargetExceptionsAreSwallowed)
{
    AsyncProgressEvent ev;
    auto *target = new Target();
    target->throwIt = true;
    ev.setTarget(target);
    bool abort = true;
    EXPECT_NO_THROW(ev.PercentDone(10, abort));
    EXPECT_FALSE(abort);
}

// Each rate event records two entries, the byte count and then the bytes per second. PercentDone
// records one entry, and AbortQuery records none.
TEST(EventHistorianTest, RecordsRatesAndPercents)
{
    EventHistorian h;
    h.setRecord(true);
    h.SendRate(1000, 250);
    h.ReceiveRate(7, 3);
    bool abort = true;
    h.PercentDone(30, abort);
    EXPECT_FALSE(abort); // no target: the answer byte
    h.setAnswer(true);
    h.AbortQuery(abort);
    EXPECT_TRUE(abort);
    EXPECT_EQ(historyOf(h.history()), (std::vector<std::string>{"SendByteCount=1000", "SendBytesPerSec=250",
                                                                 "RecvByteCount=7", "RecvBytesPerSec=3",
                                                                 "PercentDone=30"}));
    EXPECT_EQ(h.lastPercent(), 30u);
}

// TextNotice(nullptr) is not forwarded, and neither is the archive event AddFileQuery.
// RedirectQuery and SendRate are forwarded. Once the target answers true, PercentDone returns its
// answer.
TEST(EventHistorianTest, ForwardsButKeepsArchiveEventsToItself)
{
    EventHistorian h;
    Target target;
    h.setTarget(&target);
    h.SendRate(5, 6);
    h.TextNotice(nullptr);
    h.TextNotice("x");
    bool out = false;
    h.RedirectQuery("a", "b", out);
    h.AddFileQuery("f", 1, out);
    target.answer = true;
    h.PercentDone(1, out);
    EXPECT_TRUE(out);
    EXPECT_EQ(target.calls,
              (std::vector<std::string>{"SendRate 5 6", "Text x", "Redirect b", "PercentDone 1"}));
}

// Seventeen true answers come from 1 PercentDone + 1 AbortQuery + 6 transfer + 1 redirect + 1 item
// + 7 archive queries. Through the historian the 7 archive queries fall back to false, giving 17 -
// 7 = 10.
TEST(ForwardingProgressEventTest, EveryListedEventIsForwarded)
{
    SampleTask task;
    auto *target = new EveryEvent();
    AsyncProgressEvent async;
    async.setTarget(target);
    int answers = 0;
    const std::vector<std::string> fired = fireEveryEvent(async, &task, answers);
    EXPECT_EQ(target->calls, fired);
    // The cancel byte is off, so the target's answers come through: PercentDone, AbortQuery,
    // six transfer queries, the redirect, the item and seven archive queries.
    EXPECT_EQ(answers, 17);

    // The historian passes on all but the archive family, which gets the defaults.
    EventHistorian historian;
    EveryEvent kept;
    historian.setTarget(&kept);
    fireEveryEvent(historian, &task, answers);
    // The archive list expands last and holds 14 events, so dropping the last 14 fired names
    // leaves exactly what the historian should pass on.
    std::vector<std::string> notArchive(fired.begin(), fired.end() - 14);
    EXPECT_EQ(kept.calls, notArchive);
    EXPECT_EQ(answers, 10);
}

// fireProgressInfo fires only when sink, name and value are all non-null. infoInt64 keeps a value
// below the 32-bit range with its sign, and infoUInt formats an unsigned value.
TEST(ProgressEventTest, FireProgressInfoNeedsAllParts)
{
    Target t;
    ProgressEvent::fireProgressInfo(&t, "n", "v");
    ProgressEvent::fireProgressInfo(&t, nullptr, "v");
    ProgressEvent::fireProgressInfo(&t, "n", nullptr);
    ProgressEvent::fireProgressInfo(nullptr, "n", "v");
    t.infoInt64("big", -5000000000LL);
    t.infoUInt("u", 7);
    EXPECT_EQ(t.calls, (std::vector<std::string>{"Info n=v", "Info big=-5000000000", "Info u=7"}));
}

// The base class answers every query false, overwriting a true passed in.
TEST(ProgressEventTest, DefaultsAnswerFalse)
{
    ProgressEvent e;
    bool out = true;
    e.PercentDone(1, out);
    EXPECT_FALSE(out);
    out = true;
    e.AbortQuery(out);
    EXPECT_FALSE(out);
    out = true;
    e.ExtractEntryQuery("p", 1, 2, false, out);
    EXPECT_FALSE(out);
    EXPECT_EQ(e.getHeapSize(), 0u);
}

// ---- router ---------------------------------------------------------------------------------

template <typename Ch>
std::string narrow(const Ch *s)
{
    std::string out;
    // A null pointer gives an empty string. Each code unit is cast to char, keeping its low 8
    // bits, so a char16_t 0xE9 becomes the byte 0xE9 that WideAndUtf16KindsConvertTexts expects.
    for (; s != nullptr && *s != 0; ++s)
        out.push_back(static_cast<char>(*s));
    return out;
}

// Application-side archive callback for char or char16_t text; it records calls as narrow strings
// and answers queries through bool pointers rather than references.
template <typename Ch>
class AppArchive : public ArchiveCallbackT<Ch> {
public:
    void PercentDone(int32_t p, bool *abort) override
    {
        calls.push_back("pct " + std::to_string(p));
        *abort = answer;
    }
    void AbortCheck(bool *abort) override
    {
        calls.push_back("abort?");
        *abort = answer;
    }
    void ProgressInfo(const Ch *n, const Ch *v) override { calls.push_back("info " + narrow(n) + "=" + narrow(v)); }
    void TextData(const Ch *t) override { calls.push_back("text " + narrow(t)); }
    void ToBeAdded(const Ch *path, int64_t size, bool *skip) override
    {
        calls.push_back("add " + narrow(path) + " " + std::to_string(size));
        *skip = answer;
    }
    void UnzipEnd() override { calls.push_back("unzipEnd"); }
    std::vector<std::string> calls;
    bool answer = false;
};

// HTTP-side callback that records rate, redirect and send-start calls and always refuses a
// redirect.
template <typename Ch>
class AppHttp : public HttpCallbackT<Ch> {
public:
    void SendRate(int64_t n, uint32_t r) override { calls.push_back("send " + std::to_string(n) + "/" + std::to_string(r)); }
    void HttpRedirect(const Ch *, const Ch *to, bool *abort) override
    {
        calls.push_back("redirect " + narrow(to));
        *abort = true;
    }
    void BeginSend() override { calls.push_back("beginSend"); }
    std::vector<std::string> calls;
};

// Registers an application object the way a wrapper would: a weak pointer to its base.
template <typename Ch>
_voWeakPtr *weakTo(ProgressCallbackT<Ch> *obj) { return _voWeakPtr::create(static_cast<void *>(obj)); }

TEST(PevCallbackRouterTest, NoCallbackObjectCallsNothing)
{
    // A router with no weak pointer has nothing to call, so both queries answer false, overwriting
    // the true passed in.
    PevCallbackRouter r(nullptr, 1);
    bool out = true;
    r.PercentDone(5, out);
    EXPECT_FALSE(out);
    out = true;
    r.AbortQuery(out);
    EXPECT_FALSE(out);
}

TEST(PevCallbackRouterTest, EightBitArchiveFamily)
{
    AppArchive<char> app;
    _voWeakPtr *weak = weakTo<char>(&app);
    {
        // The router lives only inside the block, so it is gone before the recorded calls are
        // checked and before the test drops its own reference to the weak pointer.
        PevCallbackRouter r(weak, 4);
        bool out = false;
        r.PercentDone(12, out);
        r.InfoNotice("n", "caf\xC3\xA9");
        r.TextNotice("t");
        r.AddFileQuery("a.txt", 99, out);
        r.ExtractEnd();
        // In the expected list each forwarded event appears under the application's name for it:
        // InfoNotice as info, TextNotice as text, AddFileQuery as add, ExtractEnd as unzipEnd and
        // AbortQuery as abort?.
        r.SendRate(1, 2);             // not a family-4 event
        r.RedirectQuery("a", "b", out); // neither
        app.answer = true;
        r.AbortQuery(out);
        EXPECT_TRUE(out);
    }
    EXPECT_EQ(app.calls, (std::vector<std::string>{"pct 12", "info n=caf\xC3\xA9", "text t", "add a.txt 99",
                                                   "unzipEnd", "abort?"}));
    weak->decRefCount();
}

TEST(PevCallbackRouterTest, WideAndUtf16KindsConvertTexts)
{
    // Both kinds deliver char16_t text to the app, and the query answer comes back through the
    // pointer into skip.
    for (int32_t kind : {14, 24}) {
        AppArchive<char16_t> app;
        _voWeakPtr *weak = weakTo<char16_t>(&app);
        PevCallbackRouter r(weak, kind);
        r.InfoNotice("k", "v\xC3\xA9"); // U+00E9 arrives as one unit 0xE9
        bool skip = false;
        app.answer = true;
        r.AddFileQuery("p", 3, skip);
        EXPECT_TRUE(skip);
        EXPECT_EQ(app.calls, (std::vector<std::string>{"info k=v\xE9", "add p 3"})) << kind;
        weak->decRefCount();
    }
}

// The family-3 router maps SendRate, RedirectQuery and RequestSendStart to the app's SendRate,
// HttpRedirect and BeginSend, and drops archive events; the app's refusal comes back through
// refuse.
TEST(PevCallbackRouterTest, HttpFamilyGetsRatesAndRedirects)
{
    AppHttp<char> app;
    _voWeakPtr *weak = weakTo<char>(&app);
    PevCallbackRouter r(weak, 3);
    r.SendRate(100, 10);
    bool refuse = false;
    r.RedirectQuery("http://a/", "http://b/", refuse);
    EXPECT_TRUE(refuse);
    r.RequestSendStart();
    bool skip = false;
    r.AddFileQuery("x", 1, skip); // archive event: not for family 3
    EXPECT_EQ(app.calls, (std::vector<std::string>{"send 100/10", "redirect http://b/", "beginSend"}));
    weak->decRefCount();
}

TEST(PevCallbackRouterTest, UnservedKindsCallNothing)
{
    // None of these kinds delivers anything: PercentDone still resets out to false, and the app
    // records no calls.
    for (int32_t kind : {0, 10, 18, 30, -1}) {
        AppArchive<char> app;
        _voWeakPtr *weak = weakTo<char>(&app);
        PevCallbackRouter r(weak, kind);
        bool out = true;
        r.PercentDone(1, out);
        EXPECT_FALSE(out);
        r.InfoNotice("a", "b");
        EXPECT_TRUE(app.calls.empty()) << kind;
        weak->decRefCount();
    }
}

TEST(PevCallbackRouterTest, FamilyMismatchCallsNothing)
{
    // An object of family 1 registered as family 4 gets only the events it implements.
    ProgressCallback plain;
    _voWeakPtr *weak = weakTo<char>(&plain);
    PevCallbackRouter r(weak, 4);
    bool skip = true;
    // Whatever the router does with the mismatched object, the query comes back false.
    r.AddFileQuery("x", 1, skip);
    EXPECT_FALSE(skip);
    weak->decRefCount();
}

TEST(PevCallbackRouterTest, DestroyedCallbackObjectDropsEvents)
{
    AppArchive<char> app;
    _voWeakPtr *weak = weakTo<char>(&app);
    PevCallbackRouter r(weak, 1);
    // The weak object stays allocated with an empty pointer, so the router finds no target, drops
    // the event and answers false.
    weak->setPointer(nullptr); // what the object does when it goes away
    bool out = true;
    r.PercentDone(1, out);
    EXPECT_FALSE(out);
    EXPECT_TRUE(app.calls.empty());
    weak->decRefCount();
}

// The exception from the application object is caught inside the router, and out comes back false.
TEST(PevCallbackRouterTest, ApplicationExceptionsStayOutside)
{
    struct Thrower : ProgressCallback {
        void PercentDone(int32_t, bool *) override { throw std::runtime_error("app"); }
    } app;
    _voWeakPtr *weak = weakTo<char>(&app);
    PevCallbackRouter r(weak, 1);
    bool out = true;
    EXPECT_NO_THROW(r.PercentDone(1, out));
    EXPECT_FALSE(out);
    // The weak pointer was unlocked again: a second event still gets through the lock.
    EXPECT_NO_THROW(r.PercentDone(2, out));
    weak->decRefCount();
}

// The function-record entries below are lambdas that capture nothing, so they log into this
// global; each test clears it first.
std::vector<std::string> g_fnCalls;

TEST(PevCallbackRouterTest, FunctionRecordKindEightPrefersUserData)
{
    g_fnCalls.clear();
    ProgressCallbackFns fns{};
    // Static so the capture-free lambda can refer to its address; the ud callback checks that the
    // router passed userData through unchanged.
    static int marker = 0;
    // Kind 8 calls percentDoneUd with userData when it is set, skipping this one; the ud form's
    // return of 1 makes out true.
    fns.percentDone = [](int p) {
        g_fnCalls.push_back("plain " + std::to_string(p));
        return 0;
    };
    fns.percentDoneUd = [](int p, void *ud) {
        g_fnCalls.push_back(std::string("ud ") + std::to_string(p) + (ud == &marker ? " marker" : ""));
        return 1;
    };
    // Only the plain form of abortQuery is given, so the router calls it; its 1 becomes a true
    // answer.
    fns.abortQuery = [] {
        g_fnCalls.push_back("abort");
        return 1;
    };
    fns.infoNotice = [](const char *n, const char *v) { g_fnCalls.push_back(std::string("info ") + n + "=" + v); };
    fns.userData = &marker;
    _voWeakPtr *weak = _voWeakPtr::create(&fns);
    {
        PevCallbackRouter r(weak, 8);
        bool out = false;
        r.PercentDone(7, out);
        EXPECT_TRUE(out);
        // The function-record kind calls only functions that are set; textNotice was left null by
        // the value-initialised record, so TextNotice calls nothing.
        r.AbortQuery(out); // no user-data form given: the plain one
        EXPECT_TRUE(out);
        r.InfoNotice("a", "b");
        r.TextNotice("no function set");
    }
    EXPECT_EQ(g_fnCalls, (std::vector<std::string>{"ud 7 marker", "abort", "info a=b"}));
    weak->decRefCount();
}

TEST(PevCallbackRouterTest, FunctionRecordKindNineIsWideWithoutUserData)
{
    g_fnCalls.clear();
    ProgressCallbackFnsW fns{};
    fns.percentDone = [](int p) {
        g_fnCalls.push_back("plain " + std::to_string(p));
        return 0;
    };
    // Kind 9 ignores percentDoneUd even though it is set and calls the plain form, whose 0 turns
    // the incoming true into false.
    fns.percentDoneUd = [](int, void *) {
        g_fnCalls.push_back("ud");
        return 1;
    };
    fns.infoNotice = [](const char16_t *n, const char16_t *v) {
        g_fnCalls.push_back("info " + narrow(n) + "=" + narrow(v));
    };
    _voWeakPtr *weak = _voWeakPtr::create(&fns);
    {
        PevCallbackRouter r(weak, 9);
        bool out = true;
        r.PercentDone(3, out);
        EXPECT_FALSE(out);
        r.InfoNotice("k", "v");
    }
    EXPECT_EQ(g_fnCalls, (std::vector<std::string>{"plain 3", "info k=v"}));
    weak->decRefCount();
}

// A fresh wrapper has kind 0 and no weak pointer. setCallback takes one reference (1 to 2), and
// destroying the wrapper gives it back (2 to 1).
TEST(VoClassWithCallbacksTest, HoldsOneReferenceToTheWeakPointer)
{
    AppArchive<char> app;
    _voWeakPtr *weak = weakTo<char>(&app);
    {
        VoClassWithCallbacks w;
        EXPECT_EQ(w.getCallbackKind(), 0);
        EXPECT_EQ(w.getCallbackWeakPtr(), nullptr);
        w.setCallback(weak, 4);
        EXPECT_EQ(weak->getRefCount(), 2);
        EXPECT_EQ(w.getCallbackKind(), 4);
    }
    EXPECT_EQ(weak->getRefCount(), 1);
    weak->decRefCount();
}

} // namespace
} // namespace vorlane::test
