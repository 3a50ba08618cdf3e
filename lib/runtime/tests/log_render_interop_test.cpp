// The tagged last-error rendering parses as XML (checked with xmllint).
#include "lib/runtime/Logger.h"
#include "lib/runtime/tests/RuntimeTestUtil.h"
#include "lib/runtime/tests/SampleObject.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace vorlane::test {
namespace {

// Runs xmllint over the text; true when it parses. The parsed form is written to out.
bool xmllintParses(const std::string &xml, std::string &out)
{
    static int n = 0;
    // CTest runs each test in its own process, in parallel: the pid keeps the names apart.
    std::string base = ::testing::TempDir() + "vo_log_interop_" + std::to_string(getpid()) + "_" +
                       std::to_string(++n);
    {
        std::ofstream f(base + ".xml", std::ios::binary);
        f << xml;
    }
    std::string cmd = "xmllint --noout " + base + ".xml 2>" + base + ".err";
    int rc = std::system(cmd.c_str());
    out = readFile(base + ".err");
    std::remove((base + ".xml").c_str());
    std::remove((base + ".err").c_str());
    return rc == 0;
}

bool haveXmllint() { return std::system("command -v xmllint >/dev/null 2>&1") == 0; }

TEST(LogRenderInterop, SampleCallXmlParses)
{
    ASSERT_TRUE(haveXmllint()) << "xmllint (libxml2-utils) is needed";
    VoSample obj;
    obj.put_Utf8(true);
    ASSERT_NE(obj.greet("World", "s3cret"), nullptr);
    std::string errors;
    EXPECT_TRUE(xmllintParses(obj.lastErrorXml(), errors)) << errors;
    obj.greet("", "");
    EXPECT_TRUE(xmllintParses(obj.lastErrorXml(), errors)) << errors;
}

TEST(LogRenderInterop, MarkupInValuesStaysWellFormed)
{
    ASSERT_TRUE(haveXmllint()) << "xmllint (libxml2-utils) is needed";
    _voLogger log;
    log.setVerbose(true);
    log.clearLog(nullptr);
    log.enterContext("Outer", true);
    for (const char *v : {"a<b", "x & y", "t\tab", "two\nlines", "end ]]> marker", "<![CDATA[<ok>]]>", "]]>"}) {
        log.logData("value", v);
        log.logError(v);
        log.logInfo(v);
    }
    log.leaveContext();
    StringBuffer xml;
    log.getLogXml(xml);
    std::string errors;
    EXPECT_TRUE(xmllintParses(str(xml), errors)) << errors << "\n" << str(xml);
}

} // namespace
} // namespace vorlane::test
