// A stored text search (pattern, options, pages, area, font filter, format, description), the
// hit record every text search of the plug-in produces, and the search of a document by a list
// of rules.
#pragma once

#include <cstdint>

#include "platform/framework/FrameworkArray.h"
#include "platform/framework/FrameworkString.h"
#include "platform/host/HostTypes.h"
#include "plugin/document/FontFilter.h"
#include "plugin/document/PageSelection.h"
#include "plugin/document/RegularExpression.h"

// One hit of a text search.
struct CFindTextEntryW {
    int32_t page = -1;
    CStringW text;
    CStringW source;          // list search: the pattern; rule search: the document's path
    int32_t patternIndex = -1; // list search: the pattern's place in its list
    void *userData = nullptr;
    ASFixedRect bounds;
};

class CTextSearchRule {
public:
    CTextSearchRule() { Reset(); }
    CTextSearchRule(const CTextSearchRule &other);
    CTextSearchRule &operator=(const CTextSearchRule &other);
    ~CTextSearchRule();

    // Every field to its default; the hits stay.
    void Reset();
    bool ReadFromCab(ASCab cab);
    // False (and the defaults) when the parent has no such sub-cabinet.
    bool ReadFromCabKey(ASCab cab, const char *key);
    ASCab GetCustomFields() const { return m_customFields; }

    bool m_matchCase = false;
    bool m_wholeWords = false;
    bool m_countLineEnds = false;
    bool m_useRegExp = true;
    CPageSelection m_pageSelection;
    CStringW m_pattern;
    CStringW m_format;
    int32_t m_userData = 0;
    CStringW m_description;
    CFontFilter m_fontFilter;
    ASFixedRect m_area;
    bool m_useArea = false;
    CStringW m_actionCode;
    bool m_executeCode = false;
    bool m_stopSearchOnMatch = false;
    bool m_copyFile = false;
    CStringW m_copyFolder;
    CStringW m_suffix;
    CStringW m_prefix;
    CRegularExpression m_expression;
    CArray<CFindTextEntryW> m_hits;

private:
    void dropCustomFields();
    ASCab m_customFields = nullptr; // a private copy
};
