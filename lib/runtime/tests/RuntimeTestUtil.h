// Shared helpers of the runtime tests.
#pragma once

#include "lib/core/StringBuffer.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/runtime/ProgressMonitor.h"
#include "testsupport/TempFiles.h"

#include <string>

namespace vorlane::test {

using testsupport::readFile;

inline std::string readDataFile(const std::string &name) { return readFile(std::string(VO_TEST_DATA_DIR) + "/" + name); }

inline std::string str(const StringBuffer &sb) { return std::string(sb.getString(), sb.getSize()); }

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
