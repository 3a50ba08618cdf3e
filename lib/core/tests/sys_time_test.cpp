// Calendar time values and date texts: conversions, renderings and the date parser.
#include "lib/core/DateText.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/SysTime.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/TimeZone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

using namespace vorlane;
using vorlane::testsupport::TzScope;

namespace {

// m_isLocal stays at its default of 0, so these values are treated as UTC.
VorlaneSysTime utc(int y, int mo, int d, int h, int mi, int s)
{
    VorlaneSysTime t;
    t.m_year = static_cast<uint16_t>(y);
    t.m_month = static_cast<uint16_t>(mo);
    t.m_day = static_cast<uint16_t>(d);
    t.m_hour = static_cast<uint16_t>(h);
    t.m_minute = static_cast<uint16_t>(mi);
    t.m_second = static_cast<uint16_t>(s);
    t.computeDayOfWeek();
    return t;
}

// Puts every field and the weekday in one string, so one comparison checks them all and failures
// print the value.
std::string fields(const VorlaneSysTime &t)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d w%d", t.m_year, t.m_month, t.m_day, t.m_hour,
             t.m_minute, t.m_second, t.m_dayOfWeek);
    return buf;
}

// Records error lines so tests can check the messages.
using RecordingLog = testsupport::RecordingLog;

} // namespace

TEST(SysTime, ConstructionDefaults)
{
    VorlaneSysTime t;
    EXPECT_EQ(t.m_year, 0);
    EXPECT_EQ(t.m_isLocal, 0);
    // flag1 and flag2 start at 1, and m_dst at -1.
    EXPECT_EQ(t.m_flag1, 1);
    EXPECT_EQ(t.m_flag2, 1);
    EXPECT_EQ(t.m_flag3, 0);
    EXPECT_EQ(t.m_dst, -1);
}

// Weekdays count from 0 for Sunday, so 1970-01-01 is 4. The cases cover a negative second, the
// FILETIME epoch year 1601, a leap day and 2100, which is not a leap year.
TEST(SysTime, UnixRoundTripAndWeekday)
{
    struct Case {
        int y, mo, d, h, mi, s;
        int64_t unix;
        int weekday;
    } cases[] = {
        {1970, 1, 1, 0, 0, 0, 0, 4},
        {2024, 1, 17, 10, 20, 30, 1705486830, 3},
        {1969, 12, 31, 23, 59, 59, -1, 3},
        {1601, 1, 1, 0, 0, 0, -11644473600LL, 1},
        {2000, 2, 29, 12, 0, 0, 951825600, 2},
        {2100, 3, 1, 0, 0, 0, 4107542400LL, 1},
    };
    for (const Case &c : cases) {
        VorlaneSysTime t = utc(c.y, c.mo, c.d, c.h, c.mi, c.s);
        EXPECT_EQ(t.getUnixSeconds(), c.unix) << fields(t);
        EXPECT_EQ(t.m_dayOfWeek, c.weekday) << fields(t);
        UnixTime64 u;
        u.m_seconds = c.unix;
        VorlaneSysTime back;
        u.toVorlaneSysTime(back);
        EXPECT_EQ(fields(back), fields(t));
    }
}

TEST(SysTime, FarFutureSecondsConvertWithoutOverflow)
{
    // Year 60195, as a cookie's expiry text once gave: the FILETIME units of such a date do not
    // fit 64 bits, the seconds do.
    UnixTime64 u;
    u.m_seconds = 1837427182080LL;
    VorlaneSysTime back;
    u.toVorlaneSysTime(back);
    // The year must pass 9999 and convert back to the same second count.
    EXPECT_GT(back.m_year, 9999);
    EXPECT_EQ(back.getUnixSeconds(), u.m_seconds);
}

TEST(SysTime, FlagsTravelThroughUnixTime)
{
    VorlaneSysTime t = utc(2020, 5, 5, 5, 5, 5);
    t.m_flag1 = 0;
    t.m_flag3 = 1;
    UnixTime64 u;
    t.toUnixTime(u);
    // Conversion to UnixTime64 carries flag1 and flag3; flag2 comes back at its default of 1.
    EXPECT_EQ(u.m_flag1, 0);
    EXPECT_EQ(u.m_flag3, 1);
    VorlaneSysTime back;
    u.toVorlaneSysTime(back);
    EXPECT_EQ(back.m_flag1, 0);
    EXPECT_EQ(back.m_flag2, 1);
    EXPECT_EQ(back.m_flag3, 1);
}

TEST(SysTime, Rfc822RenderingUtcAndLocal)
{
    VorlaneSysTime t = utc(2024, 1, 17, 10, 20, 30);
    StringBuffer sb;
    t.getRfc822String(sb);
    EXPECT_STREQ(sb.getString(), "Wed, 17 Jan 2024 10:20:30 GMT");

    // The zone is Central European time; January is +0100 with m_dst 0, and July is +0200 with
    // m_dst 1.
    TzScope tz("CET-1CEST,M3.5.0,M10.5.0/3");
    VorlaneSysTime local = utc(2024, 1, 17, 10, 20, 30);
    local.m_isLocal = 1;
    // appendRfc822 adds to the existing text, which is why both renderings appear one after the
    // other.
    local.appendRfc822(sb);
    EXPECT_STREQ(sb.getString(), "Wed, 17 Jan 2024 10:20:30 GMTWed, 17 Jan 2024 10:20:30 +0100");
    EXPECT_EQ(local.m_dst, 0);

    VorlaneSysTime summer = utc(2024, 7, 1, 8, 0, 0);
    summer.m_isLocal = 1;
    summer.getRfc822String(sb);
    EXPECT_STREQ(sb.getString(), "Mon, 01 Jul 2024 08:00:00 +0200");
    EXPECT_EQ(summer.m_dst, 1);

    // While rendering, a month of 13 is reset to 1 and a weekday of 9 to 0.
    VorlaneSysTime broken = utc(2024, 13, 1, 0, 0, 0);
    broken.m_dayOfWeek = 9;
    broken.getRfc822String(sb);
    EXPECT_EQ(broken.m_month, 1);
    EXPECT_EQ(broken.m_dayOfWeek, 0);
}

TEST(SysTime, FormatZoneOffset)
{
    struct Case {
        int minutes;
        const char *text;
    } cases[] = {{-330, "-0530"}, {0, "+0000"}, {60, "+0100"}, {765, "+1245"}, {-720, "-1200"}};
    for (const Case &c : cases) {
        StringBuffer sb;
        // Minutes become ±HHMM: -330 is 5 hours 30, so "-0530", and 765 is 12 hours 45, so
        // "+1245".
        formatZoneOffset(c.minutes, sb);
        EXPECT_STREQ(sb.getString(), c.text);
    }
}

TEST(SysTime, LocalConversionsFollowTz)
{
    TzScope tz("EST5EDT,M3.2.0,M11.1.0");
    VorlaneSysTime t = utc(2024, 1, 17, 15, 0, 0);
    // In EST 15:00 UTC becomes 10:00, an offset of -18000 seconds, while the Unix seconds stay the
    // same.
    t.toLocalTime();
    EXPECT_EQ(fields(t), "2024-01-17 10:00:00 w3");
    EXPECT_EQ(t.m_isLocal, 1);
    EXPECT_EQ(t.getUtcOffsetSeconds(), -5 * 3600);
    EXPECT_EQ(t.getUnixSeconds(), utc(2024, 1, 17, 15, 0, 0).getUnixSeconds());
    // In July the zone is on daylight time, so the offset is -4 hours.
    EXPECT_EQ(utc(2024, 7, 1, 0, 0, 0).getUtcOffsetSeconds(), -4 * 3600);

    VorlaneSysTime early = utc(1965, 1, 1, 0, 0, 0);
    early.toLocalTime();
    EXPECT_EQ(early.m_isLocal, 0) << "values before 1970 stay as they are";

    StringBuffer iso;
    // The ISO rendering comes from the instant, so a local value still prints 15:00 UTC.
    t.getIsoTimestampZ(iso);
    EXPECT_STREQ(iso.getString(), "20240117T150000Z");
}

TEST(SysTime, DosDateTime)
{
    TzScope tz("UTC0");
    uint16_t date = 0, time = 0;
    VorlaneSysTime a = utc(2023, 12, 31, 23, 59, 59);
    // Day is bits 0 to 4, month bits 5 to 8 and years since 1980 bits 9 up; 23:59:59 on 2023-12-31
    // comes out as 2024-01-01 at time 0.
    a.toDosDateTime(false, date, time);
    EXPECT_EQ(date, (1 | (1 << 5) | ((2024 - 1980) << 9)));
    EXPECT_EQ(time, 0);

    VorlaneSysTime b = utc(1975, 6, 1, 0, 0, 0);
    b.toDosDateTime(false, date, time);
    EXPECT_EQ(date >> 9, 0);
    // Years before 1980 are clamped to 1980, and the value itself is changed.
    EXPECT_EQ(b.m_year, 1980);
    VorlaneSysTime c = utc(2040, 6, 1, 0, 0, 0);
    c.toDosDateTime(false, date, time);
    // Years after 2037 are written as 2037.
    EXPECT_EQ((date >> 9) + 1980, 2037);

    VorlaneSysTime d;
    // The time 0xBFFF has hour field 23, minute field 63 and second field 31 (62 seconds); the
    // invalid minutes and seconds become 0, giving 23:00:00.
    d.fromDosDateTime(static_cast<uint16_t>(17 | (1 << 5) | (44 << 9)), 0xBFFF);
    EXPECT_EQ(fields(d), "2024-01-17 23:00:00 w3");
    EXPECT_EQ(d.m_isLocal, 1);
    EXPECT_EQ(d.m_flag3, 1);

    VorlaneSysTime e;
    // Time 0xC000 has an hour field of 24, which becomes 0.
    e.fromDosDateTime(static_cast<uint16_t>(1 | (1 << 5)), 0xC000);
    EXPECT_EQ(e.m_hour, 0);

    VorlaneSysTime bad;
    // Date 0 is invalid, so the current time is used, in UTC.
    bad.fromDosDateTime(0, 0);
    EXPECT_GE(bad.m_year, 2024) << "an invalid DOS date gives the current time";
    EXPECT_EQ(bad.m_isLocal, 0);
}

TEST(SysTime, FileTime)
{
    UnixTime64 u;
    EXPECT_TRUE(u.fromFileTime(0));
    // FILETIME counts 100-nanosecond units from 1601, so 0 is -11644473600 Unix seconds.
    EXPECT_EQ(u.m_seconds, -11644473600LL);
    // 116444736000000000 is 1970 in FILETIME units; the extra 9999999 units under one second are
    // dropped, the call returns false and 15 seconds are kept.
    EXPECT_FALSE(u.fromFileTime(116444736000000000ULL + 15 * 10000000ULL + 9999999ULL));
    EXPECT_EQ(u.m_seconds, 15);
    uint32_t low = 0, high = 0;
    u.toFileTime(low, high);
    EXPECT_EQ((static_cast<uint64_t>(high) << 32) | low, 116444736150000000ULL);
    UnixTime64 v;
    // The high word comes before the low word; whole seconds still return false here.
    EXPECT_FALSE(FileTimeToUnixSeconds(v, high, low));
    EXPECT_EQ(v.m_seconds, 15);
    UnixTime64 w;
    w.m_seconds = 16;
    EXPECT_EQ(u.compareTo(w), -1);
    EXPECT_EQ(w.compareTo(u), 1);
    EXPECT_EQ(u.compareTo(u), 0);
    EXPECT_EQ(u.compareLow32(15), 0);
    w.m_seconds = 0x1FFFFFFFFLL;
    // A value above 32 bits compares greater than 1.
    EXPECT_EQ(w.compareLow32(1), 1);

    DataBuffer db;
    db.appendByte(7);
    // Afterwards exactly 8 bytes remain, so the byte written before is replaced, not kept. The
    // bytes form a little-endian FILETIME of whole seconds close to now.
    ntlmTimestamp(db);
    ASSERT_EQ(db.getSize(), 8u);
    uint64_t ft = 0;
    for (int i = 7; i >= 0; --i)
        ft = (ft << 8) | db.byteAt(static_cast<uint32_t>(i));
    EXPECT_EQ(ft % 10000000ULL, 0u);
    EXPECT_NEAR(static_cast<double>((ft - 116444736000000000ULL) / 10000000ULL), static_cast<double>(time(nullptr)),
                5.0);
}

TEST(SysTime, OleDates)
{
    double d = 0;
    // OLE dates count days from 1899-12-30, with the fraction as the time of day.
    EXPECT_TRUE(oleDateFromFields(1899, 12, 30, 0, 0, 0, d));
    EXPECT_EQ(d, 0.0);
    EXPECT_TRUE(oleDateFromFields(1899, 12, 29, 6, 0, 0, d));
    // Before the epoch the whole part counts days back while the fraction still runs forward:
    // 06:00 on 12-29 is -1.25.
    EXPECT_DOUBLE_EQ(d, -1.25);
    EXPECT_TRUE(oleDateFromFields(2024, 1, 17, 12, 0, 0, d));
    EXPECT_DOUBLE_EQ(d, 45308.5);
    // Time fields out of range are dropped to midnight while the date still counts.
    EXPECT_TRUE(oleDateFromFields(2024, 1, 17, 25, 61, 61, d));
    EXPECT_DOUBLE_EQ(d, 45308.0);
    for (auto bad : {std::vector<int>{10000, 1, 1}, {2023, 2, 29}, {2024, 0, 1}, {2024, 1, 0}}) {
        EXPECT_FALSE(oleDateFromFields(bad[0], bad[1], bad[2], 0, 0, 0, d));
        // Invalid dates return false and set d to 2.0.
        EXPECT_EQ(d, 2.0);
    }
    VorlaneSysTime t;
    EXPECT_TRUE(oleDateToFields(-1.25, t));
    EXPECT_EQ(fields(t), "1899-12-29 06:00:00 w5");
    // 0.4 seconds short of noon rounds to 12:00:00.
    EXPECT_TRUE(oleDateToFields(45308.5 - 0.4 / 86400, t));
    EXPECT_EQ(fields(t), "2024-01-17 12:00:00 w3");
    // Values beyond the supported day range are refused.
    EXPECT_FALSE(oleDateToFields(-657435, t));
    EXPECT_FALSE(oleDateToFields(2958466, t));
}

TEST(SysTime, AddDaysAndIsLaterThan)
{
    TzScope tz("UTC0");
    VorlaneSysTime t = utc(2024, 2, 28, 10, 0, 0);
    t.m_milliseconds = 500;
    // 2024 is a leap year, so two days from Feb 28 reach Mar 1; the result is marked local and the
    // milliseconds are cleared.
    t.addDays(2);
    EXPECT_EQ(fields(t), "2024-03-01 10:00:00 w5");
    EXPECT_EQ(t.m_isLocal, 1);
    EXPECT_EQ(t.m_milliseconds, 0);

    VorlaneSysTime a = utc(1899, 12, 29, 12, 0, 0);
    VorlaneSysTime b = utc(1899, 12, 29, 6, 0, 0);
    // Both are before the OLE epoch, where the fraction runs forward, so 12:00 must still be later
    // than 06:00.
    EXPECT_TRUE(a.isLaterThan(b));
    EXPECT_FALSE(b.isLaterThan(a));
    VorlaneSysTime c = utc(2024, 1, 1, 0, 0, 0);
    c.m_isLocal = 1;
    VorlaneSysTime e = utc(2024, 1, 1, 0, 0, 0);
    // At UTC0 local midnight equals UTC midnight, so neither is later; the comparison leaves c
    // converted to UTC.
    EXPECT_FALSE(c.isLaterThan(e));
    EXPECT_EQ(c.m_isLocal, 0);
}

TEST(SysTime, Asn1Times)
{
    VorlaneSysTime t;
    // A two-digit year below 50 means 20xx and 50 or above means 19xx, so 49 gives 2049 and 50
    // gives 1950.
    EXPECT_TRUE(t.parseAsn1Time("491231235959Z", false));
    EXPECT_EQ(fields(t), "2049-12-31 23:59:59 w5");
    EXPECT_TRUE(t.parseAsn1Time("500101000000Z", false));
    EXPECT_EQ(fields(t), "1950-01-01 00:00:00 w0");
    // The four-digit form accepts a fraction of a second and drops it.
    EXPECT_TRUE(t.parseAsn1Time("20240117102030.123Z", true));
    EXPECT_EQ(fields(t), "2024-01-17 10:20:30 w3");
    EXPECT_FALSE(t.parseAsn1Time("2401", false));
    EXPECT_FALSE(t.parseAsn1Time(nullptr, true));
    // Fields out of range are refused, never rolled over; the value stays as it was.
    for (const char *bad : {"20241317102030Z", "20240017102030Z", "20240230102030Z", "20240100102030Z",
                            "20240117242030Z", "20240117106030Z", "20240117102061Z", "00000117102030Z"})
        EXPECT_FALSE(t.parseAsn1Time(bad, true)) << bad;
    // A failed parse leaves the previous value unchanged.
    EXPECT_FALSE(t.parseAsn1Time("241317102030Z", false));
    EXPECT_EQ(fields(t), "2024-01-17 10:20:30 w3");
    EXPECT_TRUE(t.parseAsn1Time("99991231235959Z", true));
    EXPECT_EQ(fields(t), "9999-12-31 23:59:59 w5");
}

TEST(SysTime, FixInvalidFields)
{
    VorlaneSysTime t = utc(1900, 13, 31, 24, 60, 60);
    t.m_month = 2;
    t.m_day = 30;
    t.m_dayOfWeek = 7;
    t.m_milliseconds = 10000;
    // The year is replaced by one no earlier than 2024. February keeps its month, day 30 becomes
    // 1, and the time fields, weekday and milliseconds are brought into range.
    t.fixInvalidFields();
    EXPECT_GE(t.m_year, 2024);
    EXPECT_EQ(t.m_month, 2);
    EXPECT_EQ(t.m_day, 1);
    EXPECT_LE(t.m_hour, 23);
    EXPECT_LE(t.m_minute, 59);
    EXPECT_LE(t.m_second, 59);
    EXPECT_LE(t.m_dayOfWeek, 6);
    EXPECT_LE(t.m_milliseconds, 9999);
}

TEST(DateText, ParsesRfc822Shapes)
{
    struct Case {
        const char *text;
        const char *expected;
    } cases[] = {
        {"Wed, 17 Jan 2024 10:20:30 +0100", "2024-01-17 09:20:30 w3"},
        {"17 Jan 24 10:20 GMT", "2024-01-17 10:20:00 w3"},
        {"Jan 17 2024 10:20:30 -0500", "2024-01-17 15:20:30 w3"},
        {"17 ian 2024 10:00:00 est", "2024-01-17 15:00:00 w3"},
        {"17 Jan 2024 02:00:00 pm pacific standard time", "2024-01-17 22:00:00 w3"},
        {"17 Jan 2024 10:00:00 xyz", "2024-01-17 10:00:00 w3"},
        {"\"Sat, 1 Jun 1999 00:00:00 +05:30\"", "1999-05-31 18:30:00 w1"},
        {"Tuesday, 02-Jan-124 12:00:00 am", "2024-01-02 12:00:00 w2"},
        {"1 Jan 2024 00:30:00 +1", "2023-12-31 23:30:00 w0"},
        {"2024-01-17T23:30:00-01:00", "2024-01-18 00:30:00 w4"},
        {"2024-01-17T00:30:00+01:00", "2024-01-16 23:30:00 w2"},
    };
    for (const Case &c : cases) {
        VorlaneSysTime t;
        LogNull log;
        // Zone offsets are subtracted to reach UTC. "ian" is taken as January and est adds 5
        // hours. "02:00:00 pm pacific standard time" is 14:00 plus 8, giving 22:00. An unknown
        // zone counts as UTC, and a three-digit year 124 gives 2024. A one-digit "+1" is one hour,
        // and ISO text with an offset is accepted too.
        EXPECT_TRUE(_voDateParser::parseRfc822Date(c.text, t, log)) << c.text;
        EXPECT_EQ(fields(t), c.expected) << c.text;
        EXPECT_EQ(t.m_isLocal, 0) << c.text;
    }
}

TEST(DateText, FailuresLogAndReturnCurrentTime)
{
    struct Case {
        const char *text;
        const char *message;
    } cases[] = {
        {"1/17/2024 10:00", "parseRfc822Date: month string is too long"},
        {"1234 Jan 2024 10:00", "parseRfc822Date: day part contains non-numeric chars"},
        {"32 Jan 2024 10:00", "parseRfc822Date: day out of range (1-31)"},
        {"17 Jan 2024123 10:00", "parseRfc822Date: year string is too long"},
        {"17 Foo 2024 10:00", "parseRfc822Date: invalid month abbreviation"},
        {"17 Jan 2024 noon", "parseRfc822Date: HH:MM:SS not found"},
        {"17 Jan 2024 10:00 -xx", "parseRfc822Date: invalid timezone"},
        {"31 Feb 2024 10:00", "parseRfc822Date: day out of range for month"},
        // Years the instant arithmetic cannot hold (the first overflowed it).
        {"Tue, 16 Feb 74222 00:00:00 +0000", "parseRfc822Date: year out of range"},
        {"31 Dec 999999 23:59:59 -2359", "parseRfc822Date: year out of range"},
        {"1 Jan 10000 00:00:00 GMT", "parseRfc822Date: year out of range"},
        {"20240117T102030Z", "parseRfc822Date: day part contains non-numeric chars"},
    };
    for (const Case &c : cases) {
        VorlaneSysTime t;
        RecordingLog log;
        EXPECT_FALSE(_voDateParser::parseRfc822Date(c.text, t, log)) << c.text;
        // Each failure logs exactly one error and sets t to the current local time.
        ASSERT_EQ(log.errors.size(), 1u) << c.text;
        EXPECT_EQ(log.errors[0], c.message) << c.text;
        EXPECT_EQ(t.m_isLocal, 1) << c.text;
        EXPECT_GE(t.m_year, 2024) << c.text;
    }
    VorlaneSysTime t;
    RecordingLog log;
    EXPECT_FALSE(_voDateParser::parseRfc822Date(nullptr, t, log));
    EXPECT_EQ(log.errors.at(0), "parseRfc822Date: empty string");
    EXPECT_EQ(t.m_isLocal, 1);

    // Empty, blank or weekday-only text fails without logging and leaves t untouched.
    for (const char *early : {"", "   ", "Wed,", "Wed, "}) {
        VorlaneSysTime u = utc(2001, 2, 3, 4, 5, 6);
        RecordingLog quiet;
        EXPECT_FALSE(_voDateParser::parseRfc822Date(early, u, quiet)) << early;
        EXPECT_TRUE(quiet.errors.empty());
        EXPECT_EQ(fields(u), "2001-02-03 04:05:06 w6");
    }
}

TEST(DateText, Iso8601ErrorCodes)
{
    struct Case {
        const char *text;
        int code;
    } cases[] = {{"2024-01-17T10:20:30Z", 0}, {"20240117T102030Z", 0}, {"2024-01", 1},
                 {"2024-01-17", 2},           {"2024-01-17Tnoon", 3},  {"2024-01-17T10:20:30+xx", 4}};
    for (const Case &c : cases) {
        VorlaneSysTime t;
        int code = -1;
        // Codes: 0 success, 1 date part, 2 missing time, 3 time part, 4 zone.
        EXPECT_EQ(_voDateParser::parseIso8601Date(c.text, t, &code), c.code == 0) << c.text;
        EXPECT_EQ(code, c.code) << c.text;
    }
    VorlaneSysTime t;
    // A fractional second is accepted and dropped.
    EXPECT_TRUE(_voDateParser::parseIso8601Date("20240117T102030.75Z", t, nullptr));
    EXPECT_EQ(fields(t), "2024-01-17 10:20:30 w3");
}

TEST(DateText, Iso8601RefusesFieldsOutOfRange)
{
    struct Case {
        const char *text;
        int code;
    } cases[] = {{"40000-01-01T00:00:00+01", 1},     {"1-1-1T99999999:0:0+0", 3},       {"0000-06-01T00:00:00Z", 1},
                 {"2024-13-01T00:00:00Z", 1},        {"2023-02-29T00:00:00Z", 1},       {"2024-04-31T00:00:00Z", 1},
                 {"2024-01-17T24:00:00Z", 3},        {"2024-01-17T10:60:00Z", 3},       {"2024-01-17T10:00:61Z", 3},
                 {"2024-01-17T10:00:00+2400", 4},    {"2024-01-17T10:00:00+01:60", 4},  {"2024-01-17T10:00:00+99999999", 4},
                 {"0001-01-01T00:30:00+01:00", 4},   {"9999-12-31T23:30:00-01:00", 4}};
    for (const Case &c : cases) {
        VorlaneSysTime t;
        int code = -1;
        EXPECT_FALSE(_voDateParser::parseIso8601Date(c.text, t, &code)) << c.text;
        EXPECT_EQ(code, c.code) << c.text;
    }
    // The edges themselves are dates.
    for (const char *ok : {"2024-02-29T23:59:60Z", "0001-01-01T00:00:00Z", "9999-12-31T23:59:59+00:00",
                           "2024-12-31T23:30:00-23:59"}) {
        VorlaneSysTime t;
        EXPECT_TRUE(_voDateParser::parseIso8601Date(ok, t, nullptr)) << ok;
    }
}

TEST(DateText, Strftime)
{
    TzScope tz("UTC0");
    // The tm is Sunday 2024-01-07 00:05:09, day 6 of the year.
    struct tm t = {};
    t.tm_year = 124;
    t.tm_mon = 0;
    t.tm_mday = 7;
    t.tm_hour = 0;
    t.tm_min = 5;
    t.tm_sec = 9;
    t.tm_wday = 0;
    t.tm_yday = 6;
    struct Case {
        const char *format;
        const char *out;
    } cases[] = {
        {"%Q%%", "Q%"},
        {"%a %A %b %h %B", "Sun Sunday Jan Jan January"},
        {"%c", "Sun Jan 7 00:05:09 2024"},
        {"%C %y %Y %D %F", "20 24 2024 01/07/24 2024-01-07"},
        {"%e|%k|%l|%I|%p", "7|0|12|12|am"},
        {"%j %u %w %U %W %V %G %g", "007 7 0 01 01 01 2024 24"},
        {"%r %R %T %v", "12:05:09 am 00:05 00:05:09 7-Jan-2024"},
        {"%n%t%Z", "\n\t?"},
        {"%s", "1704585909"},
        {"%z %+", "+0000 Sun, 07 Jan 2024 00:05:09 +0000"},
        {"end%", "end%"},
    };
    for (const Case &c : cases) {
        char buf[128];
        // The end argument is the last writable byte, and the caller writes the NUL at the
        // returned pointer, hence buf + sizeof buf - 1.
        char *end = vorlaneStrftime(c.format, &t, buf, buf + sizeof buf - 1);
        *end = '\0';
        EXPECT_STREQ(buf, c.out) << c.format;
    }
    struct tm bad = t;
    bad.tm_wday = 9;
    bad.tm_mon = 12;
    char buf[16];
    char *end = vorlaneStrftime("%a%b%A%B", &bad, buf, buf + sizeof buf - 1);
    *end = '\0';
    // A weekday of 9 and a month of 12 are out of range, and each name prints as "?".
    EXPECT_STREQ(buf, "????");
    // Output stops at the end of the range.
    end = vorlaneStrftime("%A %B", &t, buf, buf + 5);
    EXPECT_EQ(end, buf + 5);
    EXPECT_EQ(std::string(buf, 5), "Sunda");
}

TEST(DateText, CurrentRfc822DateAndMonthNames)
{
    // The POSIX zone IST-5:30 is five and a half hours ahead of UTC, so the date ends in " +0530".
    TzScope tz("IST-5:30");
    StringBuffer sb("old");
    setCurrentRfc822Date(sb);
    EXPECT_TRUE(sb.endsWith(" +0530")) << sb.getString();
    VorlaneSysTime back;
    LogNull log;
    // Parsing the text back must land within 5 seconds of now.
    EXPECT_TRUE(_voDateParser::parseRfc822Date(sb.getString(), back, log));
    EXPECT_NEAR(static_cast<double>(back.getUnixSeconds()), static_cast<double>(time(nullptr)), 5.0);
    // 5 gives May, so indexes start at 1; 0 and 13 are clamped to Jan and Dec.
    EXPECT_STREQ(monthAbbreviation(0), "Jan");
    EXPECT_STREQ(monthAbbreviation(5), "May");
    EXPECT_STREQ(monthAbbreviation(13), "Dec");
}
