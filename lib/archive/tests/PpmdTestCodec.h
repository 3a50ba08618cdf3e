// The PPMd codec over strings, for the tests: whole texts in, whole texts out.
#pragma once

#include "lib/archive/PpmdI1Platform.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/runtime/DataSource.h"
#include "lib/runtime/IoParams.h"
#include "lib/runtime/Output.h"

#include <cstdint>
#include <string>

namespace vorlane::ppmdtest {

// Each call builds its own codec, memory source and output buffer, so nothing carries over between
// calls; coded is overwritten with whatever the buffer holds, even when the codec reports failure.
inline bool compress(const std::string &plain, const PpmdI1Params &p, std::string &coded, LogBase &log)
{
    _voMemoryDataSource source(plain.data(), plain.size());
    DataBuffer target;
    OutputDataBuffer output(target);
    _voIoParams io(nullptr);
    PpmdI1Platform codec;
    const bool ok = codec.compress(p.restoreMethod, p.order, p.memoryMiB, source, output, io, log);
    coded.assign(reinterpret_cast<const char *>(target.getData()), target.getSize());
    return ok;
}

// Takes the same restoreMethod, order and memoryMiB fields that compress passes, plus size as the
// decoded length; out gets the buffer's bytes whether or not ok is true.
inline bool decompress(const void *coded, size_t n, const PpmdI1Params &p, uint64_t size, std::string &out,
                       LogBase &log)
{
    _voMemoryDataSource source(coded, n);
    DataBuffer target;
    OutputDataBuffer output(target);
    _voIoParams io(nullptr);
    PpmdI1Platform codec;
    const bool ok = codec.decompress(p.restoreMethod, p.order, p.memoryMiB, size, source, output, io, log);
    out.assign(reinterpret_cast<const char *>(target.getData()), target.getSize());
    return ok;
}

} // namespace vorlane::ppmdtest
