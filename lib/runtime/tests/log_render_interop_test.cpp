// The tagged last-error rendering parses as XML (checked with xmllint).
#include "lib/runtime/Logger.h"
#include "lib/runtime/tests/RuntimeTestUtil.h"
#include "lib/runtime/tests/SampleObject.h"
#include "testsupport/Process.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace vorlane::test {
namespace {

// Runs xmllint over the text; true when it parses. Its messages are written to out.
bool xmllintParses(const std::string &xml, std::string &out)
{
    // The text goes through a temp file because xmllint reads a path. The quotes keep the path as
    // one argument, and 2>&1 puts xmllint's messages into the captured output.
    testsupport::TempFile file("log_interop.xml");
    testsupport::writeFile(file.path(), xml);
    const testsupport::CommandResult r = testsupport::runCommand("xmllint --noout '" + file.path() + "' 2>&1");
    out = r.out;
    return r.exit == 0;
}

bool haveXmllint() { return testsupport::haveCommand("xmllint"); }

TEST(LogRenderInterop, SampleCallXmlParses)
{
    // The test fails rather than skips when xmllint is missing.
    ASSERT_TRUE(haveXmllint()) << "xmllint (libxml2-utils) is needed";
    VoSample obj;
    obj.put_Utf8(true);
    ASSERT_NE(obj.greet("World", "s3cret"), nullptr);
    std::string errors;
    EXPECT_TRUE(xmllintParses(obj.lastErrorXml(), errors)) << errors;
    // Empty arguments produce a second last-error log, which must also parse.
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
    // Each value holds markup characters, a control character or a CDATA end marker. Each is
    // written as data, error and info, so every element kind has to stay well formed.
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
