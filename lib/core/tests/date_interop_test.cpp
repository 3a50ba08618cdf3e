// Date texts and clock conversions against python3's email.utils, datetime and plain arithmetic.
#include "lib/core/DateText.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/SysTime.h"
#include "testsupport/Process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace vorlane;

namespace {

// Runs a python3 script with the lines on standard input; returns its output lines.
std::vector<std::string> runPythonLines(const std::string &script, const std::vector<std::string> &lines)
{
    // Each line is followed by a newline, so the script sees one record per line and its i-th
    // output line answers the i-th input; every test indexes the result on that alignment.
    std::string input;
    for (const std::string &l : lines)
        input += l + "\n";
    return testsupport::runPythonLines(script, input);
}

// Indexed with Sunday as 0, the same numbering as dayOfWeekOf and the isoweekday() % 7 value the
// DOS test compares against; kMonths is indexed with month - 1.
const char *const kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

TEST(DateInterop, Rfc822ParsingAgreesWithEmailUtils)
{
    // A fixed seed keeps the 400 generated texts the same on every run, so a failing text can be
    // reproduced.
    std::mt19937 rng(822);
    const char *zones[] = {"GMT", "UT", "EST", "EDT", "CST", "CDT", "MST", "MDT", "PST", "PDT", "Z"};
    std::vector<std::string> texts;
    for (int i = 0; i < 400; ++i) {
        // Years 1950 to 2069; the day is drawn below daysInMonth, so a February gets 28 or 29 days
        // and no invalid date is produced.
        const int year = 1950 + static_cast<int>(rng() % 120);
        const int month = 1 + static_cast<int>(rng() % 12);
        const int day = 1 + static_cast<int>(rng() % daysInMonth(year, month));
        char zone[16];
        // One text in three carries a named zone; the rest carry a numeric offset.
        if (rng() % 3 == 0) {
            snprintf(zone, sizeof zone, "%s", zones[rng() % 11]);
        } else {
            // Offsets span -720 to +719 minutes; -330, for example, gives a = 330 and the text
            // -0530.
            const int minutes = static_cast<int>(rng() % 1440) - 720;
            const int a = minutes < 0 ? -minutes : minutes;
            snprintf(zone, sizeof zone, "%c%02d%02d", minutes < 0 ? '-' : '+', a / 60, a % 60);
        }
        char text[96];
        const int h = static_cast<int>(rng() % 24), mi = static_cast<int>(rng() % 60), s = static_cast<int>(rng() % 60);
        // Half the texts lead with the weekday name and half omit it, so both RFC 822 forms reach
        // the parser.
        if (rng() % 2 == 0)
            snprintf(text, sizeof text, "%s, %d %s %d %02d:%02d:%02d %s", kDays[dayOfWeekOf(year, month, day)], day,
                     kMonths[month - 1], year, h, mi, s, zone);
        else
            snprintf(text, sizeof text, "%02d %s %d %02d:%02d:%02d %s", day, kMonths[month - 1], year, h, mi, s, zone);
        texts.emplace_back(text);
    }
    // The script turns each text into seconds since 1970, truncated by int().
    const auto expected = runPythonLines("import sys, email.utils\n"
                                         "for line in sys.stdin:\n"
                                         "    print(int(email.utils.parsedate_to_datetime(line.strip()).timestamp()))\n",
                                         texts);
    // Stops the test if the script lost or added lines, before expected is indexed.
    ASSERT_EQ(expected.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        VorlaneSysTime t;
        LogNull log;
        ASSERT_TRUE(_voDateParser::parseRfc822Date(texts[i].c_str(), t, log)) << texts[i];
        // Compared as text because the script's output comes back as strings.
        EXPECT_EQ(std::to_string(t.getUnixSeconds()), expected[i]) << texts[i];
    }
}

TEST(DateInterop, Rfc822RenderingAgreesWithFormatdate)
{
    std::mt19937 rng(2822);
    std::vector<std::string> seconds;
    std::vector<int64_t> values;
    for (int i = 0; i < 300; ++i) {
        // Any second from 0 up to 4102444799 inclusive.
        const int64_t v = static_cast<int64_t>(rng() % 4102444800ULL);
        values.push_back(v);
        seconds.push_back(std::to_string(v));
    }
    // usegmt=True makes formatdate end each text in GMT instead of a numeric offset, so that is
    // the form getRfc822String must produce.
    const auto expected = runPythonLines("import sys, email.utils\n"
                                         "for line in sys.stdin:\n"
                                         "    print(email.utils.formatdate(int(line), usegmt=True))\n",
                                         seconds);
    ASSERT_EQ(expected.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        UnixTime64 u;
        u.m_seconds = values[i];
        VorlaneSysTime t;
        // The seconds are broken into calendar fields first; getRfc822String renders from those
        // fields.
        u.toVorlaneSysTime(t);
        StringBuffer sb;
        t.getRfc822String(sb);
        EXPECT_EQ(std::string(sb.getString()), expected[i]);
    }
}

TEST(DateInterop, Iso8601AgreesWithDatetime)
{
    std::mt19937 rng(8601);
    std::vector<std::string> texts;
    for (int i = 0; i < 400; ++i) {
        // Years 1971 to 2070.
        const int year = 1971 + static_cast<int>(rng() % 100);
        const int month = 1 + static_cast<int>(rng() % 12);
        const int day = 1 + static_cast<int>(rng() % daysInMonth(year, month));
        char text[64];
        const int h = static_cast<int>(rng() % 24), mi = static_cast<int>(rng() % 60), s = static_cast<int>(rng() % 60);
        // One text in three ends in Z; the others carry an explicit offset.
        const int kind = static_cast<int>(rng() % 3);
        if (kind == 0) {
            snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", year, month, day, h, mi, s);
        } else {
            // Offsets are whole half hours from -420 to +390 minutes; a draw of 3 gives (3 - 14) *
            // 30 = -330 and the suffix -05:30.
            const int minutes = (static_cast<int>(rng() % 28) - 14) * 30;
            const int a = minutes < 0 ? -minutes : minutes;
            snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", year, month, day, h, mi, s,
                     minutes < 0 ? '-' : '+', a / 60, a % 60);
        }
        texts.emplace_back(text);
    }
    // Z is rewritten as +00:00 so fromisoformat reads every text as an explicit offset.
    const auto expected = runPythonLines("import sys, datetime\n"
                                         "for line in sys.stdin:\n"
                                         "    d = datetime.datetime.fromisoformat(line.strip().replace('Z', '+00:00'))\n"
                                         "    print(int(d.timestamp()))\n",
                                         texts);
    ASSERT_EQ(expected.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        VorlaneSysTime t;
        LogNull log;
        // ISO 8601 texts go through parseRfc822Date as well, and the test requires it to accept
        // them.
        ASSERT_TRUE(_voDateParser::parseRfc822Date(texts[i].c_str(), t, log)) << texts[i];
        EXPECT_EQ(std::to_string(t.getUnixSeconds()), expected[i]) << texts[i];
        // Parsing must also leave the weekday field consistent with the parsed date.
        EXPECT_EQ(t.m_dayOfWeek, dayOfWeekOf(t.m_year, t.m_month, t.m_day)) << texts[i];
    }
}

TEST(DateInterop, DosOleAndFileTimeAgreeWithPythonArithmetic)
{
    std::mt19937 rng(1980);
    std::vector<std::string> lines;
    std::vector<VorlaneSysTime> times;
    for (int i = 0; i < 300; ++i) {
        VorlaneSysTime t;
        // Years 1900 to 2099, so many dates fall on either side of the DOS range and exercise the
        // clamping.
        t.m_year = static_cast<uint16_t>(1900 + rng() % 200);
        t.m_month = static_cast<uint16_t>(1 + rng() % 12);
        t.m_day = static_cast<uint16_t>(1 + rng() % daysInMonth(t.m_year, t.m_month));
        t.m_hour = static_cast<uint16_t>(rng() % 24);
        t.m_minute = static_cast<uint16_t>(rng() % 60);
        t.m_second = static_cast<uint16_t>(rng() % 60);
        // Fills m_dayOfWeek, which is later compared with the script's weekday.
        t.computeDayOfWeek();
        times.push_back(t);
        char line[64];
        snprintf(line, sizeof line, "%d %d %d %d %d %d", t.m_year, t.m_month, t.m_day, t.m_hour, t.m_minute,
                 t.m_second);
        lines.emplace_back(line);
    }
    // DOS words: the year clamped to 1980..2037, a second of 59 carried into the next second.
    const auto expected = runPythonLines(
        "import sys, datetime\n"
        "for line in sys.stdin:\n"
        "    y, mo, d, h, mi, s = map(int, line.split())\n"
        "    dt = datetime.datetime(y, mo, d, h, mi, s)\n"
        "    ft = (dt - datetime.datetime(1601, 1, 1)) // datetime.timedelta(microseconds=1) * 10\n"
        "    delta = dt - datetime.datetime(1899, 12, 30)\n"
        "    ole = delta.days + delta.seconds / 86400 if delta.days >= 0 else delta.days - delta.seconds / 86400\n"
        "    cy = min(max(y, 1980), 2037)\n"
        "    c = dt.replace(year=cy) if not (mo == 2 and d == 29 and cy % 4) else dt\n"
        "    if s == 59: c += datetime.timedelta(seconds=1)\n"
        "    date = c.day | c.month << 5 | (c.year - 1980) << 9\n"
        "    time = (c.second + 1) // 2 | c.minute << 5 | c.hour << 11\n"
        "    print(ft, repr(ole), date & 0xFFFF, time & 0xFFFF, dt.isoweekday() % 7)\n",
        lines);
    // Each output line holds the FILETIME count in 100 ns ticks since 1601, the OLE date in days
    // from 30 December 1899 with the time of day as a fraction, the DOS date and time words, and
    // the weekday with Sunday as 0.
    ASSERT_EQ(expected.size(), times.size());
    for (size_t i = 0; i < times.size(); ++i) {
        VorlaneSysTime t = times[i];
        UnixTime64 u;
        // The fields go through UnixTime64 to reach the FILETIME, which comes back split into low
        // and high 32-bit halves and is rejoined below.
        t.toUnixTime(u);
        uint32_t low = 0, high = 0;
        u.toFileTime(low, high);
        double ole = 0;
        ASSERT_TRUE(oleDateFromFields(t.m_year, t.m_month, t.m_day, t.m_hour, t.m_minute, t.m_second, ole));
        std::istringstream ss(expected[i]);
        uint64_t pyFt = 0;
        double pyOle = 0;
        unsigned pyDate = 0, pyTime = 0;
        int pyWeekday = 0;
        // Read in the order the script prints them.
        ss >> pyFt >> pyOle >> pyDate >> pyTime >> pyWeekday;
        EXPECT_EQ((static_cast<uint64_t>(high) << 32) | low, pyFt) << lines[i];
        // OLE dates are doubles, so they are compared within 1e-9 days rather than exactly.
        EXPECT_NEAR(ole, pyOle, 1e-9) << lines[i];
        EXPECT_EQ(t.m_dayOfWeek, pyWeekday) << lines[i];
        VorlaneSysTime back;
        // Converting the OLE value back must land on the same Unix second.
        ASSERT_TRUE(oleDateToFields(ole, back));
        EXPECT_EQ(back.getUnixSeconds(), t.getUnixSeconds()) << lines[i];
        // A 29 February clamped into a common year has no DOS rendering to compare with.
        if (t.m_month == 2 && t.m_day == 29 && !isLeapYear(t.m_year < 1980 ? 1980 : (t.m_year > 2037 ? 2037 : t.m_year)))
            continue;
        // Every other date has its words compared; 29 February 2096 clamps to 2037, a common year,
        // and was skipped above, while 29 February 1900 clamps to 1980, a leap year, and is
        // checked.
        uint16_t date = 0, time = 0;
        // The script packs day | month << 5 | (year - 1980) << 9 and (seconds + 1) / 2 | minute <<
        // 5 | hour << 11; 14:30:20 gives 10 | 960 | 28672 = 29642.
        t.toDosDateTime(false, date, time);
        EXPECT_EQ(date, pyDate) << lines[i];
        EXPECT_EQ(time, pyTime) << lines[i];
        VorlaneSysTime dos;
        // Decoding the words must also set a weekday that matches the decoded date.
        dos.fromDosDateTime(date, time);
        EXPECT_EQ(dos.m_dayOfWeek, dayOfWeekOf(dos.m_year, dos.m_month, dos.m_day));
    }
}

TEST(DateInterop, LocalRfc822RenderingAgreesWithFormatdate)
{
    // Both sides read the zone from TZ; the previous value is restored afterwards.
    const char *old = getenv("TZ");
    // Copied because the pointer getenv returned may not survive the setenv below.
    const std::string saved = old != nullptr ? old : "";
    // A POSIX TZ rule: five hours behind UTC, with daylight time from the second Sunday of March
    // to the first Sunday of November.
    setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    // tzset makes the C library reread TZ before any conversion.
    tzset();
    std::mt19937 rng(1822);
    std::vector<std::string> seconds;
    std::vector<int64_t> values;
    for (int i = 0; i < 200; ++i) {
        // Seconds from 86400 up to 4000086399.
        const int64_t v = 86400 + static_cast<int64_t>(rng() % 4000000000ULL);
        values.push_back(v);
        seconds.push_back(std::to_string(v));
    }
    // localtime=True renders each time with the zone's own offset, so winter and summer texts
    // carry different offsets.
    const auto expected = runPythonLines("import sys, email.utils\n"
                                         "for line in sys.stdin:\n"
                                         "    print(email.utils.formatdate(int(line), localtime=True))\n",
                                         seconds);
    ASSERT_EQ(expected.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        UnixTime64 u;
        u.m_seconds = values[i];
        VorlaneSysTime t;
        u.toVorlaneSysTime(t);
        // Shifts the UTC fields into the TZ zone before rendering, so the text carries the local
        // offset.
        t.toLocalTime();
        StringBuffer sb;
        t.getRfc822String(sb);
        EXPECT_EQ(std::string(sb.getString()), expected[i]) << values[i];
    }
    // An absent TZ is removed rather than set to the empty copy, leaving the environment as it was
    // found.
    if (old != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    // Rereads the restored TZ so later tests convert with the original zone.
    tzset();
}
