// Creating, deleting and copying pages, removing comment annotations, and running document
// JavaScript through the host's batch-command interface.
#include "plugin/document/AcrobatDoc.h"
#include "plugin/document/AcrobatPage.h"
#include "plugin/shell/Cabinets.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/PathUtils.h"

namespace {

// Passed as after to mean after the last page; InsertPagesFrom turns it into the index the host
// expects.
constexpr int kAfterLastPage = -2;

} // namespace

bool CAcrobatDoc::CreatePage(CAcrobatPage &page, int after, const ASFixedRect &box) {
    if (!m_doc)
        return false;
    return HostGuard([&] { page.Attach(gPDModelHFT->PDDocCreatePage(m_doc, after, box)); });
}

bool CAcrobatDoc::DeletePages(int first, int last) {
    return m_doc && HostGuard([&] { gPDModelHFT->PDDocDeletePages(m_doc, first, last); });
}

bool CAcrobatDoc::InsertPagesFrom(CAcrobatDoc &source, int after, int start, int count) {
    if (!m_doc)
        return false;
    int sourcePages = source.GetNumPages();
    // A start past the source's last page copies nothing and still counts as success.
    if (start >= sourcePages)
        return true;
    // Clamps count so the range ends at the source's last page; with 10 pages, start 8 and count 5
    // become count 2.
    if (start + count - 1 > sourcePages - 1)
        count = sourcePages - start;
    return HostGuard([&] {
        // The host counts "after the last page" as the last page's index.
        int position = after == kAfterLastPage ? gPDModelHFT->PDDocGetNumPages(m_doc) - 1 : after;
        gPDModelHFT->PDDocInsertPages(m_doc, position, source.GetDoc(), start, count);
    });
}

bool CAcrobatDoc::CopyPagesTo(CAcrobatDoc &target, int start, int count, int options, void *) {
    if (!m_doc || !target.GetDoc())
        return false;
    if (target.GetNumPages() == 0) {
        // An empty document takes pages only after a first one; the caller removes it later.
        CAcrobatPage source, blank;
        ASFixedRect box{};
        if (!AcquirePage(source, start) || !source.GetMediaBox(box) || !target.CreatePage(blank, -1, box))
            return false;
    }
    int pages = GetNumPages();
    // Bit 0x10 mirrors start from the end: with 10 pages, start 2 becomes 7, and a start past the
    // end becomes 0.
    if (options & 0x10)
        start = start < pages ? pages - start - 1 : 0;
    // Option 3 sets both parity bits, so, like 0, it copies the whole range in one call.
    if (options == 0 || options == 3)
        return target.InsertPagesFrom(*this, kAfterLastPage, start, count);
    // number is one-based. 0x02 moves it to the next even number; 0x01 without 0x02 moves it to
    // the next odd one, so the first copied page has the wanted parity.
    int number = start + 1;
    if (options & 0x02) {
        if (number % 2 == 1)
            ++number;
    } else if ((options & 0x01) && number % 2 == 0) {
        ++number;
    }
    int step = (options & 0x03) ? 2 : 1;
    int firstIndex = number - 1;
    int r = (start + count - number) % step;
    // Trims the leftover so the last index falls on the same stride as the first. With start 0,
    // count 7 and 0x02: number 2, firstIndex 1, r = 5 % 2 = 1 and lastIndex 5, so indices 1, 3 and
    // 5 (pages 2, 4 and 6) are copied.
    int lastIndex = start + count - 1 - r;
    // Bit 0x04 appends the same pages in reverse order.
    if (options & 0x04) {
        for (int i = lastIndex; i >= firstIndex; i -= step)
            if (!target.InsertPagesFrom(*this, kAfterLastPage, i, 1))
                return false;
    } else {
        for (int i = firstIndex; i <= lastIndex; i += step)
            if (!target.InsertPagesFrom(*this, kAfterLastPage, i, 1))
                return false;
    }
    return true;
}

bool CAcrobatDoc::InsertBlankPage(int after) {
    int count = GetNumPages();
    // An after outside the page range means after the last page.
    if (after < 0 || after >= count)
        after = count - 1;
    CAcrobatPage page;
    if (count <= 0) {
        // 612 x 828 points, as the host's page default here has always been.
        ASFixedRect box{0, ASFixed(0), ASFixed(612 << 16), ASFixed(828 << 16)};
        return CreatePage(page, -1, box);
    }
    CAcrobatPage neighbour;
    ASFixedRect box{};
    // The new page takes the crop box of the page it follows.
    if (!AcquirePage(neighbour, after) || !neighbour.GetCropBox(box))
        return false;
    return CreatePage(page, after, box);
}

bool CAcrobatDoc::InsertDocumentFile(const CStringA &path, int after) {
    CAcrobatDoc other;
    if (!other.OpenA(path))
        return false;
    // Inserts every page of the file; if the file does not open, nothing is inserted.
    return InsertPagesFrom(other, after, 0, other.GetNumPages());
}

bool CAcrobatDoc::RemoveTextAnnotations() {
    if (!m_doc)
        return false;
    return HostGuard([&] {
        // Only text notes, their pop-ups and free-text annotations are removed; all other subtypes
        // stay.
        const ASAtom kinds[] = {gCoreHFT->ASAtomFromString("Text"), gCoreHFT->ASAtomFromString("Popup"),
                                gCoreHFT->ASAtomFromString("FreeText")};
        int pages = gPDModelHFT->PDDocGetNumPages(m_doc);
        for (int p = 0; p < pages; ++p) {
            CAcrobatPage page;
            page.Attach(gPDModelHFT->PDDocAcquirePage(m_doc, p));
            // Going from the last annotation down keeps the indices still to be visited valid
            // after a removal.
            for (int i = page.GetNumAnnots() - 1; i >= 0; --i) {
                PDAnnot annot = page.GetAnnot(i);
                if (!gPDModelHFT->PDAnnotIsValid(annot))
                    continue;
                ASAtom subtype = gPDModelHFT->PDAnnotGetSubtype(annot);
                for (ASAtom kind : kinds)
                    if (subtype == kind) {
                        page.RemoveAnnot(i);
                        break;
                    }
            }
        }
    });
}

// Returns the command's status, or kCommandStatusNotRun when the command could not be created or
// its inputs could not be set.
ASInt32 RunJavaScript(CAcrobatDoc &doc, const CStringW &script) {
    ASInt32 status = kCommandStatusNotRun;
    AVCommand command = nullptr;
    ASCab params = nullptr;
    HostGuard([&] {
        command = gAcroViewHFT->AVCommandNew(gCoreHFT->ASAtomFromString("JavaScript"));
        if (!command)
            return;
        ASCab config = gASExtraHFT->ASCabNew();
        gASExtraHFT->ASCabPutInt(config, "UIPolicy", 3);
        gAcroViewHFT->AVCommandSetConfig(command, config);
        gASExtraHFT->ASCabDestroy(config);
        params = gASExtraHFT->ASCabNew();
        gASExtraHFT->ASCabPutText(params, "ScriptCode", HostTextFromStringW(script));
        gASExtraHFT->ASCabPutText(params, "ScriptName", HostTextFromStringA(""));
        gAcroViewHFT->AVCommandSetParams(command, params);
        CStringA path;
        doc.GetFilePathA(path);
        ASCab inputs = gASExtraHFT->ASCabNew();
        bool inputsSet = HostGuard([&] {
            CabPutStringA("BaseFileName", inputs, GetFileNameNoExtA(path));
            CabPutStringA("OrigExtension", inputs, GetExtensionA(path));
            gASExtraHFT->ASCabPutText(inputs, "BaseFileNameASText", HostTextFromStringA(GetFileNameNoExtA(path)));
            gASExtraHFT->ASCabPutPointer(inputs, "PDDoc", "PDDoc", doc.GetDoc());
            gAcroViewHFT->AVCommandSetInputs(command, inputs);
        });
        gASExtraHFT->ASCabDestroy(inputs);
        // When the inputs could not be filled, the script is not run and status stays
        // kCommandStatusNotRun.
        if (!inputsSet)
            return;
        status = gAcroViewHFT->AVCommandExecute(command);
    });
    // Cleanup runs in a separate guard after the first block, however far that block got, so the
    // parameters cabinet and the command are released in every case where they were created.
    HostGuard([&] {
        if (params)
            gASExtraHFT->ASCabDestroy(params);
        if (command)
            gAcroViewHFT->AVCommandDestroy(command);
    });
    return status;
}
