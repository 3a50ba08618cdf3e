// gzip members from outside (response bodies, downloaded files): header reading, inflating and
// the trailer check must fail cleanly on anything malformed.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/http/GzipMember.h"

#include <cstddef>
#include <cstdint>

using namespace vorlane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 200000)
        return 0;
    DataBuffer in, out;
    in.append(data, static_cast<uint32_t>(size));
    LogNull log;
    Gzip::unGzipSource(in, out, log, nullptr);
    return 0;
}
