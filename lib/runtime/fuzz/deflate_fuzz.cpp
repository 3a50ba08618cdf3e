// The deflate wrapper's whole-buffer decompression (raw and zlib-wrapped) on any input, and a
// round trip of the input through compression.
#include "lib/core/DataBuffer.h"
#include "lib/runtime/Deflate.h"
#include "lib/core/LogBase.h"

#include <cstdint>
#include <cstdlib>
#include <initializer_list>

using namespace vorlane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    DataBuffer in;
    in.append(data, uint32_t(size));
    LogNull log;
    for (bool zlib : {false, true}) {
        DataBuffer out;
        inflateDataBuffer(zlib, in, out, false, nullptr, log);
    }
    DataBuffer packed, unpacked;
    const int level = size == 0 ? 6 : data[0] % 10;
    if (!deflateDataBuffer(true, in, packed, level, nullptr, log) ||
        !inflateDataBuffer(true, packed, unpacked, false, nullptr, log) || !unpacked.equalsDb(in))
        std::abort();
    return 0;
}
