// The drawing shared by text stamps and watermarks: one line of text in a standard font, centred
// on a page box at an angle, added before or after the content of one page or of every page.
#pragma once

#include "platform/framework/FrameworkString.h"
#include "platform/host/ContentWriteTables.h"

// The host's content-writing services (raise a host error when the host has none).
PDFEditWriteTable *HostContentWriter();

struct CTextDrawing {
    CStringA bytes;            // codes of the font
    const char *fontName = "Times-Roman";
    int fontSize = 12;
    double radians = 0;        // counter-clockwise
    PDEGraphicState gstate;
    PDETextState tstate;
    bool behind = false;
    const char *containerTag = nullptr; // set: the text goes into a marked-content container
};

// The offset from the text's origin to its centre once turned by the angle, in whole points.
void MeasureTextOffset(const CStringA &text, PDEFont font, int fontSize, double radians, const PDEGraphicState &gstate,
                       int &x, int &y);
// Draws on page `page` or on every page of the document, placed by the box. A host error stops
// the page loop (pages done keep the text) and is raised again.
void DrawTextOnPages(PDDoc doc, bool allPages, int page, const ASFixedRect &box, PDEFont font, const CTextDrawing &drawing);
// The text as codes of a standard font: Windows-1252 (the fonts are written with that encoding),
// "?" for what it cannot hold; Symbol and ZapfDingbats take the text's bytes as they are.
CStringA ToStandardFontCodes(const CStringW &text, const char *fontName);
// Degrees to radians as the drawing has always turned them (3.14, not pi).
inline double StampRadians(int degrees) { return degrees * 3.14 / 180.0; }
