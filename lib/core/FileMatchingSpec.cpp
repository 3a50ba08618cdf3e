/*
 * Decides whether a directory walk skips a name: one helper tests the name against each non-empty
 * pattern of a list, another combines an include and an exclude list. The two public tests apply
 * that rule to the directory lists or to the file lists.
 */
#include "lib/core/FileMatchingSpec.h"

#include "lib/core/MemUtils.h"
#include "lib/core/StringBuffer.h"

namespace vorlane {

namespace {

bool anyPatternMatches(const ExtPtrArraySb &patterns, const char *name)
{
    for (int32_t i = 0; i < patterns.getSize(); ++i) {
        StringBuffer *pattern = patterns.sbAt(i);
        // Null and empty patterns never match.
        if (pattern != nullptr && pattern->getSize() != 0 && wildcardMatch(name, pattern->getString(), false))
            return true;
    }
    return false;
}

bool skippedBy(const ExtPtrArraySb &includes, const ExtPtrArraySb &excludes, const char *name)
{
    // An empty include list admits every name, and exclusion still wins: with includes "*.txt" and
    // excludes "a*", "a.txt" is skipped.
    if (includes.getSize() != 0 && !anyPatternMatches(includes, name))
        return true;
    return excludes.getSize() != 0 && anyPatternMatches(excludes, name);
}

} // namespace

FileMatchingSpec::FileMatchingSpec()
{
    // Each list then deletes its patterns when the spec is destroyed.
    m_fileIncludes.setOwnsObjects(true);
    m_fileExcludes.setOwnsObjects(true);
    m_dirIncludes.setOwnsObjects(true);
    m_dirExcludes.setOwnsObjects(true);
}

bool FileMatchingSpec::isSkipped(const char *name) const { return skippedBy(m_dirIncludes, m_dirExcludes, name); }

bool FileMatchingSpec::isSkipped2(const char *name) const { return skippedBy(m_fileIncludes, m_fileExcludes, name); }

} // namespace vorlane
