/*
 * Converts text between code pages identified by Windows code page numbers. EncConvert is the
 * entry point: it first handles the escaped or reordered source and target forms (ISO-2022, HZ,
 * Mac Arabic visual order) and the UTF-7, UTF-32 and UTF-16BE targets, then hands every other pair
 * to convert_a. convert_a strips byte-order marks, brings UTF-16BE, UTF-32 and UTF-7 sources to
 * UTF-16LE or UTF-8, and then routes the text through table lookups or one-pass UTF-8 loops. The
 * charset-name and ANSI helpers only resolve a code page and call EncConvert. Every loop writes
 * through runWithWriter, and m_toCodePage, which EncConvert sets, decides whether the table
 * encoders fall back to Vietnamese decomposition.
 */
#include "lib/core/EncodingConvert.h"

#include <cstring>
#include <vector>

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/BlockOut.h"
#include "lib/core/Charset.h"
#include "lib/core/CodePageTables.h"
#include "lib/core/Iso2022.h"
#include "lib/core/UnicodeHelpers.h"
#include "platform/posix/CodePage.h"

namespace vorlane {

namespace {

// Output written straight into the buffer's free space, reserved once for the worst case.
class DirectOut {
public:
    // Holds a pointer into space taken from getAppendSpace. Nothing is bounds-checked, so each
    // loop that uses it must stay within the worst case that runWithWriter reserved. The bytes
    // become part of the buffer only when finish runs.
    DirectOut(DataBuffer &out, unsigned char *space) : m_out(out), m_p(space) {}
    // The size argument is ignored. A caller may write up to that many bytes at the returned
    // position and then advance by the count it actually stored; convertFromUnicode asks for 4 and
    // advances by 2, 3 or 4.
    inline unsigned char *room(uint32_t) { return m_p + m_n; }
    inline void advance(uint32_t k) { m_n += k; }
    inline void put(unsigned char b) { m_p[m_n++] = b; }
    inline void put2(unsigned char a, unsigned char b)
    {
        m_p[m_n] = a;
        m_p[m_n + 1] = b;
        m_n += 2;
    }
    // Stores one UTF-16 unit little-endian, low byte first; bits above 16 are dropped.
    inline void unit(uint32_t u) { put2(static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8)); }
    // Commits the m_n bytes written to the buffer's size; false when the buffer refuses the
    // growth.
    bool finish() { return m_out.addToSize(m_n); }

private:
    DataBuffer &m_out;
    unsigned char *m_p;
    uint32_t m_n = 0;
};

// Runs a conversion loop writing directly into the output when room for its worst case can be
// had at once, through a small block otherwise (huge inputs, memory short).
template <class Loop> bool runWithWriter(DataBuffer &out, uint64_t worstCase, Loop loop)
{
    // Direct writing is tried only up to 0x40000000 bytes, so the worst case fits the 32-bit size
    // that getAppendSpace takes. A null from getAppendSpace also falls through to BlockOut.
    if (worstCase <= 0x40000000u) {
        if (unsigned char *space = out.getAppendSpace(static_cast<uint32_t>(worstCase))) {
            DirectOut w(out, space);
            bool ok = loop(w);
            // finish runs before ok is tested, so the written bytes are committed even when the
            // loop reports a dropped character. The result is true only when both the commit and
            // the loop succeed.
            return w.finish() && ok;
        }
    }
    // The loops are generic lambdas compiled for both writers, so BlockOut must offer the same
    // put, put2, unit, room and advance calls that DirectOut does.
    BlockOut w(out);
    bool ok = loop(w);
    return w.flush() && ok;
}

// EncConvert returns false for any source or target below 100 other than 37, once the copy cases
// before that check have been handled.
inline bool isEncodingNumber(int32_t cp) { return cp < 100 && cp != 37; }

// 12000 and 65005 are handled as little-endian UTF-32, 12001 and 65006 as big-endian, by
// EncConvert and convert_a.
inline bool isUtf32(int32_t cp) { return cp == 12000 || cp == 12001 || cp == 65005 || cp == 65006; }

// Windows-1258 has no single bytes for most toned Vietnamese vowels: they are written as the
// base letter followed by the combining tone mark (canonical decomposition).
struct VietnameseDecomposition {
    // The precomposed UTF-16 unit. The table must stay sorted ascending by this field for
    // findVietnamese's binary search.
    char16_t unit;
    unsigned char base;
    unsigned char tone;
};
// Holds 120 entries sorted by unit. Changing the count also means changing hi in findVietnamese.
const VietnameseDecomposition kVietnamese[120] = {
    {0x00C0, 0x41, 0xCC}, {0x00C1, 0x41, 0xEC}, {0x00C3, 0x41, 0xDE}, {0x00C8, 0x45, 0xCC}, {0x00C9, 0x45, 0xEC},
    {0x00CC, 0x49, 0xCC}, {0x00CD, 0x49, 0xEC}, {0x00D2, 0x4F, 0xCC}, {0x00D3, 0x4F, 0xEC}, {0x00D5, 0x4F, 0xDE},
    {0x00D9, 0x55, 0xCC}, {0x00DA, 0x55, 0xEC}, {0x00DD, 0x59, 0xEC}, {0x00E0, 0x61, 0xCC}, {0x00E1, 0x61, 0xEC},
    {0x00E3, 0x61, 0xDE}, {0x00E8, 0x65, 0xCC}, {0x00E9, 0x65, 0xEC}, {0x00EC, 0x69, 0xCC}, {0x00ED, 0x69, 0xEC},
    {0x00F2, 0x6F, 0xCC}, {0x00F3, 0x6F, 0xEC}, {0x00F5, 0x6F, 0xDE}, {0x00F9, 0x75, 0xCC}, {0x00FA, 0x75, 0xEC},
    {0x00FD, 0x79, 0xEC}, {0x0128, 0x49, 0xDE}, {0x0129, 0x69, 0xDE}, {0x0168, 0x55, 0xDE}, {0x0169, 0x75, 0xDE},
    {0x1EA0, 0x41, 0xF2}, {0x1EA1, 0x61, 0xF2}, {0x1EA2, 0x41, 0xD2}, {0x1EA3, 0x61, 0xD2}, {0x1EA4, 0xC2, 0xEC},
    {0x1EA5, 0xE2, 0xEC}, {0x1EA6, 0xC2, 0xCC}, {0x1EA7, 0xE2, 0xCC}, {0x1EA8, 0xC2, 0xD2}, {0x1EA9, 0xE2, 0xD2},
    {0x1EAA, 0xC2, 0xDE}, {0x1EAB, 0xE2, 0xDE}, {0x1EAC, 0xC2, 0xF2}, {0x1EAD, 0xE2, 0xF2}, {0x1EAE, 0xC3, 0xEC},
    {0x1EAF, 0xE3, 0xEC}, {0x1EB0, 0xC3, 0xCC}, {0x1EB1, 0xE3, 0xCC}, {0x1EB2, 0xC3, 0xD2}, {0x1EB3, 0xE3, 0xD2},
    {0x1EB4, 0xC3, 0xDE}, {0x1EB5, 0xE3, 0xDE}, {0x1EB6, 0xC3, 0xF2}, {0x1EB7, 0xE3, 0xF2}, {0x1EB8, 0x45, 0xF2},
    {0x1EB9, 0x65, 0xF2}, {0x1EBA, 0x45, 0xD2}, {0x1EBB, 0x65, 0xD2}, {0x1EBC, 0x45, 0xDE}, {0x1EBD, 0x65, 0xDE},
    {0x1EBE, 0xCA, 0xEC}, {0x1EBF, 0xEA, 0xEC}, {0x1EC0, 0xCA, 0xCC}, {0x1EC1, 0xEA, 0xCC}, {0x1EC2, 0xCA, 0xD2},
    {0x1EC3, 0xEA, 0xD2}, {0x1EC4, 0xCA, 0xDE}, {0x1EC5, 0xEA, 0xDE}, {0x1EC6, 0xCA, 0xF2}, {0x1EC7, 0xEA, 0xF2},
    {0x1EC8, 0x49, 0xD2}, {0x1EC9, 0x69, 0xD2}, {0x1ECA, 0x49, 0xF2}, {0x1ECB, 0x69, 0xF2}, {0x1ECC, 0x4F, 0xF2},
    {0x1ECD, 0x6F, 0xF2}, {0x1ECE, 0x4F, 0xD2}, {0x1ECF, 0x6F, 0xD2}, {0x1ED0, 0xD4, 0xEC}, {0x1ED1, 0xF4, 0xEC},
    {0x1ED2, 0xD4, 0xCC}, {0x1ED3, 0xF4, 0xCC}, {0x1ED4, 0xD4, 0xD2}, {0x1ED5, 0xF4, 0xD2}, {0x1ED6, 0xD4, 0xDE},
    {0x1ED7, 0xF4, 0xDE}, {0x1ED8, 0xD4, 0xF2}, {0x1ED9, 0xF4, 0xF2}, {0x1EDA, 0xD5, 0xEC}, {0x1EDB, 0xF5, 0xEC},
    {0x1EDC, 0xD5, 0xCC}, {0x1EDD, 0xF5, 0xCC}, {0x1EDE, 0xD5, 0xD2}, {0x1EDF, 0xF5, 0xD2}, {0x1EE0, 0xD5, 0xDE},
    {0x1EE1, 0xF5, 0xDE}, {0x1EE2, 0xD5, 0xF2}, {0x1EE3, 0xF5, 0xF2}, {0x1EE4, 0x55, 0xF2}, {0x1EE5, 0x75, 0xF2},
    {0x1EE6, 0x55, 0xD2}, {0x1EE7, 0x75, 0xD2}, {0x1EE8, 0xDD, 0xEC}, {0x1EE9, 0xFD, 0xEC}, {0x1EEA, 0xDD, 0xCC},
    {0x1EEB, 0xFD, 0xCC}, {0x1EEC, 0xDD, 0xD2}, {0x1EED, 0xFD, 0xD2}, {0x1EEE, 0xDD, 0xDE}, {0x1EEF, 0xFD, 0xDE},
    {0x1EF0, 0xDD, 0xF2}, {0x1EF1, 0xFD, 0xF2}, {0x1EF2, 0x59, 0xCC}, {0x1EF3, 0x79, 0xCC}, {0x1EF4, 0x59, 0xF2},
    {0x1EF5, 0x79, 0xF2}, {0x1EF6, 0x59, 0xD2}, {0x1EF7, 0x79, 0xD2}, {0x1EF8, 0x59, 0xDE}, {0x1EF9, 0x79, 0xDE}};

const VietnameseDecomposition *findVietnamese(uint32_t unit)
{
    // Binary search over indexes 0 to 119. A unit that is not in the table yields nullptr.
    int lo = 0, hi = 119;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        if (kVietnamese[mid].unit == unit)
            return &kVietnamese[mid];
        if (kVietnamese[mid].unit < unit)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return nullptr;
}

// Mac Arabic: bytes that belong to right-to-left runs.
bool isMacArabicRtl(unsigned char b)
{
    // Bytes not listed, including every byte below 0x81, count as left-to-right and end a run.
    return b == 0x81 || b == 0x8C || b == 0x93 || b == 0x98 || b == 0x9B || (b >= 0xA0 && b <= 0xA4) ||
           (b >= 0xA6 && b <= 0xAB) || (b >= 0xAD && b <= 0xBA) || (b >= 0xBC && b <= 0xBE) || b == 0xC0 ||
           (b >= 0xDB && b <= 0xDF) || (b >= 0xFB && b <= 0xFD);
}

unsigned char foldMacArabic(unsigned char b)
{
    // Bytes 0xB0 to 0xB9 move down by 0x80; for example, 0xB3 becomes 0x33.
    if (b >= 0xB0 && b <= 0xB9)
        return static_cast<unsigned char>(b - 0x80);
    // These ranges also move down by 0x80, and 0x81 becomes 0xA0. Every other byte, right-to-left
    // or not, is kept as it is.
    if ((b >= 0xA0 && b <= 0xAF && b != 0xA5 && b != 0xAC) || b == 0xBA || b == 0xBC || b == 0xBD || b == 0xBE ||
        (b >= 0xDB && b <= 0xDF) || (b >= 0xFB && b <= 0xFD))
        return static_cast<unsigned char>(b - 0x80);
    if (b == 0x81)
        return 0xA0;
    return b;
}

// Folds each byte and reverses right-to-left runs of two or more bytes (visual to logical order).
void rewriteMacArabic(const unsigned char *in, uint32_t n, std::vector<unsigned char> &out)
{
    // out has exactly n bytes, so EncConvert can keep its n after pointing data at this vector.
    out.resize(n);
    uint32_t runStart = 0;
    bool inRun = false;
    // The loop runs one step past the end (i == n) so that a run reaching the last byte is still
    // closed and reversed.
    for (uint32_t i = 0; i <= n; ++i) {
        bool rtl = i < n && isMacArabicRtl(in[i]);
        if (inRun && !rtl) {
            // Only runs of two or more bytes are reversed, over runStart to i - 1, and those bytes
            // are already folded. Example: with bytes 1 to 3 right-to-left and byte 4 not, at i =
            // 4 out[1] and out[3] swap and out[2] stays.
            if (i - runStart >= 2) {
                for (uint32_t a = runStart, b = i - 1; a < b; ++a, --b)
                    std::swap(out[a], out[b]);
            }
            inRun = false;
        }
        if (i == n)
            break;
        if (rtl && !inRun) {
            inRun = true;
            runStart = i;
        }
        // Each byte is folded while scanning, so a later reversal moves folded bytes.
        out[i] = foldMacArabic(in[i]);
    }
}

void swapPairsInto(const unsigned char *in, uint32_t n, DataBuffer &out)
{
    // A trailing odd byte is dropped; 5 bytes give 4.
    uint32_t even = n & ~1u;
    unsigned char *p = out.getAppendSpace(even);
    // When space cannot be had, nothing is written and out keeps its size. EncConvert detects this
    // by comparing sizes.
    if (p == nullptr)
        return;
    for (uint32_t i = 0; i < even; i += 2) {
        p[i] = in[i + 1];
        p[i + 1] = in[i];
    }
    out.addToSize(even);
}

// Calls emit(unit) for each UTF-16 code unit of UTF-8 text. A byte that does not begin a
// well-formed sequence is dropped on its own (so a stray Latin-1 byte never swallows the
// characters after it); encoded surrogates, which the UTF-16 to UTF-8 loop writes for unpaired
// halves, are accepted; a sequence cut short by the end of the input ends the text.
template <class Emit> void forEachUtf16Unit(const unsigned char *p, uint32_t n, Emit emit)
{
    uint32_t i = 0;
    while (i < n) {
        unsigned char b = p[i];
        if (b < 0x80) {
            emit(b);
            ++i;
            continue;
        }
        // Continuation bytes and leads 0xC0, 0xC1 and above 0xF4 get 0 here and are dropped one
        // byte at a time.
        uint32_t need = b < 0xC2 ? 0 : (b < 0xE0 ? 2 : (b < 0xF0 ? 3 : (b <= 0xF4 ? 4 : 0)));
        if (need == 0) {
            ++i;
            continue;
        }
        // The common two- and three-byte forms are checked here (only E0 restricts its second
        // byte among their leads); the rest goes through the full check below.
        if (need == 2 && n - i >= 2 && (p[i + 1] & 0xC0) == 0x80) {
            // Leads 0xC2 to 0xDF give 0x80 to 0x7FF, so no overlong form can reach this line.
            emit(((b & 0x1Fu) << 6) | (p[i + 1] & 0x3Fu));
            i += 2;
            continue;
        }
        // Leads 0xE1 to 0xEF accept any continuation pair, so ED A0 80 yields the lone surrogate
        // unit 0xD800.
        if (need == 3 && n - i >= 3 && (p[i + 1] & 0xC0) == 0x80 && (p[i + 2] & 0xC0) == 0x80 &&
            (b != 0xE0 || p[i + 1] >= 0xA0)) {
            emit(((b & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu));
            i += 3;
            continue;
        }
        if (n - i < need) {
            // Cut short by the end of the input: the conversion ends there, unless what follows
            // the lead is not a continuation at all (then only the lead byte is dropped).
            bool continuation = true;
            // Only the bytes that remain are checked. For E2 82 at the end of the input, both
            // qualify and the loop stops. For E2 41, only E2 is dropped and 0x41 is emitted next.
            for (uint32_t k = i + 1; k < n; ++k)
                continuation = continuation && (p[k] & 0xC0) == 0x80;
            if (continuation)
                break;
            ++i;
            continue;
        }
        // Any result from utf8SequenceLength other than need drops only the lead byte, so the
        // bytes after it are read again as new sequences.
        if (utf8SequenceLength(p + i, need) != need) {
            ++i;
            continue;
        }
        uint32_t cp;
        if (need == 2)
            cp = ((b & 0x1F) << 6) | (p[i + 1] & 0x3F);
        else if (need == 3)
            cp = ((b & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
        else
            cp = ((b & 0x07) << 18) | ((p[i + 1] & 0x3F) << 12) | ((p[i + 2] & 0x3F) << 6) | (p[i + 3] & 0x3F);
        i += need;
        // Code points above 0xFFFF become a surrogate pair. F0 9F 98 80 gives 0x1F600; minus
        // 0x10000 that is 0xF600, so the units are 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 =
        // 0xDE00.
        if (cp < 0x10000) {
            emit(cp);
        } else {
            cp -= 0x10000;
            emit(0xD800 + (cp >> 10));
            emit(0xDC00 + (cp & 0x3FF));
        }
    }
}

// Writes one UTF-16 code unit in a table code page; false when it has no mapping (dropped).
template <class W>
inline bool encodeUnit(W &w, const HashConvert *table, bool ascii, bool vietnamese, uint32_t u)
{
    // For tables that keep ASCII as it is, units below 0x80 skip the lookup.
    if (ascii && u < 0x80) {
        w.put(static_cast<unsigned char>(u));
        return true;
    }
    // findWord takes the low byte and then the high byte of the unit. Its answer holds the length
    // in bits 16 and up, the first byte in bits 8 to 15 and the second byte in bits 0 to 7.
    const uint32_t found = table->findWord(static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8));
    const uint32_t len = found >> 16;
    if (len == 1) {
        w.put(static_cast<unsigned char>(found >> 8));
    } else if (len == 2) {
        w.put2(static_cast<unsigned char>(found >> 8), static_cast<unsigned char>(found));
    } else if (u == 0) {
        w.put(0);
    } else if (const VietnameseDecomposition *v = vietnamese ? findVietnamese(u) : nullptr) {
        w.put2(v->base, v->tone);
    } else {
        // Nothing is written for this unit. The callers keep going and report the failure at the
        // end.
        return false;
    }
    return true;
}

// In both ranges the low nibble is the digit value, which the callers turn into ASCII; 0x663 and
// 0x6F3 both give '3'.
inline bool isArabicIndicDigit(uint32_t u) { return (u >= 0x660 && u <= 0x669) || (u >= 0x6F0 && u <= 0x6F9); }

// UTF-8 into a table code page in one pass (the same result as through UTF-16); false when a
// unit has no mapping or nothing decodes (as an empty UTF-16 run does). A function of its own
// so that its loop has the registers to itself, and the writer is restrict so that its
// position is not read back after every byte stored.
template <class W>
__attribute__((noinline)) bool utf8IntoTable(W &__restrict w, const unsigned char *data, uint32_t n,
                                             const HashConvert *table, bool ascii, bool vietnamese, bool arabicDigits)
{
    // any stays false when no unit decodes because every byte was dropped, which makes the result
    // false.
    bool all = true, any = false;
    forEachUtf16Unit(data, n, [&](uint32_t unit) {
        any = true;
        if (arabicDigits && isArabicIndicDigit(unit))
            unit = '0' + (unit & 0xF);
        // encodeUnit comes before && all so that every later unit is still written after an
        // earlier failure.
        all = encodeUnit(w, table, ascii, vietnamese, unit) && all;
    });
    return all && any;
}

} // namespace

// Surrogate pairs are combined by default, and m_toCodePage stays 0 until EncConvert sets it.
EncodingConvert::EncodingConvert() : m_combineSurrogates(true), m_toCodePage(0) {}

EncodingConvert::~EncodingConvert() = default;

bool EncodingConvert::EncConvert(int32_t from, int32_t to, const unsigned char *data, uint32_t n, DataBuffer &out,
                                 LogBase &log)
{
    // Null or empty input succeeds without touching out.
    if (data == nullptr || n == 0)
        return true;
    // Text that merely looks like a PDF file is converted like any other: an unconverted copy
    // would be a wrong result whenever the code pages differ (equal code pages copy anyway).
    if (to == 0)
        to = from;
    // A zero source page, or equal pages once a zero target has been replaced by the source,
    // copies the bytes unchanged.
    if (from == 0 || from == to)
        return out.append(data, n);
    if (isEncodingNumber(from) || isEncodingNumber(to))
        return false;

    // The vector lives for the whole call because data points into it from here on. from stays
    // 10004, so its table later decodes the folded and reordered bytes.
    std::vector<unsigned char> macArabic;
    if (from == 10004) {
        rewriteMacArabic(data, n, macArabic);
        data = macArabic.data();
    } else if (from == 50220 || from == 50221 || from == 50222) {
        DataBuffer sjis;
        // The three ISO-2022-JP forms are turned into Shift_JIS (932) and converted again from
        // there. An empty intermediate result counts as success.
        Japanese().iso2022ToShiftJis(data, n, sjis);
        if (sjis.getSize() == 0)
            return true;
        if (to == 932)
            return out.appendDb(sjis);
        return EncConvert(932, to, sjis.getData(), sjis.getSize(), out, log);
    } else if (from == 52936) {
        // HZ is GB 2312 inside "~{" ... "~}" escapes: unwrapped to GBK bytes first.
        DataBuffer gbk;
        HzGb().hzToGbk(data, n, gbk);
        if (gbk.getSize() == 0)
            return true;
        return EncConvert(936, to, gbk.getData(), gbk.getSize(), out, log);
    } else if (from == 50225) {
        DataBuffer euc;
        Korean().iso2022ToEucKr(data, n, euc);
        if (euc.getSize() == 0)
            return true;
        return EncConvert(949, to, euc.getData(), euc.getSize(), out, log);
    }

    // convertFromUnicodeHCVar and convert_a's UTF-8 table path read this to choose Vietnamese
    // decomposition, so it must be set before they run.
    m_toCodePage = to;
    // UTF-7 output is produced from UTF-16LE.
    if (to == 65000) {
        DataBuffer utf16;
        if (!convert_a(from, 1200, data, n, utf16, log))
            return false;
        return utf16ToUtf7(utf16, out);
    }
    // UTF-32 output is produced from UTF-8, directly when the source is already UTF-8.
    if (isUtf32(to)) {
        bool bigEndian = to == 12001 || to == 65006;
        if (from == 65001)
            return utf8ToUtf32(bigEndian, data, n, out);
        DataBuffer utf8;
        if (!convert_a(from, 65001, data, n, utf8, log))
            return false;
        return utf8ToUtf32Db(bigEndian, utf8, out);
    }
    if (to == 1201) {
        // Set to 1200 because the table steps run toward UTF-16LE, and the bytes are swapped
        // afterwards.
        m_toCodePage = 1200;
        DataBuffer utf16;
        bool ok = convert_a(from, 1200, data, n, utf16, log);
        uint32_t before = out.getSize();
        swapPairsInto(utf16.getData(), utf16.getSize(), out);
        // A size change other than the even part of utf16 means swapPairsInto could not get space.
        if (out.getSize() - before != (utf16.getSize() & ~1u))
            return false;
        // A failed step (an undecodable source, a dropped character) stays a failure.
        return ok;
    }
    if (to == 50220 || to == 50221 || to == 50222) {
        DataBuffer sjis;
        // Whatever the Shift_JIS step produced is still encoded, and a failure of that step is
        // still returned.
        bool ok = convert_a(from, 932, data, n, sjis, log);
        if (sjis.getSize() != 0)
            Japanese().shiftJisToIso2022(sjis.getData(), sjis.getSize(), out);
        return ok;
    }
    if (to == 52936) {
        DataBuffer gbk;
        bool ok = convert_a(from, 936, data, n, gbk, log);
        if (gbk.getSize() != 0)
            ok = HzGb().gbkToHz(gbk.getData(), gbk.getSize(), out) && ok;
        return ok;
    }
    if (to == 50225) {
        DataBuffer euc;
        // The Korean target follows the Japanese one, with EUC-KR (949) as the intermediate form.
        bool ok = convert_a(from, 949, data, n, euc, log);
        if (euc.getSize() != 0)
            Korean().eucKrToIso2022(euc.getData(), euc.getSize(), out);
        return ok;
    }
    // Every other pair goes straight to convert_a.
    return convert_a(from, to, data, n, out, log);
}

bool EncodingConvert::convert_a(int32_t from, int32_t to, const unsigned char *data, uint32_t n, DataBuffer &out,
                                LogBase &log)
{
    if (data == nullptr || n == 0)
        return true;

    // Byte-order marks of the source; the mark overrides the declared byte order.
    if (from == 65001) {
        // A UTF-8 mark is removed and nothing else changes.
        if (n >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
            data += 3;
            n -= 3;
        }
    } else if (from == 1200 || from == 1201) {
        // For UTF-16, either mark chooses the byte order, so 1200 data that starts with FE FF is
        // read as big-endian.
        if (n >= 2 && data[0] == 0xFE && data[1] == 0xFF) {
            from = 1201;
            data += 2;
            n -= 2;
        } else if (n >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
            from = 1200;
            data += 2;
            n -= 2;
        }
    } else if (isUtf32(from)) {
        bool bigEndian = from == 12001 || from == 65006;
        if (n >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0xFE && data[3] == 0xFF) {
            bigEndian = true;
            data += 4;
            n -= 4;
        } else if (n >= 4 && data[0] == 0xFF && data[1] == 0xFE && data[2] == 0 && data[3] == 0) {
            bigEndian = false;
            data += 4;
            n -= 4;
        }
        // UTF-32 sources become 12000 or 12001, and 65005 and 65006 targets become 12000 and
        // 12001, so a pair with the same byte order reaches the copy below.
        from = bigEndian ? 12001 : 12000;
        if (to == 65005)
            to = 12000;
        else if (to == 65006)
            to = 12001;
    }
    // Input that held only a mark is an empty success.
    if (n == 0)
        return true;
    if (from == to)
        return out.append(data, n);

    // GSM 03.38 pivots through UTF-8.
    if (from == 55000) {
        if (to == 65001)
            return gsmToUtf8(data, n, out, log);
        DataBuffer utf8;
        gsmToUtf8(data, n, utf8, log);
        // The UTF-8 result becomes the source of a fresh convert_a call.
        return convert_a(65001, to, utf8.getData(), utf8.getSize(), out, log);
    }
    if (to == 55000) {
        if (from == 65001)
            return utf8ToGsm(data, n, out, log);
        DataBuffer utf8;
        if (!convert_a(from, 65001, data, n, utf8, log))
            return false;
        return utf8ToGsm(utf8.getData(), utf8.getSize(), out, log);
    }

    // US-ASCII into an ASCII-based target is a copy.
    if (from == 20127 && ((to >= 1250 && to <= 1258) || (to >= 28591 && to <= 28605) || to == 65001)) {
        // For the Windows 1250 to 1258 and ISO 8859 targets, the bytes are copied as they are.
        if (to != 65001)
            return out.append(data, n);
        // For UTF-8, only bytes 0x01 to 0x7F are kept; NUL and bytes with the high bit set are
        // dropped.
        BlockOut w(out);
        for (uint32_t i = 0; i < n; ++i)
            if (data[i] != 0 && data[i] < 0x80)
                w.put(data[i]);
        return w.flush();
    }

    // Bring the special source forms to UTF-16LE or UTF-8.
    DataBuffer scratch;
    // Records a failure of the source-form step. The later results are combined with it, so a
    // lossy step still makes the call return false.
    bool ok = true;
    if (from == 1201) {
        // Space is reserved first because swapPairsInto silently writes nothing when it cannot get
        // space.
        if (!scratch.ensureCapacity(n))
            return false;
        swapPairsInto(data, n, scratch);
        data = scratch.getData();
        n = scratch.getSize();
        from = 1200;
    } else if (from == 12000 || from == 12001) {
        DataBuffer units;
        if (from == 12001) {
            // Bytes beyond the last whole 4-byte unit are dropped. Each unit is byte-reversed into
            // little-endian order, so 00 01 F6 00 becomes 00 F6 01 00.
            uint32_t whole = n & ~3u;
            unsigned char *p = units.getAppendSpace(whole);
            if (p == nullptr)
                return false;
            for (uint32_t i = 0; i < whole; i += 4) {
                p[i] = data[i + 3];
                p[i + 1] = data[i + 2];
                p[i + 2] = data[i + 1];
                p[i + 3] = data[i];
            }
            units.addToSize(whole);
        } else {
            // Little-endian input is handed over with borrowData instead of being rearranged.
            units.borrowData(const_cast<unsigned char *>(data), n);
        }
        ok = convertUtf32BufferToUtf8(units, scratch);
        data = scratch.getData();
        n = scratch.getSize();
        from = 65001;
    } else if (from == 65000) {
        DataBuffer in;
        in.borrowData(const_cast<unsigned char *>(data), n);
        ok = utf7ToUtf16(in, scratch);
        data = scratch.getData();
        n = scratch.getSize();
        from = 1200;
    }
    // A source form that decoded to nothing returns that step's own result.
    if (n == 0)
        return ok;

    if (from == 1200) {
        if (to == 1200)
            return out.append(data, n) && ok;
        if (to == 65001)
            return convertFromUnicode(data, n, out, log) && ok;
        return convertFromUnicodeHC(to, data, n, out, log) && ok;
    }
    if (to == 1200) {
        if (from == 65001) {
            // Room for two bytes per input byte is reserved first, which is the most
            // cv_utf8_to_utf16 can write.
            out.ensureCapacity(out.getSize() + 2 * n);
            return cv_utf8_to_utf16(data, n, out, log) && ok;
        }
        return convertToUnicodeHC(from, data, n, out, log) && ok;
    }
    if (from == 65001) {
        if (to == 65001)
            return out.append(data, n) && ok;
        // UTF-8 into a table code page in one pass (the same result as through UTF-16).
        const HashConvert *table = ensureHashFromUnicode(to, log);
        if (table == nullptr)
            return false;
        // 2n bytes suffice, because no more units than input bytes are emitted and each unit is
        // written as at most two bytes.
        bool encoded = runWithWriter(out, 2ull * n, [&](auto &w) {
            // Vietnamese decomposition follows m_toCodePage, and Arabic-Indic digits become ASCII
            // for 28596 and 1256, as in convertFromUnicodeHC.
            return utf8IntoTable(w, data, n, table, table->isAsciiCompatible(), m_toCodePage == 1258,
                                 to == 28596 || to == 1256);
        });
        return encoded && ok;
    }
    // When ensureHashToUnicode fails, this path is skipped and the general path below fails inside
    // convertToUnicodeHC.
    if (to == 65001 && !isDoubleByteTableCodePage(from) && ensureHashToUnicode(from, log)) {
        // Single-byte code page to UTF-8 in one pass (the same result as through UTF-16: NUL
        // bytes and unmapped bytes give nothing).
        const UnicodeLookup *lookup = cachedUnicodeLookup(from);
        if (lookup == nullptr)
            return false;
        const char16_t *units = lookup->m_units;
        // 3n covers the worst case, since table units fit in 16 bits and so take at most three
        // UTF-8 bytes.
        return runWithWriter(out, 3ull * n, [&](auto &w) {
            for (uint32_t i = 0; i < n; ++i) {
                uint32_t u = units[data[i]];
                if (u < 0x80) {
                    if (u != 0)
                        w.put(static_cast<unsigned char>(u));
                } else if (u < 0x800) {
                    w.put2(static_cast<unsigned char>(0xC0 | (u >> 6)), static_cast<unsigned char>(0x80 | (u & 0x3F)));
                } else {
                    unsigned char *q = w.room(3);
                    q[0] = static_cast<unsigned char>(0xE0 | (u >> 12));
                    q[1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
                    q[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
                    w.advance(3);
                }
            }
            return ok;
        });
    }
    DataBuffer utf16;
    utf16.ensureCapacity(2 * n + 4);
    // A decoding failure ends the conversion with nothing written to out.
    if (!convertToUnicodeHC(from, data, n, utf16, log))
        return false;
    if (to == 65001)
        return convertFromUnicode(utf16.getData(), utf16.getSize(), out, log) && ok;
    return convertFromUnicodeHC(to, utf16.getData(), utf16.getSize(), out, log) && ok;
}

bool EncodingConvert::convertWithBom(int32_t from, int32_t to, const unsigned char *data, uint32_t n,
                                     DataBuffer &out, LogBase &log)
{
    // The mark follows the resolved target, where a zero target means the source page. It is
    // written before the conversion and stays whatever the conversion returns.
    int32_t target = to == 0 ? from : to;
    if (target == 65001)
        out.append("\xEF\xBB\xBF", 3);
    else if (target == 1201)
        out.append("\xFE\xFF", 2);
    else if (target == 1200)
        out.append("\xFF\xFE", 2);
    return EncConvert(from, to, data, n, out, log);
}

bool EncodingConvert::convertFromAnsi(int32_t to, const unsigned char *data, uint32_t n, DataBuffer &out,
                                      LogBase &log)
{
    // The source page is the platform's ANSI code page.
    return EncConvert(static_cast<int32_t>(platform::ansiCodePage()), to, data, n, out, log);
}

bool EncodingConvert::convertToAnsi(int32_t from, const unsigned char *data, uint32_t n, DataBuffer &out,
                                    LogBase &log)
{
    return EncConvert(from, static_cast<int32_t>(platform::ansiCodePage()), data, n, out, log);
}

bool EncodingConvert::convertFromCharsetSb(StringBuffer &fromCharset, int32_t to, const unsigned char *data,
                                           uint32_t n, DataBuffer &out, LogBase &log)
{
    int32_t from = charsetNameToCodePage(fromCharset);
    // An unknown source name is logged, and the data is then read as UTF-8.
    if (from == 0) {
        log.logError("Unrecognized fromCharset");
        log.logData("charsetName", fromCharset.getString());
        from = 65001;
    }
    return EncConvert(from, to, data, n, out, log);
}

bool EncodingConvert::convertFromCharsetName(const char *fromCharset, int32_t to, const unsigned char *data,
                                             uint32_t n, DataBuffer &out, LogBase &log)
{
    // A null name is passed on as an empty one.
    StringBuffer name(fromCharset != nullptr ? fromCharset : "");
    return convertFromCharsetSb(name, to, data, n, out, log);
}

bool EncodingConvert::convertToCharsetSb(int32_t from, StringBuffer &toCharset, const unsigned char *data,
                                         uint32_t n, DataBuffer &out, LogBase &log)
{
    int32_t to = charsetNameToCodePage(toCharset);
    // An unknown target name falls back to UTF-8 without any log entry.
    if (to == 0)
        to = 65001;
    return EncConvert(from, to, data, n, out, log);
}

bool EncodingConvert::convertToCharsetWithBomSb(int32_t from, StringBuffer &toCharset, const unsigned char *data,
                                                uint32_t n, DataBuffer &out, LogBase &log)
{
    int32_t to = charsetNameToCodePage(toCharset);
    // An unknown name falls back to UTF-8 with its mark. Only UTF-8, UTF-16LE and UTF-16BE targets
    // get a mark.
    if (to == 0 || to == 65001) {
        to = 65001;
        out.append("\xEF\xBB\xBF", 3);
    } else if (to == 1200) {
        out.append("\xFF\xFE", 2);
    } else if (to == 1201) {
        out.append("\xFE\xFF", 2);
    }
    return EncConvert(from, to, data, n, out, log);
}

// UTF-16LE to UTF-8.
bool EncodingConvert::convertFromUnicode(const unsigned char *p, uint32_t numBytes, DataBuffer &out, LogBase &)
{
    if (p == nullptr || numBytes == 0)
        return true;
    // An odd byte count still converts the whole units but reports false. A single byte gives
    // false with nothing written.
    bool ok = (numBytes & 1) == 0;
    uint32_t count = numBytes / 2;
    if (count == 0)
        return false;
    const bool combine = m_combineSurrogates;
    return runWithWriter(out, 3ull * count, [&](auto &w) {
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t u = p[2 * i] | (p[2 * i + 1] << 8);
            if (u < 0x80) {
                // NUL units produce no output.
                if (u != 0)
                    w.put(static_cast<unsigned char>(u));
                continue;
            }
            // Up to four bytes may be stored at q, and each branch advances by exactly what it
            // stored.
            unsigned char *q = w.room(4);
            if (u < 0x800) {
                q[0] = static_cast<unsigned char>(0xC0 | (u >> 6));
                q[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
                w.advance(2);
                continue;
            }
            // With m_combineSurrogates, a high surrogate followed by a low one becomes one
            // four-byte sequence: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            // Otherwise each half is written on its own.
            if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && combine) {
                uint32_t next = p[2 * i + 2] | (p[2 * i + 3] << 8);
                if (next >= 0xDC00 && next <= 0xDFFF) {
                    uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00);
                    uint32_t written = 0;
                    utf8EncodeCodePoint(cp, q, &written);
                    w.advance(written);
                    ++i;
                    continue;
                }
            }
            // Units from 0x800 up, including unpaired or uncombined surrogates, take three bytes.
            q[0] = static_cast<unsigned char>(0xE0 | (u >> 12));
            q[1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
            q[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
            w.advance(3);
        }
        return ok;
    });
}

// UTF-8 to UTF-16LE.
bool EncodingConvert::cv_utf8_to_utf16(const unsigned char *p, uint32_t n, DataBuffer &out, LogBase &)
{
    if (p == nullptr || n == 0)
        return true;
    return runWithWriter(out, 2ull * n, [&](auto &w) {
        // Each unit is written little-endian. The conversion reports success even when bytes were
        // dropped.
        forEachUtf16Unit(p, n, [&](uint32_t unit) { w.unit(unit); });
        return true;
    });
}

bool EncodingConvert::convertFromUnicodeHC(int32_t to, const unsigned char *p, uint32_t n, DataBuffer &out,
                                           LogBase &log)
{
    const HashConvert *table = ensureHashFromUnicode(to, log);
    if (table == nullptr)
        return false;
    // The digits are replaced in a copy so that the caller's input stays untouched. An odd
    // trailing byte is copied but not inspected.
    if (to == 28596 || to == 1256) {
        // Arabic-Indic digits have no byte of their own there; they are written as ASCII digits.
        std::vector<unsigned char> copy(p, p + n);
        for (uint32_t i = 0; i + 1 < n; i += 2) {
            uint32_t u = copy[i] | (copy[i + 1] << 8);
            if (isArabicIndicDigit(u)) {
                copy[i] = static_cast<unsigned char>('0' + (u & 0xF));
                copy[i + 1] = 0;
            }
        }
        return convertFromUnicodeHCVar(table, copy.data(), n, out, log);
    }
    return convertFromUnicodeHCVar(table, p, n, out, log);
}

bool EncodingConvert::convertFromUnicodeHCVar(const HashConvert *table, const unsigned char *p, uint32_t n,
                                              DataBuffer &out, LogBase &)
{
    if (table == nullptr)
        return false;
    // An odd trailing byte is ignored, and input with no whole unit counts as a failure.
    n &= ~1u;
    if (n == 0)
        return false;
    const bool ascii = table->isAsciiCompatible();
    const bool vietnamese = m_toCodePage == 1258;
    // n bytes suffice: n / 2 units of at most two bytes each.
    return runWithWriter(out, n, [&](auto &w) {
        bool ok = true;
        for (uint32_t i = 0; i < n; i += 2)
            ok = encodeUnit(w, table, ascii, vietnamese, p[i] | (p[i + 1] << 8)) && ok;
        return ok;
    });
}

bool EncodingConvert::convertToUnicodeHC(int32_t from, const unsigned char *p, uint32_t n, DataBuffer &out,
                                         LogBase &log)
{
    if (!ensureHashToUnicode(from, log))
        return false;
    out.ensureCapacity(out.getSize() + 2 * n);
    // Double-byte pages decode through their hash; other pages decode through a unit table indexed
    // by byte.
    if (isDoubleByteTableCodePage(from))
        return convertToUnicodeHCVar(cachedDecodingHash(from), p, n, out, log);
    const UnicodeLookup *lookup = cachedUnicodeLookup(from);
    if (lookup == nullptr)
        return false;
    return convertToUnicodeByLookup(lookup, p, n, out, log);
}

bool EncodingConvert::convertToUnicodeByLookup(const UnicodeLookup *lookup, const unsigned char *p, uint32_t n,
                                               DataBuffer &out, LogBase &)
{
    if (lookup == nullptr)
        return false;
    const char16_t *units = lookup->m_units;
    return runWithWriter(out, 2ull * n, [&](auto &w) {
        for (uint32_t i = 0; i < n; ++i) {
            unsigned char b = p[i];
            // NUL bytes are kept as a zero unit, while any other byte whose table unit is 0 is
            // dropped.
            if (b == 0) {
                w.put2(0, 0);
                continue;
            }
            char16_t u = units[b];
            if (u != 0)
                w.unit(u);
        }
        return true;
    });
}

bool EncodingConvert::convertToUnicodeHCVar(const HashConvert *table, const unsigned char *p, uint32_t n,
                                            DataBuffer &out, LogBase &log)
{
    if (table == nullptr) {
        log.logError("convertToUnicodeHCVar: missing hc");
        return false;
    }
    bool ascii = table->isAsciiCompatible();
    return runWithWriter(out, 2ull * n, [&](auto &w) {
        uint32_t i = 0;
        while (i < n) {
            unsigned char b = p[i];
            // NUL, and ASCII bytes when the table is ASCII-compatible, become a unit on their own
            // without a lookup.
            if (b == 0 || (ascii && b < 0x80)) {
                w.put2(b, 0);
                ++i;
                continue;
            }
            // A lead byte is first looked up together with the byte after it; find returning 2
            // means the pair decoded to one unit.
            if (i + 1 < n) {
                unsigned char value[2];
                if (table->find(b, p[i + 1], value) == 2) {
                    w.put2(value[0], value[1]);
                    i += 2;
                    continue;
                }
            }
            // Without a pair match, the byte is decoded alone through m_byteTable and the next
            // byte is read as a new lead. A 0 entry drops the byte.
            char16_t u = table->m_byteTable[b];
            if (u != 0)
                w.unit(u);
            ++i;
        }
        // Like the other decoders, this reports success even when bytes were dropped.
        return true;
    });
}

} // namespace vorlane
