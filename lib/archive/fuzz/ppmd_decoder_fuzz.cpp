// The PPMd decoder on any input: the first byte picks order and restoration method, the next
// two a declared size, the rest is the stream. The model is kept at 1 MiB so that it fills
// and restores often. Output must stay within the declared size.
#include "lib/archive/PpmdI1Platform.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/runtime/DataSource.h"
#include "lib/runtime/IoParams.h"
#include "lib/runtime/Output.h"

#include <cstdint>
#include <cstdlib>

using namespace vorlane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3 || size > (1u << 16))
        return 0;
    const unsigned order = (data[0] & 0x0F) + 1;
    const unsigned method = (data[0] >> 4) % 3;
    const uint64_t declared = uint64_t(data[1]) | uint64_t(data[2]) << 8;
    LogNull log;
    _voMemoryDataSource src(data + 3, size - 3);
    DataBuffer out;
    OutputDataBuffer sink(out);
    _voIoParams io(nullptr);
    PpmdI1Platform codec;
    codec.decompress(method, order, 1, declared, src, sink, io, log);
    if (out.getSize() > declared)
        abort();
    return 0;
}
