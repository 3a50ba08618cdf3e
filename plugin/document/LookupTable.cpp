/*
 * Keeps a key-to-value map for the file-name rules. LoadFromText fills the map from
 * comma-separated text, and Lookup can rewrite the key with a regular-expression replacement
 * before the exact map lookup.
 */
#include "plugin/document/LookupTable.h"

#include <algorithm>

#include "plugin/document/RegularExpression.h"
#include "plugin/shell/StringUtils.h"

CLookupTable &CLookupTable::operator=(const CLookupTable &other) {
    if (this != &other) {
        Map.RemoveAll();
        CopyStringMapW(other.Map, Map);
        SearchAndReplaceBeforeLookup = other.SearchAndReplaceBeforeLookup;
        SearchRegexBeforeLookup = other.SearchRegexBeforeLookup;
        ReplaceRegexBeforeLookup = other.ReplaceRegexBeforeLookup;
    }
    return *this;
}

void CLookupTable::LoadFromText(const CStringW &text) {
    Map.RemoveAll();
    // The hash table gets at least 929 buckets, or about one bucket per ten characters for larger
    // texts.
    Map.InitHashTable(static_cast<unsigned>(std::max(929, text.GetLength() / 10)));
    CArray<CStringW> lines;
    SplitStringW(text, u"\r\n", lines);
    StringParserOptions options; // ",", double quote, no escape, no collapsing, no trailing field, quotes dropped
    CStringParser parser;
    for (const CStringW &line : lines) {
        // Lines with fewer than two fields, blank lines included, are skipped; fields after the
        // second are ignored.
        if (parser.Parse(line, options) < 2)
            continue;
        CStringW key(parser[0]), value(parser[1]);
        DecodeNumericCharRefsW(key);
        DecodeNumericCharRefsW(value);
        // SetAt replaces an existing value, which is why a later line wins.
        Map.SetAt(key, value);
    }
}

bool CLookupTable::Lookup(const CStringW &key, CStringW &value) const {
    value.Empty();
    CStringW k(key);
    if (SearchAndReplaceBeforeLookup && !SearchRegexBeforeLookup.IsEmpty()) {
        CRegularExpression re;
        // A pattern that fails to compile leaves the key unchanged.
        if (re.CompilePattern(SearchRegexBeforeLookup, 0)) {
            CStringW rewritten;
            re.ReplaceAll(ReplaceRegexBeforeLookup, key, rewritten);
            k = rewritten;
        }
    }
    return Map.Lookup(k, value);
}
