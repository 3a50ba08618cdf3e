// Documents made to exhaust a reader end in moments: a page tree that claims pages it does not
// hold counts only the pages it reaches.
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
