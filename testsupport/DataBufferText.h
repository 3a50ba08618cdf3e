// Data buffers from test text, and their bytes back as hex text.
#pragma once

#include <cstdint>
#include <string>

#include "lib/core/DataBuffer.h"
#include "testsupport/Hex.h"

namespace vorlane::testsupport {

// A data buffer holding the bytes of a string, for arguments the library takes as a DataBuffer.
struct BufferOf : DataBuffer {
    explicit BufferOf(const std::string &s) { append(s.data(), static_cast<uint32_t>(s.size())); }
};

// The buffer's bytes as lower-case hex.
inline std::string hexOf(const DataBuffer &db) { return toHex(db.getData(), db.getSize()); }

} // namespace vorlane::testsupport
