// The bzip2 wrapper's stream decompression and packed-block unpacking on any input, and a
// round trip of the input through compression.
#include "lib/runtime/Bzip2.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/runtime/DataSource.h"
#include "lib/runtime/Output.h"

#include <cstdint>
#include <cstdlib>

using namespace vorlane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Inputs larger than 1 << 18 bytes (256 KiB) return at once without being tested.
    if (size > (1u << 18))
        return 0;
    LogNull log;
    VorlaneBzip2 bz;
    {
        _voMemoryDataSource src(data, size);
        DataBuffer out;
        OutputDataBuffer sink(out);
        // The result of decompressing arbitrary bytes is ignored; only a crash or a memory error
        // counts here.
        bz.decompressStream(src, sink, log, nullptr);
    }
    {
        DataBuffer block, out;
        block.append(data, uint32_t(size));
        bz.unBzip2Block(block, out);
    }
    _voMemoryDataSource src(data, size);
    DataBuffer packed, unpacked;
    OutputDataBuffer packedSink(packed);
    // Compressing any input and then decompressing the result must both succeed; abort is how the
    // fuzzer is told of a failure.
    if (!bz.compressStream(src, packedSink, log, nullptr))
        std::abort();
    _voMemoryDataSource packedSrc(packed.getData(), packed.getSize());
    OutputDataBuffer unpackedSink(unpacked);
    if (!bz.decompressStream(packedSrc, unpackedSink, log, nullptr))
        std::abort();
    // Empty input is exempt from the byte comparison.
    if (size != 0 && !unpacked.equalsBytes(data, uint32_t(size)))
        std::abort();
    return 0;
}
