/*
 * Reads RFC 822 and ISO 8601 date text into a VorlaneSysTime, and formats a struct tm with a
 * strftime-style formatter. The RFC 822 parser works on a bounded, lower-cased copy and reads an
 * optional weekday, then day and month in either order, then the year, the time, an optional am/pm
 * word and a zone. Zone names become numeric offsets, and the fields become Unix seconds that are
 * shifted to UTC. Text with 'T' at index 10 and dashes at 4 and 7 is handed to the ISO parser,
 * which reports the failing stage in an error code. On the formatting side, formatInto writes into
 * a bounded StrfOut and calls itself for composite conversions. vorlaneStrftime wraps it and
 * returns the end pointer, and setCurrentRfc822Date uses it to build the current local date.
 */
#include "lib/core/DateText.h"

#include "lib/core/BoundedFormat.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/SysTime.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace vorlane {

namespace {

// These are lower case because matching runs on the lower-cased copy; only the first three letters
// are compared.
const char *const kWeekdays[7] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
const char *const kMonths[12] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
// These spellings are tried only after kMonths fails to match.
const char *const kMonthsAlt[12] = {"ian", "fev", "mar", "apr", "mai", "jun",
                                    "jul", "aug", "set", "okt", "nov", "dez"};
// Used only after an am/pm word, and the long name must match the rest of the text exactly.
const char *const kLongZones[8][2] = {
    {"eastern standard time", "est"},  {"central standard time", "cst"},  {"mountain standard time", "mst"},
    {"pacific standard time", "pst"},  {"eastern daylight time", "edt"},  {"central daylight time", "cdt"},
    {"mountain daylight time", "mdt"}, {"pacific daylight time", "pdt"},
};
// Offsets are written as sign then hhmm. A name missing from this table gets "0000".
const char *const kNamedZones[][2] = {
    {"ut", "0000"},   {"gmt", "0000"},  {"z", "0000"},    {"est", "-0500"}, {"edt", "-0400"},
    {"cst", "-0600"}, {"cdt", "-0500"}, {"mst", "-0700"}, {"mdt", "-0600"}, {"pst", "-0800"},
    {"pdt", "-0700"}, {"a", "-0100"},   {"m", "-1200"},   {"n", "0100"},    {"y", "1200"},
};

const char *const kDayShort[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const kDayLong[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char *const kMonthShort[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char *const kMonthLong[12] = {"January", "February", "March",     "April",   "May",      "June",
                                    "July",    "August",   "September", "October", "November", "December"};

inline bool isBlankTab(char c) { return c == ' ' || c == '\t'; }
// Because '-' counts as a separator, "06-may-2024" splits like "06 may 2024".
inline bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '-'; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

const char *skipBlanks(const char *p)
{
    while (isBlankTab(*p))
        ++p;
    return p;
}

const char *skipSeparators(const char *p)
{
    while (isSeparator(*p))
        ++p;
    return p;
}

// Reads the zone word at p: blanks, one '+', blanks, then up to blank, tab, CR or LF.
const char *readZoneWord(const char *p, StringBuffer &word)
{
    p = skipBlanks(p);
    if (*p == '+')
        ++p;
    p = skipBlanks(p);
    const char *start = p;
    while (*p != '\0' && !isBlankTab(*p) && *p != '\r' && *p != '\n')
        ++p;
    word.clear();
    word.appendN(start, static_cast<uint32_t>(p - start));
    // A missing zone reads as "gmt", so the time is taken as UTC.
    if (word.isEmpty())
        word.append("gmt");
    return p;
}

// Logs a failure, sets the current local time and answers false.
bool failWithCurrentTime(LogBase &log, const char *message, VorlaneSysTime &out)
{
    log.logError(message);
    log.logInfo("Returning current date/time");
    // out is still set to a usable time for callers that ignore the false result.
    out.setCurrentLocal();
    return false;
}

// Moves the calendar date of v by delta days (1 or -1).
void moveDate(VorlaneSysTime &v, int delta)
{
    UnixTime64 u;
    // The shift goes through Unix seconds at midnight UTC, so month and year ends roll correctly;
    // for example, 2024-03-01 with -1 gives 2024-02-29. The time fields are left as they were.
    u.m_seconds = unixSecondsFromUtcFields(v.m_year, v.m_month, v.m_day, 0, 0, 0) + delta * 86400LL;
    VorlaneSysTime moved;
    u.toVorlaneSysTime(moved);
    v.m_year = moved.m_year;
    v.m_month = moved.m_month;
    v.m_day = moved.m_day;
}

} // namespace

// Out-of-range months clamp, so 0 gives "Jan" and 13 gives "Dec".
const char *monthAbbreviation(int32_t month)
{
    if (month < 1)
        month = 1;
    if (month > 12)
        month = 12;
    return kMonthShort[month - 1];
}

bool _voDateParser::parseRfc822Date(const char *text, VorlaneSysTime &out, LogBase &log)
{
    if (text == nullptr) {
        log.logError("parseRfc822Date: empty string");
        log.logInfo("Returning current date/time");
        out.setCurrentLocal();
        return false;
    }
    if (log.isVerbose())
        log.logData("parseRfc822Date", text);

    StringBuffer unquoted;
    // Only text that starts with a quote is unquoted, and then every double quote anywhere in it
    // is removed.
    if (text[0] == '"') {
        for (const char *p = text; *p != '\0'; ++p)
            if (*p != '"')
                unquoted.appendChar(*p);
        text = unquoted.getString();
    }

    // Text beyond 199 characters is dropped from the copy. The ISO branch, however, is passed the
    // full original text.
    char copy[200];
    const size_t n = strnlen(text, 199);
    memcpy(copy, text, n);
    copy[n] = '\0';
    // For example, "2024-05-06T10:00:00Z" has '-' at 4 and 7 and 'T' at 10. The ISO parser gets no
    // log and does not fall back to the current time on failure.
    if (n > 10 && copy[10] == 'T' && copy[4] == '-' && copy[7] == '-')
        return parseIso8601Date(text, out, nullptr);

    for (size_t i = 0; i < n; ++i)
        if (copy[i] >= 'A' && copy[i] <= 'Z')
            copy[i] = static_cast<char>(copy[i] + ('a' - 'A'));

    const char *p = skipBlanks(copy);
    // Blank text returns false without logging and without setting out.
    if (*p == '\0')
        return false;

    // Weekday.
    int weekday = 0;
    // The weekday is optional and stays 0 when absent. The whole word is skipped, so "tuesday," is
    // read like "tue,".
    for (int i = 0; i < 7; ++i) {
        if (strncmp(p, kWeekdays[i], 3) == 0) {
            weekday = i;
            while (*p != '\0' && !isBlankTab(*p))
                ++p;
            p = skipBlanks(p);
            if (*p == ',')
                ++p;
            p = skipBlanks(p);
            if (*p == '\0')
                return false;
            break;
        }
    }

    // Day and month, in either order.
    int day = 0;
    char monthWord[8] = {0};
    // Reads at most three digits and stops at the first non-digit. No digits leaves day 0, which
    // the final range check rejects.
    auto readDay = [&](bool &ok) {
        int digits = 0;
        day = 0;
        while (isDigit(*p)) {
            if (++digits > 3) {
                ok = false;
                return;
            }
            day = day * 10 + (*p - '0');
            ++p;
        }
        ok = true;
    };
    // The month word ends at a blank, a newline or '-'. More than five characters fails, so "sept"
    // passes and "september" does not, and five characters always fit monthWord.
    auto readMonth = [&](bool &ok) {
        const char *start = p;
        while (*p != '\0' && !isBlankTab(*p) && *p != '\n' && *p != '-')
            ++p;
        const size_t len = static_cast<size_t>(p - start);
        if (len > 5) {
            ok = false;
            return;
        }
        memcpy(monthWord, start, len);
        monthWord[len] = '\0';
        ok = true;
    };
    bool ok = true;
    if (isDigit(*p)) {
        readDay(ok);
        if (!ok)
            return failWithCurrentTime(log, "parseRfc822Date: day part contains non-numeric chars", out);
        if (day < 1 || day > 31)
            return failWithCurrentTime(log, "parseRfc822Date: day out of range (1-31)", out);
        p = skipSeparators(p);
        if (*p == '\0')
            return false;
        readMonth(ok);
        if (!ok)
            return failWithCurrentTime(log, "parseRfc822Date: month string is too long", out);
    } else {
        readMonth(ok);
        if (!ok)
            return failWithCurrentTime(log, "parseRfc822Date: month string is too long", out);
        p = skipSeparators(p);
        if (*p == '\0')
            return false;
        readDay(ok);
        if (!ok)
            return failWithCurrentTime(log, "parseRfc822Date: day part contains non-numeric chars", out);
    }

    // Year.
    p = skipSeparators(p);
    // Up to six digits are read. No digits gives year 0, which becomes 2000 below.
    int year = 0;
    int yearDigits = 0;
    while (isDigit(*p)) {
        if (++yearDigits > 6)
            return failWithCurrentTime(log, "parseRfc822Date: year string is too long", out);
        year = year * 10 + (*p - '0');
        ++p;
    }
    p = skipBlanks(p);

    int month = 0;
    // Only the first three letters count, so "sept" matches "sep".
    if (strlen(monthWord) >= 3) {
        for (int i = 0; i < 12 && month == 0; ++i)
            if (strncmp(monthWord, kMonths[i], 3) == 0)
                month = i + 1;
        for (int i = 0; i < 12 && month == 0; ++i)
            if (strncmp(monthWord, kMonthsAlt[i], 3) == 0)
                month = i + 1;
    }
    if (month == 0) {
        log.logError("parseRfc822Date: invalid month abbreviation");
        log.logData("monthAbbrev", monthWord);
        log.logInfo("Returning current date/time");
        out.setCurrentLocal();
        return false;
    }
    // Years 0 to 49 land in the 2000s and the rest below 1900 get 1900 added: 24 becomes 2024, 99
    // becomes 1999 and 150 becomes 2050.
    if (year < 1900)
        year += year < 50 ? 2000 : 1900;
    // Beyond four digits the instant no longer fits the times the library computes with.
    if (year > 9999)
        return failWithCurrentTime(log, "parseRfc822Date: year out of range", out);

    int32_t hour = 0, minute = 0, second = 0;
    // Accepts HH:MM:SS, or HH:MM with seconds taken as 0.
    if (fmtScan3(p, "%d:%d:%d", &hour, &minute, &second) != 3) {
        second = 0;
        if (fmtScan2(p, "%d:%d", &hour, &minute) != 2)
            return failWithCurrentTime(log, "parseRfc822Date: HH:MM:SS not found", out);
    }

    // Zone.
    while (*p != '\0' && !isBlankTab(*p))
        ++p;
    // The time token was skipped just above, so the zone word is the one after the time.
    StringBuffer zone;
    p = readZoneWord(p, zone);
    if (log.isVerbose())
        log.logData("zoneStr", zone.getString());
    // "pm" adds 12 only to hours below 12, so 12 pm stays 12. After am/pm the next word is the
    // zone. For example, "10:00 pm eastern standard time" gives hour 22 and zone "est".
    if (zone.equals("pm") || zone.equals("am")) {
        if (zone.equals("pm") && hour < 12)
            hour += 12;
        const char *wordStart = skipBlanks(p);
        if (*wordStart == '+')
            wordStart = skipBlanks(wordStart + 1);
        p = readZoneWord(p, zone);
        if (zone.equals("eastern") || zone.equals("central") || zone.equals("pacific") || zone.equals("mountain")) {
            for (const auto &lz : kLongZones)
                if (strcmp(wordStart, lz[0]) == 0) {
                    zone.setString(lz[1]);
                    break;
                }
        }
    }
    // Words that do not start with '-' or a digit are looked up by name. A leading '+' was already
    // skipped by readZoneWord, so "+0100" arrives as "0100".
    const char first = zone.charAt(0);
    if (first != '-' && !isDigit(first)) {
        const char *offset = "0000";
        for (const auto &nz : kNamedZones)
            if (zone.equals(nz[0])) {
                offset = nz[1];
                break;
            }
        zone.setString(offset);
    }

    const char *z = zone.getString();
    bool west = false;
    if (*z == '-') {
        west = true;
        ++z;
    }
    int32_t zh = 0, zm = 0;
    // The zone is tried as hhmm, then as hh:mm, then as a bare hour.
    if (fmtScan2(z, "%02d%02d", &zh, &zm) != 2) {
        zh = zm = 0;
        if (fmtScan2(z, "%02d:%02d", &zh, &zm) != 2) {
            zh = zm = 0;
            if (fmtScan1(z, "%d", &zh) != 1)
                return failWithCurrentTime(log, "parseRfc822Date: invalid timezone", out);
        }
    }

    // A date that does not exist (31 February) is refused rather than rolled over.
    if (day < 1 || day > daysInMonth(year, month))
        return failWithCurrentTime(log, "parseRfc822Date: day out of range for month", out);

    out.m_year = static_cast<uint16_t>(year);
    out.m_month = static_cast<uint16_t>(month);
    out.m_dayOfWeek = static_cast<uint16_t>(weekday);
    out.m_day = static_cast<uint16_t>(day);
    out.m_hour = static_cast<uint16_t>(hour);
    out.m_minute = static_cast<uint16_t>(minute);
    out.m_second = static_cast<uint16_t>(second);
    out.m_milliseconds = 0;
    out.m_isLocal = 0;
    int64_t seconds = unixSecondsFromUtcFields(year, month, day, hour, minute, second);
    // The sign is carried by west, not by offset. For example, 10:00 -0500 adds 18000 seconds and
    // gives 15:00 UTC.
    int64_t offset = static_cast<int64_t>(zh) * 3600 + static_cast<int64_t>(zm) * 60;
    if (offset < 0)
        offset = 0;
    seconds += west ? offset : -offset;
    UnixTime64 u;
    u.m_seconds = seconds;
    // The three flags of out are carried through the conversion unchanged.
    u.m_flag1 = out.m_flag1;
    u.m_flag2 = out.m_flag2;
    u.m_flag3 = out.m_flag3;
    u.toVorlaneSysTime(out);
    return true;
}

// Error codes are 1 for a bad date, 2 for no 'T', 3 for a bad time and 4 for a bad zone. Fields
// set before a failure stay in out, so date-only text fails with 2 but leaves the date filled in.
bool _voDateParser::parseIso8601Date(const char *text, VorlaneSysTime &out, int *errorCode)
{
    int dummy = 0;
    int &err = errorCode != nullptr ? *errorCode : dummy;
    err = 0;
    out.m_dayOfWeek = 0;
    out.m_milliseconds = 0;
    if (text == nullptr) {
        err = 1;
        return false;
    }

    std::string datePart(text);
    // find returns npos when there is no 'T', and min then keeps the whole text. Dashes become
    // spaces so that "2024 05 06" scans as three numbers.
    datePart.resize(std::min(datePart.size(), datePart.find('T')));
    for (char &c : datePart)
        if (c == '-')
            c = ' ';
    int32_t y = 0, mo = 0, d = 0;
    int got = fmtScan3(datePart.c_str(), "%d%d%d", &y, &mo, &d);
    // Compact "20240506" scans as a single number, so it is rescanned with widths 4, 2 and 2.
    if (got == 1) {
        y = mo = d = 0;
        got = fmtScan3(datePart.c_str(), "%04d%02d%02d", &y, &mo, &d);
    }
    // Fields out of range fail here, before any arithmetic on them can overflow.
    if (got != 3 || y < 1 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo)) {
        err = 1;
        return false;
    }
    out.m_year = static_cast<uint16_t>(y);
    out.m_month = static_cast<uint16_t>(mo);
    out.m_day = static_cast<uint16_t>(d);
    out.computeDayOfWeek();

    const char *t = strchr(text, 'T');
    if (t == nullptr) {
        err = 2;
        return false;
    }
    const char *afterT = t + 1;
    std::string timePart(afterT);
    // The time ends at the first '-' or '+', and a trailing 'Z' is then dropped.
    timePart.resize(std::min(timePart.size(), timePart.find('-')));
    timePart.resize(std::min(timePart.size(), timePart.find('+')));
    if (!timePart.empty() && timePart.back() == 'Z')
        timePart.pop_back();
    for (char &c : timePart)
        if (c == ':')
            c = ' ';
    int32_t h = 0, mi = 0, s = 0;
    if (fmtScan3(timePart.c_str(), "%d%d%d", &h, &mi, &s) != 3) {
        h = mi = s = 0;
        if (fmtScan3(timePart.c_str(), "%02d%02d%02d", &h, &mi, &s) != 3) {
            err = 3;
            return false;
        }
    }
    // A second of 60 is allowed for a leap second.
    if (h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 60) {
        err = 3;
        return false;
    }
    out.m_hour = static_cast<uint16_t>(h);
    out.m_minute = static_cast<uint16_t>(mi);
    out.m_second = static_cast<uint16_t>(s);

    // The search starts after 'T' so the date's dashes are not taken, and '+' is looked for before
    // '-'.
    const char *zoneStart = strchr(afterT, '+');
    if (zoneStart == nullptr)
        zoneStart = strchr(afterT, '-');
    if (zoneStart != nullptr) {
        StringBuffer zone;
        // Colons and '+' are dropped, so "+05:30" becomes "0530" and "-05:30" becomes "-0530".
        for (const char *p = zoneStart; *p != '\0'; ++p)
            if (*p != ':' && *p != '+')
                zone.appendChar(*p);
        const char *z = zone.getString();
        bool west = false;
        if (*z == '-') {
            west = true;
            ++z;
        }
        int32_t zh = 0, zm = 0;
        if (fmtScan2(z, "%02d%02d", &zh, &zm) != 2) {
            zh = zm = 0;
            if (fmtScan1(z, "%d", &zh) != 1) {
                err = 4;
                return false;
            }
        }
        if (zh < 0 || zh > 23 || zm < 0 || zm > 59) {
            err = 4;
            return false;
        }
        const int32_t zoneMinutes = zh * 60 + zm;
        // Both the time and the zone lie within 0 to 1439 minutes, so a single day shift is always
        // enough. For example, 23:30-0100 gives 1470, which becomes 00:30 on the next day. Seconds
        // are not changed.
        int32_t minuteOfDay = h * 60 + mi + (west ? zoneMinutes : -zoneMinutes);
        if (minuteOfDay < 0) {
            minuteOfDay += 1440;
            moveDate(out, -1);
        } else if (minuteOfDay >= 1440) {
            minuteOfDay -= 1440;
            moveDate(out, 1);
        }
        out.m_hour = static_cast<uint16_t>(minuteOfDay / 60);
        out.m_minute = static_cast<uint16_t>(minuteOfDay % 60);
        out.computeDayOfWeek();
        // The zone may move the first or the last day out of the years a text can hold.
        if (out.m_year < 1 || out.m_year > 9999) {
            err = 4;
            return false;
        }
    }
    out.m_isLocal = 0;
    return true;
}

// ---- formatter --------------------------------------------------------------------------------

namespace {

// Writes only while pos is before end and drops anything beyond. It never writes a terminator.
struct StrfOut {
    char *pos;
    char *end;
    void put(char c)
    {
        if (pos < end)
            *pos++ = c;
    }
    void put(const char *s)
    {
        while (*s != '\0')
            put(*s++);
    }
    void num(const char *format, int32_t value)
    {
        char buf[32];
        fmtPrint1(buf, sizeof buf, format, &value);
        put(buf);
    }
};

// ISO 8601 week number and week-based year of tm.
void isoWeek(const struct tm *t, int32_t &week, int32_t &weekYear)
{
    int32_t year = t->tm_year + 1900;
    // An ISO week belongs to the year that holds its Thursday. For example, Friday 2021-01-01 has
    // yday 0 and wdayMon 4, so thursday is -1; that becomes 365 in 2020, giving week 53 of 2020.
    const int32_t wdayMon = (t->tm_wday + 6) % 7; // Monday 0
    // Day of year of this week's Thursday.
    int32_t thursday = t->tm_yday - wdayMon + 3;
    const int32_t daysThisYear = isLeapYear(year) ? 366 : 365;
    if (thursday < 0) {
        --year;
        thursday += isLeapYear(year) ? 366 : 365;
    } else if (thursday >= daysThisYear) {
        thursday -= daysThisYear;
        ++year;
    }
    week = thursday / 7 + 1;
    weekYear = year;
}

// The hour on a 12-hour clock: 12, 1 .. 11.
int32_t twelveHour(const struct tm *t) { return t->tm_hour % 12 == 0 ? 12 : t->tm_hour % 12; }

// Conversions that print one number of the time, with their printf-style formats.
struct NumberConversion {
    char letter;
    const char *format;
    int32_t (*value)(const struct tm *t);
};

// Letters in this table are handled before the switch below. 'U' counts Sunday-based weeks and 'W'
// Monday-based ones, with 0 for the days before the first such day. For example, Monday 1 January
// has yday 0 and wday 1, so 'W' gives (0-0+7)/7 = 1.
const NumberConversion kNumberConversions[] = {
    {'C', "%02d", [](const struct tm *t) { return (t->tm_year + 1900) / 100; }},
    {'d', "%02d", [](const struct tm *t) { return t->tm_mday; }},
    {'e', "%2d", [](const struct tm *t) { return t->tm_mday; }},
    {'H', "%02d", [](const struct tm *t) { return t->tm_hour; }},
    {'I', "%02d", [](const struct tm *t) { return twelveHour(t); }},
    {'j', "%03d", [](const struct tm *t) { return t->tm_yday + 1; }},
    {'k', "%2d", [](const struct tm *t) { return t->tm_hour; }},
    {'l', "%2d", [](const struct tm *t) { return twelveHour(t); }},
    {'m', "%02d", [](const struct tm *t) { return t->tm_mon + 1; }},
    {'M', "%02d", [](const struct tm *t) { return t->tm_min; }},
    {'S', "%02d", [](const struct tm *t) { return t->tm_sec; }},
    {'u', "%d", [](const struct tm *t) { return t->tm_wday == 0 ? 7 : t->tm_wday; }},
    {'U', "%02d", [](const struct tm *t) { return (t->tm_yday - t->tm_wday + 7) / 7; }},
    {'w', "%d", [](const struct tm *t) { return t->tm_wday; }},
    {'W', "%02d", [](const struct tm *t) { return (t->tm_yday - (t->tm_wday == 0 ? 6 : t->tm_wday - 1) + 7) / 7; }},
    {'y', "%02d", [](const struct tm *t) { return (t->tm_year + 1900) % 100; }},
    {'Y', "%04d", [](const struct tm *t) { return t->tm_year + 1900; }},
};

// A day or month name by its index; "?" for an index out of range.
template <size_t N>
const char *nameAt(const char *const (&names)[N], int index)
{
    // This guards against tm fields outside their usual range.
    return index >= 0 && index < int(N) ? names[index] : "?";
}

const NumberConversion *findNumberConversion(char letter)
{
    for (const NumberConversion &c : kNumberConversions) {
        if (c.letter == letter)
            return &c;
    }
    return nullptr;
}

// A lone '%' at the end prints '%'. Unknown letters print without their '%', so "%q" gives "q" and
// "%%" gives "%".
void formatInto(const char *format, const struct tm *t, StrfOut &o)
{
    for (const char *f = format; *f != '\0'; ++f) {
        if (*f != '%') {
            o.put(*f);
            continue;
        }
        ++f;
        if (*f == '\0') {
            o.put('%');
            return;
        }
        if (const NumberConversion *c = findNumberConversion(*f)) {
            o.num(c->format, c->value(t));
            continue;
        }
        switch (*f) {
        case 'a':
            o.put(nameAt(kDayShort, t->tm_wday));
            break;
        case 'A':
            o.put(nameAt(kDayLong, t->tm_wday));
            break;
        case 'b':
        case 'h':
            o.put(nameAt(kMonthShort, t->tm_mon));
            break;
        case 'B':
            o.put(nameAt(kMonthLong, t->tm_mon));
            break;
        case 'c':
            formatInto("%a %b %e %H:%M:%S %Y", t, o);
            break;
        case 'D':
        case 'x':
            formatInto("%m/%d/%y", t, o);
            break;
        case 'F':
            formatInto("%Y-%m-%d", t, o);
            break;
        case 'G':
        case 'g':
        case 'V': {
            int32_t week = 0, weekYear = 0;
            isoWeek(t, week, weekYear);
            if (*f == 'G')
                o.num("%04d", weekYear);
            else if (*f == 'g')
                o.num("%02d", weekYear % 100);
            else
                o.num("%02d", week);
            break;
        }
        case 'n':
            o.put('\n');
            break;
        case 'p':
            o.put(t->tm_hour > 11 ? "pm" : "am");
            break;
        case 'r':
            formatInto("%I:%M:%S %p", t, o);
            break;
        case 'R':
            formatInto("%H:%M", t, o);
            break;
        case 's': {
            // mktime works on a copy and reads the fields as local time.
            struct tm copy = *t;
            const time_t secs = mktime(&copy);
            StringBuffer sb;
            sb.appendUint64(static_cast<uint64_t>(secs));
            o.put(sb.getString());
            break;
        }
        case 't':
            o.put('\t');
            break;
        case 'T':
        case 'X':
            formatInto("%H:%M:%S", t, o);
            break;
        case 'v':
            formatInto("%e-%b-%Y", t, o);
            break;
        case 'z': {
            // Uses the current local offset, not anything held in tm. For example, -16200 seconds
            // prints "-0430".
            const int32_t off = getLocalUtcOffsetSeconds();
            o.put(off >= 0 ? '+' : '-');
            const int32_t a = off < 0 ? -off : off;
            o.num("%02d", a / 3600);
            o.num("%02d", (a / 60) % 60);
            break;
        }
        case 'Z':
            // The zone name is always printed as '?'.
            o.put('?');
            break;
        case '+':
            formatInto("%a, %d %b %Y %H:%M:%S %z", t, o);
            break;
        default:
            o.put(*f);
            break;
        }
    }
}

} // namespace

// Returns the position after the last written character, with end exclusive. Nothing is written
// when an argument is null or end precedes out, and the caller must add the terminator.
char *vorlaneStrftime(const char *format, const struct tm *tm, char *out, char *end)
{
    if (format == nullptr || tm == nullptr || out == nullptr || end == nullptr || end < out)
        return out;
    StrfOut o{out, end};
    formatInto(format, tm, o);
    return o.pos;
}

void setCurrentRfc822Date(StringBuffer &out)
{
    out.clear();
    const time_t now = time(nullptr);
    struct tm t = {};
    tzset();
    localtime_r(&now, &t);
    char buf[128];
    // Passing buf plus 127 as the end leaves one byte for the terminator written next. The
    // trailing space separates the numeric zone that formatZoneOffset appends.
    char *end = vorlaneStrftime("%a, %d %b %Y %H:%M:%S ", &t, buf, buf + sizeof buf - 1);
    *end = '\0';
    out.append(buf);
    formatZoneOffset(getLocalUtcOffsetSeconds() / 60, out);
}

} // namespace vorlane
