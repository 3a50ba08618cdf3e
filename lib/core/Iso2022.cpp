/*
 * Converts between stateful 7-bit encodings and their 8-bit forms: ISO-2022-JP and Shift-JIS,
 * ISO-2022-KR and EUC-KR, HZ and GBK, and UTF-7 and UTF-16LE. It also offers a delimiter search
 * that follows ISO-2022-JP mode changes. Each converter walks its input once, keeps its mode flags
 * in locals and appends through a BlockOut wrapped around the caller's buffer. The only state
 * shared between calls is the IBM-extension table, built lazily under std::call_once from the code
 * page 932 decoding table and read by both Japanese directions. Most converters drop a sequence
 * cut off by the end of input without a report; gbkToHz and utf7ToUtf16 return false instead.
 */
#include "lib/core/Iso2022.h"

#include <mutex>

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/BlockOut.h"
#include "lib/core/CodePageTables.h"
#include "lib/core/StringCoding.h"

namespace vorlane {

namespace {

// ESC begins a designation. SO and SI shift in and out, which the Japanese code reads as entering
// and leaving half-width kana and the Korean code as entering and leaving two-byte mode.
constexpr unsigned char ESC = 0x1B, SO = 0x0E, SI = 0x0F;

// Shift-JIS codes of the full-width forms of the half-width katakana bytes 0xA1 to 0xDF.
const uint16_t kFullWidthKatakana[63] = {
    0x8142, 0x8175, 0x8176, 0x8141, 0x8145, 0x8392, 0x8340, 0x8342, 0x8344, 0x8346, 0x8348, 0x8383, 0x8385,
    0x8387, 0x8362, 0x815B, 0x8341, 0x8343, 0x8345, 0x8347, 0x8349, 0x834A, 0x834C, 0x834E, 0x8350, 0x8352,
    0x8354, 0x8356, 0x8358, 0x835A, 0x835C, 0x835E, 0x8360, 0x8363, 0x8365, 0x8367, 0x8369, 0x836A, 0x836B,
    0x836C, 0x836D, 0x836E, 0x8371, 0x8374, 0x8377, 0x837A, 0x837D, 0x837E, 0x8380, 0x8381, 0x8382, 0x8384,
    0x8386, 0x8388, 0x8389, 0x838A, 0x838B, 0x838C, 0x838D, 0x838F, 0x8393, 0x814A, 0x814B};

// JIS rows 0x79 to 0x7C (the NEC-selected IBM extensions of code page 932) -> the IBM-extension
// Shift-JIS code of the same character. Derived once from the built-in 932 table: each cell's
// NEC-selected code (rows ED/EE) is decoded and the code in FA40-FC4B with the same character
// taken. The not sign keeps its standard code 0x81CA; the two unassigned cells hold 0x8145.
constexpr uint32_t kIbmCells = 376;
// Index i stands for JIS row 0x79 + i / 94, cell 0x21 + i % 94, so 376 covers four rows of 94
// cells; it is read only through ibmExtensionTable, which ensures it has been filled.
uint16_t g_ibmExtension[kIbmCells];
// Lets std::call_once run the build once even when several threads convert at the same time; the
// others wait until it has finished.
std::once_flag g_ibmOnce;

// Maps a JIS row and cell to a Shift-JIS pair by arithmetic: row 0x30, cell 0x21 gives lead 0x88,
// trail 0x9F; row 0x21, cell 0x21 gives 0x81, 0x40.
inline void jisToSjis(unsigned char row, unsigned char cell, unsigned char &lead, unsigned char &trail)
{
    // Two consecutive rows share one lead byte, and rows from 0x5F jump to the 0xE0 block instead
    // of running past 0x9F. Row 0x5E gives 0x9F, row 0x5F gives 0xE0 and row 0x79 gives 0xED.
    lead = static_cast<unsigned char>(((row + 1) >> 1) + (row < 0x5F ? 0x70 : 0xB0));
    // An even row takes trail bytes 0x9F to 0xFC. An odd row takes 0x40 upward, adding one more
    // from cell 0x60 so that 0x7F is skipped.
    if ((row & 1) == 0)
        trail = static_cast<unsigned char>(cell + 0x7E);
    else
        trail = static_cast<unsigned char>(cell < 0x60 ? cell + 0x1F : cell + 0x20);
}

// Inverse of jisToSjis: lead 0x88, second 0x9F gives row 0x30, cell 0x21, and lead 0x81, second
// 0x40 gives row 0x21, cell 0x21.
inline void sjisToJis(unsigned char lead, unsigned char second, unsigned char &row, unsigned char &cell)
{
    // The lead byte gives the even row of its pair; a second byte below 0x9F means the odd row
    // just before it.
    int r = lead < 0xA0 ? (lead - 0x70) * 2 : (lead - 0xB0) * 2;
    if (second < 0x9F)
        r -= 1;
    // Undoes the three trail offsets: 0x9F and up belong to even rows, while 0x80 to 0x9E and
    // bytes below 0x7F belong to odd rows, with the 0x7F gap removed.
    int c = second >= 0x9F ? second - 0x7E : (second >= 0x80 ? second - 0x20 : second - 0x1F);
    row = static_cast<unsigned char>(r);
    cell = static_cast<unsigned char>(c);
}

// For each cell, decodes the cell's NEC-selected Shift-JIS code through the 932 decoding table,
// then scans FA40 to FC4B for a code that decodes to the same two bytes. This costs up to 376
// times 524 lookups, paid once.
void buildIbmExtension()
{
    // Messages from loading the table are discarded.
    LogNull log;
    ensureHashToUnicode(932, log);
    // When this returns null, every cell other than the not sign keeps 0x8145.
    const HashConvert *dec = cachedDecodingHash(932);
    for (uint32_t i = 0; i < kIbmCells; ++i) {
        unsigned char row = static_cast<unsigned char>(0x79 + i / 94);
        unsigned char cell = static_cast<unsigned char>(0x21 + i % 94);
        uint16_t code = 0x8145;
        if (row == 0x7C && cell == 0x7B) {
            code = 0x81CA;
        } else if (dec != nullptr) {
            unsigned char lead, trail, unit[2], other[2];
            jisToSjis(row, cell, lead, trail);
            // Only a cell whose own code decodes to two bytes is searched; otherwise it keeps
            // 0x8145.
            if (dec->find(lead, trail, unit) == 2) {
                // Ascending scan where the first code with an equal unit wins, so duplicates
                // resolve to the lowest code.
                for (uint32_t c = 0xFA40; c <= 0xFC4B; ++c) {
                    if (dec->find(static_cast<unsigned char>(c >> 8), static_cast<unsigned char>(c), other) == 2 &&
                        other[0] == unit[0] && other[1] == unit[1]) {
                        code = static_cast<uint16_t>(c);
                        break;
                    }
                }
            }
        }
        g_ibmExtension[i] = code;
    }
}

// Builds the table on first use; the pointer refers to static storage and stays valid.
const uint16_t *ibmExtensionTable()
{
    std::call_once(g_ibmOnce, buildIbmExtension);
    return g_ibmExtension;
}

// Index of an IBM-extension code in the table, or -1.
int ibmExtensionIndex(uint16_t code)
{
    // Codes outside FA40 to FC4B answer -1 without building the table.
    if (code < 0xFA40 || code > 0xFC4B)
        return -1;
    const uint16_t *t = ibmExtensionTable();
    // Linear search returning the lowest index holding the code.
    for (uint32_t i = 0; i < kIbmCells; ++i)
        if (t[i] == code)
            return static_cast<int>(i);
    return -1;
}

// At the ESC at p[i] (repeated ESCs count as one): applies a designation (ESC $ @ and ESC $ B
// two-byte, ESC ( B and ESC ( J ASCII with the shift off, ESC ( I half-width kana) and moves i
// past the sequence; an unknown one is skipped as two bytes. False when the input ends inside it.
bool readJisEscape(const unsigned char *p, uint32_t n, uint32_t &i, bool &twoByte, bool &kana, bool &shift)
{
    while (i + 1 < n && p[i + 1] == ESC)
        ++i;
    // Returning false leaves i on the last ESC, and every caller then stops, so a sequence cut off
    // at the end yields nothing more.
    if (i + 1 >= n)
        return false;
    unsigned char c1 = p[i + 1];
    if (c1 == '$' || c1 == '(') {
        if (i + 2 >= n)
            return false;
        unsigned char c2 = p[i + 2];
        // The two-byte designations leave the shift flag set if SO had set it.
        if (c1 == '$' && (c2 == '@' || c2 == 'B')) {
            twoByte = true;
            kana = false;
            i += 3;
        } else if (c1 == '(' && (c2 == 'B' || c2 == 'J')) {
            twoByte = kana = shift = false;
            i += 3;
        } else if (c1 == '(' && c2 == 'I') {
            kana = true;
            twoByte = false;
            i += 3;
        } else {
            // Only ESC and the introducer are skipped; the third byte is read again as data.
            i += 2;
        }
    } else {
        i += 2;
    }
    return true;
}

} // namespace

// Appends the Shift-JIS form of ISO-2022-JP input. It stops without a report at an escape or a
// two-byte pair cut off by the end of input.
void Japanese::iso2022ToShiftJis(const unsigned char *p, uint32_t n, DataBuffer &out)
{
    BlockOut w(out);
    bool twoByte = false, kana = false, shift = false;
    uint32_t i = 0;
    while (i < n) {
        unsigned char b = p[i];
        // SI matters only after SO; without it, SI is handled like any other data byte.
        if (b == SI && shift) {
            twoByte = kana = shift = false;
            ++i;
            continue;
        }
        // Line ends are copied and end two-byte mode, clearing kana too. Kana entered while not in
        // two-byte mode carries over the line end.
        if (b == '\r' || b == '\n') {
            w.put(b);
            if (twoByte)
                twoByte = kana = false;
            ++i;
            continue;
        }
        if (b == ESC) {
            if (!readJisEscape(p, n, i, twoByte, kana, shift))
                return;
            continue;
        }
        if (twoByte) {
            if (i + 1 >= n)
                return;
            unsigned char row = b, cell = p[i + 1];
            i += 2;
            // Rows 0x79 to 0x7C are the NEC-selected IBM extensions, rewritten to their FA40-FC4B
            // codes. For example, row 0x7A, cell 0x23 gives index 94 + 2 = 96.
            if (row >= 0x79 && row <= 0x7C && cell >= 0x21) {
                uint32_t idx = (row - 0x79) * 94u + (cell - 0x21u);
                // Row 0x7C, cell 0x7F gives index 376, outside the table, and takes the arithmetic
                // path below.
                if (idx < kIbmCells) {
                    uint16_t code = ibmExtensionTable()[idx];
                    w.put(static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code));
                    continue;
                }
            }
            unsigned char lead, trail;
            jisToSjis(row, cell, lead, trail);
            w.put(lead, trail);
            continue;
        }
        // In kana mode each byte gains the high bit, so 0x31 becomes half-width 0xB1. Otherwise SO
        // enters kana mode and other bytes are copied.
        ++i;
        if (kana)
            w.put(static_cast<unsigned char>(b + 0x80));
        else if (b == SO)
            shift = kana = true;
        else
            w.put(b);
    }
}

// Appends ISO-2022-JP for Shift-JIS input. Double-byte characters, including half-width katakana
// widened to full-width, go out as JIS pairs inside ESC $ B runs, and a run is closed with ESC ( B
// before a line end, before an ASCII byte and at the end.
void Japanese::shiftJisToIso2022(const unsigned char *p, uint32_t n, DataBuffer &out)
{
    BlockOut w(out);
    bool twoByte = false;
    // Writes ESC $ B only when no run is open, so consecutive characters share one designation.
    auto writeJis = [&](unsigned char row, unsigned char cell) {
        if (!twoByte) {
            w.put(ESC, '$', 'B');
            twoByte = true;
        }
        w.put(row, cell);
    };
    auto writeSjis = [&](unsigned char lead, unsigned char second) {
        unsigned char row, cell;
        sjisToJis(lead, second, row, cell);
        writeJis(row, cell);
    };
    uint32_t i = 0;
    while (i < n) {
        unsigned char b = p[i];
        if (b == '\r' || b == '\n') {
            if (twoByte) {
                w.put(ESC, '(', 'B');
                twoByte = false;
            }
            w.put(b);
            ++i;
            continue;
        }
        // Shift-JIS lead bytes; 0xA0 to 0xDF lie between the two ranges and are handled below.
        bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
        if (lead) {
            if (i + 1 >= n)
                break; // a lead byte at the very end is dropped
            unsigned char second = p[i + 1];
            i += 2;
            // Lead bytes from 0xFA whose code is in the table go out in their NEC-selected JIS
            // rows; codes not found fall through to the arithmetic mapping.
            if (b >= 0xFA) {
                int idx = ibmExtensionIndex(static_cast<uint16_t>(b << 8 | second));
                if (idx >= 0) {
                    // Index 96 gives row 0x79 + 1 = 0x7A and cell 0x21 + 2 = 0x23.
                    writeJis(static_cast<unsigned char>(0x79 + idx / 94), static_cast<unsigned char>(0x21 + idx % 94));
                    continue;
                }
            }
            // A second byte outside 0x40 to 0xFC is no valid trail, so both bytes are copied
            // unchanged and the run is left as it is.
            if (second >= 0x40 && second <= 0xFC) {
                writeSjis(b, second);
            } else {
                w.put(b);
                w.put(second);
            }
            continue;
        }
        // Half-width katakana is widened through kFullWidthKatakana, indexed from 0xA1.
        if (b >= 0xA1 && b <= 0xDF) {
            uint16_t code = kFullWidthKatakana[b - 0xA1];
            ++i;
            // A following voiced mark 0xDE merges into the kana that take one (0xB3, 0xB6 to 0xC4,
            // 0xCA to 0xCE). The result is the code one above the plain form, or 0x8394 for 0xB3.
            if (i < n && p[i] == 0xDE && (b == 0xB3 || (b >= 0xB6 && b <= 0xC4) || (b >= 0xCA && b <= 0xCE))) {
                code = b == 0xB3 ? 0x8394 : static_cast<uint16_t>(code + 1);
                ++i;
            } else if (i < n && p[i] == 0xDF && b >= 0xCA && b <= 0xCE) {
                code = static_cast<uint16_t>(code + 2);
                ++i;
            }
            writeSjis(static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code));
            continue;
        }
        // Inside a run, the remaining high bytes above 0x80 are taken as pairs too; a single one
        // at the end is dropped.
        if (twoByte && b > 0x80) {
            if (i + 1 >= n)
                break;
            writeSjis(b, p[i + 1]);
            i += 2;
            continue;
        }
        // Any other byte is written as ASCII, closing an open run first.
        if (twoByte) {
            w.put(ESC, '(', 'B');
            twoByte = false;
        }
        w.put(b);
        ++i;
    }
    if (twoByte)
        w.put(ESC, '(', 'B');
}

// Tracks modes as iso2022ToShiftJis does, so bytes inside two-byte pairs or kana never match a
// delimiter. A double quote toggles the quoted state and is never returned, even when passed as a
// delimiter. The result points into data.
const unsigned char *Japanese::findDelimiter(char d1, char d2, const unsigned char *p, uint32_t n)
{
    bool twoByte = false, kana = false, shift = false, quoted = false;
    uint32_t i = 0;
    while (i < n) {
        unsigned char b = p[i];
        if (b == SI && shift) {
            twoByte = kana = shift = false;
            ++i;
            continue;
        }
        // Any line end here clears two-byte and kana mode, whether or not two-byte mode was on.
        if (b == '\r' || b == '\n') {
            twoByte = kana = false;
            ++i;
            continue;
        }
        if (b == ESC) {
            if (!readJisEscape(p, n, i, twoByte, kana, shift))
                return nullptr;
            continue;
        }
        if (twoByte) {
            // A pair cut off by the end means no delimiter is reported.
            if (i + 1 >= n)
                return nullptr;
            i += 2;
            continue;
        }
        if (kana) {
            ++i;
            continue;
        }
        if (b == SO) {
            shift = kana = true;
            ++i;
            continue;
        }
        if (b == '"')
            quoted = !quoted;
        else if (!quoted && (b == static_cast<unsigned char>(d1) || b == static_cast<unsigned char>(d2)))
            return p + i;
        ++i;
    }
    return nullptr;
}

// Appends EUC-KR for ISO-2022-KR input. SO and SI switch between ASCII and two-byte mode, and each
// pair gets its high bits set, so 0x30 0x21 becomes 0xB0 0xA1.
void Korean::iso2022ToEucKr(const unsigned char *p, uint32_t n, DataBuffer &out)
{
    BlockOut w(out);
    bool twoByte = false;
    uint32_t i = 0;
    while (i < n) {
        unsigned char b = p[i];
        if (b == ESC) {
            // The designator ESC $ ) C needs all four bytes present; it is dropped and selects
            // ASCII mode. Any other ESC loses only the ESC byte, and the bytes after it are read
            // as data.
            if (n - i > 3 && p[i + 1] == '$' && p[i + 2] == ')' && p[i + 3] == 'C') {
                twoByte = false;
                i += 4;
            } else {
                ++i;
            }
            continue;
        }
        if (b == SO) {
            twoByte = true;
            ++i;
            continue;
        }
        if (b == SI) {
            twoByte = false;
            ++i;
            continue;
        }
        if (twoByte) {
            // An odd byte at the end of a two-byte run is dropped.
            if (i + 1 >= n)
                break;
            w.put(static_cast<unsigned char>(b | 0x80), static_cast<unsigned char>(p[i + 1] | 0x80));
            i += 2;
            continue;
        }
        w.put(b);
        ++i;
    }
}

// Appends ISO-2022-KR for EUC-KR input: the designator comes once at the start, then SO before and
// SI after each run of two-byte characters. Those bytes lose their high bits, so 0xB0 0xA1 becomes
// 0x30 0x21.
void Korean::eucKrToIso2022(const unsigned char *p, uint32_t n, DataBuffer &out)
{
    // Empty input gives empty output, without the designator.
    if (n == 0)
        return;
    BlockOut w(out);
    w.put(ESC, '$', ')');
    w.put('C');
    bool twoByte = false;
    uint32_t i = 0;
    while (i < n) {
        unsigned char b = p[i];
        if (b >= 0x80) {
            // A lone high byte at the end is dropped.
            if (i + 1 >= n)
                break;
            if (!twoByte) {
                w.put(SO);
                twoByte = true;
            }
            w.put(static_cast<unsigned char>(b - 0x80), static_cast<unsigned char>(p[i + 1] & 0x7F));
            i += 2;
            continue;
        }
        if (twoByte) {
            w.put(SI);
            twoByte = false;
        }
        w.put(b);
        ++i;
    }
}

// ---------------------------------------------------------------- HZ

void HzGb::hzToGbk(const unsigned char *p, uint32_t n, DataBuffer &out)
{
    // Appends GBK for HZ input. GB mode ends at '~}' or any line end, GB pairs get their high bits
    // set (0x30 0x21 becomes 0xB0 0xA1), and outside GB mode bytes with the high bit set are
    // dropped.
    BlockOut w(out);
    bool gb = false;
    uint32_t i = 0;
    while (i < n) {
        unsigned char b = p[i];
        // A tilde as the last byte skips this branch: in GB mode it is dropped, outside it is
        // copied.
        if (b == '~' && i + 1 < n) {
            unsigned char c = p[i + 1];
            // '~~' and '~{' count only outside GB mode, '~}' only inside; in the other mode they
            // reach the unknown-escape branch.
            if (!gb && c == '~') {
                w.put('~');
            } else if (!gb && c == '{') {
                gb = true;
            } else if (gb && c == '}') {
                gb = false;
            } else if (c == '\n') {
                // line continuation
            } else if (c == '\r' && i + 2 < n && p[i + 2] == '\n') {
                // '~' CR LF is a continuation too: with the shared advance all three bytes are
                // skipped and nothing is written.
                ++i;
            } else {
                ++i; // an unknown escape: the tilde is dropped, the byte after it is read again
                continue;
            }
            i += 2;
            continue;
        }
        if (b == '\r' || b == '\n') {
            gb = false; // a GB run never spans lines
            w.put(b);
            ++i;
            continue;
        }
        if (gb) {
            if (i + 1 < n && b >= 0x21 && b <= 0x7E && p[i + 1] >= 0x21 && p[i + 1] <= 0x7E) {
                w.put(static_cast<unsigned char>(b | 0x80), static_cast<unsigned char>(p[i + 1] | 0x80));
                i += 2;
            } else {
                ++i; // not a GB pair: dropped
            }
            continue;
        }
        if (b < 0x80)
            w.put(b);
        ++i;
    }
}

// Appends HZ for GBK input. GB 2312 pairs (lead 0xA1-0xF7, trail 0xA1-0xFE) are written with high
// bits cleared inside '~{' ... '~}', opened at the first pair of a stretch and closed before the
// next ASCII byte and at the end.
bool HzGb::gbkToHz(const unsigned char *p, uint32_t n, DataBuffer &out)
{
    BlockOut w(out);
    bool gb = false, ok = true;
    uint32_t i = 0;
    while (i < n) {
        unsigned char b = p[i];
        if (b < 0x80) {
            if (gb) {
                w.put('~', '}');
                gb = false;
            }
            // A literal tilde is doubled so the decoder does not take it for an escape.
            if (b == '~')
                w.put('~', '~');
            else
                w.put(b);
            ++i;
            continue;
        }
        // A lead byte at the end of input is dropped and makes the result false.
        if (i + 1 >= n) {
            ok = false;
            break;
        }
        unsigned char t = p[i + 1];
        i += 2;
        // A pair outside GB 2312 is dropped without closing an open run.
        if (b >= 0xA1 && b <= 0xF7 && t >= 0xA1 && t <= 0xFE) {
            if (!gb) {
                w.put('~', '{');
                gb = true;
            }
            w.put(static_cast<unsigned char>(b & 0x7F), static_cast<unsigned char>(t & 0x7F));
        } else {
            ok = false; // GBK only: HZ has no way to write it
        }
    }
    if (gb)
        w.put('~', '}');
    return ok;
}

// ---------------------------------------------------------------- UTF-7

namespace {

// True for the units written as themselves: ASCII letters, digits, the listed punctuation, space,
// tab, CR and LF. '+' and every other unit go into a base64 run.
bool isDirect(uint32_t u)
{
    if (u >= 0x80)
        return false;
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9'))
        return true;
    switch (u) {
    case '\'': case '(': case ')': case ',': case '-': case '.': case '/': case ':': case '?':
    case ' ': case '\t': case '\r': case '\n':
        return true;
    default:
        return false;
    }
}

// Gives A-Z 0-25, a-z 26-51, 0-9 52-61, '+' 62 and '/' 63; any other byte, '-' included, answers
// -1 and so ends a run.
int base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

// Copies units that isDirect accepts. Others, surrogates included, are packed 16 bits each into
// base64 runs opened by '+'. An odd trailing input byte is ignored.
bool utf16ToUtf7(const DataBuffer &in, DataBuffer &out)
{
    const unsigned char *p = in.getData();
    uint32_t count = in.getSize() / 2;
    uint32_t i = 0;
    // A leading little-endian byte-order mark is skipped.
    if (count != 0 && p[0] == 0xFF && p[1] == 0xFE)
        i = 1;
    BlockOut w(out);
    bool inRun = false;
    uint32_t bits = 0;
    int nbits = 0;
    // Pads leftover bits with zeros to one last 6-bit character and ends with '-'. The unit 0x00E9
    // emits indices 0 and 14 with 1001 left, which pads to 100100, index 36.
    auto closeRun = [&]() {
        if (nbits > 0)
            w.put(static_cast<unsigned char>(kBase64Alphabet[(bits << (6 - nbits)) & 0x3F]));
        w.put('-');
        inRun = false;
        bits = 0;
        nbits = 0;
    };
    for (; i < count; ++i) {
        uint32_t u = p[2 * i] | (p[2 * i + 1] << 8);
        if (isDirect(u)) {
            if (inRun)
                closeRun();
            w.put(static_cast<unsigned char>(u));
            continue;
        }
        // A plus sign outside a run is written as '+-'; inside a run it is encoded like any other
        // unit.
        if (u == '+' && !inRun) {
            w.put('+', '-');
            continue;
        }
        if (!inRun) {
            w.put('+');
            inRun = true;
        }
        bits = (bits << 16) | u;
        nbits += 16;
        // Emits every complete 6-bit group; three units make exactly eight characters with nothing
        // left over.
        while (nbits >= 6) {
            nbits -= 6;
            w.put(static_cast<unsigned char>(kBase64Alphabet[(bits >> nbits) & 0x3F]));
        }
        // Keeps only the fewer than 6 unused bits, so bits never needs more than 21.
        bits &= (1u << nbits) - 1;
    }
    if (inRun)
        closeRun();
    return true;
}

// Appends UTF-16LE for UTF-7 input, returning false for malformed input. Bytes outside a run are
// not checked against isDirect: each is copied as one code unit.
bool utf7ToUtf16(const DataBuffer &in, DataBuffer &out)
{
    const unsigned char *p = in.getData();
    uint32_t n = in.getSize();
    // Empty input is valid and writes nothing.
    if (n == 0)
        return true;
    BlockOut w(out);
    bool ok = true;
    bool inRun = false;
    uint32_t bits = 0;
    int nbits = 0;
    uint32_t decoded = 0, runLength = 0;
    // Closes a run at its first non-base64 byte or at the end of input; decoded counts units
    // written, runLength base64 characters read.
    auto endRun = [&](bool minusFollows) {
        // "+-" is the plus sign; any other empty run, or leftover bits that are not zero,
        // is malformed.
        if (decoded == 0 && !(runLength == 0 && minusFollows))
            ok = false;
        if (runLength == 0 && minusFollows)
            w.put('+', 0);
        // Leftover bits must be zero padding: '+AOl-' leaves 01 after its unit and is malformed.
        if (nbits > 0 && (bits & ((1u << nbits) - 1)) != 0)
            ok = false;
        inRun = false;
        bits = 0;
        nbits = 0;
    };
    for (uint32_t i = 0; i < n; ++i) {
        unsigned char b = p[i];
        if (inRun) {
            int v = base64Value(b);
            if (v >= 0) {
                ++runLength;
                bits = (bits << 6) | static_cast<uint32_t>(v);
                nbits += 6;
                // Each 16 bits form one unit, written low byte first. '+AOk-' gathers indices 0,
                // 14 and 36, 18 bits in all, giving 0x00E9 with two zero bits left.
                if (nbits >= 16) {
                    nbits -= 16;
                    uint32_t u = (bits >> nbits) & 0xFFFF;
                    w.put(static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8));
                    ++decoded;
                    bits &= (1u << nbits) - 1;
                }
                continue;
            }
            // A '-' ending the run is consumed. Any other byte is processed below, so '+' may
            // start the next run at once.
            endRun(b == '-');
            if (b == '-')
                continue;
        }
        if (b == '+') {
            inRun = true;
            decoded = 0;
            runLength = 0;
            continue;
        }
        if (b >= 0x80)
            ok = false; // not UTF-7; kept as its Latin-1 code unit so nothing is lost
        w.put(b, 0);
    }
    // Input ending inside a run is judged as a run without '-', so a bare '+' at the end is
    // malformed.
    if (inRun)
        endRun(false);
    return ok;
}

} // namespace vorlane
