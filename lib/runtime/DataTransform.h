// In-place byte transform: data sources decode what they read through it and output sinks
// encode what they write (the archive encryptors implement it). A transform keeps its own
// running state, so a stream may pass through it in pieces of any size.
#pragma once

#include <cstdint>

namespace vorlane {

class DataTransform {
public:
    virtual ~DataTransform() = default;
    // Both return false on failure; the base leaves the bytes as they are.
    virtual bool decodeInPlace(unsigned char * /*bytes*/, uint32_t /*n*/) { return true; }
    virtual bool encodeInPlace(unsigned char * /*bytes*/, uint32_t /*n*/) { return true; }
};

} // namespace vorlane
