#include "plugin/document/AcrobatPage.h"

#include <cmath>
#include <vector>

#include "plugin/document/RectFunctions.h"
#include "plugin/shell/Cabinets.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/HostPathNames.h"

namespace {

struct WordCollector {
    CArray<ASFixedRect> areas;
    bool useAreas = false;
    CStringW text;
    double threshold = 0.5;
};

bool collectWord(PDWordFinder, PDWord word, ASInt32, void *clientData) {
    auto &c = *static_cast<WordCollector *>(clientData);
    if (c.useAreas) {
        bool taken = false;
        int quads = gPDModelHFT->PDWordGetNumQuads(word);
        for (int q = 0; q < quads && !taken; ++q) {
            ASFixedQuad quad;
            gPDModelHFT->PDWordGetNthQuad(word, q, &quad);
            ASFixedRect box;
            QuadBoundingRect(quad, box);
            for (int a = 0; a < c.areas.GetSize() && !taken; ++a)
                taken = std::max(RectOverlapRatio(box, c.areas[a]), RectOverlapRatio(c.areas[a], box)) >= c.threshold;
        }
        if (!taken)
            return true;
    }
    CStringW wordText;
    WordTextToStringW(word, PD_WORD_UNICODE_TEXT, wordText);
    c.text += wordText;
    ASUns32 attributes = gPDModelHFT->PDWordGetAttr(word);
    if (attributes & WXE_ADJACENT_TO_SPACE)
        c.text += u' ';
    if (attributes & WXE_LAST_WORD_ON_LINE)
        c.text += u'\n';
    return true;
}

} // namespace

CAcrobatPage::~CAcrobatPage() { Release(); }

void CAcrobatPage::Attach(PDPage page) {
    Release();
    m_page = page;
}

void CAcrobatPage::Release() {
    PDPage page = m_page;
    m_page = nullptr;
    if (page)
        HostGuard([&] { gPDModelHFT->PDPageRelease(page); });
}

bool CAcrobatPage::GetMediaBox(ASFixedRect &box) {
    if (!m_page)
        return false;
    gPDModelHFT->PDPageGetMediaBox(m_page, &box);
    return true;
}

bool CAcrobatPage::GetCropBox(ASFixedRect &box) {
    if (!m_page)
        return false;
    gPDModelHFT->PDPageGetCropBox(m_page, &box);
    return true;
}

int CAcrobatPage::GetRotate() { return m_page ? gPDModelHFT->PDPageGetRotate(m_page) : 0; }
int CAcrobatPage::GetPageNumber() { return m_page ? gPDModelHFT->PDPageGetNumber(m_page) : -1; }
int CAcrobatPage::GetNumAnnots() { return m_page ? gPDModelHFT->PDPageGetNumAnnots(m_page) : -1; }
PDAnnot CAcrobatPage::GetAnnot(int index) { return gPDModelHFT->PDPageGetAnnot(m_page, index); }

bool CAcrobatPage::RemoveAnnot(int index) {
    if (!m_page)
        return false;
    gPDModelHFT->PDPageRemoveAnnot(m_page, index);
    return true;
}

bool CAcrobatPage::MapAreaToPage(const ASFixedRect &area, ASFixedRect &r) {
    ASFixedRect b;
    if (!GetCropBox(b))
        return false;
    // The area is x0, y0, x1, y1 from the displayed top-left corner: left, top, right, bottom.
    ASFixed x0 = area.left, y0 = area.top, x1 = area.right, y1 = area.bottom;
    switch (GetRotate()) {
    case 90: r = ASFixedRect{b.left + y0, b.bottom + x1, b.left + y1, b.bottom + x0}; break;
    case 180: r = ASFixedRect{b.right - x1, b.bottom + y1, b.right - x0, b.bottom + y0}; break;
    case 270: r = ASFixedRect{b.right - y1, b.top - x0, b.right - y0, b.top - x1}; break;
    default: r = ASFixedRect{b.left + x0, b.top - y0, b.left + x1, b.top - y1}; break;
    }
    return true;
}

bool CAcrobatPage::GetTextInArea(PDWordFinder finder, const ASFixedRect &area, bool useArea, CStringW &text,
                                 bool withAnnots, double overlapThreshold) {
    text.Empty();
    if (!finder)
        return false;
    WordCollector collector;
    if (useArea) {
        ASFixedRect r;
        MapAreaToPage(area, r);
        collector.areas.Add(r);
    }
    collector.useAreas = useArea;
    collector.threshold = overlapThreshold;
    bool result = gPDModelHFT->PDWordFinderEnumWords(finder, GetPageNumber(), &collectWord, &collector);
    text = collector.text;
    if (withAnnots) {
        CStringA annots;
        if (GetAnnotsText(annots, area, useArea, true)) {
            if (!text.IsEmpty())
                text += u"\r\n";
            text += CStringW(annots);
        }
    }
    return result;
}

bool CAcrobatPage::GetTextInAreaA(PDWordFinder finder, const ASFixedRect &area, bool useArea, CStringA &text,
                                  bool withAnnots) {
    CStringW wide;
    bool result = GetTextInArea(finder, area, useArea, wide, withAnnots, 0.5);
    text = CStringA(wide);
    return result;
}

template <class Accept>
bool CAcrobatPage::annotsText(CStringA &text, const ASFixedRect &area, bool useArea, Accept &&accept) {
    text.Empty();
    if (!m_page)
        return false;
    ASFixedRect mapped{};
    if (useArea)
        MapAreaToPage(area, mapped);
    ASAtom subjKey = gCoreHFT->ASAtomFromString("Subj"), contentsKey = gCoreHFT->ASAtomFromString("Contents");
    int n = GetNumAnnots();
    for (int i = 0; i < n; ++i) {
        PDAnnot annot = GetAnnot(i);
        if (!gPDModelHFT->PDAnnotIsValid(annot) || !accept(gPDModelHFT->PDAnnotGetSubtype(annot)))
            continue;
        if (useArea) {
            ASFixedRect rect;
            gPDModelHFT->PDAnnotGetRect(annot, &rect);
            if (!RectsIntersect(rect, mapped))
                continue;
        }
        CosObj dict = gPDModelHFT->PDAnnotGetCosObj(annot);
        for (ASAtom key : {subjKey, contentsKey}) {
            if (!gCosHFT->CosDictKnown(dict, key))
                continue;
            CStringA value;
            if (CosStringToStringA(gCosHFT->CosDictGet(dict, key), value, true, false) && !value.IsEmpty()) {
                if (!text.IsEmpty())
                    text += "\r\n";
                text += value;
            }
        }
    }
    return !text.IsEmpty();
}

bool CAcrobatPage::GetAnnotsText(CStringA &text, const ASFixedRect &area, bool useArea, bool skipFreeText) {
    ASAtom freeText = gCoreHFT->ASAtomFromString("FreeText");
    return annotsText(text, area, useArea, [&](ASAtom subtype) { return !(skipFreeText && subtype == freeText); });
}

bool CAcrobatPage::GetAnnotsTextOfKinds(CStringA &text, const ASFixedRect &area, bool useArea, const CArray<ASAtom> &kinds) {
    return annotsText(text, area, useArea, [&](ASAtom subtype) {
        for (int i = 0; i < kinds.GetSize(); ++i)
            if (kinds[i] == subtype)
                return true;
        return false;
    });
}

bool CAcrobatPage::GetWhiteRatio(double &ratio) {
    ratio = 1;
    ASFixedRect media, crop;
    if (!GetMediaBox(media) || !GetCropBox(crop))
        return false;
    int mediaW = (RectWidth(media) + 0x8000) >> 16, mediaH = (RectHeight(media) + 0x8000) >> 16;
    int w = std::max(mediaW / 8, 1), h = std::max(mediaH / 8, 1);
    std::vector<uint32_t> pixels(size_t(w) * size_t(h), 0xFFFFFFFFu);
    double g = std::min(double(w + 1) / double(mediaW + 1), double(h + 1) / double(mediaH + 1));
    ASFixedMatrix m{gAcroSupportHFT->ASFloatToFixed(float(g)), 0, 0, gAcroSupportHFT->ASFloatToFixed(float(-g)), 0,
                    ASFixed(h) << 16};
    ASFixedRect device;
    TransformRect(crop, device, m);
    auto pixel = [](ASFixed v) { return std::max(0, int(std::lround(v / 65536.0))); };
    int left = pixel(std::min(device.left, device.right)), right = pixel(std::max(device.left, device.right));
    int low = pixel(std::min(device.top, device.bottom)), high = pixel(std::max(device.top, device.bottom));
    HostBitmap bitmap{w, h, pixels.data()};
    gPDModelHFT->PDPageDrawContentsToBitmap(m_page, &m, &bitmap);
    long dark = 0;
    for (int y = low; y < std::min(high, h - 1); ++y)
        for (int x = left; x < std::min(right, w - 1); ++x) {
            uint32_t p = pixels[size_t(y) * size_t(w) + size_t(x)];
            if (((p >> 16) & 0xFF) < 235 || ((p >> 8) & 0xFF) < 235)
                ++dark;
        }
    ratio = 1.0 - double(dark) / (double(w) * double(h));
    return true;
}

bool CAcrobatPage::IsUniform(double tolerance) {
    double ratio = 0;
    if (!HostGuard([&] { GetWhiteRatio(ratio); }) || !m_page)
        return false;
    return std::fabs(ratio - 1) <= tolerance || std::fabs(ratio) <= tolerance;
}
