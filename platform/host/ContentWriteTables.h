// Host services that add new elements to page content: standard fonts, text elements with a
// graphics and text state, extended graphics states (opacity), new contents and marked-content
// containers. New elements go before the first or after the last element of a page's content;
// the page keeps what it had and draws the new elements behind or over it. The PDFEditRead table
// implements this interface beside its own; a plug-in reaches it by casting that table.
#pragma once

#include "platform/host/HostTables.h"

class HostPDEExtGState;
using PDEExtGState = HostPDEExtGState *;

// Colour spaces of a graphics state.
enum PDEColorSpaceKind : int { kPDEDeviceGray = 0, kPDEDeviceRGB = 1 };

struct PDEGraphicState {
    int colorSpace = kPDEDeviceGray;
    ASFixed fillColor[3] = {0, 0, 0};
    ASFixed strokeColor[3] = {0, 0, 0};
    ASFixed lineWidth = fixedOne;
    ASFixed miterLimit = 10 * fixedOne;
    ASFixed flatness = fixedOne;
    PDEExtGState extGState = nullptr; // none: full opacity
};

struct PDETextState {
    ASInt32 renderMode = 0; // 0 fill, 1 stroke, 2 fill and stroke, ...
    ASFixed charSpacing = 0;
    ASFixed wordSpacing = 0;
    ASFixed horizontalScale = 100 * fixedOne;
    ASFixed textRise = 0;
};

// Where PDEContentAddElem puts an element: before the first one, or after element n.
constexpr ASInt32 kPDEBeforeFirst = -1;

class PDFEditWriteTable {
public:
    virtual ~PDFEditWriteTable() = default;
    // One of the fourteen standard fonts (type "Type1"), codes 0 to 255, not embedded; raises for
    // any other font.
    virtual PDEFont PDEFontCreateStandard(const char *baseFont, const char *fontType) = 0;
    virtual void PDEFontRelease(PDEFont font) = 0;
    virtual PDEExtGState PDEExtGStateCreate(PDDoc doc) = 0;
    virtual void PDEExtGStateSetOpacityFill(PDEExtGState state, ASFixed opacity) = 0;
    virtual void PDEExtGStateSetOpacityStroke(PDEExtGState state, ASFixed opacity) = 0;
    virtual void PDEExtGStateRelease(PDEExtGState state) = 0;
    // A text element without runs; released with PDERelease.
    virtual PDEText PDETextCreate() = 0;
    // A run of the bytes (codes of the font) drawn with the matrix (text space to page space).
    virtual void PDETextAdd(PDEText text, const char *bytes, ASInt32 length, PDEFont font, const PDEGraphicState *gstate,
                            const PDETextState *tstate, const ASFixedMatrix *matrix) = 0;
    // The bounding box of the element's runs in page space (left, top, right, bottom).
    virtual void PDEElementGetBBox(PDEElement element, ASFixedRect *box) = 0;
    virtual PDEContent PDEContentCreate() = 0;
    virtual void PDEContentRelease(PDEContent content) = 0;
    // Adds a copy of the element after element index (kPDEBeforeFirst: before the first). A
    // page's content takes new elements only before its first or after its last element.
    virtual void PDEContentAddElem(PDEContent content, ASInt32 index, PDEElement element) = 0;
    // A marked-content container with the tag, holding a copy of the content; released with
    // PDERelease.
    virtual PDEContainer PDEContainerCreate(ASAtom tag, PDEContent content) = 0;
    // Writes what was added to the page's acquired content into the page.
    virtual void PDPageSetPDEContent(PDPage page, ExtensionID extension) = 0;
    virtual void PDPageNotifyContentsDidChange(PDPage page) = 0;
};
