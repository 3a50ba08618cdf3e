// Progress accounting: scaled percentages, heartbeats, holding back the final percent and
// the abort paths.
#include "lib/runtime/ProgressMonitor.h"
#include "lib/runtime/Logger.h"
#include "lib/runtime/tests/RuntimeTestUtil.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace vorlane::test {
namespace {

// Records what the monitor fires.
class RecordingSink : public ProgressEvent {
public:
    // Records each percent before the throw check, so a throwing call still counts as fired; the
    // query answers come from answer.
    void PercentDone(uint32_t percent, bool &abort) override
    {
        percents.push_back(percent);
        if (throwIt)
            throw std::runtime_error("application error");
        abort = answer;
    }
    void AbortQuery(bool &abort) override
    {
        ++abortQueries;
        if (throwIt)
            throw std::runtime_error("application error");
        abort = answer;
    }
    void InfoNotice(const char *name, const char *value) override
    {
        infos.push_back(std::string(name) + "=" + value);
    }
    std::vector<uint32_t> percents;
    std::vector<std::string> infos;
    int abortQueries = 0;
    bool answer = false;
    bool throwIt = false;
};

// A clock the test moves by hand.
uint32_t g_now = 1000;
// Tick source for the monitor. SetUp installs it and resets the shared global to 1000 so each test
// starts from the same time, and TearDown removes it again.
uint32_t testClock() { return g_now; }

class ProgressMonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_now = 1000;
        ProgressMonitor::setTickSource(&testClock);
    }
    void TearDown() override { ProgressMonitor::setTickSource(nullptr); }

    // A log whose text no test reads, used where only the monitor's behaviour matters.
    LogNull log;
    RecordingSink sink;
};

TEST_F(ProgressMonitorTest, ScaleIsClamped)
{
    struct Case {
        uint32_t given;
        uint32_t kept;
    };
    // Scales below 10 become 100 (0 and 9), 10 to 100000 are kept, and anything larger is capped
    // at 100000.
    for (Case c : {Case{0, 100}, Case{9, 100}, Case{10, 10}, Case{1000, 1000}, Case{250000, 100000}}) {
        ProgressMonitor pm(&sink, 0, c.given, 100);
        EXPECT_EQ(pm.getScale(), c.kept) << c.given;
    }
}

TEST_F(ProgressMonitorTest, NegativeTotalCountsAsZero)
{
    ProgressMonitor pm(&sink, 0, 100, -5);
    EXPECT_EQ(pm.getTotal(), 0);
}

// The results fit consumed × scale ÷ total rounded down: 2500000×100/5000000 = 50, 1×100/3 = 33
// and 1×1000/3 = 333; a zero total counts as done, giving 100.
TEST_F(ProgressMonitorTest, PercentArithmetic)
{
    ProgressMonitor pm(&sink, 0, 100, 100);
    EXPECT_EQ(pm.percentOf(2500000, 5000000), 50u);
    EXPECT_EQ(pm.percentOf(1, 3), 33u);
    EXPECT_EQ(pm.percentOf(0, 0), 100u);
    ProgressMonitor fine(&sink, 0, 1000, 100);
    EXPECT_EQ(fine.percentOf(1, 3), 333u);
}

// Returning false means not aborted. 50 fires 50; adding 0 leaves the percent unchanged and fires
// nothing. 50 + 60 = 110 is capped at the total of 100 and fires 100. -7 counts as 0, leaving 100.
TEST_F(ProgressMonitorTest, ConsumeFiresOnlyGrowingPercents)
{
    ProgressMonitor pm(&sink, 0, 100, 100);
    EXPECT_FALSE(pm.consumeProgress(50, log));
    EXPECT_EQ(sink.percents, (std::vector<uint32_t>{50}));
    pm.consumeProgress(0, log);
    EXPECT_EQ(sink.percents.size(), 1u);
    pm.consumeProgress(60, log); // capped at the total
    EXPECT_EQ(pm.getConsumed(), 100);
    EXPECT_EQ(sink.percents, (std::vector<uint32_t>{50, 100}));
    pm.consumeProgress(-7, log); // negative counts as 0
    EXPECT_EQ(pm.getConsumed(), 100);
}

TEST_F(ProgressMonitorTest, TotalZeroFiresNoPercentButHeartbeats)
{
    // With a total of 0 no percent is ever fired, but 400 ms exceeds the 300 ms heartbeat, so one
    // AbortQuery goes out.
    ProgressMonitor pm(&sink, 300, 100, 0);
    g_now += 400;
    pm.consumeProgress(10, log);
    EXPECT_TRUE(sink.percents.empty());
    EXPECT_EQ(sink.abortQueries, 1);
}

TEST_F(ProgressMonitorTest, HeartbeatSpacing)
{
    // Timeline from the start at 1000: 1200 is 200 later, not above 300, so no query. 1350 is 350
    // later, so a query. 1650 is exactly 300 after that and gets none, and 1651 at 301 does.
    ProgressMonitor pm(&sink, 300, 100, 100);
    g_now = 1200;
    pm.consumeProgress(0, log);
    EXPECT_EQ(sink.abortQueries, 0);
    g_now = 1350;
    pm.consumeProgress(0, log);
    EXPECT_EQ(sink.abortQueries, 1);
    g_now = 1650; // exactly 300 later: not above the interval
    pm.consumeProgress(0, log);
    EXPECT_EQ(sink.abortQueries, 1);
    g_now = 1651;
    pm.consumeProgress(0, log);
    EXPECT_EQ(sink.abortQueries, 2);
    // With no-heartbeat set, nothing is asked.
    g_now = 5000;
    pm.consumeProgressNoHeartbeat(0, log);
    EXPECT_EQ(sink.abortQueries, 2);
}

TEST_F(ProgressMonitorTest, HeartbeatAnswerAborts)
{
    // A heartbeat answer of true sets the monitor's abort flag; it stays set after the sink
    // answers false again, until progressReset clears it.
    ProgressMonitor pm(&sink, 100, 100, 100);
    sink.answer = true;
    g_now += 200;
    EXPECT_TRUE(pm.consumeProgress(0, log));
    sink.answer = false;
    EXPECT_TRUE(pm.consumeProgress(0, log)); // sticky
    pm.progressReset(100, log);
    EXPECT_FALSE(pm.isAborted(log));
}

TEST_F(ProgressMonitorTest, PercentDoneAnswerAborts)
{
    ProgressMonitor pm(&sink, 0, 100, 100);
    sink.answer = true;
    EXPECT_TRUE(pm.consumeProgress(10, log));
    EXPECT_TRUE(pm.abortCheck(log));
}

TEST_F(ProgressMonitorTest, HoldFinalDefersTheLastPercent)
{
    // With m_holdFinal, reaching 100% through consumeProgress or setAmountConsumed fires nothing;
    // only consumeRemaining sends the final 100.
    ProgressMonitor pm(&sink, 0, 100, 100);
    pm.m_holdFinal = true;
    pm.consumeProgress(50, log);
    pm.consumeProgress(50, log);
    EXPECT_EQ(sink.percents, (std::vector<uint32_t>{50}));
    bool abort = false;
    pm.setAmountConsumed(100, abort, log);
    EXPECT_EQ(sink.percents, (std::vector<uint32_t>{50}));
    pm.consumeRemaining(log);
    EXPECT_EQ(sink.percents, (std::vector<uint32_t>{50, 100}));
}

TEST_F(ProgressMonitorTest, ConsumeRemainingWithoutHoldFinal)
{
    // 250 of 1000 fires 25; consumeRemaining then consumes the remaining 750 and fires 100.
    ProgressMonitor pm(&sink, 0, 100, 1000);
    pm.consumeProgress(250, log);
    pm.consumeRemaining(log);
    EXPECT_EQ(sink.percents, (std::vector<uint32_t>{25, 100}));
    EXPECT_EQ(pm.getRemaining(), 0);
}

TEST_F(ProgressMonitorTest, SuspendedMonitorCountsNothing)
{
    // While suspended, consumeProgress counts nothing; consumeProgressForced counts and fires
    // anyway and does not clear the suspension.
    ProgressMonitor pm(&sink, 0, 100, 100);
    pm.m_suspended = true;
    pm.consumeProgress(40, log);
    EXPECT_EQ(pm.getConsumed(), 0);
    pm.consumeProgressForced(40, log);
    EXPECT_EQ(pm.getConsumed(), 40);
    EXPECT_TRUE(pm.m_suspended);
    EXPECT_EQ(sink.percents, (std::vector<uint32_t>{40}));
}

TEST_F(ProgressMonitorTest, SetAmountConsumed)
{
    // Against a total of 200, setting 100 fires 50 and resets abort to false. Going back to 50
    // fires nothing, and 500 is capped at 200, firing 100.
    ProgressMonitor pm(&sink, 0, 100, 200);
    bool abort = true;
    pm.setAmountConsumed(100, abort, log);
    EXPECT_FALSE(abort);
    EXPECT_EQ(sink.percents, (std::vector<uint32_t>{50}));
    pm.setAmountConsumed(50, abort, log); // going back fires nothing
    pm.setAmountConsumed(500, abort, log);
    EXPECT_EQ(pm.getConsumed(), 200);
    EXPECT_EQ(sink.percents, (std::vector<uint32_t>{50, 100}));
}

TEST_F(ProgressMonitorTest, PendingAbortInTheLog)
{
    // A pending abort in the log is consumed: abortCheck clears it and sets the monitor's own
    // flag. With a null monitor the static forms also clear it, so only the first check after
    // setting it reports true.
    ProgressMonitor pm(&sink, 0, 100, 100);
    log.setPendingAbort(true);
    EXPECT_TRUE(pm.abortCheck(log));
    EXPECT_FALSE(log.hasPendingAbort());
    EXPECT_TRUE(pm.isAborted(log)); // the monitor's flag is now set
    LogNull other;
    other.setPendingAbort(true);
    EXPECT_TRUE(ProgressMonitor::abortCheckPm(nullptr, other));
    EXPECT_FALSE(other.hasPendingAbort());
    EXPECT_FALSE(ProgressMonitor::abortCheckPm(nullptr, other));
    other.setPendingAbort(true);
    EXPECT_TRUE(ProgressMonitor::isAbortedPm(nullptr, other));
    EXPECT_FALSE(ProgressMonitor::isAbortedPm(nullptr, other));
}

TEST_F(ProgressMonitorTest, CancelByteAbortsWithoutSettingTheFlag)
{
    // The sink's cancel byte makes abortCheck report true without setting the monitor's abort
    // flag.
    ProgressMonitor pm(&sink, 0, 100, 100);
    sink.setCancel(true);
    EXPECT_TRUE(pm.abortCheck(log));
    EXPECT_FALSE(pm.isAborted(log));
}

TEST_F(ProgressMonitorTest, AbortCheckHeartbeat)
{
    // With a 100 ms heartbeat, 50 ms later is too soon for a query, while 110 ms after the first
    // query is due, and its true answer aborts.
    ProgressMonitor pm(&sink, 100, 100, 100);
    // The first check only starts the heartbeat clock.
    EXPECT_FALSE(pm.abortCheck(log));
    EXPECT_EQ(sink.abortQueries, 1); // 1000 - 0 >= 100: due at once
    g_now += 50;
    EXPECT_FALSE(pm.abortCheck(log));
    EXPECT_EQ(sink.abortQueries, 1);
    g_now += 60;
    sink.answer = true;
    EXPECT_TRUE(pm.abortCheck(log));
    EXPECT_EQ(sink.abortQueries, 2);
}

TEST_F(ProgressMonitorTest, InvalidMonitorCountsAsAbort)
{
    _voLogger real;
    real.clearLog(nullptr);
    // With its validity word zeroed, both static checks treat the monitor as aborted, and
    // consumeProgress fires nothing. The log holds two "Invalid" lines for these three calls. The
    // word is restored before the monitor is destroyed.
    struct BrokenMonitor : ProgressMonitor {
        explicit BrokenMonitor(ProgressEvent *s) : ProgressMonitor(s, 0, 100, 100) {}
        void setWord(uint32_t w) { m_objectValidity = w; }
    } pm(&sink);
    pm.setWord(0);
    EXPECT_TRUE(ProgressMonitor::abortCheckPm(&pm, real));
    EXPECT_TRUE(ProgressMonitor::isAbortedPm(&pm, real));
    EXPECT_FALSE(pm.consumeProgress(100, real));
    EXPECT_TRUE(sink.percents.empty());
    pm.setWord(VorlaneObject::kValidity);
    StringBuffer sb;
    real.getLogText(sb);
    EXPECT_EQ(str(sb), "VorlaneLog:\r\n  Invalid ProgressMonitor Object!\r\n  Invalid ProgressMonitor Object!\r\n"
                       "--VorlaneLog\r\n");
}

TEST_F(ProgressMonitorTest, SinkExceptionsAreSwallowed)
{
    // Exceptions from both the percent event and the heartbeat query (100 ms later, heartbeat 10)
    // are caught, and neither leaves the monitor aborted.
    ProgressMonitor pm(&sink, 10, 100, 100);
    sink.throwIt = true;
    EXPECT_NO_THROW(pm.consumeProgress(50, log));
    g_now += 100;
    EXPECT_NO_THROW(pm.consumeProgress(0, log));
    EXPECT_FALSE(pm.isAborted(log));
}

TEST_F(ProgressMonitorTest, WithoutSinkTheOwnEventIsUsed)
{
    // Without a sink the monitor uses its own event and counts as a task monitor; an
    // AsyncProgressEvent sink also counts as one, a plain sink does not.
    ProgressMonitor pm(nullptr, 0, 100, 100);
    EXPECT_TRUE(pm.isTaskMonitor());
    EXPECT_NE(pm.getProgressEvent(), nullptr);
    EXPECT_FALSE(pm.consumeProgress(100, log));
    ProgressMonitor withSink(&sink, 0, 100, 100);
    EXPECT_FALSE(withSink.isTaskMonitor());
    AsyncProgressEvent async;
    ProgressMonitor onAsync(&async, 0, 100, 100);
    EXPECT_TRUE(onAsync.isTaskMonitor());
}

TEST_F(ProgressMonitorTest, ProgressInfo)
{
    // Entries with a null name or value are skipped; the int and int64 forms keep the sign and the
    // full 64-bit value.
    ProgressMonitor pm(&sink, 0, 100, 100);
    pm.progressInfo("name", "value");
    pm.progressInfo(nullptr, "value");
    pm.progressInfo("name", nullptr);
    pm.progressInfoInt("n", -3);
    pm.progressInfoInt64("big", 5000000000LL);
    EXPECT_EQ(sink.infos, (std::vector<std::string>{"name=value", "n=-3", "big=5000000000"}));
}

TEST_F(ProgressMonitorTest, VerboseProgressLogsTheArithmetic)
{
    // The guard wraps the change to the process-wide verbose switch made in this test.
    ProcessSwitchGuard guard;
    setVerboseProgress(true);
    _voLogger real;
    real.clearLog(nullptr);
    ProgressMonitor pm(&sink, 0, 100, 100);
    // 150 against a total of 100 logs the excess with both values and fires 100; progressReset
    // logs its new total.
    pm.consumeProgress(150, real);
    pm.progressReset(10, real);
    StringBuffer sb;
    real.getLogText(sb);
    EXPECT_EQ(str(sb), "VorlaneLog:\r\n  consumeProgress: 150\r\n  Amount consumed is greater than the total.\r\n"
                       "  m_consumed64: 150\r\n  m_totalAmount64: 100\r\n  percentDoneCB: 100\r\n"
                       "  progressReset: 10\r\n--VorlaneLog\r\n");
}

TEST_F(ProgressMonitorTest, AddToTotal)
{
    // addToTotal raises the total to 200, so consuming 100 fires 50, not 100.
    ProgressMonitor pm(&sink, 0, 100, 100);
    pm.addToTotal(100);
    pm.consumeProgress(100, log);
    EXPECT_EQ(sink.percents, (std::vector<uint32_t>{50}));
}

TEST(ProgressMonitorHolderTest, HoldsAMonitorOnlyWithASink)
{
    // With a null sink the holder has no monitor, and consumeRemaining still returns without
    // effect.
    ProgressMonitorHolder none(nullptr, 0, 100, 10);
    EXPECT_EQ(none.getPm(), nullptr);
    LogNull log;
    none.consumeRemaining(log);
    RecordingSink sink;
    {
        // The negative total is kept as 0. progressReset sets it to 10 and consumeRemaining fires
        // 100, and nothing more is fired when the holder is destroyed.
        ProgressMonitorHolder holder(&sink, 0, 100, -4);
        ASSERT_NE(holder.getPm(), nullptr);
        EXPECT_EQ(holder.getPm()->getTotal(), 0);
        holder.getPm()->progressReset(10, log);
        holder.consumeRemaining(log);
    }
    EXPECT_EQ(sink.percents, (std::vector<uint32_t>{100}));
}

} // namespace
} // namespace vorlane::test
