// The operating system's version numbers, as a version query on Windows gives them.
#pragma once

#include <cstdint>

namespace platform {

// Major, minor and build number of the running kernel; zeros when it cannot be read.
void osVersion(uint32_t &major, uint32_t &minor, uint32_t &build);

} // namespace platform
