// The PPMd codec both ways on any data: the first byte picks order and restoration method, the
// rest is coded with a 1 MiB model (so long inputs fill it) and must decode to itself.
#include "lib/archive/PpmdI1Platform.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/runtime/DataSource.h"
#include "lib/runtime/IoParams.h"
#include "lib/runtime/Output.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace vorlane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    const unsigned order = (data[0] & 0x0F) + 1 < 2 ? 2 : (data[0] & 0x0F) + 1;
    const unsigned method = (data[0] >> 4) % 3;
    LogNull log;
    _voIoParams io(nullptr);
    DataBuffer coded, back;
    {
        _voMemoryDataSource src(data + 1, size - 1);
        OutputDataBuffer sink(coded);
        PpmdI1Platform codec;
        if (!codec.compress(method, order, 1, src, sink, io, log))
            abort();
    }
    _voMemoryDataSource src(coded.getData(), coded.getSize());
    OutputDataBuffer sink(back);
    PpmdI1Platform codec;
    // An empty buffer may hold no storage at all: compare only what there is.
    if (!codec.decompress(method, order, 1, size - 1, src, sink, io, log) || back.getSize() != size - 1 ||
        (size > 1 && std::memcmp(back.getData(), data + 1, size - 1) != 0))
        abort();
    return 0;
}
