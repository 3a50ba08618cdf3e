// Typed helpers, the suppress stack and the scoped context of the logging interface.
#include "lib/core/LogBase.h"
#include "lib/runtime/Logger.h"
#include "lib/runtime/tests/RuntimeTestUtil.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/SysTime.h"
#include "lib/core/XString.h"
#include "platform/posix/CodePage.h"
#include "platform/posix/System.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace vorlane::test {
namespace {

// The single data line a helper wrote, as "tag: value".
template <typename F>
std::string oneLine(F &&f)
{
    // A fresh logger per call keeps each helper's output apart. clearLog(nullptr) opens the root,
    // which gives the rendering the "VorlaneLog:" frame that the trimming below relies on.
    _voLogger log;
    log.clearLog(nullptr);
    f(log);
    StringBuffer sb;
    log.getLogText(sb);
    std::string text = str(sb);
    const std::string head = "VorlaneLog:\r\n";
    const std::string tail = "--VorlaneLog\r\n";
    // Text shorter than the frame means no root was rendered. Returning "?" then fails the
    // expected line instead of letting substr throw.
    if (text.size() < head.size() + tail.size())
        return "?";
    // Cut off the frame. For example, "VorlaneLog:\r\n  b: True\r\n--VorlaneLog\r\n" leaves "  b:
    // True\r\n".
    std::string body = text.substr(head.size(), text.size() - head.size() - tail.size());
    // rfind at position 0 works as a starts-with test, so only the two-space indent that marks a
    // child of the root is dropped.
    if (body.rfind("  ", 0) == 0)
        body = body.substr(2);
    // Only the final CRLF is removed, so a value that itself ends in "\r\n", as in the Texts test,
    // keeps its own line end.
    if (body.size() >= 2 && body.substr(body.size() - 2) == "\r\n")
        body.resize(body.size() - 2);
    return body;
}

TEST(LogBaseHelpers, NumbersAndBooleans)
{
    // Booleans render as True or False. Signed extremes keep their sign, and hex values are lower
    // case with a 0x prefix and no zero padding, so zero becomes "0x0".
    EXPECT_EQ(oneLine([](LogBase &l) { l.logDataBool("b", true); }), "b: True");
    EXPECT_EQ(oneLine([](LogBase &l) { l.logDataBool("b", false); }), "b: False");
    // The minimum int is spelled -2147483647 - 1 because the literal 2147483648 does not fit in an
    // int, so writing -2147483648 would negate a wider type.
    EXPECT_EQ(oneLine([](LogBase &l) { l.logDataInt("i", -2147483647 - 1); }), "i: -2147483648");
    EXPECT_EQ(oneLine([](LogBase &l) { l.logDataUInt32("u", 4294967295u); }), "u: 4294967295");
    EXPECT_EQ(oneLine([](LogBase &l) { l.logDataInt64("q", -9000000000LL); }), "q: -9000000000");
    EXPECT_EQ(oneLine([](LogBase &l) { l.logDataHexInt("h", 0xABCDEFu); }), "h: 0xabcdef");
    EXPECT_EQ(oneLine([](LogBase &l) { l.logDataHexInt("h", 0u); }), "h: 0x0");
}

TEST(LogBaseHelpers, Texts)
{
    // Spaces, a tab and CRLF on both sides show that logDataSb writes the value byte for byte,
    // while the trimmed variant strips both ends.
    StringBuffer sb(" \t padded \r\n");
    EXPECT_EQ(oneLine([&](LogBase &l) { l.logDataSb("s", sb); }), "s:  \t padded \r\n");
    EXPECT_EQ(oneLine([&](LogBase &l) { l.logDataSbTrimmed("s", sb); }), "s: padded");
    EXPECT_EQ(oneLine([](LogBase &l) { l.logDataBracketed("s", "x y"); }), "s: [x y]");
    XString xs;
    // A two-byte UTF-8 sequence checks that an XString value comes out with the same bytes.
    xs.setFromUtf8("caf\xC3\xA9");
    EXPECT_EQ(oneLine([&](LogBase &l) { EXPECT_TRUE(l.logDataXs("x", xs)); }), "x: caf\xC3\xA9");
    // With code page 1252 in force for the rest of the test, logDataAnsi converts from it, so the
    // single byte 0xE9 comes out as the same two UTF-8 bytes as the XString case.
    platform::ScopedAnsiCodePage cp(1252);
    EXPECT_EQ(oneLine([](LogBase &l) { l.logDataAnsi("a", "caf\xE9"); }), "a: caf\xC3\xA9");
}

TEST(LogBaseHelpers, SbMax)
{
    // The ellipsis is added whenever the length is at least the limit. A limit of 10 on ten
    // characters still gets "...", 11 prints the text bare, and 3 keeps "012" plus "...".
    StringBuffer ten("0123456789");
    EXPECT_EQ(oneLine([&](LogBase &l) { l.logDataSbMax("m", ten, 10); }), "m: 0123456789...");
    EXPECT_EQ(oneLine([&](LogBase &l) { l.logDataSbMax("m", ten, 11); }), "m: 0123456789");
    EXPECT_EQ(oneLine([&](LogBase &l) { l.logDataSbMax("m", ten, 3); }), "m: 012...");
}

TEST(LogBaseHelpers, Hex)
{
    // The bytes 0x0A and 0xFF cover a leading zero nibble and the top byte value. Byte hex is
    // upper case, unlike logDataHexInt, and a length of zero writes "(empty)" rather than nothing.
    const unsigned char bytes[] = {0x0A, 0xFF};
    EXPECT_EQ(oneLine([&](LogBase &l) { l.logDataHex("h", bytes, 0); }), "h: (empty)");
    EXPECT_EQ(oneLine([&](LogBase &l) { l.logDataHex("h", bytes, 2); }), "h: 0AFF");
    DataBuffer db;
    db.append(bytes, 2);
    // The DataBuffer overload must render the same bytes exactly as the pointer form does.
    EXPECT_EQ(oneLine([&](LogBase &l) { l.logDataHexDb("h", db); }), "h: 0AFF");
}

TEST(LogBaseHelpers, SecretValue)
{
    // Any non-empty secret shows as "***" whatever its content. An empty or null value writes the
    // tag and an empty value.
    EXPECT_EQ(oneLine([](LogBase &l) { l.logDataSecret("key", "0123abcd"); }), "key: ***");
    EXPECT_EQ(oneLine([](LogBase &l) { l.logDataSecret("key", ""); }), "key: ");
    EXPECT_EQ(oneLine([](LogBase &l) { l.logDataSecret("key", nullptr); }), "key: ");
}

TEST(LogBaseHelpers, TimestampAndElapsed)
{
    // The counter given to logTimestamp becomes part of the tag. The hour may take one or two
    // digits, so the pattern allows both.
    std::string ts = oneLine([](LogBase &l) { l.logTimestamp(3); });
    EXPECT_TRUE(std::regex_match(ts, std::regex(R"(Timestamp-3: \d{1,2}:\d\d:\d\d\.\d\d\d)"))) << ts;
    uint32_t now = platform::tickCount32();
    // A start 5 ms in the past gives a small elapsed value. The regex accepts any count of digits
    // because the scheduler may add time.
    std::string el = oneLine([&](LogBase &l) { l.logElapsedMs("e", now - 5); });
    EXPECT_TRUE(std::regex_match(el, std::regex(R"(e: Elapsed time: \d+ millisec)"))) << el;
    // A start in the future writes nothing.
    _voLogger log;
    log.clearLog(nullptr);
    log.logElapsedMs("e", platform::tickCount32() + 100000);
    StringBuffer sb;
    log.getLogText(sb);
    // Only the root frame is left, so the helper wrote no line at all, not even its tag.
    EXPECT_EQ(str(sb), "VorlaneLog:\r\n--VorlaneLog\r\n");
}

TEST(LogBaseHelpers, AllocFailure)
{
    _voLogger log;
    log.clearLog(nullptr);
    // logAllocFailure writes three root-level lines: a fixed message, the failure point and the
    // byte count. oneLine suits only single lines, so the full text is compared here.
    log.logAllocFailure("grow", 4096);
    StringBuffer sb;
    log.getLogText(sb);
    EXPECT_EQ(str(sb), "VorlaneLog:\r\n  Memory allocation failed.\r\n  failurePoint: grow\r\n  numBytes: 4096\r\n"
                       "--VorlaneLog\r\n");
}

TEST(LogBaseHelpers, EveryHelperIsSilentWhileMuted)
{
    _voLogger log;
    log.clearLog(nullptr);
    // While muted, every helper still returns true, so a caller cannot tell muted logging from a
    // success. The empty frame after popSuppress proves that none of them wrote.
    log.pushSuppress(true);
    StringBuffer sb("x");
    XString xs;
    DataBuffer db;
    const unsigned char b = 1;
    EXPECT_TRUE(log.logDataBool("t", true));
    EXPECT_TRUE(log.logDataInt("t", 1));
    EXPECT_TRUE(log.logDataUInt32("t", 1));
    EXPECT_TRUE(log.logDataInt64("t", 1));
    EXPECT_TRUE(log.logDataHexInt("t", 1));
    EXPECT_TRUE(log.logDataSb("t", sb));
    EXPECT_TRUE(log.logDataXs("t", xs));
    EXPECT_TRUE(log.logDataAnsi("t", "x"));
    EXPECT_TRUE(log.logDataSbTrimmed("t", sb));
    EXPECT_TRUE(log.logDataSbMax("t", sb, 1));
    EXPECT_TRUE(log.logDataBracketed("t", "x"));
    EXPECT_TRUE(log.logDataHex("t", &b, 1));
    EXPECT_TRUE(log.logDataHexDb("t", db));
    EXPECT_TRUE(log.logDataSecret("t", "x"));
    EXPECT_TRUE(log.logTimestamp(1));
    EXPECT_TRUE(log.logElapsedMs("t", 0));
    EXPECT_TRUE(log.logAllocFailure("p", 1));
    log.popSuppress();
    StringBuffer out;
    log.getLogText(out);
    EXPECT_EQ(str(out), "VorlaneLog:\r\n--VorlaneLog\r\n");
}

TEST(LogBaseState, SuppressStackDepthIsBounded)
{
    // LogNull keeps the same suppress stack while recording nothing, so the depth bound can be
    // tested without rendering.
    LogNull log;
    log.pushSuppress(false); // the flag before the 64 pushes of true
    for (int i = 0; i < 63; ++i)
        log.pushSuppress(true);
    // One false plus 63 trues gives 64 entries, the cap. Depth counts pushes whatever their flag.
    EXPECT_EQ(log.getSuppressDepth(), 64u);
    log.pushSuppress(false); // the 65th does nothing
    EXPECT_EQ(log.getSuppressDepth(), 64u);
    // The rejected push of false leaves true on top, so the log stays muted.
    EXPECT_TRUE(log.isMuted());
    for (int i = 0; i < 64; ++i)
        log.popSuppress();
    // After 64 pops the stack is empty, and an empty stack means not muted.
    EXPECT_FALSE(log.isMuted());
    EXPECT_EQ(log.getSuppressDepth(), 0u);
    log.popSuppress(); // at depth 0: nothing
    EXPECT_FALSE(log.isMuted());
}

TEST(LogBaseState, PopsRestoreInOrder)
{
    LogNull log;
    // Muting follows the top entry only. A false pushed over a true unmutes, and popping it brings
    // back the true below.
    log.pushSuppress(true);
    log.pushSuppress(false);
    EXPECT_FALSE(log.isMuted());
    log.popSuppress();
    EXPECT_TRUE(log.isMuted());
    log.popSuppress();
    EXPECT_FALSE(log.isMuted());
}

TEST(LogBaseState, LogNullAnswersTrueAndKeepsCallerOptions)
{
    _voLogger owner;
    // hasOption matches names from the comma list without regard to case, so "enabletls13" finds
    // "EnableTls13", and a name that is not listed is false.
    owner.setOptions("ForceDnsBgThread,EnableTls13");
    // A LogNull built from an owner takes the owner's options but discards all output. Every call
    // below answers true, even saveLogXml to a path in a directory that does not exist.
    LogNull log(owner);
    EXPECT_TRUE(log.hasOption("enabletls13"));
    EXPECT_FALSE(log.hasOption("DisableTls13"));
    EXPECT_TRUE(log.logError("x"));
    EXPECT_TRUE(log.logInfo("x"));
    EXPECT_TRUE(log.logPlainText("x"));
    EXPECT_TRUE(log.clearLog("x"));
    EXPECT_TRUE(log.enterContext("x", true));
    EXPECT_TRUE(log.leaveContext());
    EXPECT_TRUE(log.logData("x", "y"));
    EXPECT_TRUE(log.debugLogLine("x"));
    EXPECT_TRUE(log.debugLogData("x", "y"));
    EXPECT_TRUE(log.debugLogDataInt("x", 1));
    EXPECT_TRUE(log.saveLogXml(nullptr, "/nonexistent/never-written.xml"));
    StringBuffer sb("kept");
    log.getLogText(sb);
    log.getLogXml(sb);
    log.getLogHtml(sb);
    // None of the three renderings clears or appends, so the caller's buffer keeps its text.
    EXPECT_EQ(str(sb), "kept");
}

TEST(LogBaseState, ResultJsonReferenceIsReleased)
{
    // Counted flags its own destruction through the pointer, so the test can see when the last
    // reference goes.
    struct Counted : RefCountedObject {
        ~Counted() override { *destroyed = true; }
        bool *destroyed = nullptr;
    };
    bool destroyed = false;
    auto *obj = new Counted();
    obj->destroyed = &destroyed;
    // This single reference passes to the log. The object must already be destroyed after
    // releaseResultJson, so the log drops the reference it was given.
    obj->incRefCount();
    {
        LogNull log;
        log.setResultJsonObject(obj);
        EXPECT_EQ(log.getResultJsonObject(), obj);
        log.releaseResultJson();
        EXPECT_EQ(log.getResultJsonObject(), nullptr);
        EXPECT_TRUE(destroyed);
    }
}

TEST(LogBaseState, CngHandlesCloseInOrderSecondFirstThirdFourth)
{
    // The vector is static so the captureless lambda, which converts to a plain function pointer,
    // can reach it.
    static std::vector<int32_t> closed;
    closed.clear();
    _voCngHandles::setCloseFunction([](int32_t slot, void *) { closed.push_back(slot); });
    int dummy[4];
    {
        LogNull log;
        for (int i = 0; i < 4; ++i)
            log.getCngHandles().setHandle(i, &dummy[i]);
    }
    // The close function is global, so it is reset after the log is gone to keep it from affecting
    // other tests.
    _voCngHandles::setCloseFunction(nullptr);
    // Destroying the LogNull closes each set slot in a fixed order that is not index order: slot 1
    // before slot 0.
    EXPECT_EQ(closed, (std::vector<int32_t>{1, 0, 2, 3}));
}

TEST(LogContextExitorTest, EntersAndLeaves)
{
    _voLogger log;
    log.clearLog(nullptr);
    {
        // The exitor enters the context on construction and leaves it in its destructor. So
        // "inside" is indented four spaces under "Scope:", and "after" returns to the root's two
        // spaces.
        LogContextExitor ctx(log, "Scope");
        log.logInfo("inside");
    }
    log.logInfo("after");
    StringBuffer sb;
    log.getLogText(sb);
    EXPECT_EQ(str(sb), "VorlaneLog:\r\n  Scope:\r\n    inside\r\n  --Scope\r\n  after\r\n--VorlaneLog\r\n");
}

TEST(LogContextExitorTest, ConditionalFalseDoesNothing)
{
    // Only the two context calls are overridden, so the counters show exactly whether the exitor
    // made them.
    struct Counting : LogNull {
        bool enterContext(const char *, bool) override
        {
            ++enters;
            return true;
        }
        bool leaveContext() override
        {
            ++leaves;
            return true;
        }
        int enters = 0;
        int leaves = 0;
    } log;
    {
        // A false condition holds no log, so the exitor makes neither the enter call nor the leave
        // call.
        LogContextExitor off = LogContextExitor::conditional(log, "x", false);
        EXPECT_EQ(off.getLog(), nullptr);
    }
    EXPECT_EQ(log.enters, 0);
    EXPECT_EQ(log.leaves, 0);
    {
        LogContextExitor on = LogContextExitor::conditional(log, "x", true);
    }
    EXPECT_EQ(log.enters, 1);
    EXPECT_EQ(log.leaves, 1);
    {
        // A null log is accepted and makes no call either; enters stays at 1 from the block
        // before.
        LogContextExitor none(nullptr, "x");
    }
    EXPECT_EQ(log.enters, 1);
}

} // namespace
} // namespace vorlane::test

namespace vorlane::test {
namespace {

TEST(LogBaseHelpers, Base64SysTimeAndWindowsError)
{
    const unsigned char bytes[] = {'a', 'b', 'c', 'd'};
    // Four bytes are not a multiple of three, so the base64 text ends in two padding signs. Zero
    // bytes give an empty value.
    EXPECT_EQ(oneLine([&](LogBase &l) { l.logDataBase64("b", bytes, 4); }), "b: YWJjZA==");
    EXPECT_EQ(oneLine([&](LogBase &l) { l.logDataBase64("b", bytes, 0); }), "b: ");
    // Only the date and time fields are set. The line is matched as a prefix because more may
    // follow the seconds, and a dayOfWeek of 3 renders as Wed.
    VorlaneSysTime t;
    t.m_year = 2024;
    t.m_month = 1;
    t.m_day = 17;
    t.m_dayOfWeek = 3;
    t.m_hour = 10;
    t.m_minute = 20;
    t.m_second = 30;
    std::string line = oneLine([&](LogBase &l) { l.logDataSysTime("t", t); });
    EXPECT_EQ(line.rfind("t: Wed, 17 Jan 2024 10:20:30", 0), 0u) << line;
    // Code 0 writes no line, so the body is empty. A non-zero code writes the system message under
    // the WindowsError tag.
    EXPECT_EQ(oneLine([](LogBase &l) { l.logWindowsError(0); }), "");
    std::string err = oneLine([](LogBase &l) { l.logWindowsError(2); });
    EXPECT_EQ(err, "WindowsError: The system cannot find the file specified.");
}

} // namespace
} // namespace vorlane::test
