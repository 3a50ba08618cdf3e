// Shared helpers of the runtime tests.
#pragma once

#include "lib/core/StringBuffer.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/core/XString.h"
#include "lib/runtime/ProgressMonitor.h"
#include "testsupport/TempFiles.h"

#include <cstdint>
#include <string>

namespace vorlane::test {

using testsupport::readFile;

inline std::string readDataFile(const std::string &name) { return readFile(std::string(VO_TEST_DATA_DIR) + "/" + name); }

inline std::string str(const StringBuffer &sb) { return std::string(sb.getString(), sb.getSize()); }

// An XString holding UTF-8 text, for arguments taken as an XString.
struct X : XString {
    explicit X(const std::string &s) { setFromUtf8(s.c_str()); }
};

// The longest a test lets a stream or task take before it counts as hung.
constexpr uint32_t kLimitMs = 10000;

// Restores the process-wide switches that option words change.
class ProcessSwitchGuard {
public:
    ProcessSwitchGuard() : m_single(isSingleThreadedMode()), m_verboseProgress(isVerboseProgress()) {}
    ~ProcessSwitchGuard()
    {
        setSingleThreadedMode(m_single);
        setVerboseProgress(m_verboseProgress);
    }

private:
    bool m_single;
    bool m_verboseProgress;
};

} // namespace vorlane::test
