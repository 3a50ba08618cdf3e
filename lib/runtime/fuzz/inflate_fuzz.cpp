// Raw, zlib-wrapped and Deflate64 input to the inflater, whole and in pieces: it must never
// read or write out of bounds, and piecewise decoding must agree with one-call decoding.
#include "lib/core/DataBuffer.h"
#include "lib/runtime/Inflate.h"
#include "lib/core/LogBase.h"
#include "lib/runtime/Output.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace vorlane;

namespace {

bool decode(const uint8_t *data, size_t size, uint8_t mode, size_t piece, DataBuffer &out)
{
    InflateState st;
    if ((mode & 1) == 0)
        st.expectRawDeflate();
    if ((mode & 2) != 0)
        st.setDeflate64();
    OutputDataBuffer sink(out);
    LogNull log;
    size_t pos = 0;
    uint32_t leftOver = 0;
    bool ok = true;
    do {
        const size_t n = piece == 0 ? size - pos : (size - pos < piece ? size - pos : piece);
        ok = st.inflateBlock(data + pos, uint32_t(n), leftOver, sink, nullptr, log);
        pos += n;
        // Output is bounded so the fuzzer does not chase huge expansions.
        if (out.getSize() > (1u << 22))
            return false;
    } while (ok && pos < size && !st.isFinished());
    return ok && st.isFinished();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t mode = data[0];
    const size_t piece = size_t(data[1] % 17) + 1;
    data += 2;
    size -= 2;
    DataBuffer whole, pieces;
    const bool a = decode(data, size, mode, 0, whole);
    const bool b = decode(data, size, mode, piece, pieces);
    if (a && b && !whole.equalsDb(pieces))
        std::abort();
    if (a != b && whole.getSize() <= (1u << 22) && pieces.getSize() <= (1u << 22))
        std::abort();
    return 0;
}
