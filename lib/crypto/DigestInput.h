// The input forms shared by every digest: gather lists of byte ranges hashed as one message
// without joining them, and data sources read chunk by chunk with progress and abort.
#pragma once

#include <cstdint>

#include "lib/runtime/DataSource.h"

namespace vorlane {

class DataBuffer;
class LogBase;
class _voBufferSet;

// One range of a gather list; a null data pointer marks a piece to skip.
struct HashPiece {
    const unsigned char *data = nullptr;
    uint32_t length = 0;
};

// Receives the byte counts of a streamed digest; answers true when the caller wants to stop.
class DigestProgress {
public:
    virtual ~DigestProgress() = default;
    virtual bool consumeProgress(int64_t amount, LogBase &log) = 0;
};

// The largest read of a streamed digest and the size of its read buffer.
constexpr uint32_t kDigestChunkSize = 20000;
constexpr uint32_t kDigestReadBufferSize = 20008;

// Streams a source through a digest's update step in chunks of at most chunkSize bytes:
// copies each chunk to copy when given, reports it to progress and stops with abortMessage
// logged as an error when progress asks to. False on a failed read, a missing read buffer or
// an abort.
class DigestSink {
public:
    virtual ~DigestSink() = default;
    virtual void consume(const unsigned char *data, uint32_t length) = 0;
};

bool streamDigestSource(_voDataSource &source, DigestProgress *progress, LogBase &log, DataBuffer *copy,
                        uint32_t chunkSize, const char *abortMessage, DigestSink &sink);

// Copies the ranges of a gather list (at most its 256) into pieces, which has room for 256;
// returns their count. Only the descriptors are copied, never the bytes.
uint32_t piecesFromBufferSet(const _voBufferSet &set, HashPiece *pieces);

// Feeds each non-null piece of a gather list through a callable taking (pointer, length).
template <typename Update>
inline void forEachPiece(const HashPiece *pieces, uint32_t count, Update &&update)
{
    if (pieces == nullptr)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        if (pieces[i].data != nullptr && pieces[i].length != 0)
            update(pieces[i].data, pieces[i].length);
    }
}

} // namespace vorlane
