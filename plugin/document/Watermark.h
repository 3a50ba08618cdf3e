// A configurable text watermark drawn into page content inside a marked-content container; the
// names of the standard fonts; and the holder of one host text.
#pragma once

#include <cstdint>

#include "platform/framework/FrameworkString.h"
#include "platform/host/DestinationTables.h"

// The standard font of that index (0 "Times-Roman" .. 13 "ZapfDingbats"), or null.
const char *GetStandardFontName(int index);

// A colour: kind 1 RGB, any other gray; the first three components are used.
struct CWatermarkColor {
    int16_t kind = 1;
    ASFixed value[4] = {0, 0, 0, 0};
};

class CWatermark {
public:
    CWatermark() = default;
    ~CWatermark();
    CWatermark(const CWatermark &) = delete;
    CWatermark &operator=(const CWatermark &) = delete;

    void SetText(const CStringW &text);
    bool IsTextEmpty() const;
    // Draws on the page, or on every page placed by that page's box and rotation; true when done
    // or when there is nothing to draw.
    bool Draw(PDDoc doc, int pageIndex, bool allPages);

    ASText m_text = nullptr;
    double m_fillOpacity = 1.0;
    double m_strokeOpacity = 1.0;
    CWatermarkColor m_fillColor;
    CWatermarkColor m_strokeColor;
    int32_t m_renderMode = 1;
    int32_t m_angle = 45;
    int32_t m_fontSize = 96;
    int32_t m_font = 0;
    bool m_behind = false;
    ASFixed m_lineWidth = fixedOne;
    CStringA m_name = "Watermark";
};

// Owns one host text.
class CHostText {
public:
    explicit CHostText(const CStringW &text);
    explicit CHostText(ASText text); // a copy; the caller keeps its own
    ~CHostText();
    CHostText(const CHostText &) = delete;
    CHostText &operator=(const CHostText &) = delete;
    CStringW GetUnicode() const;
    ASText Get() const { return m_text; }

private:
    ASText m_text = nullptr;
};
