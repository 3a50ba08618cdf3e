/*
 * Reads from a ReadUntilMatchSource until either of up to two terminators arrives. The bytes up to
 * and including the earliest match stay in the caller's buffer, and the surplus goes back to the
 * source's look-ahead view. Bytes already in that view are moved into the output first. The loop
 * then searches, checks the size bound and the connection, and receives more. Each new search
 * restarts a little before the old end, so a terminator split across two receives is still found.
 * The StringBuffer form wraps the DataBuffer form with a single terminator.
 */
#include "lib/net/NetMatchReader.h"

#include "lib/core/ByteQueue.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/net/SocketParams.h"

#include <cstring>

namespace vorlane {

namespace {

// Position just past the first match at or after `from`; 0 when none.
uint32_t endOfMatch(const DataBuffer &data, uint32_t from, const char *match)
{
    // A null or empty match yields 0, which callers read as "no match". This is possible because a
    // real match of length m always ends at m or later.
    if (match == nullptr || *match == '\0')
        return 0;
    const uint32_t m = static_cast<uint32_t>(std::strlen(match));
    if (data.getSize() < m)
        return 0;
    const unsigned char *base = data.getData();
    // Only bytes from `from` onward are searched. The returned position is absolute within data,
    // not relative to `from`.
    const unsigned char *hit = DataBuffer::findBytesIn(base + from, data.getSize() - from, match, m);
    return hit != nullptr ? static_cast<uint32_t>(hit - base) + m : 0;
}

} // namespace

bool receiveUntilMatchDb(ReadUntilMatchSource &source, const char *match1, const char *match2, DataBuffer &out,
                         uint32_t maxChunk, uint32_t timeoutMs, SocketParams &params, LogBase &log)
{
    if (match1 == nullptr || *match1 == '\0')
        return false;
    // The longer terminator sets how far back each new search restarts. With only match1, it is
    // match1's length.
    const uint32_t longest = static_cast<uint32_t>(
        std::strlen(match1) > (match2 != nullptr ? std::strlen(match2) : 0) ? std::strlen(match1) : std::strlen(match2));
    // Bytes the caller already had in out are kept and never searched; matching starts at this
    // offset.
    const uint32_t start = out.getSize();
    DataBufferView *ahead = source.rumGetBuffer();
    if (ahead != nullptr && ahead->getViewSize() != 0) {
        DataBufferView::appendViewData(out, *ahead);
        ahead->clear();
    }
    // Starts at the first new byte. Later rounds move back by `longest`. For example, with start
    // 0, longest 4 and 10 bytes held, the next search starts at 6, so a terminator whose first
    // bytes are at 6..9 is found once the rest arrives.
    uint32_t searchFrom = start;
    for (;;) {
        uint32_t end1 = endOfMatch(out, searchFrom, match1);
        uint32_t end2 = endOfMatch(out, searchFrom, match2);
        // Takes the earlier of the two ends, ignoring a side that found nothing. For example, end1
        // 12 and end2 0 gives 12; end1 12 and end2 9 gives 9.
        uint32_t end = end1 == 0 ? end2 : end2 == 0 ? end1 : (end1 < end2 ? end1 : end2);
        if (end != 0) {
            // Bytes past the match are pushed back to the look-ahead view before out is cut,
            // because shorten discards them. Without a view they are dropped.
            if (end < out.getSize() && ahead != nullptr)
                ahead->append(out.getData() + end, out.getSize() - end);
            out.shorten(out.getSize() - end);
            return true;
        }
        // Checked only after a search fails, so data holding a match is accepted even when it
        // exceeds the bound.
        if (out.getSize() - start > kMaxUntilMatchBytes) {
            log.logError("No match found within the size limit.");
            return false;
        }
        if (!source.rumIsConnected(log)) {
            params.connectionClosed = true;
            return false;
        }
        // A match may straddle the end of what has arrived.
        searchFrom = out.getSize() > start + longest ? out.getSize() - longest : start;
        bool eof = false;
        const uint32_t before = out.getSize();
        // A failed receive ends the call only when nothing arrived. Partial data is searched once
        // more before the next check.
        if (!source.rumReceiveBytes(out, maxChunk, timeoutMs, eof, params, log) && out.getSize() == before)
            return false;
        // End of data with new bytes loops again, so those bytes are searched before giving up.
        if (eof && out.getSize() == before)
            return false;
    }
}

bool receiveUntilMatchSb(ReadUntilMatchSource &source, const StringBuffer &match, StringBuffer &out,
                         uint32_t maxChunk, uint32_t timeoutMs, SocketParams &params, LogBase &log)
{
    DataBuffer db;
    // The collected bytes are copied to out even on failure, so the caller sees what arrived.
    const bool ok = receiveUntilMatchDb(source, match.getString(), nullptr, db, maxChunk, timeoutMs, params, log);
    out.appendN(db.getData(), db.getSize());
    return ok;
}

} // namespace vorlane
