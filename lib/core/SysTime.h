// Calendar time values: the broken-down date and time (SYSTEMTIME layout, local or UTC) and
// the signed 64-bit count of seconds since 1970, with every conversion the library needs:
// FILETIME, the C run-time's local time, OLE Automation dates, DOS date and time words,
// ASN.1 UTCTime/GeneralizedTime, the RFC 822 rendering and the compact ISO 8601 stamp.
//
// Nothing here fails loudly: invalid DOS dates, OLE values and fields fall back to the current
// UTC time.
#pragma once

#include "lib/core/VorlaneObject.h"

#include <cstdint>

namespace vorlane {

class StringBuffer;
class DataBuffer;
class UnixTime64;

// 100-nanosecond units between 1601-01-01 and 1970-01-01, and per second.
constexpr int64_t kFileTimeUnixEpoch = 116444736000000000LL;
constexpr int64_t kFileTimeUnitsPerSecond = 10000000LL;

class VorlaneSysTime : public NonRefCountedObj {
public:
    VorlaneSysTime() = default;
    VorlaneSysTime(const VorlaneSysTime &other) : NonRefCountedObj() { copyFrom(other); }
    VorlaneSysTime &operator=(const VorlaneSysTime &other)
    {
        copyFrom(other);
        return *this;
    }

    // SYSTEMTIME fields, in this order.
    uint16_t m_year = 0;
    uint16_t m_month = 0;     // 1..12
    uint16_t m_dayOfWeek = 0; // 0 = Sunday .. 6
    uint16_t m_day = 0;       // 1..31
    uint16_t m_hour = 0;
    uint16_t m_minute = 0;
    uint16_t m_second = 0;
    uint16_t m_milliseconds = 0;
    uint8_t m_isLocal = 0; // 1: wall-clock local time, 0: UTC
    // Carried unchanged through the conversions; nothing here decides by them.
    uint8_t m_flag1 = 1;
    uint8_t m_flag2 = 1;
    uint8_t m_flag3 = 0;
    int32_t m_dst = -1; // -1 unknown, else the run-time's daylight-saving answer

    void setCurrentGmt();
    void setCurrentLocal();
    void copyFrom(const VorlaneSysTime &other);
    // Fields back to the constructor's values.
    void reset();

    void toUnixTime(UnixTime64 &out) const;
    int64_t getUnixSeconds() const;
    // In place; nothing for a local value or an instant before 1970.
    void toLocalTime();
    // Positive east of Greenwich.
    int32_t getUtcOffsetSeconds() const;
    void computeDst();

    // ZIP entry times.
    void fromDosDateTime(uint16_t date, uint16_t time);
    void toDosDateTime(bool toLocal, uint16_t &date, uint16_t &time);

    // OLE Automation dates; toOleDate converts the value to local time first (in place).
    bool toOleDate(double &out);
    void addDays(int32_t n);
    // Converts local values to UTC in place, then compares the instants (whole seconds).
    bool isLaterThan(VorlaneSysTime &other);

    // UTCTime (two-digit year) or GeneralizedTime (four). False for a text too short, with a
    // non-digit where a digit belongs or with a field out of range (the value is then unchanged).
    bool parseAsn1Time(const char *text, bool fourDigitYear);

    // "Wed, 17 Jan 2024 10:20:30 +0100"; getRfc822String replaces out, appendRfc822 appends.
    void getRfc822String(StringBuffer &out);
    void appendRfc822(StringBuffer &out);
    // YYYYMMDDTHHMMSSZ of the UTC instant.
    void getIsoTimestampZ(StringBuffer &out) const;
    void fixInvalidFields();

    // Weekday (0 = Sunday) of the stored date.
    void computeDayOfWeek();
    // Advances the value by one second, carrying into minute, hour, day, month and year.
    void addOneSecond();
};

class UnixTime64 {
public:
    int64_t m_seconds = 0;
    uint8_t m_flag1 = 1;
    uint8_t m_flag2 = 1;
    uint8_t m_flag3 = 0;

    void copyFrom(const UnixTime64 &other) { *this = other; }
    void setCurrentTime();
    void toVorlaneSysTime(VorlaneSysTime &out) const;

    // FILETIME as two halves.
    void toFileTime(uint32_t &low, uint32_t &high) const;
    uint32_t fileTimeLow() const;
    uint32_t fileTimeHigh() const;
    // True when the FILETIME lies before 1970.
    bool fromFileTime(uint64_t fileTime);
    int compareTo(const UnixTime64 &other) const;
    int compareLow32(uint32_t value) const;
    void toLocalSeconds();
};

// ---- helpers shared by the date code --------------------------------------------------------
bool isLeapYear(int32_t year);
int32_t daysInMonth(int32_t year, int32_t month);
// 0 = Sunday .. 6.
int32_t dayOfWeekOf(int32_t year, int32_t month, int32_t day);
// Unix seconds of fields read as UTC (no range checks; proleptic Gregorian).
int64_t unixSecondsFromUtcFields(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                                 int32_t second);

// Same as UnixTime64::fromFileTime from two halves.
bool FileTimeToUnixSeconds(UnixTime64 &time, uint32_t high, uint32_t low);
// '+' or '-', then hours and minutes as "%02d%02d".
void formatZoneOffset(int32_t minutes, StringBuffer &out);
// The machine's current offset from UTC in seconds, positive east.
int32_t getLocalUtcOffsetSeconds();
// The current UTC time in whole seconds as a FILETIME, low then high half, little-endian.
void ntlmTimestamp(DataBuffer &out);

// Days since 1899-12-30 with the time of day as fraction. False (and 2.0) for an impossible date.
bool oleDateFromFields(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second,
                       double &out);
// The reverse, into the date and time fields of out (weekday computed, milliseconds 0); false
// outside the years 100 to 9999.
bool oleDateToFields(double value, VorlaneSysTime &out);

} // namespace vorlane
