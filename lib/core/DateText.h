// Date texts: the parser for the shapes dates take in e-mail headers, cookies and HTTP (RFC 822
// with its common variants, and ISO 8601 date-times), a small strftime-like formatter, and the
// current time as an RFC 822 text.
#pragma once

#include <cstdint>
#include <ctime>

namespace vorlane {

class LogBase;
class StringBuffer;
class VorlaneSysTime;

class _voDateParser {
public:
    _voDateParser() = default;
    virtual ~_voDateParser() = default;

    // True with out holding the instant in UTC. A logged failure sets out to the current local
    // time and returns false; a text that ends early returns false with out unchanged.
    static bool parseRfc822Date(const char *text, VorlaneSysTime &out, LogBase &log);
    // errorCode (optional): 0 ok, 1 date part, 2 no 'T', 3 time part, 4 zone.
    static bool parseIso8601Date(const char *text, VorlaneSysTime &out, int *errorCode);
};

// Formats the fields of tm into [out, end); returns the position after the output. The caller
// writes the terminating NUL.
char *vorlaneStrftime(const char *format, const struct tm *tm, char *out, char *end);
// "Wed, 17 Jan 2024 10:20:30 +0100" for the current local time.
void setCurrentRfc822Date(StringBuffer &out);
// "Jan" to "Dec"; months below 1 count as 1, above 12 as 12.
const char *monthAbbreviation(int32_t month);

} // namespace vorlane
