/*
 * Provides character classification and case mapping that do not depend on the process locale, and
 * the printf-style formatter behind the string classes. All classification and case functions
 * share one locale object created by invariantLocale. FormatV copies the caller's va_list and
 * passes the copy to formatImpl. formatImpl walks the format once and copies literal text as it
 * goes. For each conversion it rebuilds a narrow printf spec that std::snprintf fills for numbers
 * and pointers, while characters and strings are padded here, so text of the other width can first
 * be converted through the ANSI code page.
 */
#include "platform/framework/FrameworkString.h"

#include <clocale>
#include <cstdio>
#include <cwctype>
#include <locale.h>
#include <wctype.h>

namespace framework {

namespace {

// The C.UTF-8 locale gives the C run-time's classification for every Unicode code point,
// independent of the process locale.
locale_t invariantLocale() {
    // Created on first use and shared by every later call. Plain C is used when the C.UTF-8 locale
    // cannot be created.
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (!l)
            l = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
        return l;
    }();
    return loc;
}

// Surrogate halves are not characters on their own, so the case and classification functions below
// return them unchanged or answer false.
bool isSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }

template <class T> void appendAscii(std::basic_string<T> &out, const char *s, size_t n) {
    // Each byte goes through unsigned char first, so a byte of 0x80 or above becomes a code unit
    // of the same value rather than a sign-extended one.
    for (size_t i = 0; i < n; ++i)
        out += static_cast<T>(static_cast<unsigned char>(s[i]));
}

// Appends a text with width and precision applied (counted in code units of the output).
template <class T> void appendPadded(std::basic_string<T> &out, std::basic_string_view<T> text, bool left, int width, int precision) {
    // Precision cuts the text before padding, and width counts what is left: "abcdef" with
    // precision 3 and width 5, right-aligned, gives two blanks then "abc". Padding is always
    // blanks.
    if (precision >= 0 && static_cast<size_t>(precision) < text.size())
        text = text.substr(0, static_cast<size_t>(precision));
    size_t pad = width > 0 && static_cast<size_t>(width) > text.size() ? static_cast<size_t>(width) - text.size() : 0;
    if (!left)
        out.append(pad, T(' '));
    out.append(text);
    if (left)
        out.append(pad, T(' '));
}

// A null format gives an empty string. Only ASCII goes into spec, so one narrow spec serves both
// widths for std::snprintf, and the results come back through appendAscii.
template <class T> std::basic_string<T> formatImpl(const T *format, va_list args) {
    std::basic_string<T> out;
    if (!format)
        return out;
    const T *p = format;
    while (*p) {
        if (*p != T('%')) {
            out += *p++;
            continue;
        }
        ++p;
        // "%%" gives a literal percent sign. Any other "%" starts a conversion, read in printf
        // order: flags, width, precision, length, then the conversion letter.
        if (*p == T('%')) {
            out += T('%');
            ++p;
            continue;
        }
        std::string spec = "%";
        bool left = false;
        // Flags are kept in spec for snprintf; only '-' matters for the characters and strings
        // padded here. A '0' ahead of the width is read as a flag, so "%05d" gives flags "0" and
        // width 5.
        while (*p == T('-') || *p == T('+') || *p == T(' ') || *p == T('#') || *p == T('0')) {
            if (*p == T('-'))
                left = true;
            spec += static_cast<char>(*p++);
        }
        int width = -1, precision = -1;
        if (*p == T('*')) {
            width = va_arg(args, int);
            // A negative width taken from the arguments means left alignment with the absolute
            // value: -6 puts "-6" into spec.
            if (width < 0) {
                left = true;
                spec += '-';
                width = -width;
            }
            spec += std::to_string(width);
            ++p;
        } else {
            while (*p >= T('0') && *p <= T('9')) {
                width = (width < 0 ? 0 : width) * 10 + static_cast<int>(*p - T('0'));
                spec += static_cast<char>(*p++);
            }
        }
        if (*p == T('.')) {
            ++p;
            precision = 0;
            if (*p == T('*')) {
                precision = va_arg(args, int);
                ++p;
            } else {
                while (*p >= T('0') && *p <= T('9'))
                    precision = precision * 10 + static_cast<int>(*p++ - T('0'));
            }
            // A negative precision from '*' puts no precision into spec, and -1 marks it absent,
            // so strings are not cut.
            if (precision >= 0) {
                // Appended in two steps: "." + std::string trips a false -Wrestrict in g++ 12 -O3.
                spec += '.';
                spec += std::to_string(precision);
            } else {
                precision = -1;
            }
        }
        // Length modifiers.
        enum { None, Short, Char, Long, LongLong, Size, LongDouble } len = None;
        // Length modifiers only choose the type va_arg reads; they never reach spec, which gets
        // its own "ll" or "L" below. 'j' and 't' are read like 'z'.
        if (*p == T('h')) {
            ++p;
            len = Short;
            if (*p == T('h')) {
                ++p;
                len = Char;
            }
        } else if (*p == T('l')) {
            ++p;
            len = Long;
            if (*p == T('l')) {
                ++p;
                len = LongLong;
            }
        } else if (*p == T('L')) {
            ++p;
            len = LongDouble;
        } else if (*p == T('z') || *p == T('j') || *p == T('t')) {
            ++p;
            len = Size;
        } else if (*p == T('I')) {
            ++p;
            if (p[0] == T('6') && p[1] == T('4')) {
                p += 2;
                len = LongLong;
            } else if (p[0] == T('3') && p[1] == T('2')) {
                p += 2;
                len = None;
            } else {
                len = Size;
            }
        }
        const T conv = *p;
        // A format that ends inside a conversion stops here: "abc%5" yields "abc", and the pending
        // conversion is dropped.
        if (!conv)
            break;
        ++p;
        // Each snprintf result is clamped to this buffer, so at most 511 characters of one
        // conversion reach the output. A negative return adds nothing.
        char buf[512];
        switch (conv) {
        case T('d'):
        case T('i'): {
            long long v;
            // The argument is read at the size the modifier names and then widened to long long,
            // so one "%lld" spec prints every signed size.
            if (len == LongLong || len == Size || len == Long)
                v = len == Long ? va_arg(args, long) : (len == Size ? static_cast<long long>(va_arg(args, ptrdiff_t)) : va_arg(args, long long));
            else
                v = va_arg(args, int);
            // h and hh narrow the value after it is read: "%hd" with 70000 prints 4464.
            if (len == Short)
                v = static_cast<short>(v);
            else if (len == Char)
                v = static_cast<signed char>(v);
            spec += "lld";
            int n = std::snprintf(buf, sizeof buf, spec.c_str(), v);
            appendAscii(out, buf, static_cast<size_t>(std::clamp(n, 0, int(sizeof buf) - 1)));
            break;
        }
        case T('u'):
        case T('o'):
        case T('x'):
        case T('X'): {
            unsigned long long v;
            if (len == LongLong || len == Size || len == Long)
                v = len == Long ? va_arg(args, unsigned long) : (len == Size ? va_arg(args, size_t) : va_arg(args, unsigned long long));
            else
                v = va_arg(args, unsigned int);
            // "%hhx" with 0x1FF keeps only the low byte and prints "ff".
            if (len == Short)
                v = static_cast<unsigned short>(v);
            else if (len == Char)
                v = static_cast<unsigned char>(v);
            // Always "ll" plus the original letter, so "%#06x" becomes "%#06llx".
            spec += "ll";
            spec += static_cast<char>(conv);
            int n = std::snprintf(buf, sizeof buf, spec.c_str(), v);
            appendAscii(out, buf, static_cast<size_t>(std::clamp(n, 0, int(sizeof buf) - 1)));
            break;
        }
        case T('e'):
        case T('E'):
        case T('f'):
        case T('F'):
        case T('g'):
        case T('G'):
        case T('a'):
        case T('A'): {
            int n;
            // Only 'L' selects long double; a float argument arrives promoted to double.
            if (len == LongDouble) {
                spec += 'L';
                spec += static_cast<char>(conv);
                n = std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(args, long double));
            } else {
                spec += static_cast<char>(conv);
                n = std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(args, double));
            }
            appendAscii(out, buf, static_cast<size_t>(std::clamp(n, 0, int(sizeof buf) - 1)));
            break;
        }
        // Flags, width and precision are not passed on for pointers.
        case T('p'): {
            int n = std::snprintf(buf, sizeof buf, "%p", va_arg(args, void *));
            appendAscii(out, buf, static_cast<size_t>(std::clamp(n, 0, int(sizeof buf) - 1)));
            break;
        }
        case T('c'):
        case T('C'): {
            int v = va_arg(args, int);
            // Same-width character unless "C" or a width modifier asks for the other width.
            bool other = (conv == T('C')) || (sizeof(T) == 1 ? len == Long : len == Short);
            std::basic_string<T> one;
            // A character of the other width is converted through the process ANSI code page.
            // Precision is never applied to a character.
            if (!other)
                one += static_cast<T>(v);
            else if constexpr (sizeof(T) == 1)
                one = WideToBytes(std::u16string(1, static_cast<char16_t>(v)));
            else
                one = BytesToWide(std::string(1, static_cast<char>(v)));
            appendPadded<T>(out, one, left, width, -1);
            break;
        }
        case T('s'):
        case T('S'): {
            bool other = (conv == T('S')) || (sizeof(T) == 1 ? len == Long : len == Short);
            // A null pointer prints "(null)" for either width, and width and precision then apply
            // to that text.
            if (!other) {
                const T *s = va_arg(args, const T *);
                std::basic_string<T> text;
                if (s)
                    text = s;
                else
                    appendAscii(text, "(null)", 6);
                appendPadded<T>(out, text, left, width, precision);
            } else if constexpr (sizeof(T) == 1) {
                const char16_t *s = va_arg(args, const char16_t *);
                std::string text = s ? WideToBytes(s) : std::string("(null)");
                appendPadded<T>(out, text, left, width, precision);
            } else {
                const char *s = va_arg(args, const char *);
                std::u16string text = s ? BytesToWide(s) : u"(null)";
                appendPadded<T>(out, text, left, width, precision);
            }
            break;
        }
        // Takes its pointer argument so later arguments stay aligned, but stores nothing.
        case T('n'):
            (void)va_arg(args, void *);
            break;
        default:
            // Unknown conversion: copied as written.
            appendAscii(out, spec.c_str(), spec.size());
            out += conv;
            break;
        }
    }
    return out;
}

} // namespace

char16_t ToUpperInvariant(char16_t c) {
    if (isSurrogate(c))
        return c;
    wint_t r = towupper_l(static_cast<wint_t>(c), invariantLocale());
    // A mapping that would leave the 16-bit range keeps the original unit, so the result is always
    // one code unit.
    return r <= 0xFFFF ? static_cast<char16_t>(r) : c;
}

char16_t ToLowerInvariant(char16_t c) {
    if (isSurrogate(c))
        return c;
    wint_t r = towlower_l(static_cast<wint_t>(c), invariantLocale());
    return r <= 0xFFFF ? static_cast<char16_t>(r) : c;
}

bool IsAlphaW(char16_t c) { return !isSurrogate(c) && iswalpha_l(static_cast<wint_t>(c), invariantLocale()); }
bool IsAlnumW(char16_t c) { return !isSurrogate(c) && iswalnum_l(static_cast<wint_t>(c), invariantLocale()); }
// Only the ASCII digits 0 to 9 count; the locale is not consulted.
bool IsDigitW(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsSpaceW(char16_t c) { return !isSurrogate(c) && iswspace_l(static_cast<wint_t>(c), invariantLocale()); }
bool IsPunctW(char16_t c) { return !isSurrogate(c) && iswpunct_l(static_cast<wint_t>(c), invariantLocale()); }
bool IsPrintW(char16_t c) { return !isSurrogate(c) && iswprint_l(static_cast<wint_t>(c), invariantLocale()); }

std::string FormatV(const char *format, va_list args) {
    va_list copy;
    // Formats from a copy, so formatImpl can advance it with va_arg while the caller's list keeps
    // its position for the caller to end.
    va_copy(copy, args);
    std::string r = formatImpl<char>(format, copy);
    va_end(copy);
    return r;
}

std::u16string FormatV(const char16_t *format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    std::u16string r = formatImpl<char16_t>(format, copy);
    va_end(copy);
    return r;
}

} // namespace framework
