// The whole three-level call: wrapper checks, XString conversion, method header, nested
// contexts, "Success."/"Failed.", the last-error texts and the ring of result strings.
#include "lib/runtime/tests/RuntimeTestUtil.h"
#include "lib/runtime/tests/SampleObject.h"

#include "lib/core/VorlaneCritSec.h"
#include "platform/posix/CodePage.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlane::test {
namespace {

TEST(PublicCall, SuccessRendersAllThreeLastErrorTexts)
{
    // Utf8 mode makes greet read its arguments and return its result as UTF-8; all three error
    // renderings must match stored files byte for byte.
    VoSample obj;
    obj.put_Utf8(true);
    const char *greeting = obj.greet("World", "s3cret");
    ASSERT_NE(greeting, nullptr);
    EXPECT_STREQ(greeting, "Hello, World");
    EXPECT_TRUE(obj.get_LastMethodSuccess());

    EXPECT_EQ(std::string(obj.lastErrorText()), readDataFile("greet_success.txt"));
    EXPECT_EQ(std::string(obj.lastErrorXml()), readDataFile("greet_success.xml"));
    EXPECT_EQ(std::string(obj.lastErrorHtml()), readDataFile("greet_success.html"));
}

TEST(PublicCall, FailureRendersAllThreeLastErrorTexts)
{
    VoSample obj;
    obj.put_Utf8(true);
    // An empty name makes greet fail, return null and clear LastMethodSuccess.
    EXPECT_EQ(obj.greet("", ""), nullptr);
    EXPECT_FALSE(obj.get_LastMethodSuccess());

    EXPECT_EQ(std::string(obj.lastErrorText()), readDataFile("greet_failure.txt"));
    EXPECT_EQ(std::string(obj.lastErrorXml()), readDataFile("greet_failure.xml"));
    EXPECT_EQ(std::string(obj.lastErrorHtml()), readDataFile("greet_failure.html"));
}

// The second call's log holds no trace of the first call's failure message.
TEST(PublicCall, EachCallStartsAFreshLog)
{
    VoSample obj;
    obj.greet("", "");
    obj.greet("Ann", "pw");
    std::string text = obj.lastErrorText();
    EXPECT_EQ(text.find("No name given."), std::string::npos);
    EXPECT_NE(text.find("greeting: Hello, Ann\r\n"), std::string::npos);
}

TEST(PublicCall, SecretArgumentNeverReachesTheLog)
{
    VoSample obj;
    obj.put_Utf8(true);
    // The password shows as "***" in the log, so no part of it appears in the text, XML or HTML
    // rendering.
    obj.greet("World", "s3cret-value");
    for (const char *t : {obj.lastErrorText(), obj.lastErrorXml(), obj.lastErrorHtml()})
        EXPECT_EQ(std::string(t).find("s3cret"), std::string::npos);
}

TEST(PublicCall, MethodWithoutResultSetsSuccessBeforeTheCall)
{
    VoSample obj;
    // The failed greet leaves LastMethodSuccess false, so touch setting it true is visible.
    obj.greet("", "");
    ASSERT_FALSE(obj.get_LastMethodSuccess());
    EXPECT_TRUE(obj.touch());
    EXPECT_TRUE(obj.get_LastMethodSuccess());
    // A method that logs nothing beyond its header: five kinds of line.
    std::string expected = "VorlaneLog:\r\n  Touch:\r\n    DllDate: Dec 12 2026\r\n    VorlaneVersion: 1.0.0.0\r\n"
                           "    Architecture: Little Endian; 64-bit\r\n    Language: C++ / Linux\r\n"
                           "    VerboseLogging: 0\r\n  --Touch\r\n--VorlaneLog\r\n";
    EXPECT_EQ(std::string(obj.lastErrorText()), expected);
}

TEST(PublicCall, RingOfTenResultStrings)
{
    VoSample obj;
    obj.put_Utf8(true);
    // The ring holds ten returned strings, this one plus nine more, so the first pointer stays
    // valid until the eleventh result.
    const char *first = obj.greet("R0", "");
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "Hello, R0");
    std::string names[9];
    const char *results[9];
    for (int i = 0; i < 9; ++i) {
        names[i] = "R" + std::to_string(i + 1);
        results[i] = obj.greet(names[i].c_str(), "");
    }
    // Nine further results later, the first is still intact; so are all the others.
    EXPECT_STREQ(first, "Hello, R0");
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(std::string(results[i]), "Hello, " + names[i]);
    // The eleventh result reuses the first slot (whose old text may be gone now).
    const char *eleventh = obj.greet("R10", "");
    EXPECT_STREQ(eleventh, "Hello, R10");
}

TEST(PublicCall, LastErrorTextsShareTheRing)
{
    VoSample obj;
    obj.greet("A", "");
    // lastErrorText draws from the same ring of ten, so nine more calls leave the first text
    // intact. The eleventh string, taken after touch, also shows the log was rebuilt for touch.
    const char *first = obj.lastErrorText();
    std::string firstCopy = first;
    for (int i = 0; i < 9; ++i)
        obj.lastErrorText();
    // Nine further texts later the first is still valid.
    EXPECT_EQ(std::string(first), firstCopy);
    obj.touch();
    const char *eleventh = obj.lastErrorText();
    EXPECT_NE(std::string(eleventh).find("Touch:"), std::string::npos);
}

TEST(PublicCall, Utf8FlagChoosesHowArgumentsAreRead)
{
    // The scoped setting fixes the ANSI code page for this test, so the conversion does not depend
    // on the machine.
    platform::ScopedAnsiCodePage cp(1252);
    VoSample obj;
    // ANSI (code page 1252): the byte 0xE9 is e-acute.
    obj.put_Utf8(false);
    ASSERT_NE(obj.greet("caf\xE9", ""), nullptr);
    EXPECT_EQ(obj.impl()->lastArgBytes, 5); // UTF-8 inside: "caf" + C3 A9
    const char *ansiResult = obj.greet("caf\xE9", "");
    EXPECT_STREQ(ansiResult, "Hello, caf\xE9"); // handed back in ANSI
    // UTF-8: the same two bytes C3 A9 are one character.
    obj.put_Utf8(true);
    const char *utf8Result = obj.greet("caf\xC3\xA9", "");
    EXPECT_EQ(obj.impl()->lastArgBytes, 5);
    EXPECT_STREQ(utf8Result, "Hello, caf\xC3\xA9");
}

TEST(PublicCall, WrapperWithoutImplementation)
{
    // A wrapper built with no implementation fails every call and reports the fixed text "m_base
    // is NULL.".
    VoSample obj{VoSample::NoImpl{}};
    EXPECT_EQ(obj.greet("x", ""), nullptr);
    EXPECT_FALSE(obj.touch());
    EXPECT_FALSE(obj.get_LastMethodSuccess());
    EXPECT_STREQ(obj.lastErrorText(), "m_base is NULL.");
}

TEST(PublicCall, BrokenWrapperWord)
{
    VoSample obj;
    // The wrapper's own word is restored before destruction; while broken, every accessor refuses,
    // and getImpl returns null.
    obj.breakWrapperWord();
    EXPECT_STREQ(obj.lastErrorText(), "Not a valid Vorlane object.");
    EXPECT_FALSE(obj.get_LastMethodSuccess());
    EXPECT_EQ(obj.getImpl(), nullptr);
    obj.restoreWrapperWord();
}

TEST(PublicCall, BrokenImplementationWordMakesCallsFailWithoutLogging)
{
    VoSample obj;
    obj.greet("A", "");
    std::string before = obj.lastErrorText();
    // A foreign object behind the wrapper: the call returns at once.
    obj.impl()->setValidityWord(0);
    EXPECT_EQ(obj.greet("B", ""), nullptr);
    EXPECT_FALSE(obj.touch());
    obj.impl()->setValidityWord(ClsBase::kValidity);
    EXPECT_EQ(std::string(obj.lastErrorText()), before);
    EXPECT_TRUE(obj.get_LastMethodSuccess()); // untouched by the refused calls
}

TEST(PublicCall, VerboseLoggingTimesTheMethodContext)
{
    VoSample obj;
    obj.put_VerboseLogging(true);
    EXPECT_TRUE(obj.get_VerboseLogging());
    obj.greet("A", "");
    std::string text = obj.lastErrorText();
    // The verbose setting shows in the method header as 1 instead of 0.
    EXPECT_NE(text.find("    VerboseLogging: 1\r\n"), std::string::npos);
}

TEST(PublicCall, UncommonOptionsSwitchProcessState)
{
    ProcessSwitchGuard guard;
    setSingleThreadedMode(false);
    setVerboseProgress(false);
    VoSample obj;
    // The options are comma-separated and matched without regard to case; unknown words such as
    // foo are ignored. Single-threaded mode stays set until MultiThreaded clears it, and nothing
    // clears verbose progress.
    obj.put_UncommonOptions("foo,singlethreaded");
    EXPECT_TRUE(isSingleThreadedMode());
    obj.put_UncommonOptions("");
    EXPECT_TRUE(isSingleThreadedMode());
    obj.put_UncommonOptions("MultiThreaded");
    EXPECT_FALSE(isSingleThreadedMode());
    EXPECT_FALSE(isVerboseProgress());
    obj.put_UncommonOptions("VerboseProgress");
    EXPECT_TRUE(isVerboseProgress());
    obj.put_UncommonOptions("");
    EXPECT_TRUE(isVerboseProgress()); // nothing turns it off again
    XString opts;
    // The option string is stored as given, while the log's option lookup ignores case.
    obj.base()->put_UncommonOptions("NO_FORMAT_FLOWED");
    obj.base()->get_UncommonOptions(opts);
    EXPECT_STREQ(opts.getUtf8(), "NO_FORMAT_FLOWED");
    EXPECT_TRUE(obj.base()->getLog().hasOption("no_format_flowed"));
}

TEST(PublicCall, LogSuccessFailureCtxAndErrorCtx)
{
    VoSample obj;
    // Each helper replaces the log with a single context: the Probe context is gone once
    // logErrorCtx writes Other.
    obj.base()->logSuccessFailureCtx("Probe", false);
    std::string text = obj.lastErrorText();
    EXPECT_NE(text.find("  Probe:\r\n"), std::string::npos);
    EXPECT_NE(text.find("    Failed.\r\n  --Probe\r\n"), std::string::npos);
    obj.base()->logErrorCtx("Other", "went wrong");
    text = obj.lastErrorText();
    EXPECT_EQ(text.find("Probe"), std::string::npos);
    EXPECT_NE(text.find("    went wrong\r\n  --Other\r\n"), std::string::npos);
}

TEST(PublicCall, CheckObjectArgRejectsDestroyedObject)
{
    VoSample a;
    VoSample b;
    LogBase &log = a.base()->getLog();
    // checkObjectArg writes into the caller's log, inside the context stack set up here, not into
    // the argument's own log.
    ClsBase::enterMethodWithLog("Use", log);
    LogContextExitor inner(log, "inner");
    EXPECT_TRUE(b.base()->checkObjectArg(log));
    b.impl()->setValidityWord(0);
    EXPECT_FALSE(b.base()->checkObjectArg(log));
    b.impl()->setValidityWord(ClsBase::kValidity);
    StringBuffer sb;
    log.getLogText(sb);
    EXPECT_NE(str(sb).find("Invalid Vorlane object arg."), std::string::npos);
}

TEST(PublicCall, DebugLogFilePathEchoesEntries)
{
    std::string path = vorlane::testsupport::uniqueTempPath("debug_log_test.txt");
    // Any leftover file is removed first, since the test compares the whole file.
    std::remove(path.c_str());
    VoSample obj;
    XString p;
    p.setFromUtf8(path.c_str());
    obj.base()->put_DebugLogFilePath(p);
    XString back;
    obj.base()->get_DebugLogFilePath(back);
    EXPECT_STREQ(back.getUtf8(), path.c_str());
    obj.greet("", "pw");
    // The file echoes the entries of the call without the outer VorlaneLog frame, with
    // "(leaveContext)" where the context closes and the password still masked.
    std::string expected = "Greet:\r\n    DllDate: Dec 12 2026\r\n    VorlaneVersion: 1.0.0.0\r\n"
                           "    Architecture: Little Endian; 64-bit\r\n    Language: C++ / Linux\r\n"
                           "    VerboseLogging: 0\r\n    name: \r\n    password: ***\r\n    No name given.\r\n"
                           "    Failed.\r\n    (leaveContext)\r\n";
    EXPECT_EQ(readFile(path), expected);
    XString empty;
    // An empty path switches the echo off.
    obj.base()->put_DebugLogFilePath(empty);
    obj.base()->get_DebugLogFilePath(back);
    EXPECT_TRUE(back.isEmpty());
    std::remove(path.c_str());
}

TEST(ClsBaseHolder, AssignAndTake)
{
    ClsSample *a = ClsSample::createNew();
    ClsSample *b = ClsSample::createNew();
    {
        _clsBaseHolder holder;
        // assign takes a reference (1 to 2). Assigning the same object again changes nothing, and
        // nullptr leaves the held object in place.
        holder.assign(a);
        EXPECT_EQ(a->getRefCount(), 2);
        holder.assign(a); // same object: nothing
        EXPECT_EQ(a->getRefCount(), 2);
        holder.assign(nullptr);
        EXPECT_EQ(holder.getClsBase(), a);
        // takeClsBase adopts the caller's reference to b without adding one and releases its own
        // to a, so both counts end at 1.
        holder.takeClsBase(b); // adopts our reference to b, releases its own to a
        EXPECT_EQ(a->getRefCount(), 1);
        EXPECT_EQ(b->getRefCount(), 1);
        EXPECT_EQ(holder.getClsBase(), b);
    } // releases b
    a->decRefCount();
}

TEST(ClsBaseDefaults, GetAsTextAndProgressSettings)
{
    ClsSample *a = ClsSample::createNew();
    XString out;
    out.setFromUtf8("x");
    // The default getAsText fails and empties its output, overwriting "x".
    EXPECT_FALSE(a->getAsText(out));
    EXPECT_TRUE(out.isEmpty());
    EXPECT_EQ(a->get_HeartbeatMs(), 0u);
    EXPECT_EQ(a->get_PercentDoneScale(), 100u);
    EXPECT_TRUE(a->get_LastMethodSuccess());
    // createNew hands back one reference, which decRefCount releases.
    EXPECT_EQ(a->getRefCount(), 1);
    a->decRefCount();
}

} // namespace
} // namespace vorlane::test
