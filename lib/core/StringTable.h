// A lockable list of strings stored without one object per string: every entry lies back to
// back in one StringBuffer, with integer arrays of start offsets and lengths. Entries are read
// back by index. It can also order entry indexes as the library quicksort's comparator.
#pragma once

#include "lib/core/ExtIntArray.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/core/VorlaneObject.h"

#include <cstdint>

namespace vorlane {

class _voStringTable : public VorlaneObject, public VorlaneCritSec, public VorlaneQSorter {
public:
    _voStringTable() = default;
    ~_voStringTable() override;

    // Null when out of memory.
    static _voStringTable *create();

    // Adds the text as a new entry; an empty text only with allowEmpty. On failure the table
    // is left as it was.
    bool appendSb(bool allowEmpty, const StringBuffer &sb);
    // Splits at a delimiter byte and adds every piece, empty ones included. With quotes, a
    // delimiter inside double quotes does not split; with escapes, a byte after a backslash
    // does not. Quotes and backslashes stay in the pieces. Null adds nothing.
    bool splitAndAppend(const char *text, char delimiter, bool honourQuotes, bool honourEscapes);
    // Appends entry index to target; false for an index out of range.
    bool getStringAt(int32_t index, StringBuffer &target);
    int32_t numStrings() const { return m_count; }
    void clear();

    // a and b point at entry indexes (int32_t). Modes: 10 ascending, 11 descending, 12 and 13
    // the same ignoring ASCII case.
    int32_t qsortCompare(int32_t mode, const void *a, const void *b) override;

private:
    int32_t m_count = 0;
    StringBuffer m_text;
    ExtIntArray m_offsets;
    ExtIntArray m_lengths;
    StringBuffer m_scratchA;
    StringBuffer m_scratchB;
};

} // namespace vorlane
