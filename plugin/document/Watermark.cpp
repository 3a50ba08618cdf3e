/*
 * Draws a text watermark onto one page or every page of a document through the host's
 * content-editing table, and wraps host text objects. Draw reads the crop box and rotation of the
 * given page and resolves the standard font by index. It then converts the stored host text into
 * codes for that font and fills a CTextDrawing with colour, opacity, angle and layer settings.
 * That drawing goes to DrawTextOnPages with a new font and extended graphics state, and both are
 * released afterwards. Every host call runs inside HostGuard, so host failures come back as a
 * false result. CHostText owns one host text, built from a wide string or copied from another, and
 * destroys it on destruction.
 */
#include "plugin/document/Watermark.h"

#include "plugin/document/AcrobatPage.h"
#include "plugin/document/PageTextDrawing.h"
#include "plugin/shell/Cabinets.h"
#include "plugin/shell/HostAccess.h"

namespace {

const char *const kFonts[] = {"Times-Roman", "Times-Bold",     "Times-Italic",     "Times-BoldItalic", "Helvetica",
                              "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique", "Courier", "Courier-Bold",
                              "Courier-Oblique", "Courier-BoldOblique", "Symbol", "ZapfDingbats"};

// Clamps to 0..1 before converting to host fixed point, and anything above 0.999 becomes exactly
// 1: -0.2 gives 0, 0.5 stays 0.5, 0.9995 gives 1.
ASFixed clampedFixed(double v) { return gAcroSupportHFT->ASFloatToFixed(float(v < 0 ? 0 : v > 0.999 ? 1 : v)); }

} // namespace

const char *GetStandardFontName(int index) {
    // Negative indexes and indexes of 14 or more give null, which Draw treats as failure.
    return index >= 0 && index < int(sizeof kFonts / sizeof kFonts[0]) ? kFonts[index] : nullptr;
}

CWatermark::~CWatermark() {
    if (m_text)
        HostGuard([&] { gAcroSupportHFT->ASTextDestroy(m_text); });
}

void CWatermark::SetText(const CStringW &text) {
    // The old text is destroyed before the new one is stored, so only one host text is ever held.
    HostGuard([&] {
        if (m_text)
            gAcroSupportHFT->ASTextDestroy(m_text);
        m_text = HostTextFromStringW(text);
    });
}

bool CWatermark::IsTextEmpty() const {
    // A null text counts as empty without a host call; if the guarded length call fails, length
    // stays 0 and the text also reads as empty.
    if (!m_text)
        return true;
    ASInt32 length = 0;
    HostGuard([&] { length = gAcroSupportHFT->ASTextLength(m_text); });
    return length == 0;
}

bool CWatermark::Draw(PDDoc doc, int pageIndex, bool allPages) {
    // Nothing to draw counts as success, so callers can draw unconditionally.
    if (IsTextEmpty())
        return true;
    ASFixedRect box;
    int rotation = 0;
    {
        // The page object lives only in this block, just long enough to read the crop box and
        // rotation.
        CAcrobatPage page;
        if (!HostGuard([&] { page.Attach(gPDModelHFT->PDDocAcquirePage(doc, pageIndex)); }))
            return false;
        page.GetCropBox(box);
        rotation = page.GetRotate();
    }
    const char *fontName = GetStandardFontName(m_font);
    PDFEditWriteTable *writer = nullptr;
    PDEFont font = nullptr;
    // An unknown font index, or a failure getting the writer or creating the font, returns false
    // before anything is drawn.
    if (!fontName || !HostGuard([&] {
            writer = HostContentWriter();
            font = writer->PDEFontCreateStandard(fontName, "Type1");
        }))
        return false;
    CTextDrawing drawing;
    CStringW text;
    HostGuard([&] { HostTextToStringW(text, m_text); });
    drawing.bytes = ToStandardFontCodes(text, fontName);
    drawing.fontName = fontName;
    drawing.fontSize = m_fontSize;
    // The page rotation is added to the watermark angle: the default 45 on a page rotated 90
    // becomes 135 degrees before StampRadians.
    drawing.radians = StampRadians(m_angle + rotation);
    drawing.behind = m_behind;
    drawing.containerTag = m_name.GetString();
    drawing.gstate.colorSpace = m_fillColor.kind == 1 ? kPDEDeviceRGB : kPDEDeviceGray;
    for (int i = 0; i < 3; ++i) {
        drawing.gstate.fillColor[i] = m_fillColor.value[i];
        drawing.gstate.strokeColor[i] = m_strokeColor.value[i];
    }
    drawing.gstate.lineWidth = m_lineWidth;
    drawing.tstate.renderMode = m_renderMode;
    PDEExtGState state = nullptr;
    // If this guard fails part-way, state can stay null; the drawing then carries a null extended
    // state and the release below skips it.
    HostGuard([&] {
        state = writer->PDEExtGStateCreate(doc);
        writer->PDEExtGStateSetOpacityFill(state, clampedFixed(m_fillOpacity));
        writer->PDEExtGStateSetOpacityStroke(state, clampedFixed(m_strokeOpacity));
    });
    drawing.gstate.extGState = state;
    bool drawn = HostGuard([&] { DrawTextOnPages(doc, allPages, pageIndex, box, font, drawing); });
    // Both resources are released whether or not drawing succeeded; the drawing result alone
    // decides the return value.
    HostGuard([&] {
        if (state)
            writer->PDEExtGStateRelease(state);
        writer->PDEFontRelease(font);
    });
    return drawn;
}

CHostText::CHostText(const CStringW &text) {
    HostGuard([&] { m_text = HostTextFromStringW(text); });
}

CHostText::CHostText(ASText text) {
    // A new text is always created and filled only when the source is non-null, so a null source
    // gives an empty text.
    HostGuard([&] {
        m_text = gAcroSupportHFT->ASTextNew();
        if (text)
            gAcroSupportHFT->ASTextCopy(m_text, text);
    });
}

CHostText::~CHostText() {
    if (m_text)
        HostGuard([&] { gAcroSupportHFT->ASTextDestroy(m_text); });
}

CStringW CHostText::GetUnicode() const {
    CStringW out;
    HostGuard([&] { HostTextToStringW(out, m_text); });
    return out;
}
