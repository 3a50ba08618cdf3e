/*
 * Implements the printf- and scanf-like functions. Each fmtPrintN packs its argument pointers into
 * a local array for formatBounded. formatBounded walks the format once and writes literal
 * characters and converted directives through a BoundedWriter, which drops whatever does not fit.
 * Each fmtScanN packs its output pointers the same way for scanBounded. scanBounded walks format
 * and text together, passes each directive to scanDirective and moves the text on by the
 * characters that directive consumed. Pointers are taken in order, one per directive, and each
 * must point to the type its letter names, because the value is read or written through a cast.
 */
#include "lib/core/BoundedFormat.h"

#include <cstring>

#include "lib/core/NumberText.h"
#include "lib/core/StringBuffer.h"

namespace vorlane {

namespace {

// Appends characters into the caller's buffer, never past the last byte kept for the
// terminator.
class BoundedWriter {
public:
    // size must be at least 1, which formatBounded checks before building the writer. One byte is
    // held back so finish can always place the terminator: size 8 keeps at most 7 characters.
    BoundedWriter(char *out, uint32_t size) : m_out(out), m_room(size - 1) {}

    void put(char c)
    {
        // Characters past the room are not counted, so finish returns what was kept, not what the
        // full output would have needed.
        if (m_len < m_room)
            m_out[m_len++] = c;
    }
    void put(const char *s, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            put(s[i]);
    }
    int finish()
    {
        m_out[m_len] = '\0';
        return static_cast<int>(m_len);
    }

private:
    char *m_out;
    uint32_t m_room;
    uint32_t m_len = 0;
};

// Converts one numeric directive into text; false for an unknown letter.
bool convertNumber(char letter, const void *arg, char *text)
{
    // The value is read at the width the letter names, so the argument must point to exactly that
    // type. The 16-byte text holds the longest int32 decimal, "-2147483648", which is 11
    // characters, plus its terminator.
    switch (letter) {
    case 'd':
        intToDecimal(*static_cast<const int32_t *>(arg), text);
        return true;
    case 'u':
        uint32ToDecimal(*static_cast<const uint32_t *>(arg), text);
        return true;
    case 'w':
        uint32ToDecimal(*static_cast<const uint16_t *>(arg), text);
        return true;
    case 'b':
        uint32ToDecimal(*static_cast<const uint8_t *>(arg), text);
        return true;
    case 'x':
        uint32ToHexLowerShort(*static_cast<const uint32_t *>(arg), text);
        return true;
    case 'X':
        uint32ToHexUpperShort(*static_cast<const uint32_t *>(arg), text);
        return true;
    default:
        return false;
    }
}

int formatBounded(char *out, uint32_t size, const char *format, const void *const *args, int argCount)
{
    if (out == nullptr || format == nullptr || size == 0)
        return 0;
    BoundedWriter w(out, size);
    int nextArg = 0;
    const char *f = format;
    while (*f != '\0') {
        if (*f != '%') {
            w.put(*f++);
            continue;
        }
        ++f;
        // A leading zero turns on padding and is then also read as the first width digit, where it
        // adds nothing to the value.
        bool zeroPad = (*f == '0');
        uint32_t width = 0;
        while (*f >= '0' && *f <= '9') {
            // Anything this wide is no limit at all in a bounded buffer.
            if (width < 100000)
                width = width * 10 + static_cast<uint32_t>(*f - '0');
            ++f;
        }
        if (*f == '\0')
            break; // a directive cut off by the end of the format is dropped
        // Arguments are used one per directive, in order, even when the directive writes nothing.
        // A skipped directive therefore never shifts later arguments onto the wrong letter.
        const void *arg = nextArg < argCount ? args[nextArg] : nullptr;
        ++nextArg;
        // f stays on the letter here, which is why the next pass copies it. Width digits already
        // read are not copied.
        if (arg == nullptr)
            continue; // nothing written; the letter is copied as ordinary text

        const char letter = *f;
        if (letter == 's') {
            const char *s = static_cast<const char *>(arg);
            size_t n = std::strlen(s);
            // For text the width only cuts: "%3s" with "abcdef" writes "abc", and a shorter text
            // is not padded.
            if (width != 0 && n > width)
                n = width;
            w.put(s, n);
            ++f;
            continue;
        }
        char text[16];
        // An unknown letter has already used its argument. f stays on the letter, so the next pass
        // copies it as text.
        if (!convertNumber(letter, arg, text))
            continue;
        ++f;
        size_t n = std::strlen(text);
        // Example: "%05d" with -42 gives text "-42", n 3 and pad 2, so the output is "00-42".
        // "%2u" with 12345 writes only "12".
        size_t pad = (zeroPad && width > n) ? width - n : 0;
        // Padding goes in front of any minus sign; the width then cuts what is longer.
        size_t limit = width != 0 ? width : SIZE_MAX;
        size_t written = 0;
        for (; written < pad && written < limit; ++written)
            w.put('0');
        for (size_t i = 0; i < n && written < limit; ++i, ++written)
            w.put(text[i]);
    }
    return w.finish();
}

} // namespace

int fmtPrint1(char *out, uint32_t size, const char *format, const void *a1)
{
    const void *args[] = {a1};
    return formatBounded(out, size, format, args, 1);
}

int fmtPrint2(char *out, uint32_t size, const char *format, const void *a1, const void *a2)
{
    const void *args[] = {a1, a2};
    return formatBounded(out, size, format, args, 2);
}

int fmtPrint3(char *out, uint32_t size, const char *format, const void *a1, const void *a2, const void *a3)
{
    const void *args[] = {a1, a2, a3};
    return formatBounded(out, size, format, args, 3);
}

int fmtPrint4(char *out, uint32_t size, const char *format, const void *a1, const void *a2, const void *a3,
              const void *a4)
{
    const void *args[] = {a1, a2, a3, a4};
    return formatBounded(out, size, format, args, 4);
}

int fmtPrint5(char *out, uint32_t size, const char *format, const void *a1, const void *a2, const void *a3,
              const void *a4, const void *a5)
{
    const void *args[] = {a1, a2, a3, a4, a5};
    return formatBounded(out, size, format, args, 5);
}

int fmtPrint6(char *out, uint32_t size, const char *format, const void *a1, const void *a2, const void *a3,
              const void *a4, const void *a5, const void *a6)
{
    const void *args[] = {a1, a2, a3, a4, a5, a6};
    return formatBounded(out, size, format, args, 6);
}

// ---- Scanning ---------------------------------------------------------------------------

namespace {

// Only these four characters count as blanks, so other whitespace in the format must match the
// text literally.
inline bool isScanBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Runs one directive at text; returns the characters consumed (0 = failed).
uint32_t scanDirective(const char *text, char letter, uint32_t width, void *out)
{
    // A null output makes this directive fail, and scanBounded then ends the scan at that point.
    if (out == nullptr)
        return 0;
    uint32_t consumed = 0;
    switch (letter) {
    case 's': {
        StringBuffer &sb = *static_cast<StringBuffer *>(out);
        sb.clear();
        // Without a width, appendWord decides where the field ends, and its result is returned as
        // the count consumed.
        if (width == 0)
            return sb.appendWord(text);
        if (*text == '\0')
            return 0;
        // strnlen stops at the end of the text, so "%4s" on "ab" takes 2 characters.
        uint32_t n = static_cast<uint32_t>(strnlen(text, width));
        return sb.appendN(text, n) ? n : 0;
    }
    case 'u':
        *static_cast<uint32_t *>(out) =
            width != 0 ? parseDecimalUintN(text, width, consumed) : parseDecimalUint(text, consumed);
        return consumed;
    case 'd':
        *static_cast<int32_t *>(out) =
            width != 0 ? parseDecimalIntN(text, width, consumed) : parseDecimalInt(text, consumed);
        return consumed;
    case 'b':
        *static_cast<uint8_t *>(out) = static_cast<uint8_t>(
            width != 0 ? parseDecimalUintN(text, width, consumed) : parseDecimalUint(text, consumed));
        return consumed;
    case 'x':
    case 'X':
        *static_cast<uint32_t *>(out) =
            width != 0 ? parseHexNLen(text, width, consumed) : parseHexUintLen(text, consumed);
        return consumed;
    case 'o':
        // Octal has no width form, so a width makes the directive fail and ends the scan.
        if (width != 0)
            return 0;
        *static_cast<uint32_t *>(out) = parseOctalLen(text, consumed);
        return consumed;
    default:
        return 0;
    }
}

int scanBounded(const char *text, const char *format, void *const *outs, int outCount)
{
    // Format and text advance together. The scan stops at the first mismatch or failed directive,
    // and any values already stored stay in place.
    if (text == nullptr || format == nullptr)
        return 0;
    int converted = 0;
    const char *t = text;
    const char *f = format;
    while (*f != '\0') {
        if (isScanBlank(*f)) {
            while (isScanBlank(*t))
                ++t;
            ++f;
        } else if (*f == '%') {
            ++f;
            uint32_t width = 0;
            while (*f >= '0' && *f <= '9') {
                if (width < 100000)
                    width = width * 10 + static_cast<uint32_t>(*f - '0');
                ++f;
            }
            if (*f == '\0')
                break;
            // converted indexes the next output. The check below ends the loop once converted
            // equals outCount, so outs is never read past its end.
            uint32_t used = scanDirective(t, *f, width, outs[converted]);
            if (used == 0)
                break;
            t += used;
            ++converted;
            ++f;
        } else {
            if (*f != *t)
                break;
            ++t;
            ++f;
        }
        // Because the loop ends when the text runs out, trailing literal characters in the format
        // are not checked: "%d)" on "12" still returns 1.
        if (converted == outCount || *t == '\0')
            break;
    }
    return converted;
}

} // namespace

int fmtScan1(const char *text, const char *format, void *o1)
{
    void *outs[] = {o1};
    return scanBounded(text, format, outs, 1);
}

int fmtScan2(const char *text, const char *format, void *o1, void *o2)
{
    void *outs[] = {o1, o2};
    return scanBounded(text, format, outs, 2);
}

int fmtScan3(const char *text, const char *format, void *o1, void *o2, void *o3)
{
    void *outs[] = {o1, o2, o3};
    return scanBounded(text, format, outs, 3);
}

int fmtScan4(const char *text, const char *format, void *o1, void *o2, void *o3, void *o4)
{
    void *outs[] = {o1, o2, o3, o4};
    return scanBounded(text, format, outs, 4);
}

} // namespace vorlane
