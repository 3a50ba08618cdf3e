/*
 * Wraps one host page. Attach takes a page reference that Release, also run by the destructor,
 * gives back, while AcquireContent and ReleaseContent hold the page's editable content for as long
 * as a walk needs it. WalkContent visits content elements recursively with a callback, and text
 * runs, Bates number forms and per-type counters are gathered this way. Text in an area comes from
 * a word finder plus the Subj and Contents entries of annotations, with areas given from the
 * displayed top-left corner and mapped through the crop box and rotation. GetWhiteRatio renders a
 * small bitmap to judge how empty a page is.
 */
#include "plugin/document/AcrobatPage.h"

#include <cmath>
#include <vector>

#include "plugin/document/RectFunctions.h"
#include "plugin/shell/Cabinets.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/HostPathNames.h"

namespace {

// State shared with collectWord during one word-finder enumeration: areas are already in page
// space, and threshold is the overlap a word needs to be kept.
struct WordCollector {
    CArray<ASFixedRect> areas;
    bool useAreas = false;
    CStringW text;
    double threshold = 0.5;
};

// A word passes when the bounding box of any of its quads overlaps any area by at least the
// threshold. The larger of the two RectOverlapRatio directions is used, so a small word inside a
// large area and a large word over a small area both count. Kept words are followed by a space or
// a newline as the finder's attributes say, and returning true lets the enumeration go on.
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

// Releases any previous page and content first, so the object holds at most one page reference.
void CAcrobatPage::Attach(PDPage page) {
    Release();
    m_page = page;
}

// Content is given back before the page it belongs to; m_page is copied out so the fields can be
// cleared before the page's own release.
void CAcrobatPage::Release() {
    PDPage page = m_page;
    HostGuard([&] {
        if (m_contentAcquired)
            gPagePDEContentHFT->PDPageReleasePDEContent(page, gExtensionID);
    });
    m_contentAcquired = false;
    m_content = nullptr;
    m_page = nullptr;
    if (page)
        HostGuard([&] { gPDModelHFT->PDPageRelease(page); });
}

// Content is acquired once and reused by later calls until ReleaseContent; false only when no page
// is attached.
bool CAcrobatPage::AcquireContent() {
    if (!m_page)
        return false;
    if (!m_contentAcquired) {
        m_content = gPagePDEContentHFT->PDPageAcquirePDEContent(m_page, gExtensionID);
        m_contentAcquired = true;
    }
    return true;
}

// False when nothing is held, so a second call does nothing.
bool CAcrobatPage::ReleaseContent() {
    if (!m_page || !m_contentAcquired)
        return false;
    gPagePDEContentHFT->PDPageReleasePDEContent(m_page, gExtensionID);
    m_contentAcquired = false;
    m_content = nullptr;
    return true;
}

// Visits each element of the content in order. A form is walked with its own matrix and then
// handed to the callback itself, while containers and type 17 are only walked into. A false from
// the callback ends just the level it was called on, and an outer level keeps going after a nested
// walk stops.
void WalkContent(PDEContent content, const ASFixedMatrix &matrix, ElementCallback callback, void *clientData) {
    int n = gPDFEditReadHFT->PDEContentGetNumElems(content);
    for (int i = 0; i < n; ++i) {
        PDEElement element = gPDFEditReadHFT->PDEContentGetElem(content, i);
        int type = gPDFEditReadHFT->PDEObjectGetType(element);
        if (type == kPDEForm) {
            // The form's own matrix, not multiplied with the outer one.
            ASFixedMatrix formMatrix;
            gPDFEditReadHFT->PDEFormGetMatrix(element, &formMatrix);
            WalkContent(gPDFEditReadHFT->PDEFormGetContent(element), formMatrix, callback, clientData);
        } else if (type == kPDEContainer || type == 17) {
            WalkContent(gPDFEditReadHFT->PDEContainerGetContent(element), matrix, callback, clientData);
            continue;
        }
        if (!callback(CElementRecord{content, i, matrix, element}, element, type, clientData))
            return;
    }
}

// The content is released right after the walk, even when it was acquired before this call.
bool CAcrobatPage::EnumContent(ElementCallback callback, void *clientData) {
    if (!AcquireContent())
        return false;
    WalkContent(m_content, ASFixedMatrix{}, callback, clientData);
    ReleaseContent();
    return true;
}

namespace {

// Ligature glyphs of two single-byte encodings and the letters they stand for; the first row
// that matches wins.
struct LigatureRow {
    unsigned char standardCode;
    unsigned char macRomanCode;
    char letters[6];
    // How many bytes of letters replace the matched code.
    int count;
};
const LigatureRow kLigatures[] = {{0xAE, 0xDE, "fi", 2}, {0xAE, 0x8C, "fi", 2}, {0xAF, 0xDF, "fl", 2}};

// Returns the bytes unchanged unless the font uses one of the two encodings. Otherwise each byte
// is looked up in that encoding's column: a match is replaced by the row's letters and every other
// byte is copied. For a MacRoman font, a byte equal to the first row's macRomanCode becomes that
// row's two letters, so a three-byte run containing it becomes four bytes.
std::string expandLigatures(const std::string &bytes, ASAtom encoding) {
    const ASAtom macRoman = gCoreHFT->ASAtomFromString("MacRomanEncoding");
    const ASAtom standard = gCoreHFT->ASAtomFromString("StandardEncoding");
    if (encoding != macRoman && encoding != standard)
        return bytes;
    std::string out;
    for (unsigned char b : bytes) {
        const LigatureRow *row = nullptr;
        for (const LigatureRow &r : kLigatures)
            if ((encoding == macRoman ? r.macRomanCode : r.standardCode) == b) {
                row = &r;
                break;
            }
        if (row)
            out.append(row->letters, size_t(row->count));
        else
            out += char(b);
    }
    return out;
}

// Collects only text elements. Each run is read into a 4096-byte buffer, its ligatures are
// expanded for the run font's encoding, and it is translated to text by that font and appended in
// the host's narrow form. Always returns true, so the walk covers the whole form.
bool appendTextElement(const CElementRecord &, PDEElement element, int type, void *clientData) {
    if (type != kPDEText)
        return true;
    auto &text = *static_cast<CStringA *>(clientData);
    int runs = gPDFEditReadHFT->PDETextGetNumRuns(element);
    for (int r = 0; r < runs; ++r) {
        std::vector<char> bytes(4096);
        int n = gPDFEditReadHFT->PDETextGetText(element, r, bytes.data(), int(bytes.size()));
        PDEFont font = gPDFEditReadHFT->PDETextGetFont(element, r);
        PDEFontAttrs attrs;
        gPDFEditReadHFT->PDEFontGetAttrs(font, &attrs);
        std::string expanded = expandLigatures(std::string(bytes.data(), size_t(n)), attrs.encoding);
        ASText translated = gAcroSupportHFT->ASTextNew();
        gPDFEditReadHFT->PDEFontTranslateToText(font, expanded.data(), int(expanded.size()), translated);
        // The host allocates the narrow copy, so it is freed with ASfree once appended.
        char *host = HostTextToStringA(translated);
        text += host;
        gCoreHFT->ASfree(host);
        gAcroSupportHFT->ASTextDestroy(translated);
    }
    return true;
}

// A form stamped by the Bates numbering: PieceInfo / ADBE_CompoundType / Private = BatesN.
bool isBatesForm(PDEForm form) {
    // A missing level of the chain, a form that is not a stream, or a host error leaves false.
    bool bates = false;
    HostGuard([&] {
        CosObj obj = gPDFEditReadHFT->PDEFormGetCosObj(form);
        if (gCosHFT->CosObjGetType(obj) != CosStream)
            return;
        CosObj dict = gCosHFT->CosStreamDict(obj);
        ASAtom pieceInfo = gCoreHFT->ASAtomFromString("PieceInfo"), compound = gCoreHFT->ASAtomFromString("ADBE_CompoundType"),
               priv = gCoreHFT->ASAtomFromString("Private");
        if (!gCosHFT->CosDictKnown(dict, pieceInfo))
            return;
        CosObj info = gCosHFT->CosDictGet(dict, pieceInfo);
        if (!gCosHFT->CosDictKnown(info, compound))
            return;
        CosObj entry = gCosHFT->CosDictGet(info, compound);
        if (!gCosHFT->CosDictKnown(entry, priv))
            return;
        CosObj value = gCosHFT->CosDictGet(entry, priv);
        bates = gCosHFT->CosObjGetType(value) == CosName &&
                gCosHFT->CosNameValue(value) == gCoreHFT->ASAtomFromString("BatesN");
    });
    return bates;
}

// Only forms that pass the Bates test add text; other elements are passed over while the walk
// continues.
bool appendBatesForm(const CElementRecord &, PDEElement element, int type, void *clientData) {
    if (type == kPDEForm && isBatesForm(element))
        AppendFormText(element, *static_cast<CStringA *>(clientData));
    return true;
}

} // namespace

// Walks the form's content with the form's matrix and appends the text of every run found, runs
// inside nested forms included.
void AppendFormText(PDEForm form, CStringA &text) {
    ASFixedMatrix matrix;
    gPDFEditReadHFT->PDEFormGetMatrix(form, &matrix);
    WalkContent(gPDFEditReadHFT->PDEFormGetContent(form), matrix, &appendTextElement, &text);
}

// Bates text is sought first in the forms of the page content. Only when those give no text are
// the appearance streams of BatesN annotations read. A host error in either stage just leaves that
// stage's text empty.
bool CAcrobatPage::GetBatesNumber(CStringA &text) {
    text.Empty();
    if (!m_page)
        return false;
    HostGuard([&] { EnumContent(&appendBatesForm, &text); });
    if (!text.IsEmpty())
        return true;
    HostGuard([&] {
        ASAtom batesN = gCoreHFT->ASAtomFromString("BatesN"), ap = gCoreHFT->ASAtomFromString("AP"),
               normal = gCoreHFT->ASAtomFromString("N"), resources = gCoreHFT->ASAtomFromString("Resources");
        int n = GetNumAnnots();
        for (int i = 0; i < n; ++i) {
            PDAnnot annot = GetAnnot(i);
            if (!gPDModelHFT->PDAnnotIsValid(annot) || gPDModelHFT->PDAnnotGetSubtype(annot) != batesN)
                continue;
            CosObj dict = gPDModelHFT->PDAnnotGetCosObj(annot);
            if (!gCosHFT->CosDictKnown(dict, ap))
                continue;
            CosObj appearance = gCosHFT->CosDictGet(dict, ap);
            if (gCosHFT->CosDictKnown(appearance, normal)) {
                CosObj stream = gCosHFT->CosDictGet(appearance, normal);
                ASFixedMatrix identity;
                // A form object is built from the normal appearance stream and its Resources, so
                // the same text walk applies; it is released once read.
                PDEForm form = gPDFEditReadHFT->PDEFormCreateFromCosObj(
                    stream, gCosHFT->CosDictGet(gCosHFT->CosStreamDict(stream), resources), &identity);
                AppendFormText(form, text);
                gPDFEditReadHFT->PDERelease(form);
            }
            break; // the first annotation with an appearance decides
        }
    });
    return !text.IsEmpty();
}

// Indices out of range, negative or past the array, read as zero instead of failing.
uint32_t GetPageAttributeCount(const CArray<uint32_t> &counters, int index) {
    return index >= 0 && index < kPageAttributeCount && index < counters.GetSize() ? counters[index] : 0;
}

namespace {

// Indices outside the counters are dropped, so element types or kinds without a slot go uncounted.
void increment(CArray<uint32_t> &counters, int index) {
    if (index >= 0 && index < kPageAttributeCount && index < counters.GetSize())
        counters[index] = counters[index] + 1;
}

// Containers are descended into and not counted themselves. Every other element, forms included,
// adds one at the index of its type, and forms are not descended into.
void countElements(PDEContent content, CArray<uint32_t> &counters) {
    int n = gPDFEditReadHFT->PDEContentGetNumElems(content);
    for (int i = 0; i < n; ++i) {
        PDEElement element = gPDFEditReadHFT->PDEContentGetElem(content, i);
        int type = gPDFEditReadHFT->PDEObjectGetType(element);
        if (type == kPDEContainer)
            countElements(gPDFEditReadHFT->PDEContainerGetContent(element), counters);
        else
            increment(counters, type);
    }
}

} // namespace

// counters is first reset to kPageAttributeCount zeros, so it keeps its full size even on failure.
// Element types fill their own indices; then each valid annotation adds to the counter of its
// subtype and, when it carries a valid action, to the counter of that action's subtype, so one
// annotation can add to both.
bool CAcrobatPage::GetPageAttributes(CArray<uint32_t> &counters) {
    counters.RemoveAll();
    for (int i = 0; i < kPageAttributeCount; ++i)
        counters.Add(0);
    if (!AcquireContent())
        return false;
    countElements(m_content, counters);
    struct Kind {
        const char *name;
        int counter;
    };
    // Text and FreeText share counter 37.
    static const Kind kAnnotKinds[] = {{"Text", 37}, {"FreeText", 37}, {"Popup", 44}, {"Highlight", 51}, {"Stamp", 52}, {"Widget", 4}};
    static const Kind kActionKinds[] = {{"GoTo", 38},       {"GoToR", 39},     {"URI", 43},       {"Launch", 48},
                                        {"SubmitForm", 45}, {"ResetForm", 46}, {"JavaScript", 47}};
    int n = GetNumAnnots();
    for (int i = 0; i < n; ++i) {
        PDAnnot annot = GetAnnot(i);
        if (!gPDModelHFT->PDAnnotIsValid(annot))
            continue;
        ASAtom subtype = gPDModelHFT->PDAnnotGetSubtype(annot);
        for (const Kind &k : kAnnotKinds)
            if (subtype == gCoreHFT->ASAtomFromString(k.name))
                increment(counters, k.counter);
        PDAction action = gPDModelHFT->PDLinkAnnotGetAction(annot);
        if (gPDModelHFT->PDActionIsValid(action)) {
            ASAtom kind = gPDModelHFT->PDActionGetSubtype(action);
            for (const Kind &k : kActionKinds)
                if (kind == gCoreHFT->ASAtomFromString(k.name))
                    increment(counters, k.counter);
        }
    }
    // 40: the page has a transition (its value compared with the null object answers 0);
    // 41: the page, annotations included, draws with transparency; 42: the page is turned.
    CosObj transition = gCosHFT->CosDictGet(gPDModelHFT->PDPageGetCosObj(m_page), gCoreHFT->ASAtomFromString("Trans"));
    if (!gCosHFT->CosObjEqual(transition, gCosHFT->CosNewNull()))
        increment(counters, 40);
    if (gPDModelHFT->PDPageHasTransparency(m_page, true))
        increment(counters, 41);
    if (GetRotate() != 0)
        increment(counters, 42);
    // The content held for countElements is released before returning.
    ReleaseContent();
    return true;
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
// Gives -1 without a page, which makes the callers' loops over annotations run zero times.
int CAcrobatPage::GetNumAnnots() { return m_page ? gPDModelHFT->PDPageGetNumAnnots(m_page) : -1; }
// Calls the host with no page check.
PDAnnot CAcrobatPage::GetAnnot(int index) { return gPDModelHFT->PDPageGetAnnot(m_page, index); }

bool CAcrobatPage::RemoveAnnot(int index) {
    if (!m_page)
        return false;
    gPDModelHFT->PDPageRemoveAnnot(m_page, index);
    return true;
}

// Converts an area measured from the displayed top-left corner into page space through the crop
// box and the page rotation; rotations other than 90, 180 and 270 take the unrotated case. With
// crop box 0,0 to 612,792 and area 72,72 to 144,144, rotation 0 gives left 72, top 720, right 144,
// bottom 648, and rotation 90 gives left 72, top 144, right 144, bottom 72.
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

// Returns the word finder's result. Annotation text, FreeText excluded, is appended after a CRLF
// when there is page text, or stands alone when there is none.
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
        // The unmapped area is passed on, because annotsText maps it itself.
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
    // The narrow form always uses an overlap threshold of one half.
    bool result = GetTextInArea(finder, area, useArea, wide, withAnnots, 0.5);
    text = CStringA(wide);
    return result;
}

// Shared body of the two annotation-text readers. Each valid annotation that the accept test lets
// through, and whose rectangle meets the mapped area when an area is used, adds its Subj and then
// its Contents. Every non-empty value goes on its own CRLF-separated line. True only when some
// text was found.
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

// Renders the page at about one eighth scale into a bitmap preset to all ones, then counts dark
// pixels inside the crop box; a pixel is dark when bits 16 to 23 or bits 8 to 15 are below 235.
// For a 612 by 792 media box the bitmap is 76 by 99, and g is min(77/613, 100/793), about 0.1256.
// With 752 dark pixels the ratio is 1 - 752/7524, about 0.90. Pixels outside the crop box stay in
// the divisor, so they count as white.
bool CAcrobatPage::GetWhiteRatio(double &ratio) {
    ratio = 1;
    ASFixedRect media, crop;
    if (!GetMediaBox(media) || !GetCropBox(crop))
        return false;
    // Fixed-point sizes are rounded to whole points by adding one half (0x8000) before the 16
    // fraction bits are shifted out.
    int mediaW = (RectWidth(media) + 0x8000) >> 16, mediaH = (RectHeight(media) + 0x8000) >> 16;
    int w = std::max(mediaW / 8, 1), h = std::max(mediaH / 8, 1);
    std::vector<uint32_t> pixels(size_t(w) * size_t(h), 0xFFFFFFFFu);
    double g = std::min(double(w + 1) / double(mediaW + 1), double(h + 1) / double(mediaH + 1));
    // Scales by g, flips y and shifts by h, so page y 0 lands on bitmap row h and higher y goes to
    // smaller rows.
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
    // The h - 1 and w - 1 bounds leave the last row and the last column out of the count.
    for (int y = low; y < std::min(high, h - 1); ++y)
        for (int x = left; x < std::min(right, w - 1); ++x) {
            uint32_t p = pixels[size_t(y) * size_t(w) + size_t(x)];
            if (((p >> 16) & 0xFF) < 235 || ((p >> 8) & 0xFF) < 235)
                ++dark;
        }
    ratio = 1.0 - double(dark) / (double(w) * double(h));
    return true;
}

// A page is uniform when its white ratio lies within tolerance of 1 (almost blank) or of 0 (almost
// fully dark); with tolerance 0.01, a ratio of 0.995 passes and 0.5 does not. A host error while
// rendering, or no page, gives false.
bool CAcrobatPage::IsUniform(double tolerance) {
    double ratio = 0;
    if (!HostGuard([&] { GetWhiteRatio(ratio); }) || !m_page)
        return false;
    return std::fabs(ratio - 1) <= tolerance || std::fabs(ratio) <= tolerance;
}
