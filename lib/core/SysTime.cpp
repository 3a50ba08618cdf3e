#include "lib/core/SysTime.h"

#include "lib/core/BoundedFormat.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/StringBuffer.h"

#include <cmath>
#include <ctime>
#include <mutex>

namespace vorlane {

namespace {

const char *const kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d)
{
    // Years are counted from March so the leap day ends a year, and 400-year eras of 146097 days
    // keep negative years exact. For 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe
    // 135080, and 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int64_t &y, int64_t &m, int64_t &d)
{
    // Inverse of daysFromCivil: z = 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, so day
    // 1, month 1 and year 369 + 1600 + 1 = 1970; mp counts months from March, hence the +3/-9
    // shift and the year carry for January and February.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = yoe + era * 400 + (m <= 2 ? 1 : 0);
}

int64_t floorDiv(int64_t a, int64_t b)
{
    // Division rounded toward minus infinity: floorDiv(-1, 86400) is -1, not 0, so a second before
    // 1970 lands on the previous day.
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// The run-time's time-zone set-up, once per process.
void ensureTzSet()
{
    // call_once runs tzset a single time even when several threads arrive together, so localtime_r
    // and mktime see the zone settings.
    static std::once_flag once;
    std::call_once(once, [] { tzset(); });
}

// Broken-down fields as the C run-time's local time of a Unix instant.
bool localTm(int64_t seconds, struct tm &out)
{
    ensureTzSet();
    time_t t = static_cast<time_t>(seconds);
    return localtime_r(&t, &out) != nullptr;
}

// The fields read as local wall-clock time through mktime (the run-time decides on DST).
int64_t mktimeOfFields(const VorlaneSysTime &v, int *dstOut)
{
    ensureTzSet();
    struct tm tmv = {};
    tmv.tm_sec = v.m_second;
    tmv.tm_min = v.m_minute;
    tmv.tm_hour = v.m_hour;
    tmv.tm_mday = v.m_day;
    tmv.tm_mon = static_cast<int>(v.m_month) - 1;
    tmv.tm_year = static_cast<int>(v.m_year) - 1900;
    tmv.tm_wday = v.m_dayOfWeek;
    tmv.tm_yday = 0;
    // -1 lets mktime decide whether DST applies; mktime normalizes the struct and writes its
    // decision back, which dstOut reports.
    tmv.tm_isdst = -1;
    const time_t t = mktime(&tmv);
    if (dstOut != nullptr)
        *dstOut = tmv.tm_isdst;
    return static_cast<int64_t>(t);
}

void setFieldsFromTm(VorlaneSysTime &v, const struct tm &t)
{
    v.m_year = static_cast<uint16_t>(t.tm_year + 1900);
    v.m_month = static_cast<uint16_t>(t.tm_mon + 1);
    v.m_dayOfWeek = static_cast<uint16_t>(t.tm_wday);
    v.m_day = static_cast<uint16_t>(t.tm_mday);
    v.m_hour = static_cast<uint16_t>(t.tm_hour);
    v.m_minute = static_cast<uint16_t>(t.tm_min);
    v.m_second = static_cast<uint16_t>(t.tm_sec);
}

void nowRealtime(int64_t &seconds, int32_t &millis)
{
    struct timespec ts = {};
    clock_gettime(CLOCK_REALTIME, &ts);
    seconds = ts.tv_sec;
    // Nanoseconds are truncated to whole milliseconds: 123456789 ns gives 123.
    millis = static_cast<int32_t>(ts.tv_nsec / 1000000);
}

} // namespace

// ---- helpers ----------------------------------------------------------------------------------

bool isLeapYear(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int32_t daysInMonth(int32_t year, int32_t month)
{
    static const int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 31;
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

int32_t dayOfWeekOf(int32_t year, int32_t month, int32_t day)
{
    static const int32_t kCumulative[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    if (month < 1 || month > 12)
        month = 1;
    int64_t y = static_cast<int64_t>(year) - 1;
    // Days from before year 1 to the date, counting the leap days of all whole years before it;
    // day 1 of year 1 gives 1 (Monday), so the remainder matches tm_wday with 0 for Sunday.
    int64_t days = y * 365 + y / 4 - y / 100 + y / 400 + kCumulative[month - 1] + day;
    if (month > 2 && isLeapYear(year))
        ++days;
    // Day 1 of year 1 (proleptic Gregorian) was a Monday.
    int64_t w = days % 7;
    if (w < 0)
        w += 7;
    return static_cast<int32_t>(w);
}

int64_t unixSecondsFromUtcFields(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                                 int32_t second)
{
    // No range check: hour 24 or minute 60 simply carries into the next unit.
    return daysFromCivil(year, month, day) * 86400 + static_cast<int64_t>(hour) * 3600 +
           static_cast<int64_t>(minute) * 60 + second;
}

bool FileTimeToUnixSeconds(UnixTime64 &time, uint32_t high, uint32_t low)
{
    return time.fromFileTime((static_cast<uint64_t>(high) << 32) | low);
}

void formatZoneOffset(int32_t minutes, StringBuffer &out)
{
    // 330 gives "+0530" and -300 gives "-0500".
    out.appendChar(minutes >= 0 ? '+' : '-');
    const int32_t a = minutes < 0 ? -minutes : minutes;
    const int32_t h = a / 60;
    const int32_t m = a % 60;
    char buf[32];
    fmtPrint2(buf, sizeof buf, "%02d%02d", &h, &m);
    out.append(buf);
}

int32_t getLocalUtcOffsetSeconds()
{
    struct tm t = {};
    if (!localTm(static_cast<int64_t>(::time(nullptr)), t))
        return 0;
    // tm_gmtoff is the offset east of UTC for the current instant; 0 when localtime_r fails.
    return static_cast<int32_t>(t.tm_gmtoff);
}

void ntlmTimestamp(DataBuffer &out)
{
    out.clear();
    UnixTime64 now;
    now.setCurrentTime();
    // Eight bytes, the low 32 bits of the file-time value first, both little-endian.
    out.appendUint32Le(now.fileTimeLow());
    out.appendUint32Le(now.fileTimeHigh());
}

bool oleDateFromFields(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second,
                       double &out)
{
    // out is 2.0 whenever the date is rejected; out-of-range hours, minutes and seconds become 0
    // instead of failing.
    out = 2.0;
    if (year > 9999 || month < 1 || month > 12 || day == 0 || day > daysInMonth(year, month))
        return false;
    if (hour >= 24 || hour < 0)
        hour = 0;
    if (minute >= 60 || minute < 0)
        minute = 0;
    if (second >= 60 || second < 0)
        second = 0;
    // Day 0 is 1899-12-30, so 06:00 on the next day is 1.25 and 06:00 on the day before is -1 -
    // 0.25 = -1.25.
    const int64_t days = daysFromCivil(year, month, day) - daysFromCivil(1899, 12, 30);
    const double frac = (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
    // Before the epoch the time of day stays a positive fraction subtracted from the day.
    out = days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
    return true;
}

bool oleDateToFields(double value, VorlaneSysTime &out)
{
    // Written as a negated range test so NaN is rejected too.
    if (!(value >= -657434.0 && value <= 2958465.0))
        return false;
    const double halfSecond = 5.787037037037037e-6;
    // Adds half a second (0.5 / 86400 of a day) away from zero so truncating to whole seconds
    // rounds to the nearest one.
    value += value >= 0 ? halfSecond : -halfSecond;
    const double wholeDays = std::trunc(value);
    // trunc takes the day number toward zero and the fraction as a magnitude, mirroring
    // oleDateFromFields: -1.25 gives day -1 at 06:00.
    double frac = std::fabs(value - wholeDays);
    int64_t secs = static_cast<int64_t>(frac * 86400.0);
    if (secs >= 86400)
        secs = 86399;
    int64_t y = 0, m = 0, d = 0;
    civilFromDays(daysFromCivil(1899, 12, 30) + static_cast<int64_t>(wholeDays), y, m, d);
    if (y < 100 || y > 9999)
        return false;
    out.m_year = static_cast<uint16_t>(y);
    out.m_month = static_cast<uint16_t>(m);
    out.m_day = static_cast<uint16_t>(d);
    out.m_hour = static_cast<uint16_t>(secs / 3600);
    out.m_minute = static_cast<uint16_t>((secs / 60) % 60);
    out.m_second = static_cast<uint16_t>(secs % 60);
    out.m_milliseconds = 0;
    out.computeDayOfWeek();
    return true;
}

// ---- VorlaneSysTime -----------------------------------------------------------------------

void VorlaneSysTime::reset()
{
    m_year = m_month = m_dayOfWeek = m_day = m_hour = m_minute = m_second = m_milliseconds = 0;
    m_isLocal = 0;
    m_flag1 = 1;
    m_flag2 = 1;
    m_flag3 = 0;
    m_dst = -1;
}

void VorlaneSysTime::copyFrom(const VorlaneSysTime &o)
{
    m_year = o.m_year;
    m_month = o.m_month;
    m_dayOfWeek = o.m_dayOfWeek;
    m_day = o.m_day;
    m_hour = o.m_hour;
    m_minute = o.m_minute;
    m_second = o.m_second;
    m_milliseconds = o.m_milliseconds;
    m_isLocal = o.m_isLocal;
    m_flag1 = o.m_flag1;
    m_flag2 = o.m_flag2;
    m_flag3 = o.m_flag3;
    m_dst = o.m_dst;
}

void VorlaneSysTime::setCurrentGmt()
{
    int64_t s = 0;
    int32_t ms = 0;
    nowRealtime(s, ms);
    UnixTime64 u;
    u.m_seconds = s;
    u.toVorlaneSysTime(*this);
    m_milliseconds = static_cast<uint16_t>(ms);
    m_isLocal = 0;
    m_flag1 = 1;
    m_flag2 = 1;
    m_flag3 = 0;
    m_dst = -1;
}

void VorlaneSysTime::setCurrentLocal()
{
    int64_t s = 0;
    int32_t ms = 0;
    nowRealtime(s, ms);
    struct tm t = {};
    reset();
    if (localTm(s, t))
        setFieldsFromTm(*this, t);
    m_milliseconds = static_cast<uint16_t>(ms);
    m_isLocal = 1;
    m_dst = -1;
}

void VorlaneSysTime::toUnixTime(UnixTime64 &out) const
{
    // Local fields from 1970 on go through mktime, so the run-time's zone and DST rules apply; all
    // other fields are read as UTC by calendar arithmetic.
    if (m_isLocal != 0 && m_year >= 1970)
        out.m_seconds = mktimeOfFields(*this, nullptr);
    else {
        // Straight from the fields: FILETIME units overflow for far years read from outside.
        // A pre-1970 time with milliseconds rounds toward zero, as the FILETIME division did.
        const int64_t secs = unixSecondsFromUtcFields(m_year, m_month, m_day, m_hour, m_minute, m_second);
        out.m_seconds = secs + (secs < 0 && m_milliseconds > 0 ? 1 : 0);
    }
    out.m_flag1 = m_flag1;
    out.m_flag2 = m_flag2;
    out.m_flag3 = m_flag3;
}

int64_t VorlaneSysTime::getUnixSeconds() const
{
    UnixTime64 u;
    toUnixTime(u);
    return u.m_seconds;
}

void VorlaneSysTime::toLocalTime()
{
    if (m_isLocal != 0)
        return;
    const int64_t secs = getUnixSeconds();
    // A time before 1970 or a failed localtime_r leaves the object UTC, which getUtcOffsetSeconds
    // checks.
    if (secs < 0)
        return;
    struct tm t = {};
    if (!localTm(secs, t))
        return;
    setFieldsFromTm(*this, t);
    m_milliseconds = 0;
    m_isLocal = 1;
    m_dst = -1;
}

int32_t VorlaneSysTime::getUtcOffsetSeconds() const
{
    if (m_isLocal != 0) {
        // The local fields read as UTC minus the instant they denote is the offset: at 12:00 local
        // in a zone two hours east of UTC, asUtc is 7200 seconds ahead of mktime's result.
        const int64_t asUtc = unixSecondsFromUtcFields(m_year, m_month, m_day, m_hour, m_minute, m_second);
        return static_cast<int32_t>(asUtc - mktimeOfFields(*this, nullptr));
    }
    VorlaneSysTime local(*this);
    local.toLocalTime();
    if (local.m_isLocal == 0)
        return 0; // before 1970: no local rendering to compare with
    return local.getUtcOffsetSeconds();
}

void VorlaneSysTime::computeDst()
{
    // Computed once; the stored answer stays until something sets m_dst back to -1.
    if (m_dst != -1)
        return;
    int dst = -1;
    mktimeOfFields(*this, &dst);
    m_dst = dst;
}

void VorlaneSysTime::computeDayOfWeek() { m_dayOfWeek = static_cast<uint16_t>(dayOfWeekOf(m_year, m_month, m_day)); }

void VorlaneSysTime::fromDosDateTime(uint16_t date, uint16_t time)
{
    // DOS date word: day in bits 0-4, month in bits 5-8, years since 1980 in bits 9-15; time word:
    // two-second units in bits 0-4, minutes in bits 5-10, hours in bits 11-15.
    const uint16_t day = date & 0x1F;
    const uint16_t month = (date >> 5) & 0x0F;
    // A date without a valid day or month falls back to the current UTC time.
    if (day == 0 || month < 1 || month > 12) {
        setCurrentGmt();
        return;
    }
    m_day = day;
    m_month = month;
    m_year = static_cast<uint16_t>(1980 + (date >> 9));
    uint16_t twoSeconds = time & 0x1F;
    uint16_t minute = (time >> 5) & 0x3F;
    uint16_t hour = time >> 11;
    m_second = twoSeconds >= 30 ? 0 : static_cast<uint16_t>(twoSeconds * 2);
    m_minute = minute >= 60 ? 0 : minute;
    // 0xBFFF is the largest word whose hour field is 23, so hour 24 and above become 0.
    m_hour = time > 0xBFFF ? 0 : hour;
    m_milliseconds = 0;
    computeDayOfWeek();
    m_isLocal = 1;
    m_flag1 = 1;
    m_flag2 = 1;
    m_flag3 = 1;
}

void VorlaneSysTime::addOneSecond()
{
    // Only called when the second is 59, so zeroing seconds and carrying through minutes, hours,
    // days, months and years moves exactly one second forward.
    m_second = 0;
    if (m_minute < 59) {
        ++m_minute;
        return;
    }
    m_minute = 0;
    if (m_hour < 23) {
        ++m_hour;
        return;
    }
    m_hour = 0;
    if (m_month < 1)
        m_month = 1;
    if (m_month > 12)
        m_month = 12;
    ++m_day;
    if (m_day > daysInMonth(m_year, m_month)) {
        m_day = 1;
        ++m_month;
        if (m_month > 12) {
            m_month = 1;
            ++m_year;
        }
    }
    computeDayOfWeek();
}

void VorlaneSysTime::toDosDateTime(bool toLocal, uint16_t &date, uint16_t &time)
{
    if (toLocal)
        toLocalTime();
    // The clamp writes the object itself, not just the copy below.
    if (m_year < 1980)
        m_year = 1980;
    if (m_year > 2037)
        m_year = 2037;
    VorlaneSysTime v(*this);
    // Seconds round up to two-second units with (s + 1) / 2, so 57 and 58 both give 29; 59 would
    // give 30, so the copy moves to the next minute instead.
    if (v.m_second == 59)
        v.addOneSecond();
    date = static_cast<uint16_t>(v.m_day | (v.m_month << 5) | ((v.m_year - 1980) << 9));
    time = static_cast<uint16_t>(((v.m_second + 1) / 2) | (v.m_minute << 5) | (v.m_hour << 11));
}

bool VorlaneSysTime::toOleDate(double &out)
{
    // Converts the object itself to local time first, so a UTC value is changed by the call.
    toLocalTime();
    return oleDateFromFields(m_year, m_month, m_day, m_hour, m_minute, m_second, out);
}

void VorlaneSysTime::addDays(int32_t n)
{
    double d = 0;
    // Day arithmetic on the OLE day number; on any failure the object becomes the current UTC
    // time. The result is local with milliseconds dropped.
    if (!toOleDate(d) || !oleDateToFields(d + n, *this)) {
        setCurrentGmt();
        return;
    }
    m_isLocal = 1;
    m_milliseconds = 0;
    m_dst = -1;
}

bool VorlaneSysTime::isLaterThan(VorlaneSysTime &other)
{
    // Local values are rewritten in place as UTC fields, so both objects may change.
    for (VorlaneSysTime *v : {this, &other}) {
        if (v->m_isLocal != 0) {
            UnixTime64 u;
            v->toUnixTime(u);
            u.toVorlaneSysTime(*v);
        }
    }
    // Compared as instants: OLE day numbers before 1899-12-30 do not order by time of day.
    return unixSecondsFromUtcFields(m_year, m_month, m_day, m_hour, m_minute, m_second) >
           unixSecondsFromUtcFields(other.m_year, other.m_month, other.m_day, other.m_hour, other.m_minute,
                                    other.m_second);
}

bool VorlaneSysTime::parseAsn1Time(const char *text, bool fourDigitYear)
{
    if (text == nullptr)
        return false;
    const int yearDigits = fourDigitYear ? 4 : 2;
    const int total = yearDigits + 10;
    for (int i = 0; i < total; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    // Fields are fixed-width digit runs, YYMMDDHHMMSS or with fourDigitYear YYYYMMDDHHMMSS; bytes
    // after them are not examined.
    auto num = [text](int at, int n) {
        int v = 0;
        for (int i = 0; i < n; ++i)
            v = v * 10 + (text[at + i] - '0');
        return v;
    };
    int year = num(0, yearDigits);
    // Two-digit years 50-99 mean 19xx and 00-49 mean 20xx, so 49 becomes 2049.
    if (!fourDigitYear)
        year += year >= 50 ? 1900 : 2000;
    // A field out of range is no time at all, not one rolled over into the next.
    const int month = num(yearDigits, 2);
    // Second may reach 60; no field is written unless every check passes.
    if (year < 1 || month < 1 || month > 12 || num(yearDigits + 2, 2) < 1 ||
        num(yearDigits + 2, 2) > daysInMonth(year, month) || num(yearDigits + 4, 2) > 23 ||
        num(yearDigits + 6, 2) > 59 || num(yearDigits + 8, 2) > 60)
        return false;
    m_year = static_cast<uint16_t>(year);
    m_month = static_cast<uint16_t>(num(yearDigits, 2));
    m_day = static_cast<uint16_t>(num(yearDigits + 2, 2));
    m_hour = static_cast<uint16_t>(num(yearDigits + 4, 2));
    m_minute = static_cast<uint16_t>(num(yearDigits + 6, 2));
    m_second = static_cast<uint16_t>(num(yearDigits + 8, 2));
    computeDayOfWeek();
    return true;
}

void VorlaneSysTime::getRfc822String(StringBuffer &out)
{
    out.clear();
    appendRfc822(out);
}

void VorlaneSysTime::appendRfc822(StringBuffer &out)
{
    // Out-of-range day-of-week and month are corrected in the object itself before they index the
    // name tables.
    if (m_dayOfWeek > 6)
        m_dayOfWeek = 0;
    if (m_month < 1 || m_month > 12)
        m_month = 1;
    // The day and month names stand where the format's words would be replaced.
    const char *dayName = kDayNames[m_dayOfWeek];
    const char *monthName = kMonthNames[m_month - 1];
    char head[48];
    // Together with the tail this gives text like "Thu, 01 Jan 1970 00:00:00 GMT"; a local time
    // with a nonzero offset ends in it, such as "+0200", instead of GMT.
    fmtPrint3(head, sizeof head, "%s, %02w %s ", dayName, &m_day, monthName);
    char tail[48];
    fmtPrint4(tail, sizeof tail, "%w %02w:%02w:%02w ", &m_year, &m_hour, &m_minute, &m_second);
    StringBuffer text;
    text.append2(head, tail);
    if (m_isLocal != 0) {
        computeDst();
        const int32_t minutes = getUtcOffsetSeconds() / 60;
        if (minutes == 0)
            text.append("GMT");
        else
            formatZoneOffset(minutes, text);
    } else {
        text.append("GMT");
    }
    out.appendSb(text);
}

void VorlaneSysTime::getIsoTimestampZ(StringBuffer &out) const
{
    VorlaneSysTime v(*this);
    // Local fields are converted to UTC on a copy, so the object is unchanged; output looks like
    // 19700101T000000Z.
    if (v.m_isLocal != 0) {
        UnixTime64 u;
        v.toUnixTime(u);
        u.toVorlaneSysTime(v);
    }
    char buf[64];
    fmtPrint6(buf, sizeof buf, "%04w%02w%02wT%02w%02w%02wZ", &v.m_year, &v.m_month, &v.m_day, &v.m_hour,
              &v.m_minute, &v.m_second);
    out.append(buf);
}

void VorlaneSysTime::fixInvalidFields()
{
    // Each out-of-range field takes the matching field of the current UTC time; year and month are
    // fixed before the day is checked against the month's length, and a bad day becomes 1.
    VorlaneSysTime now;
    now.setCurrentGmt();
    if (m_year < 1960 || m_year > 5000)
        m_year = now.m_year;
    if (m_month == 0 || m_month > 12)
        m_month = now.m_month;
    if (m_dayOfWeek > 6)
        m_dayOfWeek = now.m_dayOfWeek;
    if (m_hour > 23)
        m_hour = now.m_hour;
    if (m_minute >= 60)
        m_minute = now.m_minute;
    if (m_second >= 60)
        m_second = now.m_second;
    if (m_milliseconds > 9999)
        m_milliseconds = now.m_milliseconds;
    if (m_day == 0 || m_day > daysInMonth(m_year, m_month))
        m_day = 1;
}

// ---- UnixTime64 ---------------------------------------------------------------------------

void UnixTime64::setCurrentTime()
{
    VorlaneSysTime now;
    now.setCurrentGmt();
    now.toUnixTime(*this);
}

void UnixTime64::toVorlaneSysTime(VorlaneSysTime &out) const
{
    out.reset();
    // Whole seconds: going through 100-ns units would overflow far from the epoch.
    const int64_t secs = m_seconds;
    const int64_t rem = 0;
    // floorDiv keeps the second of day in 0..86399 for negative times: -1 gives day -1 and second
    // 86399, that is 23:59:59.
    const int64_t days = floorDiv(secs, 86400);
    const int64_t sod = secs - days * 86400;
    int64_t y = 0, m = 0, d = 0;
    civilFromDays(days, y, m, d);
    out.m_year = static_cast<uint16_t>(y);
    out.m_month = static_cast<uint16_t>(m);
    out.m_day = static_cast<uint16_t>(d);
    out.m_hour = static_cast<uint16_t>(sod / 3600);
    out.m_minute = static_cast<uint16_t>((sod / 60) % 60);
    out.m_second = static_cast<uint16_t>(sod % 60);
    out.m_milliseconds = static_cast<uint16_t>(rem / 10000);
    // days % 7 can be negative, hence +7; +4 moves day 0 (Thursday) to tm_wday 4, so day -1 gives
    // 3, Wednesday.
    out.m_dayOfWeek = static_cast<uint16_t>(((days % 7) + 7 + 4) % 7); // 1970-01-01 was a Thursday
    out.m_isLocal = 0;
    out.m_dst = -1;
    out.m_flag1 = m_flag1;
    out.m_flag2 = m_flag2;
    out.m_flag3 = m_flag3;
}

void UnixTime64::toFileTime(uint32_t &low, uint32_t &high) const
{
    low = fileTimeLow();
    high = fileTimeHigh();
}

uint32_t UnixTime64::fileTimeLow() const
{
    // Seconds are scaled to file-time units and shifted to that epoch; the 64-bit sum is split
    // into two 32-bit halves.
    return static_cast<uint32_t>(static_cast<uint64_t>(m_seconds * kFileTimeUnitsPerSecond + kFileTimeUnixEpoch));
}

uint32_t UnixTime64::fileTimeHigh() const
{
    return static_cast<uint32_t>(static_cast<uint64_t>(m_seconds * kFileTimeUnitsPerSecond + kFileTimeUnixEpoch) >>
                                 32);
}

bool UnixTime64::fromFileTime(uint64_t fileTime)
{
    // Sub-second units are dropped by truncating division; the result tells whether the value lies
    // before the Unix epoch.
    const int64_t units = static_cast<int64_t>(fileTime) - kFileTimeUnixEpoch;
    m_seconds = units / kFileTimeUnitsPerSecond;
    return static_cast<int64_t>(fileTime) < kFileTimeUnixEpoch;
}

int UnixTime64::compareTo(const UnixTime64 &other) const
{
    const uint64_t a = (static_cast<uint64_t>(fileTimeHigh()) << 32) | fileTimeLow();
    const uint64_t b = (static_cast<uint64_t>(other.fileTimeHigh()) << 32) | other.fileTimeLow();
    return a < b ? -1 : (a > b ? 1 : 0);
}

int UnixTime64::compareLow32(uint32_t value) const
{
    const uint32_t low = static_cast<uint32_t>(m_seconds);
    return low < value ? -1 : (low > value ? 1 : 0);
}

void UnixTime64::toLocalSeconds()
{
    ensureTzSet();
    // The run-time's timezone variable holds seconds west of UTC; an hour is added when
    // localtime_r reports DST for that instant.
    const int64_t low = static_cast<uint32_t>(m_seconds);
    int64_t result = low - static_cast<int64_t>(timezone);
    struct tm t = {};
    if (localTm(low, t) && t.tm_isdst > 0)
        result += 3600;
    m_seconds = result;
}

} // namespace vorlane
