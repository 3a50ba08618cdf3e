// Documents made to exhaust a reader end in moments: a page tree that claims pages it does not
// hold counts only the pages it reaches, and a page whose content decodes to an image of more
// memory than the host allows fails to read, while the next document reads as before.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/host/HostDocument.h"
#include "platform/host/WordFinder.h"
#include "testsupport/PdfFile.h"
#include "testsupport/TempFiles.h"

using namespace vorlane::testsupport;

namespace {

std::unique_ptr<HostDocument> openPdf(TempFile &file, const std::string &bytes) {
    writeFile(file.path(), bytes);
    return HostDocument::open(file.path());
}

} // namespace

TEST(HostileDocuments, PageCountIsThePagesTheTreeHolds) {
    const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
    const struct {
        const char *name;
        std::vector<std::string> objects;
        int pages;
    } cases[] = {
        {"one page claimed as ten billion",
         {catalog, "<< /Type /Pages /Kids [4 0 R] /Count 9999999999 >>", kPdfHelvetica, PdfTextPage("5 0 R"),
          PdfTextContent("one")},
         1},
        {"an empty node claiming a million pages after the only page",
         {catalog, "<< /Type /Pages /Kids [4 0 R 6 0 R] /Count 1000001 >>", kPdfHelvetica, PdfTextPage("5 0 R"),
          PdfTextContent("one"), "<< /Type /Pages /Parent 2 0 R /Kids [] /Count 1000000 >>"},
         1},
        {"a node that holds itself and the root",
         {catalog, "<< /Type /Pages /Kids [4 0 R 6 0 R] /Count 5000 >>", kPdfHelvetica, PdfTextPage("5 0 R"),
          PdfTextContent("one"), "<< /Type /Pages /Parent 2 0 R /Kids [6 0 R 2 0 R] /Count 4999 >>"},
         1},
        // A tree whose count holds is believed, as the library reads it.
        {"two pages",
         {catalog, "<< /Type /Pages /Kids [4 0 R 6 0 R] /Count 2 >>", kPdfHelvetica, PdfTextPage("5 0 R"),
          PdfTextContent("one"), PdfTextPage("7 0 R"), PdfTextContent("two")},
         2},
        {"two pages counted as one",
         {catalog, "<< /Type /Pages /Kids [4 0 R 6 0 R] /Count 1 >>", kPdfHelvetica, PdfTextPage("5 0 R"),
          PdfTextContent("one"), PdfTextPage("7 0 R"), PdfTextContent("two")},
         1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file("tree.pdf");
        auto doc = openPdf(file, PdfFile(c.objects));
        EXPECT_EQ(doc->pageCount(), c.pages);
        EXPECT_FALSE(doc->repaired);
        // The pages there are read as ever, and none past them.
        HostWordFinder finder(doc.get(), 4);
        ASSERT_FALSE(finder.words(0).empty());
        EXPECT_EQ(finder.words(0)[0].text, u"one");
        EXPECT_THROW(HostPage(doc.get(), c.pages), HostError);
    }
}

TEST(HostileDocuments, PageThatNeedsMoreMemoryThanAllowedFailsToReadAndTheNextDocumentReads) {
    // 100,000 pixels square: 1.25 GB for the page alone, from a few dozen bytes.
    TempFile bombFile("bomb.pdf");
    auto doc = openPdf(bombFile, OnePagePdf(StreamObject("/Filter /JBIG2Decode", Jbig2Page(100000, 100000))));
    ASSERT_EQ(doc->pageCount(), 1);
    HostWordFinder finder(doc.get(), 4);
    try {
        finder.words(0);
        ADD_FAILURE() << "the page was read";
    } catch (const HostError &e) {
        EXPECT_EQ(e.code(), hostErrNoMemory);
    }

    // A page of the same kind that fits is read, and so is a document of text after the one
    // that failed.
    TempFile smallFile("small.pdf");
    auto small = openPdf(smallFile, OnePagePdf(StreamObject("/Filter /JBIG2Decode", Jbig2Page(1000, 1000))));
    HostWordFinder smallFinder(small.get(), 4);
    EXPECT_NO_THROW(smallFinder.words(0));
    TempFile textFile("text.pdf");
    auto text = openPdf(textFile, OnePagePdf(PdfTextContent("after")));
    HostWordFinder textFinder(text.get(), 4);
    ASSERT_EQ(textFinder.words(0).size(), 1u);
    EXPECT_EQ(textFinder.words(0)[0].text, u"after");
}
