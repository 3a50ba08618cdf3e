// The plug-in's operations on framework strings: case, tokenizing, quoting, XML and HTML escaping,
// numeric character references, string maps. Wide texts are UTF-16; narrow ones are in the
// process ANSI code page.
#pragma once

#include "platform/framework/FrameworkArray.h"
#include "platform/framework/FrameworkMap.h"
#include "platform/framework/FrameworkString.h"

// kind 1 lower case, 2 upper case, 3 capital first letter of every word; others: unchanged.
void ChangeCaseW(CStringW &text, int kind);
void MakeLowerInvariantW(CStringW &text);
void MakeUpperInvariantW(CStringW &text);
char16_t ToUpperInvariantW(char16_t c);
int CompareNoCaseW(const char16_t *a, const char16_t *b);

// Every non-empty run between delimiters, in order; true when there is at least one.
bool TokenizeA(const char *text, const char *delimiters, CStringArray &tokens);
bool SplitStringW(const char16_t *text, const char16_t *separators, CArray<CStringW> &tokens);

bool CutAtFirstLineBreakW(CStringW &text);
void StripQuotesW(CStringW &text);
bool IsQuoteCharW(char16_t c);
bool KeepAlphaNumericW(CStringW &text);
void XmlEscapeW(CStringW &text);
void XmlUnescapeW(CStringW &text);
// Bytes (or, when the ANSI code page is UTF-8, characters) outside letters, digits and
// "?,!+-[]. \"'():" become "&#N;".
void HtmlEscapeA(const char *text, CStringA &out);
void HtmlEscapeW(const char16_t *text, CStringW &out);
void UrlEscapeA(const char *text, CStringA &out);
int DecodeNumericCharRefsW(CStringW &text);

void CopyStringMapW(const CMap<CStringW, CStringW> &source, CMap<CStringW, CStringW> &destination);
void CopyStringMapA(const CMapStringToString &source, CMapStringToString &destination);
void GetSortedMapKeysW(const CMap<CStringW, CStringW> &map, CArray<CStringW> &keys, int sortKind);

// A map from wide keys to owned lists of wide strings (a configuration's file-name-to-address
// table). Copies are deep.
class CStringListMap {
public:
    CStringListMap() = default;
    CStringListMap(const CStringListMap &other) { *this = other; }
    CStringListMap &operator=(const CStringListMap &other);
    virtual ~CStringListMap();

    bool AddValue(const CStringW &key, const CStringW &text);
    bool SetList(const CStringW &key, const CArray<CStringW> &list);
    void RemoveList(const CStringW &key);
    // The map's own list, valid until the key changes.
    bool LookupList(const CStringW &key, CArray<CStringW> *&list) const;
    CArray<CStringW> *FindList(const CStringW &key) const;
    bool GetList(const CStringW &key, CArray<CStringW> &list) const;
    POSITION GetStartPosition() const { return m_lists.GetStartPosition(); }
    void GetNextList(POSITION &pos, CStringW &key, CArray<CStringW> &list) const;
    int GetCount() const { return m_lists.GetCount(); }
    bool IsEmpty() const { return m_lists.IsEmpty(); }

private:
    friend void ClearStringListMap(CStringListMap &map);
    CMap<CStringW, CArray<CStringW> *> m_lists;
};

void ClearStringListMap(CStringListMap &map);

// How CStringParser splits a line.
struct StringParserOptions {
    char separator = ',';
    char quote = '"';
    char escape = 0;          // 0: no escapes
    bool collapseSeparators = false;
    bool noTrailingEmptyField = true;
    bool keepQuotes = false;
};

// Splits one line into fields by the options; fields stay valid until the next parse.
class CStringParser {
public:
    CStringParser() = default;
    CStringParser(const CStringParser &) = delete;
    CStringParser &operator=(const CStringParser &) = delete;
    virtual ~CStringParser();

    // The number of fields; a null text gives 0.
    int Parse(const char16_t *text, const StringParserOptions &options);
    int GetCount() const { return m_count; }
    // Field i (from 0), or null past the last one.
    const char16_t *GetField(int i) const { return i >= 0 && i < m_count ? m_fields[i] : nullptr; }
    const char16_t *operator[](int i) const { return GetField(i); }
    // The pointer table: one pointer per field, then a null pointer.
    const char16_t *const *Fields() const { return m_fields; }

private:
    void release();

    char16_t **m_fields = nullptr; // one block: pointer table, then the field texts
    int m_count = 0;
    bool m_inQuotes = false;
};
