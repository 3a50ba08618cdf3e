#include "lib/core/ByteQueue.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/StringBuffer.h"
#include "lib/runtime/IoParams.h"
#include "lib/runtime/ReadUntilMatch.h"
#include "platform/posix/System.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

using namespace vorlane;
using vorlane::testsupport::RecordingLog;

namespace {

// A peer that delivers scripted pieces, one per receive, then reports the end of the stream.
class ScriptedPeer : public ReadUntilMatchSrc {
public:
    DataBufferView *getReceiveBuffer() override { return &view; }
    bool receiveBytes(DataBuffer &db, uint32_t, uint32_t timeoutMs, bool &eofOut, _voIoParams &, LogBase &) override
    {
        ++receives;
        lastWait = timeoutMs;
        if (delayMs != 0)
            platform::sleepMs(delayMs);
        eofOut = false;
        if (pieces.empty()) {
            eofOut = true;
            return true;
        }
        db.append(pieces.front().data(), uint32_t(pieces.front().size()));
        pieces.pop_front();
        return true;
    }
    bool isConnected(LogBase &) override { return true; }

    std::string held()
    {
        DataBuffer db;
        DataBufferView::appendViewData(db, view);
        return std::string(reinterpret_cast<const char *>(db.getData()), db.getSize());
    }

    DataBufferView view;
    std::deque<std::string> pieces;
    uint32_t delayMs = 0; // each receive takes this long
    int receives = 0;
    uint32_t lastWait = 0;
};

bool readLine(ScriptedPeer &peer, std::string &line, bool &eof, int32_t mode = 2, uint32_t timeoutMs = 5000)
{
    DataBuffer out;
    _voIoParams io(nullptr);
    RecordingLog log;
    const bool ok = peer.rumReceiveUntilMatchDb(reinterpret_cast<const unsigned char *>("\r\n"), 2, nullptr, 0, out,
                                                2048, timeoutMs, mode, eof, io, log);
    line.assign(reinterpret_cast<const char *>(out.getData()), out.getSize());
    return ok;
}

} // namespace

TEST(ReceiveUntilMatch, MatchesAcrossReceivesAndKeepsWhatFollows)
{
    ScriptedPeer peer;
    peer.pieces = {"250 OK\r", "\n354 go", " ahead\r\nextra"};
    std::string line;
    bool eof = false;
    ASSERT_TRUE(readLine(peer, line, eof));
    EXPECT_EQ(line, "250 OK\r\n");
    EXPECT_EQ(peer.held(), "354 go");
    ASSERT_TRUE(readLine(peer, line, eof));
    EXPECT_EQ(line, "354 go ahead\r\n");
    EXPECT_EQ(peer.held(), "extra");

    // A line already held is served without receiving.
    ScriptedPeer held;
    held.view.append("220 ready\r\n221 b", 16);
    ASSERT_TRUE(readLine(held, line, eof));
    EXPECT_EQ(line, "220 ready\r\n");
    EXPECT_EQ(held.receives, 0);
    EXPECT_EQ(held.held(), "221 b");
}

TEST(ReceiveUntilMatch, EndOfStreamAndWaitLimits)
{
    for (int32_t mode : {2, 1}) {
        ScriptedPeer peer;
        peer.pieces = {"no line end"};
        std::string line;
        bool eof = false;
        EXPECT_EQ(readLine(peer, line, eof, mode), mode != 2) << mode;
        EXPECT_TRUE(eof);
        if (mode != 2) {
            EXPECT_EQ(line, "no line end");
        }
    }
    ScriptedPeer peer;
    peer.pieces = {"x\r\n"};
    std::string line;
    bool eof = false;
    ASSERT_TRUE(readLine(peer, line, eof, 2, 0));
    EXPECT_EQ(peer.lastWait, 21600000u); // 0 means six hours per receive
    peer.pieces = {"y\r\n"};
    ASSERT_TRUE(readLine(peer, line, eof, 2, ReadUntilMatchSrc::kNoWaitMarker));
    EXPECT_EQ(peer.lastWait, 0u);
}

TEST(ReceiveUntilMatch, SizeLimitGivesTheBytesBack)
{
    ScriptedPeer peer;
    peer.rumMaxTotalBytes = 10000;
    for (int i = 0; i < 20; ++i)
        peer.pieces.push_back(std::string(1000, 'a'));
    std::string line;
    bool eof = false;
    DataBuffer out;
    _voIoParams io(nullptr);
    RecordingLog log;
    EXPECT_FALSE(peer.rumReceiveUntilMatchDb(reinterpret_cast<const unsigned char *>("\r\n"), 2, nullptr, 0, out, 2048,
                                             5000, 2, eof, io, log));
    EXPECT_TRUE(log.hasError("Too many bytes received without a match."));
    EXPECT_EQ(peer.held().size(), 11000u); // nothing lost
    EXPECT_EQ(out.getSize(), 0u);

    ScriptedPeer sb;
    sb.pieces = {"+OK done\r\n"};
    StringBuffer match, got;
    match.append("\r\n");
    ASSERT_TRUE(sb.receiveUntilMatchSb(match, got, 2048, 5000, 2, eof, io, log));
    EXPECT_STREQ(got.getString(), "+OK done\r\n");
}

TEST(ReceiveUntilMatch, TheWholeCallHasATimeLimit)
{
    // A peer that keeps sending without the match cannot hold the call past its own limit.
    ScriptedPeer peer;
    peer.rumTotalTimeoutMs = 1;
    peer.delayMs = 5;
    for (int i = 0; i < 1000; ++i)
        peer.pieces.push_back("drip");
    DataBuffer out;
    bool eof = false;
    _voIoParams io(nullptr);
    RecordingLog log;
    EXPECT_FALSE(peer.rumReceiveUntilMatchDb(reinterpret_cast<const unsigned char *>("\r\n"), 2, nullptr, 0, out, 2048,
                                             5000, 2, eof, io, log));
    EXPECT_TRUE(log.hasError("Timed out waiting for the match."));
    EXPECT_LT(peer.receives, 1000);
    EXPECT_EQ(peer.held().size(), size_t(peer.receives) * 4); // what arrived is kept
}

TEST(ReceiveUntilMatch, LongRepliesPastTheSpillSize)
{
    // More than a megabyte before the match: the spilled blocks come back in order.
    ScriptedPeer peer;
    std::string expected;
    for (int i = 0; i < 40; ++i) {
        std::string piece(65536, char('a' + i % 26));
        peer.pieces.push_back(piece);
        expected += piece;
    }
    peer.pieces.push_back("end\r\nnext");
    expected += "end\r\n";
    std::string line;
    bool eof = false;
    ASSERT_TRUE(readLine(peer, line, eof));
    EXPECT_TRUE(line == expected);
    EXPECT_EQ(peer.held(), "next");

    // The stream ends after two million bytes without the match: they come back whole, in the
    // result when the end counts as success, else in the receive buffer.
    std::string stream;
    for (int i = 0; i < 2000000; ++i)
        stream += char('a' + (i * 7) % 26);
    for (int32_t mode : {1, 2}) {
        ScriptedPeer ended;
        for (size_t at = 0; at < stream.size(); at += 50000)
            ended.pieces.push_back(stream.substr(at, 50000));
        EXPECT_EQ(readLine(ended, line, eof, mode), mode != 2);
        EXPECT_TRUE(eof);
        if (mode == 2) {
            EXPECT_TRUE(line.empty());
            EXPECT_TRUE(ended.held() == stream) << ended.held().size();
        } else {
            EXPECT_TRUE(line == stream) << line.size();
            EXPECT_TRUE(ended.held().empty());
        }
    }

    // Past the size limit after spilling, everything received is still given back.
    ScriptedPeer big;
    big.rumMaxTotalBytes = 3u << 20;
    for (int i = 0; i < 80; ++i)
        big.pieces.push_back(std::string(65536, 'x'));
    EXPECT_FALSE(readLine(big, line, eof));
    EXPECT_EQ(big.held().size(), size_t(big.receives) * 65536);
}
