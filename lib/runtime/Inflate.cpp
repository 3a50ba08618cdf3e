/*
 * Decodes deflate data, raw or inside a zlib header and Adler-32 trailer, and handles the 64 KB
 * window with its extended length and distance codes once setDeflate64 has been called.
 * inflateBlock and inflateSource feed input to step, a resumable state machine that pulls bits
 * through refill and takeBits and returns kNeedInput without losing progress whenever bits run
 * short. Huffman tables come from buildHuffTable: either the shared fixed pair or dynamic ones
 * rebuilt for each block. Decoded bytes land in a circular window that also serves as match
 * history, and flushWindow writes the unwritten span to the output when the window fills and at
 * the end of each inflateBlock call. fastLoop decodes the bulk of compressed blocks and hands back
 * to step near the end of the window or of the input.
 */
#include "lib/runtime/Inflate.h"

#include "lib/core/LogBase.h"
#include "lib/runtime/DataSource.h"
#include "lib/runtime/IoParams.h"
#include "lib/runtime/Output.h"
#include "lib/runtime/ProgressMonitor.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace vorlane {

namespace {

// Marks an entry that holds no symbol: either a link to a sub-table or a bit pattern that no code
// uses.
constexpr uint16_t kNoSymbol = 0xFFFF;
// Root tables index at most 9 bits, and longer codes go through one sub-table level, so a lookup
// takes at most two reads.
constexpr uint32_t kMaxRootBits = 9;
// The longest match a standard length code yields. fastLoop keeps this much room before the
// window's end, so literals and ordinary matches never cross it.
constexpr uint32_t kMaxMatch = 258;

// Indexed by length symbol minus 257, and the base plus the extra bits read gives the match
// length. E.g. symbol 266 is index 9: base 13 with 1 extra bit, so the length is 13 or 14.
const uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Indexed by distance symbol. Symbols 30 and 31 are accepted only with the 64 KB window, and both
// decoders reject them otherwise.
const uint32_t kDistBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
const uint8_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
                                7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// Position i says which code-length symbol the i-th 3-bit length of a dynamic block header belongs
// to.
const uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Huffman codes are assigned most significant bit first but arrive least significant bit first, so
// table indexes use the reversed code. E.g. code 6 of length 3 (110) becomes 3 (011).
uint32_t reverseBits(uint32_t code, uint32_t length)
{
    uint32_t r = 0;
    for (uint32_t i = 0; i < length; ++i) {
        r = (r << 1) | (code & 1);
        code >>= 1;
    }
    return r;
}

// Builds a canonical Huffman decode table. Over-subscribed sets are refused, and so are
// incomplete ones except a single code of length 1 (allowed for literal/length and distance
// codes) and, for distance codes, no codes at all.
bool buildHuffTable(const uint8_t *lengths, uint32_t count, bool allowSparse, InflateHuffTable &t)
{
    // Counts the symbols of each code length. Entry 0 is cleared afterwards because length 0 marks
    // an unused symbol that takes no code space.
    uint32_t blCount[16] = {};
    for (uint32_t i = 0; i < count; ++i)
        ++blCount[lengths[i]];
    blCount[0] = 0;
    uint32_t maxLen = 0;
    uint32_t total = 0;
    // left is the code space still free at the current length and doubles at each step, so a value
    // below zero means more codes than fit. E.g. lengths {1,2,3,3} give 2-1=1, then 2-1=1, then
    // 2-2=0: a complete set.
    int32_t left = 1;
    for (uint32_t len = 1; len <= 15; ++len) {
        left <<= 1;
        left -= int32_t(blCount[len]);
        if (left < 0)
            return false;
        if (blCount[len] != 0)
            maxLen = len;
        total += blCount[len];
    }
    // Free space left over means an incomplete set, and only the sparse cases named above pass,
    // and only when the caller allows them.
    if (left > 0 && !(allowSparse && (total == 0 || (total == 1 && maxLen == 1))))
        return false;

    // The root index width is the longest length capped at 9, and at least 1, so an empty distance
    // set still gets a two-entry table whose entries both decode as invalid.
    const uint32_t rootBits = maxLen == 0 ? 1 : (maxLen < kMaxRootBits ? maxLen : kMaxRootBits);
    const uint32_t rootSize = 1u << rootBits;
    t.rootBits = rootBits;
    t.entries.assign(rootSize, InflateHuffEntry{kNoSymbol, 0, 0, 0});

    // The first canonical code of each length is the previous length's first code plus its count,
    // shifted left. For {1,2,3,3}, lengths 1, 2 and 3 start at 0, 2 (10) and 6 (110).
    uint32_t nextCode[16] = {};
    uint32_t code = 0;
    for (uint32_t len = 1; len <= 15; ++len) {
        code = (code + blCount[len - 1]) << 1;
        nextCode[len] = code;
    }
    blCount[0] = 0;

    // Sub-table sizes: the longest code behind each root prefix.
    if (maxLen > rootBits) {
        // Records, for each root index, how far the longest code reached through it extends past
        // rootBits. probe walks the same canonical codes as the fill below, so nextCode stays
        // untouched for it.
        uint8_t subLen[1u << kMaxRootBits] = {};
        uint32_t probe[16];
        std::memcpy(probe, nextCode, sizeof probe);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t len = lengths[i];
            if (len <= rootBits)
                continue;
            // The low rootBits bits of the reversed code are the root index through which this
            // long code is reached.
            const uint32_t idx = reverseBits(probe[len]++, len) & (rootSize - 1);
            if (len - rootBits > subLen[idx])
                subLen[idx] = uint8_t(len - rootBits);
        }
        // Each root index that has longer codes becomes a link, and its own sub-table is appended
        // to the array, sized by that index's longest code.
        for (uint32_t idx = 0; idx < rootSize; ++idx) {
            if (subLen[idx] == 0)
                continue;
            const uint32_t offset = uint32_t(t.entries.size());
            t.entries[idx] = InflateHuffEntry{kNoSymbol, uint8_t(rootBits), subLen[idx], offset};
            t.entries.resize(offset + (1u << subLen[idx]), InflateHuffEntry{kNoSymbol, 0, 0, 0});
        }
    }

    for (uint32_t sym = 0; sym < count; ++sym) {
        const uint32_t len = lengths[sym];
        if (len == 0)
            continue;
        // Within each length, codes are handed out in symbol order, which is what makes the set
        // canonical.
        const uint32_t rev = reverseBits(nextCode[len]++, len);
        if (len <= rootBits) {
            // A short code matches every index whose low len bits equal it, so it is copied once
            // every 2^len entries. E.g. rootBits 3, len 1 and rev 0 fill entries 0, 2, 4 and 6.
            for (uint32_t i = rev; i < rootSize; i += 1u << len)
                t.entries[i] = InflateHuffEntry{uint16_t(sym), uint8_t(len), 0, 0};
        } else {
            // This is the link made above for the code's root index. The bits after the root index
            // select the entry in its sub-table, and they are replicated like the root case when
            // the code is shorter than the sub-table's width.
            const InflateHuffEntry link = t.entries[rev & (rootSize - 1)];
            const uint32_t subLen = len - rootBits;
            for (uint32_t i = rev >> rootBits; i < (1u << link.subBits); i += 1u << subLen)
                t.entries[link.sub + i] = InflateHuffEntry{uint16_t(sym), uint8_t(subLen), 0, 0};
        }
    }
    return true;
}

// The fixed tables of block type 1, built from the lengths the format fixes: 8, 9, 7 and 8 bits
// across the four literal/length ranges, and 5 bits for all 32 distance symbols.
struct FixedTables {
    InflateHuffTable lit;
    InflateHuffTable dist;
    FixedTables()
    {
        uint8_t lens[288];
        for (uint32_t i = 0; i < 288; ++i)
            lens[i] = i < 144 ? 8 : (i < 256 ? 9 : (i < 280 ? 7 : 8));
        buildHuffTable(lens, 288, false, lit);
        uint8_t dl[32];
        std::memset(dl, 5, sizeof dl);
        buildHuffTable(dl, 32, false, dist);
    }
};

const FixedTables &fixedTables()
{
    // A function-local static, so the tables are built once on first use, and the language makes
    // concurrent first calls wait for that single construction.
    static const FixedTables tables;
    return tables;
}

// Reads 8 bytes as a little-endian value whatever the host byte order. memcpy allows the input to
// be unaligned.
inline uint64_t load64le(const unsigned char *p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

} // namespace

// Forces the shared fixed tables to be built before any decoding starts.
InflateState::InflateState() { fixedTables(); }

InflateState::~InflateState()
{
    std::free(m_window);
    m_window = nullptr;
}

// Appends whole input bytes above the buffered bits until at least 56 bits are held or the input
// runs out. The count is at most 55 before an add, so at most 63 bits are ever buffered and the
// shift stays within the 64-bit buffer.
void InflateState::refill()
{
    while (m_bitCount < 56 && m_in < m_inEnd) {
        m_bitBuf |= uint64_t(*m_in++) << m_bitCount;
        m_bitCount += 8;
    }
}

// Writes the bytes decoded since the last flush and, when the window is full, wraps the write
// position to 0. The window keeps its contents because later matches may still reach back into
// them.
bool InflateState::flushWindow()
{
    const uint32_t n = m_pos - m_written;
    bool ok = true;
    if (n != 0)
        ok = m_output->writeBytesPM(m_window + m_written, n, m_monitor, *m_log);
    if (m_pos == m_windowSize)
        m_pos = 0;
    m_written = m_pos;
    return ok;
}

// Indexes the table with the low buffered bits, follows a root link into its sub-table, and
// consumes the code only once that many bits are actually held. Bits above m_bitCount are zero, so
// a lookup made on a short buffer is trusted only after the length check.
InflateState::StepResult InflateState::decodeSymbol(const InflateHuffTable &table, uint32_t &symbol,
                                                    int32_t invalidError)
{
    const InflateHuffEntry *e = &table.entries[m_bitBuf & ((1u << table.rootBits) - 1)];
    uint32_t used = 0;
    if (e->symbol == kNoSymbol && e->subBits != 0) {
        used = e->bits;
        e = &table.entries[e->sub + ((m_bitBuf >> used) & ((1u << e->subBits) - 1))];
    }
    if (e->symbol == kNoSymbol) {
        // With the input used up, bits still to come could select a valid code.
        if (m_in == m_inEnd && m_bitCount < 15)
            return kNeedInput;
        return fail(invalidError);
    }
    // There are too few bits for the matched code. Nothing is consumed, so the same lookup is
    // repeated once more input arrives.
    if (m_bitCount < used + e->bits)
        return kNeedInput;
    takeBits(used + e->bits);
    symbol = e->symbol;
    return kContinue;
}

// Copies byte by byte through putByte, which flushes and wraps the window whenever it fills, so
// any length works at any position.
InflateState::StepResult InflateState::copyMatch(uint32_t length, uint32_t distance)
{
    // A distance beyond the window, or beyond everything produced so far, would read bytes that
    // were never written.
    if (distance == 0 || distance > m_windowSize || uint64_t(distance) > m_totalOut)
        return fail(kDistanceTooFar);
    // The source wraps around the circular window. E.g. position 10, distance 20 and window 32768
    // start the source at 32758.
    uint32_t src = m_pos >= distance ? m_pos - distance : m_pos + m_windowSize - distance;
    // The byte order matters when distance < length: the copy reads bytes it wrote moments
    // earlier, which repeats the pattern.
    while (length-- != 0) {
        const uint8_t b = m_window[src];
        if (++src == m_windowSize)
            src = 0;
        if (!putByte(b))
            return fail(kOutputFailedMatch);
    }
    return kContinue;
}

// Decodes literal/length symbols while at least 16 input bytes remain and a longest match
// fits in the window without reaching its end. False when a block ended or an error stopped it
// (the state tells which); true when it ran out of room.
bool InflateState::fastLoop(const unsigned char *&in, const unsigned char *end)
{
    // Works on local copies of the position and bit buffer and writes them back at the end.
    // Meanwhile m_pos keeps the starting position, so pos - m_pos is what this call has produced.
    const InflateHuffEntry *lit = m_litTable->entries.data();
    const InflateHuffEntry *dist = m_distTable->entries.data();
    const uint64_t litMask = (1u << m_litTable->rootBits) - 1;
    const uint64_t distMask = (1u << m_distTable->rootBits) - 1;
    const bool wide = m_windowSize == 65536;
    unsigned char *window = m_window;
    uint32_t pos = m_pos;
    uint64_t buf = m_bitBuf;
    uint32_t count = m_bitCount;
    bool stopped = false;

    // At least 16 input bytes keep both 8-byte loads of one iteration inside the input.
    while (end - in >= 16 && pos + kMaxMatch < m_windowSize) {
        // Loads 8 bytes but keeps only the whole bytes that fit above count, and advances in by
        // that many. E.g. count 10 takes 6 bytes and becomes 58, which equals 10|56.
        buf |= load64le(in) << count;
        in += (63 - count) >> 3;
        count |= 56;

        const InflateHuffEntry *e = &lit[buf & litMask];
        // A kNoSymbol root entry is either a link (subBits set) or a pattern that no code uses.
        if (e->symbol == kNoSymbol) {
            if (e->subBits == 0) {
                m_error = kBadLiteralLengthCode;
                stopped = true;
                break;
            }
            // A link's root bits are consumed before the following bits index its sub-table.
            buf >>= e->bits;
            count -= e->bits;
            e = &lit[e->sub + (buf & ((1u << e->subBits) - 1))];
            if (e->symbol == kNoSymbol) {
                m_error = kBadLiteralLengthCode;
                stopped = true;
                break;
            }
        }
        buf >>= e->bits;
        count -= e->bits;
        const uint32_t sym = e->symbol;
        // Literals are stored directly, since the loop condition keeps pos far enough from the
        // window's end.
        if (sym < 256) {
            window[pos++] = uint8_t(sym);
            continue;
        }
        // End of block: the loop stops and returns to the block-header state without an error.
        if (sym == 256) {
            m_state = 1;
            stopped = true;
            break;
        }
        if (sym > 285) {
            m_error = kBadLiteralLengthCode;
            stopped = true;
            break;
        }
        uint32_t length;
        // In the 64 KB variant, symbol 285 carries 16 extra bits on base 3, so lengths reach 65538
        // and may exceed the room left in the window.
        if (sym == 285 && wide) {
            length = 3 + uint32_t(buf & 0xFFFF);
            buf >>= 16;
            count -= 16;
        } else {
            const uint32_t extra = kLengthExtra[sym - 257];
            length = kLengthBase[sym - 257] + uint32_t(buf & ((1u << extra) - 1));
            buf >>= extra;
            count -= extra;
        }
        // After up to 15 code bits and 16 extra bits, count may be as low as 25 (56-15-16).
        // Topping up here leaves room for a distance code and its up to 14 extra bits.
        if (count < 32) {
            buf |= load64le(in) << count;
            in += (63 - count) >> 3;
            count |= 56;
        }
        e = &dist[buf & distMask];
        if (e->symbol == kNoSymbol && e->subBits != 0) {
            buf >>= e->bits;
            count -= e->bits;
            e = &dist[e->sub + (buf & ((1u << e->subBits) - 1))];
        }
        // Distance symbols 30 and 31 are valid only with the 64 KB window.
        if (e->symbol == kNoSymbol || (e->symbol >= 30 && !wide)) {
            m_error = kBadDistanceCode;
            stopped = true;
            break;
        }
        buf >>= e->bits;
        count -= e->bits;
        const uint32_t dextra = kDistExtra[e->symbol];
        const uint32_t distance = kDistBase[e->symbol] + uint32_t(buf & ((1u << dextra) - 1));
        buf >>= dextra;
        count -= dextra;
        // The bytes produced over the whole stream, including those this call has not yet added to
        // m_totalOut.
        const uint64_t produced = m_totalOut + pos - m_pos;
        if (distance > m_windowSize || uint64_t(distance) > produced) {
            m_error = kDistanceTooFar;
            stopped = true;
            break;
        }
        if (length > m_windowSize - pos) {
            // A long Deflate64 match runs past the window's end: copy it the careful way.
            m_totalOut += pos - m_pos;
            // copyMatch works on the member state, so that state is brought up to date first, and
            // pos is reloaded afterwards, possibly wrapped to a smaller value.
            m_pos = pos;
            if (copyMatch(length, distance) == kFailed) {
                stopped = true;
                break;
            }
            pos = m_pos;
            continue;
        }
        // Here the source lies wholly before pos, with no wrap. memcpy is used only when the
        // ranges cannot overlap, memset covers a run of one repeated byte, and a forward loop
        // handles the overlapping case by repeating the last distance bytes.
        if (pos >= distance) {
            unsigned char *dst = window + pos;
            const unsigned char *src = dst - distance;
            if (distance >= length) {
                std::memcpy(dst, src, length);
            } else if (distance == 1) {
                std::memset(dst, *src, length);
            } else {
                for (uint32_t i = 0; i < length; ++i)
                    dst[i] = src[i];
            }
        } else {
            // The source starts in the window's tail and may wrap to 0. The destination cannot
            // reach the end, because the length fits in the room left.
            uint32_t src = pos + m_windowSize - distance;
            for (uint32_t i = 0; i < length; ++i) {
                window[pos + i] = window[src];
                if (++src == m_windowSize)
                    src = 0;
            }
        }
        pos += length;
    }
    m_totalOut += pos - m_pos;
    m_pos = pos;
    // Bits above the count came from bytes not yet consumed; the slow path adds them again.
    m_bitBuf = buf & ((uint64_t(1) << count) - 1);
    m_bitCount = count;
    return !stopped;
}

// Runs once every literal/length and distance length has been read. It refuses a set without an
// end-of-block code, builds both dynamic tables from their slices of m_codeLens and switches
// decoding to them.
InflateState::StepResult InflateState::endDynamicCodeLengths()
{
    if (m_codeLens[19 + 256] == 0)
        return fail(kBadLiteralLengthCode); // no end-of-block code
    if (!buildHuffTable(m_codeLens + 19, m_hlit, true, m_dynLit))
        return fail(kBadLiteralLengthCode);
    if (!buildHuffTable(m_codeLens + 19 + m_hlit, m_hdist, true, m_dynDist))
        return fail(kBadDistanceCode);
    // The code-length table is needed only while the header is being read.
    m_codeLenTable.entries.clear();
    m_litTable = &m_dynLit;
    m_distTable = &m_dynDist;
    m_state = 6;
    return kContinue;
}

// Advances the state machine by one unit of work. Each state checks that enough bits are buffered
// before consuming any, so kNeedInput leaves it ready to resume. States: 0 zlib header, 1 block
// header, 2 to 5 dynamic header, 6 to 9 compressed data, 10 to 12 stored block, 13 zlib trailer.
InflateState::StepResult InflateState::step(LogBase &log)
{
    refill();
    switch (m_state) {
    case 0: {
        if (m_bitCount < 16)
            return kNeedInput;
        const uint32_t cmf = takeBits(8);
        const uint32_t flg = takeBits(8);
        const uint32_t header = cmf * 256 + flg;
        // The method must be 8, the window exponent below 8 and the preset-dictionary flag clear,
        // and the two bytes read as a big-endian number must divide by 31. E.g. 0x78 0x9C gives
        // 30876 = 31 × 996 and passes.
        if ((cmf & 0x0F) != 8 || (cmf >> 4) >= 8 || (flg & 0x20) != 0 || header % 31 != 0) {
            log.logDataHexInt("zlib_header", header);
            return fail(kBadZlibHeader);
        }
        m_zlibHeaderSeen = true;
        m_state = 1;
        return kContinue;
    }
    case 1: {
        // The previous block was the last one: zlib data goes on to read its trailer, and raw data
        // stops here.
        if (m_lastBlock) {
            if (m_zlibHeaderSeen)
                m_state = 13;
            else
                m_finished = true;
            return kContinue;
        }
        if (m_bitCount < 3)
            return kNeedInput;
        m_lastBlock = takeBits(1) != 0;
        const uint32_t type = takeBits(2);
        if (type == 0) {
            // A stored block starts at a byte boundary. Bits are buffered in whole bytes, so
            // m_bitCount & 7 is exactly what remains of the current byte.
            takeBits(m_bitCount & 7);
            m_state = 10;
        } else if (type == 1) {
            m_litTable = &fixedTables().lit;
            m_distTable = &fixedTables().dist;
            m_state = 6;
        } else if (type == 2) {
            m_state = 2;
        } else {
            return fail(kBadBlockType);
        }
        return kContinue;
    }
    case 2:
        // All 14 header bits (5 + 5 + 4) must be present at once, so a short read consumes
        // nothing.
        if (m_bitCount < 14)
            return kNeedInput;
        m_hlit = takeBits(5) + 257;
        m_hdist = takeBits(5) + 1;
        m_hclen = takeBits(4) + 4;
        // More than 286 literal/length codes is invalid, and so is more than 30 distance codes
        // except in the 64 KB variant.
        if (m_hlit > 286)
            return fail(kBadLiteralLengthCode);
        if (m_hdist > 30 && m_windowSize != 65536)
            return fail(kBadDistanceCode);
        // m_codeLens holds the 19 code-length lengths first, then the literal/length lengths from
        // index 19, then the distance lengths right after them.
        std::memset(m_codeLens, 0, sizeof m_codeLens);
        m_lensRead = 0;
        m_state = 3;
        return kContinue;
    case 3:
        // Up to 19 × 3 = 57 bits may be needed, more than one refill guarantees, so the loop tops
        // up the buffer itself.
        while (m_lensRead < m_hclen) {
            if (m_bitCount < 3) {
                refill();
                if (m_bitCount < 3)
                    return kNeedInput;
            }
            m_codeLens[kCodeLengthOrder[m_lensRead++]] = uint8_t(takeBits(3));
        }
        if (!buildHuffTable(m_codeLens, 19, false, m_codeLenTable))
            return fail(kBadCodeLengthCode);
        m_lensRead = 0;
        m_state = 4;
        return kContinue;
    case 4: {
        if (m_lensRead >= m_hlit + m_hdist)
            return endDynamicCodeLengths();
        uint32_t sym = 0;
        const StepResult r = decodeSymbol(m_codeLenTable, sym, kBadCodeLengthCode);
        if (r != kContinue)
            return r;
        // Symbols 0 to 15 are lengths. Symbol 16 repeats the previous length, 17 and 18 repeat
        // zero, and their repeat counts are read in state 5.
        if (sym < 16) {
            m_codeLens[19 + m_lensRead++] = uint8_t(sym);
        } else {
            if (sym == 16 && m_lensRead == 0)
                return fail(kBadCodeLengthCode); // nothing to repeat
            m_symbol = sym;
            m_state = 5;
        }
        return kContinue;
    }
    case 5: {
        // Each repeat symbol has its own extra bits and base: 16 gives 3 to 6, 17 gives 3 to 10
        // and 18 gives 11 to 138. E.g. 18 with extra value 127 writes 138 zeros.
        const uint32_t extra = m_symbol == 16 ? 2 : (m_symbol == 17 ? 3 : 7);
        if (m_bitCount < extra)
            return kNeedInput;
        const uint32_t base = m_symbol == 16 ? 3 : (m_symbol == 17 ? 3 : 11);
        const uint32_t repeat = base + takeBits(extra);
        // Literal/length and distance lengths share one array, so a repeat may run from one set
        // into the other.
        const uint8_t value = m_symbol == 16 ? m_codeLens[19 + m_lensRead - 1] : 0;
        if (m_lensRead + repeat > m_hlit + m_hdist)
            return fail(kBadCodeLengthCode); // repeat beyond the announced lengths
        for (uint32_t i = 0; i < repeat; ++i)
            m_codeLens[19 + m_lensRead++] = value;
        m_state = 4;
        return kContinue;
    }
    case 6: {
        // fastLoop advances m_in directly. True means it stopped for lack of room, and false means
        // a block end or an error, which m_error tells apart.
        if (fastLoop(m_in, m_inEnd)) {
            // Out of fast room: one symbol the careful way.
            refill();
            uint32_t sym = 0;
            const StepResult r = decodeSymbol(*m_litTable, sym, kBadLiteralLengthCode);
            if (r != kContinue)
                return r;
            if (sym < 256) {
                if (!putByte(uint8_t(sym)))
                    return fail(kOutputFailedLiteral);
            } else if (sym == 256) {
                m_state = 1;
            } else if (sym > 285) {
                return fail(kBadLiteralLengthCode);
            } else {
                m_symbol = sym;
                m_state = 7;
            }
            return kContinue;
        }
        return m_error != 0 ? kFailed : kContinue;
    }
    case 7: {
        const uint32_t idx = m_symbol - 257;
        // Only symbol 285 in the 64 KB variant uses 16 extra bits on base 3.
        const bool wide = m_symbol == 285 && m_windowSize == 65536;
        const uint32_t extra = wide ? 16 : kLengthExtra[idx];
        if (m_bitCount < extra)
            return kNeedInput;
        m_length = (wide ? 3 : kLengthBase[idx]) + takeBits(extra);
        m_state = 8;
        return kContinue;
    }
    case 8: {
        uint32_t sym = 0;
        const StepResult r = decodeSymbol(*m_distTable, sym, kBadDistanceCode);
        if (r != kContinue)
            return r;
        if (sym >= 30 && m_windowSize != 65536)
            return fail(kBadDistanceCode);
        m_symbol = sym;
        m_state = 9;
        return kContinue;
    }
    case 9: {
        const uint32_t extra = kDistExtra[m_symbol];
        if (m_bitCount < extra)
            return kNeedInput;
        const uint32_t distance = kDistBase[m_symbol] + takeBits(extra);
        // The next state is set first, so a successful copy resumes with the next symbol.
        m_state = 6;
        return copyMatch(m_length, distance);
    }
    case 10:
    case 11: {
        if (m_bitCount < 16)
            return kNeedInput;
        const uint32_t v = takeBits(16);
        if (m_state == 10) {
            m_storedRemaining = v;
            m_state = 11;
            return kContinue;
        }
        // The second 16-bit field must be the ones' complement of the first. E.g. a length of 5
        // needs 0xFFFA.
        if ((v ^ 0xFFFF) != m_storedRemaining)
            return fail(kStoredLengthMismatch);
        // An empty stored block goes straight to the next block header.
        m_state = m_storedRemaining == 0 ? 1 : 12;
        return kContinue;
    }
    case 12: {
        // Whole bytes still in the bit buffer come first, then the input directly.
        while (m_storedRemaining != 0 && m_bitCount >= 8) {
            --m_storedRemaining;
            if (!putByte(uint8_t(takeBits(8))))
                return fail(kOutputFailedStored);
        }
        while (m_storedRemaining != 0 && m_in < m_inEnd) {
            // Each copy is bounded by the room left in the window, the bytes still owed and the
            // input available. A full window is flushed and wrapped before the next copy.
            uint32_t k = m_windowSize - m_pos;
            if (k > m_storedRemaining)
                k = m_storedRemaining;
            if (uint64_t(k) > uint64_t(m_inEnd - m_in))
                k = uint32_t(m_inEnd - m_in);
            std::memcpy(m_window + m_pos, m_in, k);
            m_in += k;
            m_pos += k;
            m_totalOut += k;
            m_storedRemaining -= k;
            if (m_pos == m_windowSize && !flushWindow())
                return fail(kOutputFailedStored);
        }
        if (m_storedRemaining != 0)
            return kNeedInput;
        m_state = 1;
        return kContinue;
    }
    case 13: {
        // The trailer starts at a byte boundary and stores the Adler-32 most significant byte
        // first.
        takeBits(m_bitCount & 7);
        if (m_bitCount < 32)
            return kNeedInput;
        uint32_t adler = 0;
        for (int i = 0; i < 4; ++i)
            adler = (adler << 8) | takeBits(8);
        // The value is only recorded; nothing here compares it with the decoded data.
        m_trailerAdler = adler;
        m_finished = true;
        return kContinue;
    }
    default:
        // An unknown state.
        return fail(kBadBlockType);
    }
}

// Consumes as much input as it can. The window is allocated on first use and kept across calls, so
// one stream can be fed in any number of pieces.
bool InflateState::inflateBlock(const unsigned char *input, uint32_t length, uint32_t &leftOver, _voOutput &output,
                                ProgressMonitor *monitor, LogBase &log)
{
    leftOver = 0;
    if (m_window == nullptr) {
        m_window = static_cast<unsigned char *>(std::malloc(m_windowSize));
        if (m_window == nullptr)
            return false;
    }
    m_output = &output;
    m_monitor = monitor;
    m_log = &log;
    m_in = input;
    // A null input gives an empty range, so the call only resumes and flushes.
    m_inEnd = input == nullptr ? input : input + length;

    StepResult r = kContinue;
    if (m_error != 0) {
        r = kFailed; // a failed stream stays failed
    } else {
        while (!m_finished) {
            r = step(log);
            if (r != kContinue)
                break;
        }
    }
    // The flush happens on every outcome, so bytes decoded before an error or an input shortage
    // still reach the output.
    const bool flushed = flushWindow();
    m_output = nullptr;
    m_monitor = nullptr;
    if (m_finished)
        leftOver = uint32_t(m_inEnd - m_in) + m_bitCount / 8;
    if (r == kFailed) {
        log.logDataInt("decodeErrNum", m_error);
        log.logError("inflate decode error.");
        return false;
    }
    if (!flushed) {
        // Decoded bytes that never reached the output are lost data, not a success.
        log.logError("Failed to flush to output.");
        return false;
    }
    return true;
}

// Feeds the source to inflateBlock chunk by chunk until the stream finishes, the source ends, a
// read fails or the monitor aborts. The output rate is measured around the whole run.
bool InflateState::inflateSource(_voDataSource &source, uint32_t chunkSize, _voOutput &output, _voIoParams &io,
                                 uint32_t timeoutMs, LogBase &log)
{
    LogContextExitor ctx(log, "inflateSource");
    // The chunk size is clamped to 256..262144, then halved after each failed allocation, for at
    // most three tries. E.g. 262144 can fall to 131072 and then to 65536.
    if (chunkSize == 0)
        chunkSize = 32768;
    if (chunkSize < 256)
        chunkSize = 256;
    if (chunkSize > 262144)
        chunkSize = 262144;
    std::unique_ptr<unsigned char[]> chunk;
    for (int tries = 0; tries < 3 && !chunk; ++tries) {
        chunk.reset(new (std::nothrow) unsigned char[chunkSize]);
        if (!chunk)
            chunkSize /= 2;
    }
    if (!chunk)
        return false;

    output.beginRateMeasure(io.monitor, log);
    bool ok = true;
    for (;;) {
        uint32_t n = 0;
        bool end = false;
        if (!source.readChunkTracked(chunk.get(), chunkSize, n, end, io, timeoutMs, log)) {
            log.logError("Data source read failed.");
            ok = false;
            break;
        }
        if (n != 0) {
            uint32_t leftOver = 0;
            if (!inflateBlock(chunk.get(), n, leftOver, output, io.monitor, log)) {
                log.logError("inflateBlock failed.");
                ok = false;
                break;
            }
            if (m_finished) {
                // Bytes read past the stream's end are pushed back, so the source is positioned
                // right after the stream for whoever reads next.
                if (leftOver != 0)
                    source.seekRelative(-int64_t(leftOver), log);
                break;
            }
        }
        if (io.monitor != nullptr && io.monitor->isAborted(log)) {
            m_error = kAborted;
            log.logDataInt("decodeErrNum", m_error);
            log.logError("inflate decode error.");
            ok = false;
            break;
        }
        // A read that returns zero bytes also counts as the end of the source.
        if (n == 0 || end || source.endOfStream()) {
            if (!m_finished) {
                // The source ended inside the stream: what was decoded is incomplete.
                m_error = kTruncated;
                log.logDataInt("decodeErrNum", m_error);
                log.logError("inflate decode error.");
                ok = false;
            }
            break;
        }
    }
    output.endRateMeasure(io.monitor, log);
    return ok;
}

} // namespace vorlane
