/*
 * Draws a text stamp on one page or on every page of a document through the host's content-editing
 * services. DrawTextStamp sets up a standard Times-Roman font, the colour and the fill opacity,
 * and converts the text to single-byte codes. DrawTextOnPages then builds one text element centred
 * on the crop box of the given page and adds that same element to each target page's content.
 * MeasureTextOffset supplies the shift that puts the rotated text's centre on that point. Host
 * failures travel as HostError, and each helper releases what it created before rethrowing.
 */
#include <cmath>
#include <cstring>

#include "platform/framework/CodePageConvert.h"

#include "plugin/document/AcrobatDoc.h"
#include "plugin/document/AcrobatPage.h"
#include "plugin/document/PageTextDrawing.h"
#include "plugin/shell/HostAccess.h"

// Throws instead of returning null, so a caller inside HostGuard sees a failure.
PDFEditWriteTable *HostContentWriter() {
    auto *table = dynamic_cast<PDFEditWriteTable *>(gPDFEditReadHFT);
    if (!table)
        throw HostError(hostErrBadTable, "the host has no content-writing services");
    return table;
}

CStringA ToStandardFontCodes(const CStringW &text, const char *fontName) {
    // Symbol and ZapfDingbats text is narrowed directly. Other fonts go through code page 1252,
    // and every character that page cannot hold becomes '?'.
    if (fontName && (std::strcmp(fontName, "Symbol") == 0 || std::strcmp(fontName, "ZapfDingbats") == 0))
        return CStringA(text);
    return CStringA(framework::WideToBytes(text.Str(), 1252, '?').c_str());
}

// Lays the text out unrotated at the font size, then rotates half the diagonal of its bounding box
// by the stamp angle. For example, an 80 by 60 box with no rotation has a half-diagonal of 50 in
// direction atan2(60, 80), which gives x 40 and y 30: the offset from the text's origin to its
// centre.
void MeasureTextOffset(const CStringA &text, PDEFont font, int fontSize, double radians, const PDEGraphicState &gstate,
                       int &x, int &y) {
    PDFEditWriteTable *writer = HostContentWriter();
    PDEText element = writer->PDETextCreate();
    ASFixedRect box;
    ASFixedMatrix matrix{fontSize * fixedOne, 0, 0, fontSize * fixedOne, 0, 0};
    try {
        writer->PDETextAdd(element, text.GetString(), text.GetLength(), font, &gstate, nullptr, &matrix);
        writer->PDEElementGetBBox(element, &box);
    } catch (const HostError &) {
        gPDFEditReadHFT->PDERelease(element);
        throw;
    }
    gPDFEditReadHFT->PDERelease(element);
    double width = (box.right - box.left) / 65536.0, height = (box.top - box.bottom) / 65536.0;
    double half = std::sqrt(width * width + height * height) / 2;
    double direction = std::atan2(height, width) + radians;
    x = int(half * std::cos(direction));
    y = int(half * std::sin(direction));
}

void DrawTextOnPages(PDDoc doc, bool allPages, int page, const ASFixedRect &box, PDEFont font, const CTextDrawing &d) {
    PDFEditWriteTable *writer = HostContentWriter();
    int x = 0, y = 0;
    MeasureTextOffset(d.bytes, font, d.fontSize, d.radians, d.gstate, x, y);
    // The crop box corners are cut to whole points. A box of 0 to 612 by 0 to 792 gives the centre
    // (306, 396).
    int left = box.left >> 16, right = box.right >> 16, top = box.top >> 16, bottom = box.bottom >> 16;
    int cx = (right - left) / 2 + left, cy = (top - bottom) / 2 + bottom;
    // Scales by the font size and rotates by the stamp angle. The origin is set to the centre
    // minus the measured offset, so the text's centre lands on the box centre, give or take the
    // integer rounding.
    double c = std::cos(d.radians) * d.fontSize, s = std::sin(d.radians) * d.fontSize;
    ASFixedMatrix matrix{gAcroSupportHFT->ASFloatToFixed(float(c)), gAcroSupportHFT->ASFloatToFixed(float(s)),
                         gAcroSupportHFT->ASFloatToFixed(float(-s)), gAcroSupportHFT->ASFloatToFixed(float(c)),
                         (cx - x) * fixedOne, (cy - y) * fixedOne};
    PDEText text = writer->PDETextCreate();
    PDEContent holder = nullptr;
    PDEContainer container = nullptr;
    // Releases the container before the content holder it wraps, then the text.
    auto release = [&] {
        if (container)
            gPDFEditReadHFT->PDERelease(container);
        if (holder)
            writer->PDEContentRelease(holder);
        gPDFEditReadHFT->PDERelease(text);
    };
    try {
        writer->PDETextAdd(text, d.bytes.GetString(), d.bytes.GetLength(), font, &d.gstate, &d.tstate, &matrix);
        PDEElement element = text;
        // With a container tag, the text is wrapped in a content placed in a container of that
        // name, and the container is what gets added to the pages.
        if (d.containerTag) {
            holder = writer->PDEContentCreate();
            writer->PDEContentAddElem(holder, kPDEBeforeFirst, text);
            container = writer->PDEContainerCreate(gCoreHFT->ASAtomFromString(d.containerTag), holder);
            element = container;
        }
        // Every target page gets the same element at the same position, worked out from the one
        // crop box the caller passed in.
        int first = allPages ? 0 : page;
        int last = allPages ? gPDModelHFT->PDDocGetNumPages(doc) - 1 : page;
        for (int p = first; p <= last; ++p) {
            CAcrobatPage target;
            target.Attach(gPDModelHFT->PDDocAcquirePage(doc, p));
            PDEContent content = gPagePDEContentHFT->PDPageAcquirePDEContent(target.GetPage(), gExtensionID);
            try {
                int count = gPDFEditReadHFT->PDEContentGetNumElems(content);
                // A stamp behind the page goes before the first element. Otherwise it is inserted
                // at the position of the last element.
                writer->PDEContentAddElem(content, d.behind ? kPDEBeforeFirst : count - 1, element);
                writer->PDPageSetPDEContent(target.GetPage(), gExtensionID);
                writer->PDPageNotifyContentsDidChange(target.GetPage());
            } catch (const HostError &) {
                // The page content is released on both the failure path and the success path, so
                // no page keeps it acquired.
                gPagePDEContentHFT->PDPageReleasePDEContent(target.GetPage(), gExtensionID);
                throw;
            }
            gPagePDEContentHFT->PDPageReleasePDEContent(target.GetPage(), gExtensionID);
        }
    } catch (const HostError &) {
        release();
        throw;
    }
    release();
}

// Returns false only when there is no document or when the writer or font cannot be set up. When
// drawing fails, it still returns true, but it sets m_drawingFailed and records an error. Empty
// text returns true without drawing anything.
bool CAcrobatDoc::DrawTextStamp(bool allPages, int page, const char *text, int fontSize, int angle, int colour,
                                float opacity, bool behind) {
    m_drawingFailed = false;
    if (!text || !*text)
        return true;
    // Opacity is clamped: below 0 becomes 0, and above 0.999 becomes exactly 1.
    if (opacity < 0)
        opacity = 0;
    if (opacity > 0.999f)
        opacity = 1;
    if (!m_doc)
        return false;
    ASFixedRect box;
    {
        CAcrobatPage boxPage;
        if (AcquirePage(boxPage, page))
            boxPage.GetCropBox(box);
    }
    PDFEditWriteTable *writer = nullptr;
    PDEFont font = nullptr;
    if (!HostGuard([&] {
            writer = HostContentWriter();
            font = writer->PDEFontCreateStandard("Times-Roman", "Type1");
        }))
        return false;
    CTextDrawing drawing;
    drawing.bytes = ToStandardFontCodes(CStringW(CStringA(text)), "Times-Roman");
    drawing.fontSize = fontSize;
    drawing.radians = StampRadians(angle);
    drawing.behind = behind;
    // Colour 0 uses gray and every other value uses RGB. For colour 1 to 3, only channel colour
    // minus 1 of the fill and stroke is set to 0.9; for example, colour 2 sets index 1.
    drawing.gstate.colorSpace = colour == 0 ? kPDEDeviceGray : kPDEDeviceRGB;
    if (colour >= 1 && colour <= 3) {
        ASFixed component = gAcroSupportHFT->ASFloatToFixed(0.9f);
        drawing.gstate.fillColor[colour - 1] = component;
        drawing.gstate.strokeColor[colour - 1] = component;
    }
    PDEExtGState state = nullptr;
    // A failure here does not stop the stamp; drawing goes on with whatever state was created,
    // which may be none.
    HostGuard([&] {
        state = writer->PDEExtGStateCreate(m_doc);
        writer->PDEExtGStateSetOpacityFill(state, gAcroSupportHFT->ASFloatToFixed(opacity));
        writer->PDEExtGStateSetOpacityStroke(state, fixedOne);
    });
    drawing.gstate.extGState = state;
    ASErrorCode code = 0;
    // The host error code is kept so its message can be shown below.
    bool drawn = HostGuard([&] { DrawTextOnPages(m_doc, allPages, page, box, font, drawing); }, &code);
    // The graphics state and font are released whether or not drawing succeeded.
    HostGuard([&] {
        if (state)
            writer->PDEExtGStateRelease(state);
        writer->PDEFontRelease(font);
    });
    if (!drawn) {
        // The stamp is missing from some pages: the user is told, and so is whoever reads the
        // document's errors.
        char message[256] = {};
        // The message stays empty if the error string cannot be looked up.
        HostGuard([&] { gCoreHFT->ASGetErrorString(code, message, sizeof message); });
        HostGuard([&] { gAcroViewHFT->AVAlertNote(message); });
        AddErrorA(CStringA("The text stamp could not be drawn: ") + message);
        m_drawingFailed = true;
    }
    return true;
}
