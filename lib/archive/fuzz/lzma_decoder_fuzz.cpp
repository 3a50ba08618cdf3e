// The LZMA decoder on any input: the first byte picks a declared size (or none), the rest is
// the stream. Output must stay within the declared size; the dictionary is kept small so that
// hostile headers cannot make the run slow.
#include "lib/archive/LzmaDecoder.h"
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
    if (size < 1 || size > (1u << 18))
        return 0;
    setLzmaMaxDictionarySize(1u << 24);
    const uint64_t declared = data[0] == 0xFF ? kLzmaUnknownSize : uint64_t(data[0]) * 4099;
    LogNull log;
    _voMemoryDataSource src(data + 1, size - 1);
    DataBuffer out;
    OutputDataBuffer sink(out);
    _voIoParams io(nullptr);
    lzmaDecompressToOutput(sink, src, false, declared, io, log);
    if (declared != kLzmaUnknownSize && out.getSize() > declared)
        abort();
    return 0;
}
