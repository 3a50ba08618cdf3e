// The host's word finder: the words of a page with their text, quads, attributes, character
// quads and types, and font.
#pragma once

#include <string>
#include <vector>

#include "platform/host/HostDocument.h"

class HostWord {
public:
    std::u16string text;
    std::vector<ASFixedQuad> charQuads; // one per UTF-16 unit of text
    std::vector<ASUns16> charTypes;
    ASFixedQuad quad;
    ASUns32 attributes = 0;
    std::string fontName;
    float fontSize = 0;
    // The runs of one font and size: the position of each run's first character.
    struct StyleRun {
        int position = 0;
        std::string fontName;
        float fontSize = 0;
    };
    std::vector<StyleRun> styles;
    // The run that holds the character, or null past the end.
    const StyleRun *styleAt(int position) const;
};

class HostWordFinder {
public:
    HostWordFinder(HostDocument *doc, ASUns32 flags) : m_doc(doc), m_flags(flags) {}
    // The page's words (kept until another page is asked for).
    const std::vector<HostWord> &words(int pageNum);
    HostDocument *document() const { return m_doc; }

private:
    HostDocument *m_doc;
    ASUns32 m_flags;
    int m_page = -1;
    std::vector<HostWord> m_words;
};
