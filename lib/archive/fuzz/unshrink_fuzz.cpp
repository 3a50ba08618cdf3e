// The Unshrink decoder on any input: the first two bytes give a declared size, the rest is the
// stream. Output must stay within the declared size, and reach it exactly on success.
#include "lib/archive/Unshrink.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"

#include <cstdint>
#include <cstdlib>

using namespace vorlane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > (1u << 16))
        return 0;
    const uint64_t declared = (uint64_t(data[0]) | uint64_t(data[1]) << 8);
    LogNull log;
    DataBuffer out;
    const bool ok = unshrinkData(data + 2, static_cast<uint32_t>(size - 2), declared, out, log);
    if (out.getSize() > declared || (ok && out.getSize() != declared))
        abort();
    return 0;
}
