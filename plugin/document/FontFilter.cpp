/*
 * Implements CFontFilter's font test. AcceptsStyle is the single test of one name and size.
 * AcceptsWord applies it to a word's first character, and GetAcceptedRange applies it at each
 * style transition of a word to find the span of characters to keep. ReadFromCabinet loads the
 * settings after Reset restores the defaults.
 */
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

// A null parent or a missing sub-cabinet leaves the defaults and returns false.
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
        // Only the first 64 characters of the font name are compared.
        CStringA name(fontName ? CStringA(fontName).Left(64) : CStringA());
        // A subset tag ends in the first "+" (at index 2 or later).
        if (name.Find('+', 2) >= 0)
            name = name.Mid(name.Find('+') + 1);
        // Example: ABCDEF+Helvetica-Bold becomes helvetica-bold, and a wanted Helvetica passes,
        // since any part of the name will do and case is ignored.
        CStringA wanted(m_fontName);
        name.MakeLower();
        wanted.MakeLower();
        if (name.Find(wanted.GetString()) < 0)
            return false;
    }
    // The tolerance is at least 0.001. With size 10 and tolerance 0.5, 10.4 passes and 10.6 fails.
    if (m_matchFontSize && std::fabs(fontSize - m_fontSize) > std::max(0.001, m_fontSizeTolerance))
        return false;
    return true;
}

namespace {
constexpr int kMaxTransitions = 255;
} // namespace

bool CFontFilter::AcceptsWord(PDWordFinder, PDWord word) const {
    if (!IsActive() || !word)
        return true;
    bool accepted = false;
    HostGuard([&] {
        if (gPDModelHFT->PDWordGetLength(word) < 1)
            return;
        const char *name = gPDModelHFT->PDWordGetCharFontName(word, 0);
        accepted = name && AcceptsStyle(name, gPDModelHFT->PDWordGetCharFontSize(word, 0));
    });
    return accepted;
}

// start is the first transition whose style passes; end is the last failing transition after it,
// or -1 when none fails later. Transitions 0 fail, 3 pass, 7 fail give 3 and 7; transitions 0
// pass, 4 fail, 6 pass give 0 and 4. When inactive or given no word, it returns 0 and -1 with
// true. A host error or no passing run gives false. At most 255 transitions are read.
bool CFontFilter::GetAcceptedRange(PDWordFinder, PDWord word, int &start, int &end) const {
    start = 0;
    end = -1;
    if (!IsActive() || !word)
        return true;
    start = -1;
    bool any = false;
    bool ok = HostGuard([&] {
        ASInt32 positions[kMaxTransitions];
        ASInt32 n = gPDModelHFT->PDWordGetStyleTransitions(word, positions, kMaxTransitions);
        for (ASInt32 i = 0; i < n; ++i) {
            int p = positions[i];
            const char *name = gPDModelHFT->PDWordGetCharFontName(word, p);
            if (!name)
                continue;
            if (AcceptsStyle(name, gPDModelHFT->PDWordGetCharFontSize(word, p))) {
                any = true;
                if (start == -1) {
                    start = p;
                    if (end < p)
                        end = -1;
                }
            } else {
                end = p;
            }
        }
    });
    return ok && any;
}
