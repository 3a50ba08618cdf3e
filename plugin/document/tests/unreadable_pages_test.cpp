// Page searches over pages that fail to load: a missing page is passed over and the search goes
// on to the pages after it; a long run of them means the document's pages cannot be read, and
// the search stops with a failure instead of walking every page the tree claims.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/document/AcrobatDoc.h"
#include "plugin/document/PageQueries.h"
#include "plugin/document/PageReadFailures.h"
#include "plugin/document/TextSearchRule.h"
#include "plugin/document/tests/TestPdf.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/tests/HostFixture.h"
#include "testsupport/TempFiles.h"

using namespace vorlane::testsupport;

namespace {

class UnreadablePages : public HostFixture {};

} // namespace

TEST_F(UnreadablePages, ALongRunOfPagesThatFailStopsTheSearch) {
    const struct {
        int missing;
        bool read;
    } cases[] = {
        {1, true},
        {CPageReadFailures::kLongestRun - 1, true},
        {CPageReadFailures::kLongestRun, false},
        {150, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.missing);
        TempFile file("missing.pdf");
        writeFile(file.path(), PdfWithMissingPages(c.missing, "To: late@x.example"));
        CAcrobatDoc doc;
        ASSERT_TRUE(doc.Open(PosixPathToWindowsW(file.path())));
        ASSERT_EQ(doc.GetNumPages(), c.missing + 1);
        // The page after the missing ones is found only when the search gets there.
        const int found = c.read ? 1 : 0;

        CArray<CSearchString> list;
        list.Add(CSearchString{u"To: \\S+", false, false, nullptr});
        CArray<CFindTextEntryW> hits;
        EXPECT_EQ(doc.FindTextMatches(0, c.missing, nullptr, false, list, hits), c.read);
        ASSERT_EQ(hits.GetSize(), found);
        if (found) {
            EXPECT_EQ(hits[0].page, c.missing);
        }

        CArray<CTextSearchRule> rules;
        CTextSearchRule rule;
        rule.m_pattern = u"To: \\S+";
        rules.Add(rule);
        EXPECT_EQ(doc.SearchRules(rules, false), c.read);
        EXPECT_EQ(rules[0].m_hits.GetSize(), found);
        doc.Close();
    }
}
