// Pages copied between documents carry their annotations: a damaged page whose annotation list
// names a page object, and pages copied one by one, still give each page its own annotations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/HostDocument.h"

namespace {

// Per page of the document: the subtype of each annotation, "!" when it names another page.
std::vector<std::string> annotations(HostDocument &doc) {
    std::vector<std::string> out;
    fzCall(hostErrBadObject, [&](fz_context *ctx) {
        for (int i = 0; i < pdf_count_pages(ctx, doc.doc); ++i) {
            pdf_obj *page = pdf_lookup_page_obj(ctx, doc.doc, i);
            pdf_obj *annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
            std::string line;
            for (int j = 0; j < pdf_array_len(ctx, annots); ++j) {
                pdf_obj *a = pdf_array_get(ctx, annots, j);
                line += pdf_to_name(ctx, pdf_dict_get(ctx, a, PDF_NAME(Subtype)));
                if (pdf_to_num(ctx, pdf_dict_get(ctx, a, PDF_NAME(P))) != pdf_to_num(ctx, page))
                    line += "!";
                line += " ";
            }
            out.push_back(line);
        }
    });
    return out;
}

} // namespace

TEST(PageCopy, AnnotationsStayOnTheirOwnPageOfTheCopy) {
    auto source = HostDocument::open(VO_TEST_DATA_DIR "/annots-list-a-page.pdf");
    auto part = HostDocument::create();
    part->insertPages(-1, *source, 0, 1);
    part->insertPages(0, *source, 2, 1);
    // The damaged list of the first page leads to no page, and every annotation names its page.
    std::vector<std::string> got = annotations(*part);
    ASSERT_EQ(got.size(), 2u);
    for (const std::string &line : got)
        EXPECT_EQ(line.find('!'), std::string::npos) << line;
    EXPECT_EQ(got[1], "Link ");
}
