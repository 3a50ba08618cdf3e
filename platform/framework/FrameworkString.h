// The framework's string: a value-semantic text of 8-bit (CStringA, bytes of the process ANSI code
// page, UTF-8 by default) or 16-bit (CStringW, UTF-16) code units, with the operations the plug-in
// calls. Positions and lengths count code units. Converting between the two widths goes through
// the process ANSI code page.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdarg>
#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/framework/CodePageConvert.h"
#include "platform/framework/FrameworkException.h"

namespace framework {

// Character classification and case mapping under the invariant (C.UTF-8) locale, for single
// UTF-16 code units; surrogates are left alone.
char16_t ToUpperInvariant(char16_t c);
char16_t ToLowerInvariant(char16_t c);
bool IsAlphaW(char16_t c);
bool IsAlnumW(char16_t c);
bool IsDigitW(char16_t c);
bool IsSpaceW(char16_t c);
bool IsPunctW(char16_t c);
bool IsPrintW(char16_t c);

// 8-bit case mapping: ASCII letters only (other bytes may be parts of multi-byte characters).
inline char ToUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }
inline char ToLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

// printf-style formatting. In a narrow format "%s" takes const char* and "%S" or "%ls" const
// char16_t*; in a wide format "%s" takes const char16_t* and "%S" or "%hs" const char*. "%n" is
// not supported and writes nothing.
std::string FormatV(const char *format, va_list args);
std::u16string FormatV(const char16_t *format, va_list args);

// Maps each code-unit type to the other width; CStringT uses it as YCHAR, the type its converting
// constructors and operators accept.
template <class T> struct OtherChar;
template <> struct OtherChar<char> { using type = char16_t; };
template <> struct OtherChar<char16_t> { using type = char; };

// The unused pointer argument only picks the direction by its type. Both conversions use the ANSI
// code page default of BytesToWide and WideToBytes.
inline std::string ConvertText(std::u16string_view s, char *) { return WideToBytes(s); }
inline std::u16string ConvertText(std::string_view s, char16_t *) { return BytesToWide(s); }

// A null pointer counts as length 0 and is not read.
template <class T> size_t TextLength(const T *s) {
    return s ? std::char_traits<T>::length(s) : 0;
}

} // namespace framework

// One std::basic_string holds the text, so copies are independent values, and hashing, equality
// and ordering below all work on that string.
template <class T> class CStringT {
public:
    using XCHAR = T;
    using YCHAR = typename framework::OtherChar<T>::type;
    using StdString = std::basic_string<T>;

    CStringT() = default;
    // A null pointer gives an empty string; otherwise the text is read up to its first zero unit.
    CStringT(const T *s) : m_text(s ? StdString(s) : StdString()) {}
    // A null pointer or a length of zero or below gives an empty string; otherwise exactly length
    // units are copied, zero units included.
    CStringT(const T *s, int length) : m_text(s && length > 0 ? StdString(s, static_cast<size_t>(length)) : StdString()) {}
    // A repeat count of zero or below gives an empty string.
    CStringT(T ch, int repeat = 1) : m_text(repeat > 0 ? static_cast<size_t>(repeat) : 0, ch) {}
    CStringT(const StdString &s) : m_text(s) {}
    CStringT(StdString &&s) : m_text(std::move(s)) {}
    CStringT(std::basic_string_view<T> s) : m_text(s) {}
    // Width conversions through the process ANSI code page.
    CStringT(const YCHAR *s)
        : m_text(framework::ConvertText(std::basic_string_view<YCHAR>(s ? s : std::basic_string_view<YCHAR>()),
                                        static_cast<T *>(nullptr))) {}
    // Passes the length, not just the pointer, so the whole other-width text is converted, zero
    // units included.
    CStringT(const CStringT<YCHAR> &s)
        : m_text(framework::ConvertText(std::basic_string_view<YCHAR>(s.GetString(), s.GetLength()),
                                        static_cast<T *>(nullptr))) {}

    CStringT &operator=(const T *s) {
        m_text = s ? StdString(s) : StdString();
        return *this;
    }
    CStringT &operator=(T ch) {
        m_text.assign(1, ch);
        return *this;
    }
    // Builds a converted temporary and assigns it, so both widths share one conversion path.
    CStringT &operator=(const YCHAR *s) { return *this = CStringT(s); }
    CStringT &operator=(const CStringT<YCHAR> &s) { return *this = CStringT(s); }

    // Access.
    operator const T *() const { return m_text.c_str(); }
    // Both this and the conversion operator return pointers into the owned storage, which move
    // when the text changes.
    const T *GetString() const { return m_text.c_str(); }
    int GetLength() const { return static_cast<int>(m_text.size()); }
    bool IsEmpty() const { return m_text.empty(); }
    void Empty() { m_text.clear(); }
    T GetAt(int i) const {
        // checkIndex admits the index equal to the length, where std::basic_string yields the
        // terminating zero, so GetAt(GetLength()) returns 0 instead of throwing.
        checkIndex(i);
        return m_text[static_cast<size_t>(i)];
    }
    void SetAt(int i, T ch) {
        // The position equal to the length holds the terminator, not a stored unit, so SetAt
        // rejects it before the shared check.
        if (i == GetLength())
            throw CInvalidArgException();
        checkIndex(i);
        m_text[static_cast<size_t>(i)] = ch;
    }
    template <std::integral I> T operator[](I i) const { return GetAt(static_cast<int>(i)); }
    // Changes made through the underlying string skip the checks of the members above.
    const StdString &Str() const { return m_text; }
    StdString &Str() { return m_text; }

    // A writable buffer of at least minLength units; ReleaseBuffer sets the length (to the first
    // zero unit when -1).
    T *GetBuffer(int minLength = 0) {
        // Only grows the text; growing pads with zero units, which ReleaseBuffer() relies on. For
        // example, GetBuffer(10) on "ab" followed by ReleaseBuffer() leaves length 2.
        if (minLength > GetLength())
            m_text.resize(static_cast<size_t>(minLength));
        return m_text.data();
    }
    T *GetBufferSetLength(int length) {
        m_text.resize(static_cast<size_t>(std::max(length, 0)));
        return m_text.data();
    }
    void ReleaseBuffer(int newLength = -1) {
        // If no zero unit was written, the scan stops at the terminator and the length stays the
        // same. An explicit length above the current one pads with zero units.
        if (newLength < 0)
            newLength = static_cast<int>(std::char_traits<T>::length(m_text.c_str()));
        m_text.resize(static_cast<size_t>(newLength));
    }

    // Concatenation.
    CStringT &operator+=(const CStringT &s) {
        m_text += s.m_text;
        return *this;
    }
    CStringT &operator+=(const T *s) {
        // A null pointer appends nothing, and the operator+ overloads that take pointers inherit
        // this.
        if (s)
            m_text += s;
        return *this;
    }
    CStringT &operator+=(T ch) {
        m_text += ch;
        return *this;
    }
    CStringT &operator+=(const YCHAR *s) { return *this += CStringT(s); }
    void Append(const T *s, int length) {
        if (s && length > 0)
            m_text.append(s, static_cast<size_t>(length));
    }
    void AppendChar(T ch) { m_text += ch; }

    friend CStringT operator+(const CStringT &a, const CStringT &b) { return CStringT(a.m_text + b.m_text); }
    friend CStringT operator+(const CStringT &a, const T *b) {
        CStringT r(a);
        r += b;
        return r;
    }
    friend CStringT operator+(const T *a, const CStringT &b) {
        CStringT r(a);
        r += b;
        return r;
    }
    friend CStringT operator+(const CStringT &a, T b) {
        CStringT r(a);
        r += b;
        return r;
    }
    friend CStringT operator+(T a, const CStringT &b) {
        CStringT r(a);
        r += b;
        return r;
    }

    // Comparison (exact, code unit by code unit).
    int Compare(const T *s) const { return compareUnits(m_text, s ? std::basic_string_view<T>(s) : std::basic_string_view<T>()); }
    // Compares with case folded: ASCII letters for narrow text, the invariant upper case for wide.
    int CompareNoCase(const T *s) const {
        // A null argument compares as the empty string, as in Compare.
        std::basic_string_view<T> b = s ? std::basic_string_view<T>(s) : std::basic_string_view<T>();
        size_t n = std::min(m_text.size(), b.size());
        for (size_t i = 0; i < n; ++i) {
            // Both units are mapped to upper case before comparing, so "abc" against "ABD"
            // compares 'C' with 'D' and returns -1.
            int x = static_cast<int>(upper(m_text[i])), y = static_cast<int>(upper(b[i]));
            if (x != y)
                return x < y ? -1 : 1;
        }
        // When one text is a prefix of the other, the shorter one orders first.
        return m_text.size() == b.size() ? 0 : (m_text.size() < b.size() ? -1 : 1);
    }
    friend bool operator==(const CStringT &a, const CStringT &b) { return a.m_text == b.m_text; }
    // Goes through Compare, so a null pointer equals an empty string.
    friend bool operator==(const CStringT &a, const T *b) { return a.Compare(b) == 0; }
    friend bool operator==(const T *a, const CStringT &b) { return b.Compare(a) == 0; }
    friend bool operator!=(const CStringT &a, const CStringT &b) { return !(a == b); }
    friend bool operator!=(const CStringT &a, const T *b) { return !(a == b); }
    friend bool operator!=(const T *a, const CStringT &b) { return !(b == a); }
    // CArray::Sort orders strings by these operators.
    friend bool operator<(const CStringT &a, const CStringT &b) { return compareUnits(a.m_text, b.m_text) < 0; }
    friend bool operator>(const CStringT &a, const CStringT &b) { return compareUnits(a.m_text, b.m_text) > 0; }

    // Searching; -1 when not found.
    int Find(T ch, int start = 0) const { return found(start < 0 ? StdString::npos : m_text.find(ch, static_cast<size_t>(start))); }
    int Find(const T *sub, int start = 0) const {
        // A start equal to the length is allowed, so Find("", 3) on "abc" returns 3.
        if (!sub || start < 0 || start > GetLength())
            return -1;
        return found(m_text.find(sub, static_cast<size_t>(start)));
    }
    int ReverseFind(T ch) const { return found(m_text.rfind(ch)); }
    // A null set gives -1.
    int FindOneOf(const T *set) const { return set ? found(m_text.find_first_of(set)) : -1; }

    // Extraction.
    CStringT Left(int count) const { return CStringT(m_text.substr(0, static_cast<size_t>(std::clamp(count, 0, GetLength())))); }
    // The count is clamped to 0 through the length, so "hello".Right(3) starts at index 2 and
    // gives "llo", while Right(9) gives the whole text.
    CStringT Right(int count) const {
        int n = std::clamp(count, 0, GetLength());
        return CStringT(m_text.substr(static_cast<size_t>(GetLength() - n)));
    }
    CStringT Mid(int first) const { return Mid(first, GetLength()); }
    CStringT Mid(int first, int count) const {
        // first is clamped into the text and count to what remains after it: "hello".Mid(1, 10)
        // gets count 4 and gives "ello".
        first = std::clamp(first, 0, GetLength());
        count = std::clamp(count, 0, GetLength() - first);
        return CStringT(m_text.substr(static_cast<size_t>(first), static_cast<size_t>(count)));
    }
    // Takes the prefix up to the first unit outside the set, or the whole text when there is none:
    // "abc123".SpanIncluding("abc") gives "abc".
    CStringT SpanIncluding(const T *set) const { return Left(static_cast<int>(std::min(m_text.find_first_not_of(set ? set : ""), m_text.size()))); }
    CStringT SpanExcluding(const T *set) const { return Left(static_cast<int>(std::min(m_text.find_first_of(set ? set : ""), m_text.size()))); }

    // Changes in place.
    CStringT &MakeUpper() {
        // Narrow text maps only ASCII letters, so the bytes of multi-byte characters stay intact.
        for (auto &c : m_text)
            c = upper(c);
        return *this;
    }
    CStringT &MakeLower() {
        for (auto &c : m_text)
            c = lower(c);
        return *this;
    }
    CStringT &MakeReverse() {
        std::reverse(m_text.begin(), m_text.end());
        return *this;
    }
    // Returns the number of units changed.
    int Replace(T oldCh, T newCh) {
        int n = 0;
        for (auto &c : m_text)
            if (c == oldCh) {
                c = newCh;
                ++n;
            }
        return n;
    }
    // Replaces every occurrence, left to right, without rescanning replaced text.
    int Replace(const T *oldText, const T *newText) {
        // A null or empty search text changes nothing and returns 0.
        size_t oldLen = framework::TextLength(oldText);
        if (oldLen == 0)
            return 0;
        // A null replacement counts as empty, so matches are deleted.
        std::basic_string_view<T> rep = newText ? std::basic_string_view<T>(newText) : std::basic_string_view<T>();
        StdString out;
        int n = 0;
        size_t pos = 0;
        for (;;) {
            // Each search resumes after the previous match, so replaced text is never searched
            // again: in "aaa", replacing "aa" with "a" matches once and gives "aa".
            size_t hit = m_text.find(oldText, pos, oldLen);
            if (hit == StdString::npos)
                break;
            out.append(m_text, pos, hit - pos);
            out.append(rep);
            pos = hit + oldLen;
            ++n;
        }
        // The text is rebuilt only when something matched.
        if (n) {
            out.append(m_text, pos, StdString::npos);
            m_text.swap(out);
        }
        return n;
    }
    int Remove(T ch) {
        size_t before = m_text.size();
        m_text.erase(std::remove(m_text.begin(), m_text.end(), ch), m_text.end());
        return static_cast<int>(before - m_text.size());
    }
    int Insert(int index, T ch) {
        // Out-of-range indexes insert at the nearer end. The new length is returned.
        m_text.insert(static_cast<size_t>(std::clamp(index, 0, GetLength())), 1, ch);
        return GetLength();
    }
    int Insert(int index, const T *s) {
        if (s)
            m_text.insert(static_cast<size_t>(std::clamp(index, 0, GetLength())), s);
        return GetLength();
    }
    int Delete(int index, int count = 1) {
        // A negative index counts as 0. A count that runs past the end removes the rest, and an
        // index at or past the end changes nothing.
        if (index < 0)
            index = 0;
        if (index < GetLength() && count > 0)
            m_text.erase(static_cast<size_t>(index), static_cast<size_t>(count));
        return GetLength();
    }
    void Truncate(int length) {
        // Only shortens; a negative length or one at or past the current length is ignored.
        if (length >= 0 && length < GetLength())
            m_text.resize(static_cast<size_t>(length));
    }

    // Trimming: white space (tab, line feed, vertical tab, form feed, carriage return, blank), one
    // character, or every character of a set.
    CStringT &TrimRight() { return trimRightIf([](T c) { return isWhite(c); }); }
    CStringT &TrimRight(T ch) { return trimRightIf([ch](T c) { return c == ch; }); }
    // A null set matches nothing, so nothing is trimmed.
    CStringT &TrimRight(const T *set) { return trimRightIf([set](T c) { return inSet(set, c); }); }
    CStringT &TrimLeft() { return trimLeftIf([](T c) { return isWhite(c); }); }
    CStringT &TrimLeft(T ch) { return trimLeftIf([ch](T c) { return c == ch; }); }
    CStringT &TrimLeft(const T *set) { return trimLeftIf([set](T c) { return inSet(set, c); }); }
    CStringT &Trim() { return TrimRight().TrimLeft(); }
    CStringT &Trim(T ch) { return TrimRight(ch).TrimLeft(ch); }
    CStringT &Trim(const T *set) { return TrimRight(set).TrimLeft(set); }

    // The framework's tokenizer: skips delimiters from start, returns the following run of
    // non-delimiters and moves start one past the delimiter that ends it; at the end of the text it
    // returns an empty string and sets start to -1.
    CStringT Tokenize(const T *delimiters, int &start) const {
        // An out-of-range start or null or empty delimiters end the walk. The exception is empty
        // delimiters with a valid start, which return the whole rest as one token.
        if (start < 0 || start >= GetLength() || !delimiters || !*delimiters) {
            if (delimiters && !*delimiters && start >= 0 && start < GetLength()) {
                CStringT all = Mid(start);
                // A start past the end sends the next call into the ending branch, which sets -1.
                start = GetLength() + 1;
                return all;
            }
            start = -1;
            return CStringT();
        }
        // Leading delimiters are skipped, and the walk ends if only delimiters remain, so a
        // returned token is never empty.
        size_t from = m_text.find_first_not_of(delimiters, static_cast<size_t>(start));
        if (from == StdString::npos) {
            start = -1;
            return CStringT();
        }
        size_t to = m_text.find_first_of(delimiters, from);
        if (to == StdString::npos)
            to = m_text.size();
        // start lands one past the ending delimiter. With "a,," followed by "b" and the delimiter
        // ",", starting from 0, the calls give "a" with start 2, then "b" with start 5, then an
        // empty string with start -1.
        start = static_cast<int>(to) + 1;
        return CStringT(m_text.substr(from, to - from));
    }

    // printf-style formatting (see framework::FormatV).
    void Format(const T *format, ...) {
        va_list args;
        va_start(args, format);
        m_text = framework::FormatV(format, args);
        va_end(args);
    }
    void AppendFormat(const T *format, ...) {
        va_list args;
        va_start(args, format);
        // Formats into a separate string and appends it, so the existing text is kept.
        m_text += framework::FormatV(format, args);
        va_end(args);
    }
    // Passes the caller's list on unchanged; framework::FormatV works on a copy of it.
    void FormatV(const T *format, va_list args) { m_text = framework::FormatV(format, args); }

private:
    // The same set is used for both widths; no other Unicode spaces count.
    static bool isWhite(T c) { return c == ' ' || (c >= 9 && c <= 13); }
    // The set is read up to its zero terminator.
    static bool inSet(const T *set, T c) { return set && std::char_traits<T>::find(set, std::char_traits<T>::length(set), c) != nullptr; }
    static T upper(T c) {
        if constexpr (sizeof(T) == 1)
            return framework::ToUpperAscii(c);
        else
            return framework::ToUpperInvariant(c);
    }
    static T lower(T c) {
        if constexpr (sizeof(T) == 1)
            return framework::ToLowerAscii(c);
        else
            return framework::ToLowerInvariant(c);
    }
    static int compareUnits(std::basic_string_view<T> a, std::basic_string_view<T> b) {
        size_t n = std::min(a.size(), b.size());
        for (size_t i = 0; i < n; ++i) {
            using U = std::make_unsigned_t<T>;
            // Units compare as unsigned, so in narrow text bytes of 0x80 and above order after all
            // ASCII.
            U x = static_cast<U>(a[i]), y = static_cast<U>(b[i]);
            if (x != y)
                return x < y ? -1 : 1;
        }
        return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
    }
    // Turns npos into the -1 that the search members return.
    static int found(size_t pos) { return pos == StdString::npos ? -1 : static_cast<int>(pos); }
    void checkIndex(int i) const {
        if (i < 0 || i > GetLength())
            throw CInvalidArgException();
    }
    // Both trims find the cut point first and then change the string once.
    template <class P> CStringT &trimRightIf(P pred) {
        size_t n = m_text.size();
        while (n > 0 && pred(m_text[n - 1]))
            --n;
        m_text.resize(n);
        return *this;
    }
    template <class P> CStringT &trimLeftIf(P pred) {
        size_t n = 0;
        while (n < m_text.size() && pred(m_text[n]))
            ++n;
        m_text.erase(0, n);
        return *this;
    }

    StdString m_text;
};

using CStringA = CStringT<char>;
using CStringW = CStringT<char16_t>;

// Writes the text as UTF-8 (test output and diagnostics).
inline std::ostream &operator<<(std::ostream &os, const CStringA &s) { return os << s.Str(); }
// Wide text is converted to UTF-8 explicitly, not through the ANSI code page used by the other
// conversions.
inline std::ostream &operator<<(std::ostream &os, const CStringW &s) { return os << framework::WideToUtf8(s.Str()); }

// Hashes the underlying string, so strings equal under operator== hash alike and can key
// std::unordered_map, as CMap's index does.
template <class T> struct std::hash<CStringT<T>> {
    size_t operator()(const CStringT<T> &s) const noexcept { return std::hash<std::basic_string<T>>()(s.Str()); }
};
