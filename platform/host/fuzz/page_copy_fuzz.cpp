// Pages copied out of documents from outside: whatever the pages and their annotations hold
// (cycles, links to pages left behind, pop-ups, form fields), the copy either fails with the
// host's error or yields a part whose annotations all sit on the part's own pages and that saves.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/host/HostDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string path = "/tmp/fuzz_page_copy_" + std::to_string(::getpid()) + ".pdf";
    static const std::string out = "/tmp/fuzz_page_copy_out_" + std::to_string(::getpid()) + ".pdf";
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    try {
        auto source = HostDocument::open(path);
        auto part = HostDocument::create();
        int pages = source->pageCount();
        // Every other page, one at a time, so that later copies fill in earlier links.
        for (int i = 0; i < pages && i < 8; i += 2)
            part->insertPages(part->pageCount() - 1, *source, i, 1);
        bool misplaced = false;
        fzCall(hostErrBadObject, [&](fz_context *ctx) {
            for (int i = 0; i < pdf_count_pages(ctx, part->doc); ++i) {
                pdf_obj *page = pdf_lookup_page_obj(ctx, part->doc, i);
                pdf_obj *annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
                for (int j = 0; j < pdf_array_len(ctx, annots); ++j) {
                    pdf_obj *annot = pdf_array_get(ctx, annots, j);
                    if (pdf_is_dict(ctx, annot) && pdf_to_num(ctx, pdf_dict_get(ctx, annot, PDF_NAME(P))) != pdf_to_num(ctx, page))
                        misplaced = true;
                }
            }
        });
        if (misplaced)
            std::abort();
        part->save(PDSaveFull, out);
    } catch (const HostError &) {
    }
    ::unlink(out.c_str());
    return 0;
}
