// A data buffer holding the bytes of a string, for arguments the library takes as a DataBuffer.
#pragma once

#include <cstdint>
#include <string>

#include "lib/core/DataBuffer.h"

namespace vorlane::testsupport {

struct BufferOf : DataBuffer {
    explicit BufferOf(const std::string &s) { append(s.data(), static_cast<uint32_t>(s.size())); }
};

} // namespace vorlane::testsupport
