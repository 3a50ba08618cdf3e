// Decides whether words qualify by their font: by name (a part of the font's name, subset tag
// ignored), by size within a tolerance, or both. Inactive unless a match flag is set.
#pragma once

#include "platform/framework/FrameworkString.h"
#include "platform/host/HostTypes.h"

class CFontFilter {
public:
    CFontFilter() { Reset(); }
    void Reset();
    bool IsActive() const { return m_matchFontName || m_matchFontSize; }
    // Resets, then reads the sub-cabinet of that name; false when the parent has none.
    bool ReadFromCabinet(const char *name, ASCab parent);
    // Whether a font of that name and size passes.
    bool AcceptsStyle(const char *fontName, double fontSize) const;
    // Inactive or no word: true. Otherwise whether the word's first character passes; false for
    // an empty word or on a host error.
    bool AcceptsWord(PDWordFinder finder, PDWord word) const;
    // The character positions of the word whose style passes: from the first passing run up to
    // (not including) end, or to the word's end when end is -1. True when any run passes.
    bool GetAcceptedRange(PDWordFinder finder, PDWord word, int &start, int &end) const;

    bool m_matchFontName = false;
    CStringA m_fontName;
    bool m_matchFontSize = false;
    double m_fontSize = 10.0;
    double m_fontSizeTolerance = 0.5;
};
