// Splitting a mail job's documents before extraction: one part per recipient with its pages and
// its only-to mark, parts of N pages with the e-mail properties and comment annotations, and the
// check of typed address lists.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "plugin/document/AcrobatDoc.h"
#include "plugin/document/AcrobatPage.h"
#include "plugin/document/tests/TestPdf.h"
#include "plugin/mailjob/MailDocumentCommand.h"
#include "plugin/mailjob/Preprocessing.h"
#include "plugin/mailjob/SplitBeforeSending.h"
#include "plugin/mailjob/tests/MailjobFixture.h"

namespace {

// SetUp points XDG_CONFIG_HOME at the test folder, and the split parts are then found under
// Tolvane\Dispatchery\TempFiles inside it. TearDown puts the variable back as it was, or unsets it
// if it was absent.
class SplitBeforeSending : public MailjobFixture {
protected:
    void SetUp() override {
        MailjobFixture::SetUp();
        // Whether the variable existed is kept apart from its value, because restoring an empty
        // value would differ from unsetting it.
        const char *old = std::getenv("XDG_CONFIG_HOME");
        m_oldConfig = old ? old : "";
        m_hadConfig = old != nullptr;
        ::setenv("XDG_CONFIG_HOME", folder.posix().c_str(), 1);
    }
    void TearDown() override {
        if (m_hadConfig)
            ::setenv("XDG_CONFIG_HOME", m_oldConfig.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }
    // A document whose pages hold the given lines of text.
    CStringW make(const std::string &name, const std::vector<std::vector<std::string>> &pages,
                  const std::function<void(TestPdf &)> &more = {}) {
        // Each line is drawn at x 72 in 11 pt, starting at y 700 and moving 20 down per line, so
        // the third line sits at y 660. The optional callback can change the PDF before its bytes
        // are written. The returned path is Windows-style.
        TestPdf pdf;
        pdf.pages.resize(pages.size());
        for (size_t p = 0; p < pages.size(); ++p)
            for (size_t l = 0; l < pages[p].size(); ++l)
                pdf.pages[p].content += TextAt(72, 700 - 20.0 * double(l), 11, pages[p][l]);
        if (more)
            more(pdf);
        folder.write(name, pdf.bytes());
        return folder.win() + CStringW(name.c_str());
    }
    CStringW partsFolder() const { return folder.win() + u"Tolvane\\Dispatchery\\TempFiles\\"; }
    std::string m_oldConfig;
    bool m_hadConfig = false;
};

struct Part {
    int pages;
    std::string onlyTo;
    std::string firstLine;
};

Part readPart(const CStringW &path) {
    // A pages value of -1 marks a part that could not be opened.
    Part part{-1, "", ""};
    CAcrobatDoc doc;
    if (!doc.Open(path))
        return part;
    part.pages = doc.GetNumPages();
    CStringA value;
    doc.GetDocInfoA("DISPATCHERY_EMAIL_ONLY_TO", value);
    part.onlyTo = value.GetString();
    // The rectangle is 612 by 792 points in 16.16 fixed point, for example 612 << 16 = 40108032.
    // Only the text of the first page is read.
    ASFixedRect all{0, 0, 612 << 16, 792 << 16};
    CStringW text;
    doc.GetTextInRect(0, all, text, false);
    part.firstLine = CStringA(text).GetString();
    return part;
}

// Each call is recorded as a string so that the order of calls can be compared as a whole.
// IsCancelled counts calls only when cancelAt is positive; with cancelAt 2 the first call returns
// false and the second returns true.
class RecordingProgress : public CSplitProgress {
public:
    void SetRange(int range) override { calls.push_back("range " + std::to_string(range)); }
    void SetProgress(int value) override { calls.push_back("progress " + std::to_string(value)); }
    void SetDetailText(const char *text) override { calls.push_back(text); }
    bool IsCancelled() override { return cancelAt > 0 && ++asked >= cancelAt; }
    std::vector<std::string> calls;
    int cancelAt = 0, asked = 0;
};

} // namespace

// Addresses must be separated by ';' and may have spaces after it. A comma, a trailing ';', a
// leading space, plain text, an empty string or a null pointer all fail.
TEST(AddressLists, SemicolonSeparatedAddressesOnly) {
    struct Case {
        const char *text;
        bool valid;
    } cases[] = {{"ann@example.com", true},
                 {"ann@example.com;bob@example.org", true},
                 {"ann@example.com; bob@example.org;  carl@example.net", true},
                 {"ann@example.com,bob@example.org", false},
                 {"ann@example.com;", false},
                 {" ann@example.com", false},
                 {"not an address", false},
                 {"", false}};
    for (const Case &c : cases)
        EXPECT_EQ(IsValidEmailAddressList(c.text), c.valid) << c.text;
    EXPECT_FALSE(IsValidEmailAddressList(nullptr));
}

TEST_F(SplitBeforeSending, OnePartPerRecipientWithTheBlocksOfItsPages) {
    CMailDocumentCommand config;
    config.BlockedEmails.SetAt("dan@example.com", "");
    CStringW input = make("recipients.pdf", {{"To: ann@example.com"},
                                             {"To: dan@example.com"},
                                             {"To: bob@example.com"},
                                             {"To: ANN@example.com"},
                                             {"To: carl@example.com"},
                                             {"cc: carl@example.com"}});
    CStringArrayW work, report;
    ASSERT_TRUE(SplitByRecipient(config, input, work, report));
    EXPECT_TRUE(report.IsEmpty());
    ASSERT_EQ(work.GetSize(), 2);
    EXPECT_EQ(work[0], partsFolder() + u"recipientsDoc1.pdf");
    EXPECT_EQ(work[1], partsFolder() + u"recipientsDoc2.pdf");
    Part ann = readPart(work[0]), bob = readPart(work[1]);
    EXPECT_EQ(ann.pages, 2);
    EXPECT_EQ(ann.onlyTo, "ann@example.com");
    EXPECT_EQ(ann.firstLine, "To: ann@example.com\n");
    EXPECT_EQ(bob.pages, 1);
    EXPECT_EQ(bob.onlyTo, "bob@example.com");
    ASSERT_EQ(config.TempFiles.GetSize(), 2);
    EXPECT_EQ(config.TempFiles[1], work[1]);

    // Blocks of two pages: Ann's pages 1 and 4 bring pages 1-2 and 3-4; a second run gets new names.
    config.SplitNumPagesPerFile = 2;
    work.RemoveAll();
    ASSERT_TRUE(SplitByRecipient(config, input, work, report));
    ASSERT_EQ(work.GetSize(), 2);
    // The suffix _1 shows that the second run does not reuse the names the first run left in the
    // folder. Bob's page 3 brings pages 3 and 4, hence his 2 pages.
    EXPECT_EQ(work[0], partsFolder() + u"recipientsDoc1_1.pdf");
    EXPECT_EQ(readPart(work[0]).pages, 4);
    EXPECT_EQ(readPart(work[1]).pages, 2);
}

// A page with only a cc line gives no To address. The call still returns true, makes no parts and
// adds one report line.
TEST_F(SplitBeforeSending, ADocumentWithoutRecipientsIsReportedAndLeftWhole) {
    CMailDocumentCommand config;
    CStringW input = make("nobody.pdf", {{"Nothing to see"}, {"cc: only@example.com"}});
    CStringArrayW work, report;
    EXPECT_TRUE(SplitByRecipient(config, input, work, report));
    EXPECT_TRUE(work.IsEmpty());
    ASSERT_EQ(report.GetSize(), 1);
    EXPECT_EQ(report[0], u"Input document " + input +
                             u" does not contain \"mail-to\" email addresses that can be used to combine documents for "
                             u"each recipient.");
}

// Five pages in blocks of two give three parts of 2, 2 and 1 pages, named Page1 to Page3 by part
// number. Page 3 becomes the first page of part 2, where the Text and Ink comments stay and the
// Link is not kept. The info entries are copied to each part.
TEST_F(SplitBeforeSending, PartsOfNPagesCarryPropertiesAndComments) {
    CMailDocumentCommand config;
    config.SplitNumPagesPerFile = 2;
    CStringW input = make("report.pdf", {{"one"}, {"two"}, {"three"}, {"four"}, {"five"}}, [](TestPdf &pdf) {
        pdf.info = "<< /MailTo (ann@example.com) /Subject (Figures) /CC () /Title (Report) >>";
        pdf.pages[2].annots = {"<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] /Contents (note) >>",
                               "<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /A << /S /URI /URI (http://x.test/) >> >>",
                               "<< /Type /Annot /Subtype /Ink /Rect [0 0 9 9] /InkList [[1 1 5 5]] >>"};
    });
    CStringArrayW work, report;
    RecordingProgress progress;
    ASSERT_TRUE(SplitIntoParts(config, input, work, report, &progress));
    ASSERT_EQ(work.GetSize(), 3);
    EXPECT_EQ(work[0], partsFolder() + u"report.Page1.pdf");
    EXPECT_EQ(work[2], partsFolder() + u"report.Page3.pdf");
    // Progress sets the range to the number of parts, then for each part reports its number
    // followed by the detail text.
    EXPECT_EQ(progress.calls, (std::vector<std::string>{"range 3", "progress 1", "Splitting document (1 out of 3)...",
                                                        "progress 2", "Splitting document (2 out of 3)...", "progress 3",
                                                        "Splitting document (3 out of 3)..."}));
    CAcrobatDoc second;
    ASSERT_TRUE(second.Open(work[1]));
    EXPECT_EQ(second.GetNumPages(), 2);
    CStringA mailTo, subject, cc;
    EXPECT_TRUE(second.GetDocInfoA("MailTo", mailTo));
    EXPECT_EQ(mailTo, "ann@example.com");
    EXPECT_TRUE(second.GetDocInfoA("Subject", subject));
    EXPECT_EQ(subject, "Figures");
    CAcrobatPage page;
    ASSERT_TRUE(second.AcquirePage(page, 0));
    std::vector<std::string> kinds;
    for (int i = 0; i < page.GetNumAnnots(); ++i)
        kinds.push_back(gCoreHFT->ASAtomGetString(gPDModelHFT->PDAnnotGetSubtype(page.GetAnnot(i))));
    EXPECT_EQ(kinds, (std::vector<std::string>{"Text", "Ink"}));
    EXPECT_EQ(readPart(work[2]).pages, 1);
    EXPECT_EQ(config.TempFiles.GetSize(), 3);

    // A block size of 0 counts as 1.
    config.SplitNumPagesPerFile = 0;
    work.RemoveAll();
    // A null progress object is accepted.
    ASSERT_TRUE(SplitIntoParts(config, input, work, report, nullptr));
    EXPECT_EQ(work.GetSize(), 5);
    EXPECT_TRUE(report.IsEmpty());
}

// A directory stands where part 2 would be saved, so that save fails. The call then returns false
// but goes on, keeping part 3, so work holds parts 1 and 3.
TEST_F(SplitBeforeSending, APartThatCannotBeSavedIsReportedAndTheLaterPartsStay) {
    CMailDocumentCommand config;
    CStringW input = make("statement.pdf", {{"one"}, {"two"}, {"three"}});
    CStringA temp;
    GetTempFolder(temp);
    // Something that is not a file stands where the second part goes.
    const std::string blocked = folder.posix() + "/Tolvane/Dispatchery/TempFiles/statement.Page2.pdf";
    // ::mkdir makes only the last path component, so this succeeds only if the TempFiles folder
    // already exists at this point.
    ASSERT_EQ(::mkdir(blocked.c_str(), 0700), 0);
    CStringArrayW work, report;
    EXPECT_FALSE(SplitIntoParts(config, input, work, report, nullptr));
    ASSERT_EQ(work.GetSize(), 2);
    EXPECT_EQ(readPart(work[0]).firstLine.find("one"), 0u);
    EXPECT_EQ(readPart(work[1]).firstLine.find("three"), 0u); // the page after the failed part is kept
    ASSERT_GE(report.GetSize(), 1);
    // The report gives the page range of the part that failed, here the single page 2, with the
    // full target path.
    EXPECT_EQ(report[0], u"Cannot save pages 2 to 2 of " + input + u" as " + partsFolder() + u"statement.Page2.pdf.");
    ::rmdir(blocked.c_str());
}

TEST_F(SplitBeforeSending, CancelledAndUnreadableInputs) {
    CMailDocumentCommand config;
    CStringW input = make("long.pdf", {{"a"}, {"b"}, {"c"}});
    CStringArrayW work, report;
    RecordingProgress progress;
    progress.cancelAt = 2;
    // With cancelAt 2 the first part is written and the next check cancels, leaving one part and
    // one report line.
    EXPECT_FALSE(SplitIntoParts(config, input, work, report, &progress));
    EXPECT_EQ(work.GetSize(), 1); // the part before the cancel stays
    ASSERT_EQ(report.GetSize(), 1);
    EXPECT_EQ(report[0], u"Processing has been canceled by user.");

    folder.write("broken.pdf", "not a PDF at all");
    report.RemoveAll();
    // Input that is not a PDF is reported with the path it was given.
    EXPECT_FALSE(SplitIntoParts(config, folder.win() + u"broken.pdf", work, report, nullptr));
    ASSERT_EQ(report.GetSize(), 1);
    EXPECT_EQ(report[0], u"Cannot split the document: " + folder.win() + u"broken.pdf");
}
