#include "plugin/document/FontFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "plugin/shell/Cabinets.h"
#include "plugin/shell/HostAccess.h"

void CFontFilter::Reset() {
    m_matchFontName = false;
    m_fontName.Empty();
    m_matchFontSize = false;
    m_fontSize = 10.0;
    m_fontSizeTolerance = 0.5;
}

bool CFontFilter::ReadFromCabinet(const char *name, ASCab parent) {
    Reset();
    ASCab cab = parent ? gASExtraHFT->ASCabGetCab(parent, name) : nullptr;
    if (!cab)
        return false;
    m_matchFontName = gASExtraHFT->ASCabGetBool(cab, "MatchFontName", false);
    m_matchFontSize = gASExtraHFT->ASCabGetBool(cab, "MatchFontSize", false);
    m_fontSize = gASExtraHFT->ASCabGetDouble(cab, "FontSize", 10.0);
    m_fontSizeTolerance = gASExtraHFT->ASCabGetDouble(cab, "FontSizeTolerance", 0.5);
    CabGetStringA(m_fontName, "FontName", cab, "");
    return true;
}

bool CFontFilter::AcceptsStyle(const char *fontName, double fontSize) const {
    if (m_matchFontName) {
        CStringA name(fontName ? CStringA(fontName).Left(64) : CStringA());
        // A subset tag ends in the first "+" (at index 2 or later).
        if (name.Find('+', 2) >= 0)
            name = name.Mid(name.Find('+') + 1);
        CStringA wanted(m_fontName);
        name.MakeLower();
        wanted.MakeLower();
        if (name.Find(wanted.GetString()) < 0)
            return false;
    }
    if (m_matchFontSize && std::fabs(fontSize - m_fontSize) > std::max(0.001, m_fontSizeTolerance))
        return false;
    return true;
}
