// The Windows error code of an errno value. The library's messages and retry rules are written
// for those codes, so the file layer, the error texts and the log all report errno through this
// one mapping.
#pragma once

#include <cstdint>

namespace vorlane {

// 0 for 0; errno values without a closer code give 31 (a device is not functioning).
uint32_t windowsCodeOfErrno(int err);

// The calling thread's last error (errno) as its Windows code.
uint32_t lastWindowsErrorCode();

} // namespace vorlane
