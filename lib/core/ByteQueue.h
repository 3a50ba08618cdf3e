// A locked first-in, first-out byte queue and a gather list of byte ranges.
//
// DataBufferView: bytes are appended at the end and consumed from the front by moving a read
// offset; the buffer is compacted only when the offset has moved far enough for the move to
// pay. It is shared by a receiving and a reading thread, so every operation holds the queue's
// own recursive lock.
//
// _voBufferSet: up to 256 byte ranges hashed as one message without being copied together.
// The holder fills the entries and keeps the ranges alive; the set owns nothing.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/core/VorlaneCritSec.h"

#include <cstdint>

namespace vorlane {

class DataBufferView : public VorlaneCritSec {
public:
    DataBufferView() = default;
    // Waits for a thread still inside an operation before the buffer goes.
    ~DataBufferView() override;

    // Null or n of 0 succeeds at once.
    bool append(const void *bytes, uint32_t n);
    bool appendDb(const DataBuffer &db);

    // Number of unread bytes.
    uint32_t getViewSize();
    // The first unread byte, null when nothing is unread. Valid until the next append,
    // consume or clear: the caller consumes before another producer appends.
    const unsigned char *getViewData();
    // Marks n bytes read; the queue is emptied once everything is read, else compacted when
    // the read offset has moved far enough.
    bool consume(uint32_t n);
    bool compact();
    void clear();

    // For tests and diagnostics.
    uint32_t getReadOffset();
    uint32_t getBufferSize();

    // Copies the unread bytes to dest (taken under the view's lock, appended outside it);
    // the view's offset does not move.
    static bool appendViewData(DataBuffer &dest, DataBufferView &view);

private:
    DataBuffer m_buffer;
    uint32_t m_readOffset = 0;
};

class _voBufferSet {
public:
    static constexpr uint32_t kMaxRanges = 256;

    _voBufferSet() = default;
    virtual ~_voBufferSet() { m_count = 0; }
    _voBufferSet(const _voBufferSet &) = delete;
    _voBufferSet &operator=(const _voBufferSet &) = delete;

    const unsigned char *m_data[kMaxRanges] = {};
    uint32_t m_lengths[kMaxRanges] = {};
    uint32_t m_count = 0;
};

} // namespace vorlane
