#include "lib/crypto/DigestInput.h"

#include "lib/core/ByteQueue.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"

#include <memory>
#include <new>

namespace vorlane {

uint32_t piecesFromBufferSet(const _voBufferSet &set, HashPiece *pieces)
{
    const uint32_t count = set.m_count < _voBufferSet::kMaxRanges ? set.m_count : _voBufferSet::kMaxRanges;
    for (uint32_t i = 0; i < count; ++i) {
        pieces[i].data = set.m_data[i];
        pieces[i].length = set.m_lengths[i];
    }
    return count;
}

bool streamDigestSource(_voDataSource &source, DigestProgress *progress, LogBase &log, DataBuffer *copy,
                        uint32_t chunkSize, const char *abortMessage, DigestSink &sink)
{
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[chunkSize + 8]);
    if (!buffer)
        return false;
    while (!source.atEnd()) {
        uint32_t got = 0;
        if (!source.readSourceChunk(buffer.get(), chunkSize, got, nullptr, log))
            return false;
        if (got == 0)
            continue;
        if (got > chunkSize)
            return false; // a source that claims more than it was given room for is broken
        // A copy the caller cannot get whole is a failure, not a silent loss.
        if (copy != nullptr && !copy->append(buffer.get(), got))
            return false;
        sink.consume(buffer.get(), got);
        if (progress != nullptr && progress->consumeProgress(got, log)) {
            log.logError(abortMessage);
            return false;
        }
    }
    return true;
}

} // namespace vorlane
