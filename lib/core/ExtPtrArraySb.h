// Pointer arrays typed for StringBuffer and XString elements. They keep the flags and
// defaults of ExtPtrArray: nothing is deleted unless the ownership flag is set.
#pragma once

#include "lib/core/ExtPtrArray.h"

#include <cstdint>

namespace vorlane {

class LogBase;
class StringBuffer;
class XString;

class ExtPtrArraySb : public ExtPtrArray {
public:
    ExtPtrArraySb() = default;

    // Refuses a buffer whose validity byte is wrong.
    bool appendSb(StringBuffer *sb);
    // Appends a new heap StringBuffer holding a copy of the text.
    bool appendString(const char *text);
    // Null for a bad index or an element that is not a valid StringBuffer.
    StringBuffer *sbAt(int32_t index) const;
    // Clears out, then appends the element's text; false for a bad index or element.
    bool getStringAt(int32_t index, StringBuffer &out) const;

    bool containsExact(const char *text) const;
    // Whole-element equality, exact or ignoring ASCII case; false for null.
    bool containsString(const char *text, bool ignoreCase) const;
    bool containsSubstring(const char *text, bool ignoreCase) const;

    // Clears out and appends the elements as UTF-8, the separator (ANSI text) between two.
    void joinToXs(const char *separator, XString &out) const;
    // Each element as a data entry under the tag.
    void logAll(LogBase &log, const char *tag) const;

    // Deletes every valid element whatever the flags say, then empties the array.
    void removeAllSbs();
    // Byte-wise order, ascending or descending.
    void sortStrings(bool ascending);
    // Splits at every occurrence of the delimiter (empty pieces dropped) and appends the
    // pieces in order.
    bool splitAndAppend(const char *text, const char *delimiter);
};

class ExtPtrArrayXs : public ExtPtrArray {
public:
    ExtPtrArrayXs() = default;

    bool appendXs(XString *xs);
    // Appends a new heap XString holding the UTF-8 text.
    bool appendUtf8(const char *text);
    XString *xsAt(int32_t index) const;
    // Some element equals the UTF-8 text, exactly or ignoring case (Unicode folding).
    bool containsString(const char *text, bool ignoreCase) const;
};

} // namespace vorlane
