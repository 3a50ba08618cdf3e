#include "lib/net/BandwidthThrottle.h"
#include "lib/net/PerformanceMon.h"
#include "lib/core/DataBuffer.h"
#include "lib/runtime/Output.h"
#include "lib/runtime/ProgressMonitor.h"
#include "lib/net/tests/NetTestUtil.h"

#include <gtest/gtest.h>

using namespace vorlane;
using namespace vorlane::nettest;

TEST(BandwidthThrottle, UnlimitedAndFirstChargeNeverWait)
{
    FakeClock clock;
    BandwidthThrottle t;
    LogNull log;
    EXPECT_FALSE(t.throttle(1000000, nullptr, log));
    EXPECT_EQ(clock.slept(), 0u) << "no limit";
    t.setLimit(1000);
    EXPECT_FALSE(t.throttle(4096, nullptr, log));
    EXPECT_EQ(clock.slept(), 0u) << "with no recent bucket the whole tick count counts as passed";
}

TEST(BandwidthThrottle, WaitsForTheRateAndCapsOneWait)
{
    FakeClock clock;
    BandwidthThrottle t;
    LogNull log;
    t.setLimit(1000);
    t.throttle(4096, nullptr, log);
    t.throttle(1000, nullptr, log);
    EXPECT_EQ(clock.slept(), 5096u);
    clock.resetSlept();
    BandwidthThrottle big;
    big.setLimit(1000);
    big.throttle(4096, nullptr, log);
    big.throttle(100000, nullptr, log);
    EXPECT_EQ(clock.slept(), 10000u) << "one wait never exceeds 10 s";
}

TEST(BandwidthThrottle, BucketsAgeOutAndAdjust)
{
    FakeClock clock;
    BandwidthThrottle t;
    LogNull log;
    t.setLimit(1000000000);
    for (int i = 0; i < 5; ++i) {
        t.throttle(10, nullptr, log);
        clock.advance(1001);
    }
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(t.bucketBytes(i), 10) << i;
    clock.advance(6000);
    t.throttle(7, nullptr, log);
    int nonEmpty = 0;
    for (int i = 0; i < 5; ++i)
        nonEmpty += t.bucketBytes(i) != 0;
    EXPECT_EQ(nonEmpty, 1) << "charges older than 5 s no longer count";

    BandwidthThrottle r;
    r.setLimit(1000000);
    r.throttle(4096, nullptr, log);
    r.adjust(100 - 4096);
    EXPECT_EQ(r.bucketBytes(0), 100);
    r.adjust(-5000);
    EXPECT_EQ(r.bucketBytes(0), 0);
}

TEST(BandwidthThrottle, HeartbeatAbortsALongWait)
{
    FakeClock clock;
    AbortingEvent sink(2);
    ProgressMonitor pm(&sink, 250, 100, 0);
    BandwidthThrottle t;
    LogNull log;
    t.setLimit(100);
    t.throttle(100, &pm, log);
    EXPECT_TRUE(t.throttle(1000, &pm, log));
    EXPECT_LT(clock.slept(), 10000u) << "stopped at the abort, before the whole wait";
    EXPECT_EQ(clock.slept() % 250, 0u) << "slept in heartbeat-sized pieces";
}

TEST(PerformanceMon, RateEventsAreSpacedAndForcedAtChunkEnd)
{
    FakeClock clock;
    AbortingEvent sink;
    ProgressMonitor pm(&sink, 0, 100, 0);
    PerformanceMon mon(PerformanceMon::kSend);
    LogNull log;
    mon.reset(log);
    clock.advance(500);
    mon.update(1000, &pm, log);
    EXPECT_EQ(sink.sendRates, 1);
    EXPECT_EQ(sink.lastBytes, 1000);
    EXPECT_EQ(sink.lastRate, 2000u);
    clock.advance(100);
    mon.update(1000, &pm, log);
    EXPECT_EQ(sink.sendRates, 1) << "within 400 ms of the last event";
    mon.endChunk(&pm, log);
    EXPECT_EQ(sink.sendRates, 2) << "forced at the chunk end";
    EXPECT_EQ(sink.lastBytes, 2000);
    mon.endChunk(&pm, log);
    EXPECT_EQ(sink.sendRates, 2) << "bytes and rate equal the last report";

    PerformanceMon recv(PerformanceMon::kReceive);
    recv.reset(log);
    clock.advance(1000);
    recv.update(5000, &pm, log);
    EXPECT_EQ(sink.receiveRates, 1);
    bool sawCount = false;
    for (const auto &i : sink.infos)
        sawCount = sawCount || i == "RcvByteCount=5000";
    EXPECT_TRUE(sawCount);
}

TEST(PerformanceMon, VerboseProgressLogsEachUpdate)
{
    const bool before = isVerboseProgress();
    setVerboseProgress(true);
    InfoLog log;
    PerformanceMon mon(PerformanceMon::kReceive);
    mon.update(1234, nullptr, log);
    mon.update(0, nullptr, log);
    setVerboseProgress(before);
    EXPECT_EQ(log.data, std::vector<std::string>{"updateReceivePerf=1234"});
}

TEST(PerformanceMon, ReportsTheRateOfAnOutputSink)
{
    FakeClock clock;
    AbortingEvent sink;
    ProgressMonitor pm(&sink, 0, 100, 0);
    PerformanceMon mon(PerformanceMon::kSend);
    LogNull log;
    DataBuffer target;
    OutputDataBuffer out(target);
    out.perfMon = &mon;
    out.beginRateMeasure(&pm, log);
    clock.advance(500);
    ASSERT_TRUE(out.writeBytesPM("0123456789", 10, &pm, log));
    clock.advance(100);
    ASSERT_TRUE(out.writeBytesPM("0123456789", 10, &pm, log));
    out.endRateMeasure(&pm, log);
    EXPECT_EQ(sink.sendRates, 2) << "one on the first update, one forced at the end";
    EXPECT_EQ(sink.lastBytes, 20);
    EXPECT_EQ(target.getSize(), 20u);
}
