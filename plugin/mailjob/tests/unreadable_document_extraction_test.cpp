// An input document whose pages cannot be read is told apart from one whose pages hold no
// address, whether its addresses come from patterns or from the address dictionary; a page that
// fails now and then is passed over as before.
#include <gtest/gtest.h>

#include <string>

#include "plugin/document/tests/TestPdf.h"
#include "plugin/mailjob/EmailDescription.h"
#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/mailjob/tests/MailjobFixture.h"
#include "plugin/shell/PathUtils.h"
#include "testsupport/TempFiles.h"

using namespace vorlane::testsupport;

namespace {

class UnreadableDocumentExtraction : public MailjobFixture {};

} // namespace

TEST_F(UnreadableDocumentExtraction, PagesThatCannotBeReadAreNotTakenForPagesWithoutAnAddress) {
    const struct {
        int missing;
        bool dictionary; // the address from the dictionary, not from a pattern
        bool read;
        const char *to;
    } cases[] = {
        {1, false, true, "late@x.example"},
        {1, true, true, "acme@x.example"},
        {150, false, false, ""},
        {150, true, false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.missing) + (c.dictionary ? " with the dictionary" : " with patterns"));
        TempFile file("missing.pdf");
        writeFile(file.path(), PdfWithMissingPages(c.missing, c.dictionary ? "ACME Corp" : "To: late@x.example"));
        CMailDocumentCommand config;
        config.LastPage = -1; // every page
        if (c.dictionary) {
            config.ExtractMailto = config.ExtractCC = config.ExtractBCC = config.ExtractSubject = 0;
            config.UseDictionary = 1;
            config.Dictionary.AddEntry(u"ACME Corp", u"acme@x.example");
        }
        CEmailDescription record;
        EXPECT_EQ(config.FillEmailDescription(PosixPathToWindowsW(file.path()), record), c.read);
        EXPECT_EQ(JoinRecipients(record.To), CStringA(c.to));
    }
}
