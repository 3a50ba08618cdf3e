/*
 * Reads from a connection until one of two byte patterns appears, and returns in outDb everything
 * up to and including the match. Bytes already waiting in the receive buffer are searched first.
 * After that, each loop pass checks the connection, end of stream and the overall deadline before
 * receiving more. A large unmatched run is moved into spilled blocks so that each search covers
 * only new bytes plus a short tail. On failure, every byte read is put back in front of the
 * receive buffer. On success, bytes after the match are left there for the next read.
 */
#include "lib/runtime/ReadUntilMatch.h"

#include "lib/core/ByteQueue.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/runtime/IoParams.h"
#include "platform/posix/System.h"

#include <new>

namespace vorlane {

namespace {

// Six hours in milliseconds: the ceiling on both the per-read wait and the total wait.
constexpr uint32_t kSixHoursMs = 21600000;

// Puts bytes back in front of what the receive buffer still holds.
void giveBack(DataBufferView &view, DataBuffer &bytes)
{
    // Rebuilds the view as these bytes followed by what it held before, so their order in the
    // stream is kept.
    if (bytes.getSize() == 0)
        return;
    DataBuffer rest;
    DataBufferView::appendViewData(rest, view);
    view.clear();
    view.appendDb(bytes);
    view.appendDb(rest);
    bytes.clear();
}

// Puts the spilled blocks back in front of the bytes still in outDb.
bool joinSpilled(ExtPtrArray &spilled, uint64_t spilledBytes, DataBuffer &outDb)
{
    // The joined buffer is sized for all spilled bytes plus outDb before any copy; if that fails,
    // outDb and the spilled blocks are left unchanged.
    if (spilled.getSize() == 0)
        return true;
    DataBuffer joined;
    if (!joined.ensureCapacity(uint32_t(spilledBytes + outDb.getSize() + 32)))
        return false;
    for (int32_t i = 0; i < spilled.getSize(); ++i)
        joined.appendDb(*static_cast<DataBuffer *>(spilled.elementAt(i)));
    joined.appendDb(outDb);
    outDb.takeDb(joined);
    spilled.removeAllObjects();
    return true;
}

// The first occurrence of either match at or after from; returns the end of the match.
bool findMatch(const DataBuffer &db, uint32_t from, const unsigned char *m1, uint32_t n1, const unsigned char *m2,
               uint32_t n2, uint32_t &endOut)
{
    // The first match is searched over the whole range first, and the second only when the first
    // is absent. So the first wins even when the second occurs earlier.
    const uint32_t size = db.getSize();
    if (from >= size)
        return false;
    const unsigned char *base = db.getData() + from;
    const unsigned char *hit = n1 != 0 ? DataBuffer::findBytesIn(base, size - from, m1, n1) : nullptr;
    if (hit != nullptr) {
        endOut = uint32_t(hit - db.getData()) + n1;
        return true;
    }
    hit = m2 != nullptr && n2 != 0 ? DataBuffer::findBytesIn(base, size - from, m2, n2) : nullptr;
    if (hit != nullptr) {
        endOut = uint32_t(hit - db.getData()) + n2;
        return true;
    }
    return false;
}

} // namespace

bool ReadUntilMatchSrc::rumReceiveUntilMatchDb(const unsigned char *match, uint32_t matchLength,
                                               const unsigned char *match2, uint32_t match2Length, DataBuffer &outDb,
                                               uint32_t maxBytes, uint32_t timeoutMs, int32_t mode, bool &eofOut,
                                               _voIoParams &io, LogBase &log)
{
    eofOut = false;
    // A timeout of 0 means wait up to six hours per read, and kNoWaitMarker means do not wait.
    // Unless a total is set, the overall limit is ten reads' worth: 2000 ms gives 20000 ms. A zero
    // or oversized total, as with kNoWaitMarker, becomes six hours.
    const uint32_t waitLimit = timeoutMs == kNoWaitMarker ? 0 : (timeoutMs == 0 ? kSixHoursMs : timeoutMs);
    uint64_t totalLimit = rumTotalTimeoutMs != 0 ? rumTotalTimeoutMs : uint64_t(waitLimit) * 10;
    if (totalLimit == 0 || totalLimit > kSixHoursMs)
        totalLimit = kSixHoursMs;
    const uint64_t start = platform::tickCount64();
    LogContextExitor ctx(log, "rumReceiveUntilMatchDb");
    // The longer match length sets how far back into old bytes each search must reach.
    const uint32_t keep = matchLength > match2Length ? matchLength : match2Length;
    outDb.clear();
    ExtPtrArray spilled;
    spilled.setOwnsObjects(true);
    uint64_t spilledBytes = 0;

    DataBufferView *view = getReceiveBuffer();
    // Every failure gives all received bytes back to the receive buffer, so nothing is lost.
    auto restore = [&] {
        joinSpilled(spilled, spilledBytes, outDb);
        giveBack(*view, outDb);
    };
    // Checked before anything is read, so nothing needs to be given back here.
    if (view == nullptr) {
        log.logError("No buffer for reading until match.");
        return false;
    }

    // A match may already sit in buffered bytes; it is taken and only the matched prefix is
    // consumed, so no receive is needed. Otherwise all the buffered bytes move into outDb and the
    // receive buffer is left empty.
    if (view->getViewSize() != 0) {
        DataBuffer held;
        DataBufferView::appendViewData(held, *view);
        uint32_t end = 0;
        if (findMatch(held, 0, match, matchLength, match2, match2Length, end)) {
            view->consume(end);
            if (!outDb.append(held.getData(), end)) {
                log.logError("dbReceived.append failed.");
                return false;
            }
            return true;
        }
        view->clear();
        outDb.takeDb(held);
    }

    for (;;) {
        if (!isConnected(log)) {
            restore();
            if (log.isVerbose())
                log.logInfo("No longer connected.");
            io.setConnectionLost();
            return false;
        }
        if (io.eofReceived()) {
            restore();
            if (log.isVerbose())
                log.logInfo("The EOF has been received on this connection.");
            return false;
        }
        if (platform::tickCount64() - start > totalLimit) {
            restore();
            log.logError("Timed out waiting for the match.");
            io.setTimedOut();
            return false;
        }
        // Searching from keep bytes before the end finds a match that straddles old and new bytes.
        // With 100 bytes held and a 4-byte match, the search starts at 96.
        const uint32_t searchFrom = outDb.getSize() > keep ? outDb.getSize() - keep : 0;
        bool eof = false;
        const bool received = receiveBytes(outDb, maxBytes, waitLimit, eof, io, log);
        if (io.hasAnyFailure()) {
            if (log.isVerbose() && outDb.getSize() != 0) {
                log.logDataUInt32("nReceived", outDb.getSize());
                log.logDataQp("receivedData", outDb.getData(), outDb.getSize() < 2000 ? outDb.getSize() : 2000);
            }
            restore();
            return false;
        }
        uint32_t end = 0;
        if (findMatch(outDb, searchFrom, match, matchLength, match2, match2Length, end)) {
            // The bytes after the match go back to the receive buffer, which is empty at this
            // point, for the next read.
            if (end < outDb.getSize())
                view->append(outDb.getData() + end, outDb.getSize() - end);
            outDb.shorten(outDb.getSize() - end);
            return joinSpilled(spilled, spilledBytes, outDb);
        }
        // Checked after the search, so bytes that arrived together with a failed receive can still
        // complete a match.
        if (!received) {
            log.logError("Failed to receive more bytes.");
            restore();
            return false;
        }
        if (spilledBytes + outDb.getSize() > rumMaxTotalBytes) {
            // Refuse to buffer without bound while waiting for a terminator.
            log.logError("Too many bytes received without a match.");
            log.logDataInt64("maxBytes", int64_t(rumMaxTotalBytes));
            restore();
            return false;
        }
        if (outDb.getSize() > kSpillSize) {
            DataBuffer *block = new (std::nothrow) DataBuffer();
            if (block == nullptr) {
                restore();
                return false;
            }
            // The tail of keep+2 bytes stays in outDb, so the next search can still find a match
            // that starts inside it.
            const uint32_t tail = keep + 2 < outDb.getSize() ? keep + 2 : outDb.getSize();
            DataBuffer restart;
            restart.append(outDb.getData() + outDb.getSize() - tail, tail);
            outDb.shorten(tail);
            block->takeDb(outDb);
            spilledBytes += block->getSize();
            spilled.appendObject(block);
            outDb.takeDb(restart);
        }
        if (eof) {
            // The stream ended without the match: every byte read comes back, whole in outDb
            // when the end counts as success, else to the receive buffer.
            eofOut = true;
            // Mode 2 treats an end of stream without a match as failure.
            if (mode == 2) {
                restore();
                return false;
            }
            return joinSpilled(spilled, spilledBytes, outDb);
        }
        // The read size grows to a tenth of what is held, up to 64 KiB, and never shrinks. For
        // example, 300000 bytes held lets a read take up to 30000 bytes.
        const uint32_t grown = outDb.getSize() / 10 < 65536 ? outDb.getSize() / 10 : 65536;
        if (grown > maxBytes)
            maxBytes = grown;
    }
}

// A single-match wrapper: on failure the bytes are normally back in the receive buffer, so outSb
// receives only what is left in the buffer.
bool ReadUntilMatchSrc::receiveUntilMatchSb(const StringBuffer &matchSb, StringBuffer &outSb, uint32_t maxBytes,
                                            uint32_t timeoutMs, int32_t mode, bool &eofOut, _voIoParams &io,
                                            LogBase &log)
{
    outSb.clear();
    DataBuffer db;
    const bool ok = rumReceiveUntilMatchDb(reinterpret_cast<const unsigned char *>(matchSb.getString()),
                                           matchSb.getSize(), nullptr, 0, db, maxBytes, timeoutMs, mode, eofOut, io,
                                           log);
    if (db.getSize() != 0)
        outSb.appendN(db.getData(), db.getSize());
    return ok;
}

} // namespace vorlane
