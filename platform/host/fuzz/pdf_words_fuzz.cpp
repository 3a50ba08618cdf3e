// Documents from outside: whatever the file holds, opening it either fails with the host's
// error or gives pages whose words keep one quad and one type per character.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/host/HostContent.h"
#include "platform/host/WordFinder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string path = "/tmp/fuzz_pdf_words_" + std::to_string(::getpid()) + ".pdf";
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    try {
        auto doc = HostDocument::open(path);
        HostWordFinder finder(doc.get(), 4);
        int pages = doc->pageCount();
        for (int i = 0; i < pages && i < 4; ++i) {
            for (const HostWord &w : finder.words(i))
                if (w.text.empty() || w.charQuads.size() != w.text.size() || w.charTypes.size() != w.text.size())
                    std::abort();
            HostPage page(doc.get(), i);
            pdf_obj *contents = pdf_dict_get(HostContext(), page.page->obj, PDF_NAME(Contents));
            ReadContent(*doc, contents, pdf_page_resources(HostContext(), page.page));
        }
    } catch (const HostError &) {
    }
    return 0;
}
