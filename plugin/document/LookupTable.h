// A value lookup table of the output file-name rules: keys to values loaded from comma-separated
// lines, with an optional regular-expression rewrite of the key before the lookup.
#pragma once

#include "platform/framework/FrameworkMap.h"
#include "platform/framework/FrameworkString.h"

class CLookupTable {
public:
    CLookupTable() = default;
    CLookupTable(const CLookupTable &other) { *this = other; }
    CLookupTable &operator=(const CLookupTable &other);
    virtual ~CLookupTable() = default;

    // Rebuilds the map from lines of "key,value" (quoted fields allowed, numeric character
    // references decoded); a later line wins over an earlier one with the same key.
    void LoadFromText(const CStringW &text);
    // The value for the key (after the optional rewrite); false and empty when absent.
    bool Lookup(const CStringW &key, CStringW &value) const;

    CMap<CStringW, CStringW> Map;
    bool SearchAndReplaceBeforeLookup = false;
    CStringW SearchRegexBeforeLookup;
    CStringW ReplaceRegexBeforeLookup;
};
