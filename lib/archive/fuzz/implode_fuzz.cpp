// The Implode decoder on any input: the first byte picks the window and the tree count, the
// next two a declared size, the rest is the stream. Output must stay within the declared size.
#include "lib/archive/Implode.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"

#include <cstdint>
#include <cstdlib>

using namespace vorlane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3 || size > (1u << 16))
        return 0;
    const uint64_t declared = (uint64_t(data[1]) | uint64_t(data[2]) << 8);
    LogNull log;
    Implode implode;
    implode.setInput(data + 3, static_cast<uint32_t>(size - 3));
    DataBuffer out;
    const bool ok = implode.explode((data[0] & 1) != 0, (data[0] & 2) != 0, declared, log, out);
    if (out.getSize() > declared || (ok && out.getSize() != declared))
        abort();
    return 0;
}
