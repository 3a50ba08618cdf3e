/*
 * Reports whether the text matches any non-empty pattern in a list, stopping at the first match;
 * null and empty entries are skipped.
 */
#include "lib/core/ExtPtrArraySb.h"
#include "lib/core/StringBuffer.h"

namespace vorlane {

bool StringBuffer::matchesAnyPattern(const ExtPtrArraySb &patterns, bool caseSensitive) const
{
    for (int32_t i = 0; i < patterns.getSize(); ++i) {
        StringBuffer *pattern = patterns.sbAt(i);
        if (pattern != nullptr && pattern->getSize() != 0 && matches(pattern->getString(), caseSensitive))
            return true;
    }
    return false;
}

} // namespace vorlane
