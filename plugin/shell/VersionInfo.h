// Version of a shared library, file times, and the localised month names.
#pragma once

#include <cstdint>

#include "platform/framework/FrameworkString.h"

// The version of a shared library: from its "DllGetVersion" export when it has one, otherwise
// from the version in its file name ("libz.so.1.2.13" gives 1.2.13).
class CDLLVersion {
public:
    CDLLVersion() = default;
    virtual ~CDLLVersion() = default;

    // 1 when a version was found (the outputs then hold it), else 0.
    int ReadVersion(const char *dllName, uint32_t &major, uint32_t &minor, uint32_t &build);
    // Reads into the object's own fields and keeps the result as the valid field.
    bool Query(const char *dllName) {
        m_valid = ReadVersion(dllName, m_major, m_minor, m_build);
        return m_valid != 0;
    }

    uint32_t m_major = 0;
    uint32_t m_minor = 0;
    uint32_t m_build = 0;
    int m_valid = 0;
    CStringA m_versionText; // the version text, when it came from one
};

// Three numbers separated by "." (further parts ignored), else by ","; leading blanks allowed.
bool ParseVersionText(const char *text, uint32_t &major, uint32_t &minor, uint32_t &build);

// The creation, last-access and last-write times of a file in seconds since 1970 (0 for a time
// before 1900); false when the file cannot be opened. Without a recorded creation time the
// status-change time stands in for it.
bool GetFileTimesA(const char *path, int64_t &creation, int64_t &lastAccess, int64_t &lastWrite);

// The language table's "IDS_MONTH_JAN".."IDS_MONTH_DEC" text for 1..12 (empty when missing);
// "Unknown" for any other number.
void GetMonthName(CStringW &name, int month);
