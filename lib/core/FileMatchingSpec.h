// Include and exclude pattern lists of a directory walk. A pattern uses '*' as its only
// wildcard and matches letters without regard to case.
#pragma once

#include "lib/core/ExtPtrArraySb.h"
#include "lib/core/XString.h"

namespace vorlane {

class FileMatchingSpec {
public:
    FileMatchingSpec();
    virtual ~FileMatchingSpec() = default;
    FileMatchingSpec(const FileMatchingSpec &) = delete;
    FileMatchingSpec &operator=(const FileMatchingSpec &) = delete;

    // Directories: skipped when the include list is not empty and no pattern in it matches,
    // or when some exclude pattern matches.
    bool isSkipped(const char *name) const;
    // The same test over the file lists.
    bool isSkipped2(const char *name) const;

    // The pattern lists own their patterns.
    ExtPtrArraySb m_fileIncludes;
    ExtPtrArraySb m_fileExcludes;
    ExtPtrArraySb m_dirIncludes;
    ExtPtrArraySb m_dirExcludes;

    XString m_text1;
    XString m_text2;
    XString m_text3;
    XString m_text4;
    bool m_flag = true;
};

} // namespace vorlane
