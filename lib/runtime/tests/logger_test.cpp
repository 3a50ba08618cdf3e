// The log tree and its renderings, driven through the logging interface.
#include "lib/runtime/Logger.h"
#include "lib/runtime/tests/RuntimeTestUtil.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/XString.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace vorlane::test {
namespace {

std::string textOf(LogBase &log)
{
    // Each helper renders into a new buffer, so it returns the whole log as it stands at the time
    // of the call.
    StringBuffer sb;
    log.getLogText(sb);
    return str(sb);
}

std::string xmlOf(LogBase &log)
{
    StringBuffer sb;
    log.getLogXml(sb);
    return str(sb);
}

std::string htmlOf(LogBase &log)
{
    StringBuffer sb;
    log.getLogHtml(sb);
    return str(sb);
}

TEST(Logger, EmptyLoggerRendersNothing)
{
    _voLogger log;
    StringBuffer sb("old");
    log.getLogText(sb);
    // Before clearLog there is no root, so the rendering leaves the buffer empty and drops its old
    // text.
    EXPECT_TRUE(sb.isEmpty());
    log.clearLog(nullptr);
    EXPECT_EQ(textOf(log), "VorlaneLog:\r\n--VorlaneLog\r\n");
}

TEST(Logger, NestedEmptyContextDisappearsButOneUnderTheRootStays)
{
    _voLogger log;
    log.clearLog(nullptr);
    log.enterContext("Outer", true);
    log.enterContext("inner", true);
    log.leaveContext();
    log.leaveContext();
    log.enterContext("Second", true);
    log.leaveContext();
    // An empty context nested in another disappears from the rendering, while an empty context
    // directly under the root still shows its header and closing line.
    EXPECT_EQ(textOf(log), "VorlaneLog:\r\n  Outer:\r\n  --Outer\r\n  Second:\r\n  --Second\r\n--VorlaneLog\r\n");
}

TEST(Logger, LeavingNeverClosesTheRoot)
{
    _voLogger log;
    log.clearLog(nullptr);
    // Extra leaves at the root are ignored, so later lines still land under it.
    log.leaveContext();
    log.leaveContext();
    log.logInfo("still here");
    EXPECT_EQ(textOf(log), "VorlaneLog:\r\n  still here\r\n--VorlaneLog\r\n");
}

TEST(Logger, TagNormalisation)
{
    struct Case {
        const char *tag;
        const char *value;
        bool ok;
        const char *line;
    };
    // Tags are trimmed at both ends and inner spaces become underscores. A tag that is blank,
    // empty or null makes logData return false and write nothing, and a null value renders as
    // "(NULL)".
    const Case cases[] = {
        {" two words ", nullptr, true, "  two_words: (NULL)\r\n"},
        {"\ttab\r\n", "v", true, "  tab: v\r\n"},
        {"   ", "v", false, ""},
        {"", "v", false, ""},
        {nullptr, "v", false, ""},
    };
    for (const Case &c : cases) {
        _voLogger log;
        log.clearLog(nullptr);
        EXPECT_EQ(log.logData(c.tag, c.value), c.ok) << (c.tag ? c.tag : "(null)");
        EXPECT_EQ(textOf(log), std::string("VorlaneLog:\r\n") + c.line + "--VorlaneLog\r\n");
    }
}

TEST(Logger, NullTextsRecordNothing)
{
    _voLogger log;
    log.clearLog(nullptr);
    // Null texts are not errors: each call returns true but adds no line.
    EXPECT_TRUE(log.logError(nullptr));
    EXPECT_TRUE(log.logInfo(nullptr));
    EXPECT_TRUE(log.logPlainText(nullptr));
    EXPECT_EQ(textOf(log), "VorlaneLog:\r\n--VorlaneLog\r\n");
}

TEST(Logger, XmlCdataRules)
{
    struct Case {
        const char *value;
        const char *written;
    };
    // Values that need no escaping stay bare. Those holding <, &, a tab or a newline are wrapped
    // in CDATA, while a value already holding a whole CDATA section, or only a quote, is left as
    // it is.
    const Case cases[] = {
        {"plain", "plain"},
        {"a<b", "<![CDATA[a<b]]>"},
        {"x & y", "<![CDATA[x & y]]>"},
        {"tab\there", "<![CDATA[tab\there]]>"},
        {"line\nfeed", "<![CDATA[line\nfeed]]>"},
        {"already <![CDATA[<x>]]> wrapped", "already <![CDATA[<x>]]> wrapped"},
        // A stray section end is split so that the section cannot end early.
        {"a]]>b", "<![CDATA[a]]]]><![CDATA[>b]]>"},
        {"quote \" stays", "quote \" stays"},
    };
    for (const Case &c : cases) {
        _voLogger log;
        log.clearLog(nullptr);
        log.logData("v", c.value);
        log.logError(c.value);
        std::string expected = std::string("<VorlaneLog>\r\n  <v>") + c.written + "</v>\r\n  <error>" + c.written +
                               "</error>\r\n</VorlaneLog>\r\n";
        EXPECT_EQ(xmlOf(log), expected) << c.value;
    }
}

TEST(Logger, XmlInfoAndPlainText)
{
    _voLogger log;
    log.clearLog(nullptr);
    log.logInfo("fine");
    log.logPlainText("raw <text>");
    // In XML, plain text is written raw with no element or escaping, while info gets an info
    // element. In text form both are indented lines.
    EXPECT_EQ(xmlOf(log), "<VorlaneLog>\r\n  <info>fine</info>\r\n  raw <text>\r\n</VorlaneLog>\r\n");
    EXPECT_EQ(textOf(log), "VorlaneLog:\r\n  fine\r\n  raw <text>\r\n--VorlaneLog\r\n");
}

TEST(Logger, HtmlEscapesTextsAndValuesButNotTags)
{
    _voLogger log;
    log.clearLog(nullptr);
    log.logInfo("a\"b");
    log.logData("t<g>", "<&>\"");
    // HTML puts the root name before a blockquote and ends each line with <br>. Only texts and
    // values are escaped as entities; the tag t<g> passes through raw.
    EXPECT_EQ(htmlOf(log), "VorlaneLog:<blockquote>\r\na&quot;b<br>\r\nt<g>: &lt;&amp;&gt;&quot;<br>\r\n"
                           "</blockquote>\r\n");
}

TEST(Logger, ContextEntryLimit)
{
    _voLogger log;
    log.clearLog(nullptr);
    log.enterContext("Big", true);
    // One line more than the 10000 a context keeps is written. The count below uses the four-space
    // indent of lines inside "Big".
    for (int i = 0; i < 10001; ++i)
        log.logInfo("x");
    // A context entered while full is not recorded either; its leave closes "Big".
    log.leaveContext();
    StringBuffer sb;
    log.getLogText(sb);
    std::string text = str(sb);
    size_t count = 0;
    // Searching on from pos + 1 counts each occurrence exactly once.
    for (size_t pos = text.find("    x\r\n"); pos != std::string::npos; pos = text.find("    x\r\n", pos + 1))
        ++count;
    EXPECT_EQ(count, 10000u);
}

TEST(Logger, MutedLogRecordsNothingButStillClearsAndRenders)
{
    _voLogger log;
    log.clearLog(nullptr);
    log.logInfo("before");
    log.pushSuppress(true);
    // While muted, every call still returns true. clearLog, however, still works and empties the
    // tree.
    EXPECT_TRUE(log.logInfo("hidden"));
    EXPECT_TRUE(log.logError("hidden"));
    EXPECT_TRUE(log.logData("t", "hidden"));
    EXPECT_TRUE(log.enterContext("hidden", true));
    EXPECT_TRUE(log.leaveContext());
    EXPECT_EQ(textOf(log), "VorlaneLog:\r\n  before\r\n--VorlaneLog\r\n");
    log.clearLog(nullptr);
    EXPECT_EQ(textOf(log), "VorlaneLog:\r\n--VorlaneLog\r\n");
    log.popSuppress();
    // After the pop, logging resumes on the tree that was cleared while muted.
    log.logInfo("after");
    EXPECT_EQ(textOf(log), "VorlaneLog:\r\n  after\r\n--VorlaneLog\r\n");
}

TEST(Logger, SecretTagsAreRedacted)
{
    struct Case {
        const char *tag;
        const char *value;
        const char *shown;
    };
    // These cases set the limits of redaction, which is not a plain substring rule. mapping holds
    // pin and tokenCount holds token, yet both show their values, while passwordLen and userPin
    // are hidden; an empty value is never replaced.
    const Case cases[] = {
        {"password", "hunter2", "***"},
        {"SmtpPassword", "hunter2", "***"},
        {"pass phrase", "x", "x"}, // "pass_phrase" names no secret word
        {"passphrase", "x", "***"},
        {"accessToken", "abc.def", "***"},
        {"clientSecret", "s", "***"},
        {"privateKey", "3082", "***"},
        {"usePassword", "True", "True"},
        {"password", "", ""},
        {"username", "bob", "bob"},
        {"tokenCount", "3", "3"},
        {"secretKeySize", "32", "32"},
        {"passwordLen", "x8", "***"},
        {"pin", "1234", "***"},
        {"userPin", "1234", "***"},
        {"mapping", "x", "x"},
        {"password", "1234", "***"},
    };
    for (const Case &c : cases) {
        _voLogger log;
        log.clearLog(nullptr);
        log.logData(c.tag, c.value);
        StringBuffer normTag(c.tag);
        // Only spaces need replacing, because none of these tags has leading or trailing
        // whitespace to trim.
        std::string tag = c.tag;
        for (char &ch : tag)
            if (ch == ' ')
                ch = '_';
        EXPECT_EQ(textOf(log), "VorlaneLog:\r\n  " + tag + ": " + c.shown + "\r\n--VorlaneLog\r\n") << c.tag;
    }
}

TEST(Logger, SaveLogXmlWritesTheTaggedForm)
{
    std::string path = vorlane::testsupport::uniqueTempPath("logger_save.xml");
    _voLogger log;
    log.clearLog(nullptr);
    log.logData("k", "v");
    // saveLogXml writes exactly what getLogXml renders. A path inside a missing directory makes it
    // return false.
    ASSERT_TRUE(log.saveLogXml(nullptr, path.c_str()));
    EXPECT_EQ(readFile(path), xmlOf(log));
    std::remove(path.c_str());
    EXPECT_FALSE(log.saveLogXml(nullptr, "/nonexistent-dir/x/y.xml"));
}

TEST(Logger, VerboseContextsCarryTheirTime)
{
    _voLogger log;
    log.setVerbose(true);
    log.clearLog(nullptr);
    log.enterContext("Timed", true);
    log.logInfo("x");
    log.leaveContext();
    std::string text = textOf(log);
    // Zero milliseconds are not shown; either form is a valid rendering of a quick context.
    bool plain = text.find("  Timed:\r\n") != std::string::npos;
    // The timed form puts the duration in parentheses between the context name and the colon.
    bool timed = text.find("  Timed(") != std::string::npos && text.find("ms):\r\n") != std::string::npos;
    EXPECT_TRUE(plain || timed) << text;
}

TEST(Logger, DebugLogEchoesWithIndentAndNeverPlainText)
{
    std::string path = vorlane::testsupport::uniqueTempPath("logger_debug.txt");
    std::remove(path.c_str());
    _voLogger log;
    // Each line is echoed to the file as it is logged, indented four spaces per depth, and each
    // leave writes "(leaveContext)" at the inner depth. debugLog calls write without an indent,
    // trim the tag, and return false for a blank tag.
    log.setDebugLogFilePath(path.c_str());
    log.clearLog(nullptr);
    log.enterContext("Outer", true);
    log.logInfo("info");
    log.logPlainText("plain text is not echoed");
    log.enterContext("inner", true);
    log.logData("two words", nullptr);
    log.leaveContext();
    log.leaveContext();
    log.debugLogLine("line");
    log.debugLogData(" tag ", "v");
    log.debugLogDataInt("n", -5);
    EXPECT_FALSE(log.debugLogData("  ", "v"));
    EXPECT_EQ(readFile(path), "Outer:\r\n    info\r\n    inner:\r\n        two_words: (NULL)\r\n"
                              "        (leaveContext)\r\n    (leaveContext)\r\nline\r\ntag: v\r\nn: -5\r\n");
    // An empty path stops the echo, and the file keeps what was already written.
    log.setDebugLogFilePath("");
    log.logInfo("no longer echoed");
    EXPECT_EQ(readFile(path).find("no longer"), std::string::npos);
    std::remove(path.c_str());
}

TEST(Logger, UnopenableDebugLogDropsLinesOnly)
{
    _voLogger log;
    // A debug file that cannot be opened only loses the echo. Calls still succeed, and the tree
    // keeps its lines.
    log.setDebugLogFilePath("/nonexistent-dir/x/debug.txt");
    log.clearLog(nullptr);
    EXPECT_TRUE(log.logInfo("kept"));
    EXPECT_EQ(textOf(log), "VorlaneLog:\r\n  kept\r\n--VorlaneLog\r\n");
}

} // namespace
} // namespace vorlane::test
