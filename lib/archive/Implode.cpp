/*
 * Decodes imploded data in two phases. It first reads the code-length descriptions of the trees
 * from the front of the input, then decodes literals and back-references until the declared size
 * is reached. A 32-bit buffer hands out bits least significant first. loadTree turns run-length
 * descriptions into a table sorted by code length, holding bit-reversed codes, and decodeSymbol
 * matches incoming bits against it one length at a time. Decoded bytes go both to a ring window,
 * for back-references, and to a staging buffer that is appended to the output. setInput must be
 * called before explode.
 */
#include "lib/archive/Implode.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"

#include <new>

namespace vorlane {

namespace {

// Decoded bytes collect here and are appended to the output in blocks of this size.
constexpr uint32_t kStagingSize = 32768;
constexpr uint32_t kWindowSize = 8192; // the larger window; the 4 KB one fits in it
// Each description nibble gives a code length from 1 to 16.
constexpr uint32_t kMaxCodeLength = 16;

// Reverses the order of all 16 bits, so 0x8000 becomes 0x0001.
uint16_t reverse16(uint16_t v)
{
    uint16_t r = 0;
    for (int i = 0; i < 16; ++i, v >>= 1)
        r = static_cast<uint16_t>((r << 1) | (v & 1));
    return r;
}

} // namespace

// A decoding table for up to 256 symbols. firstOfLength[len] is where the run of codes of length
// len starts, and firstOfLength[17] marks the end of the last run.
struct Implode::Tree {
    struct Entry {
        uint16_t code = 0; // bit-reversed, to compare with bits read least significant first
        uint8_t value = 0;
        uint8_t length = 0;
    };
    uint32_t count = 0;
    uint32_t maxLength = 0;
    Entry entries[256];
    // Entries of each code length form one run of the sorted table.
    uint32_t firstOfLength[kMaxCodeLength + 2] = {};
};

// If allocation fails, m_staging stays null and explode returns false.
Implode::Implode() : m_staging(new (std::nothrow) unsigned char[kStagingSize]) {}

Implode::~Implode() = default;

void Implode::setInput(const unsigned char *bytes, uint32_t length)
{
    m_input = bytes;
    // A null pointer gives an empty input. The bit state is cleared so that one object can decode
    // several inputs in turn.
    m_inputLength = bytes != nullptr ? length : 0;
    m_inputPos = 0;
    m_bitBuffer = 0;
    m_bitCount = 0;
    m_endOfInput = false;
}

// Callers ask for at most 8 bits at a time, so after a refill the buffer holds at most 7 + 16 = 23
// bits.
uint32_t Implode::readBits(uint32_t n)
{
    if (m_bitCount < n) {
        // Two bytes at a time (one when only one is left); the 32-bit buffer always has room.
        for (int i = 0; i < 2 && m_inputPos < m_inputLength; ++i) {
            m_bitBuffer |= static_cast<uint32_t>(m_input[m_inputPos++]) << m_bitCount;
            m_bitCount += 8;
        }
        if (m_bitCount < n) {
            // Missing bits read as zeros.
            m_endOfInput = true;
            // Counting the shortfall as buffered zeros keeps the mask and shift valid. With 3 bits
            // left, readBits(8) returns those 3 bits with five zero bits above them.
            m_bitCount = n;
        }
    }
    const uint32_t v = m_bitBuffer & ((1u << n) - 1);
    m_bitBuffer >>= n;
    m_bitCount -= n;
    return v;
}

bool Implode::loadTree(Tree &tree, uint32_t symbolCount)
{
    tree = Tree();
    uint8_t lengths[256];
    // The first byte is the number of description bytes minus one. Each following byte describes a
    // run: the low nibble is the length minus one and the high nibble the count minus one, so 0x23
    // gives three symbols of length 4.
    const uint32_t descriptionBytes = readBits(8) + 1;
    for (uint32_t i = 0; i < descriptionBytes; ++i) {
        const uint32_t b = readBits(8);
        const uint32_t length = (b & 0x0F) + 1;
        const uint32_t run = (b >> 4) + 1;
        // A description for more symbols than the tree allows fails. A description for fewer is
        // accepted, and only those symbols get codes.
        if (tree.count + run > symbolCount) {
            return false;
        }
        for (uint32_t k = 0; k < run; ++k)
            lengths[tree.count++] = static_cast<uint8_t>(length);
    }
    // Sorted by length, equal lengths by symbol value: a counting sort gives that order.
    uint32_t perLength[kMaxCodeLength + 2] = {};
    for (uint32_t s = 0; s < tree.count; ++s)
        ++perLength[lengths[s]];
    uint32_t start = 0;
    for (uint32_t len = 1; len <= kMaxCodeLength; ++len) {
        tree.firstOfLength[len] = start;
        start += perLength[len];
        if (perLength[len] != 0)
            tree.maxLength = len;
    }
    tree.firstOfLength[kMaxCodeLength + 1] = start;
    uint32_t fill[kMaxCodeLength + 2];
    for (uint32_t len = 1; len <= kMaxCodeLength; ++len)
        fill[len] = tree.firstOfLength[len];
    // Placing symbols in ascending order keeps entries of equal length sorted by value.
    for (uint32_t s = 0; s < tree.count; ++s) {
        Tree::Entry &e = tree.entries[fill[lengths[s]]++];
        e.value = static_cast<uint8_t>(s);
        e.length = lengths[s];
    }
    // Codes run from the longest entry backwards; the increment follows the length.
    uint32_t code = 0, increment = 0, lastLength = 0;
    // Example with lengths A=1, B=2, C=2: C gets 0x0000 ("00"), B gets 0x4000 ("01") and A gets
    // 0x8000 ("1"). The increment changes only after it is added, so each step uses the previous
    // entry's length.
    for (uint32_t i = tree.count; i-- > 0;) {
        code += increment;
        if (tree.entries[i].length != lastLength) {
            lastLength = tree.entries[i].length;
            increment = 1u << (16 - lastLength);
        }
        // The left-aligned code is stored reversed so that the first bit read lands in bit 0; B's
        // "01" is stored as 0x0002.
        tree.entries[i].code = reverse16(static_cast<uint16_t>(code));
    }
    return true;
}

// Adds one bit per length and compares the value only with that length's run. It returns false
// when nothing matches by maxLength, which includes an empty tree (maxLength 0) and bits that form
// no code.
bool Implode::decodeSymbol(const Tree &tree, uint32_t &symbol)
{
    uint32_t value = 0;
    for (uint32_t len = 1; len <= tree.maxLength; ++len) {
        value |= readBits(1) << (len - 1);
        for (uint32_t i = tree.firstOfLength[len]; i < tree.firstOfLength[len + 1]; ++i) {
            if (tree.entries[i].code == value) {
                symbol = tree.entries[i].value;
                return true;
            }
        }
    }
    return false;
}

bool Implode::flushStaging(DataBuffer &output)
{
    // The count is reset even when the append fails.
    const bool ok = m_stagingCount == 0 || output.append(m_staging.get(), m_stagingCount);
    m_stagingCount = 0;
    return ok;
}

bool Implode::explode(bool windowIs8k, bool threeTrees, uint64_t declaredSize, LogBase &log, DataBuffer &output)
{
    if (!m_staging || m_input == nullptr)
        return false;
    std::unique_ptr<Tree> literalTree(new (std::nothrow) Tree);
    std::unique_ptr<Tree> lengthTree(new (std::nothrow) Tree);
    std::unique_ptr<Tree> distanceTree(new (std::nothrow) Tree);
    // The window starts zeroed and, for both window sizes, is indexed by produced modulo its size.
    std::unique_ptr<unsigned char[]> window(new (std::nothrow) unsigned char[kWindowSize]());
    if (!literalTree || !lengthTree || !distanceTree || !window)
        return false;
    // Without a literal tree, literals are plain 8-bit values. The trees are read in the order
    // literal, length, distance.
    if (threeTrees && !loadTree(*literalTree, 256)) {
        log.logError("(Implode) ReadLengths failed.");
        log.logError("(Implode) Loading of LitTree failed.");
        return false;
    }
    if (!loadTree(*lengthTree, 64)) {
        log.logError("(Implode) ReadLengths failed.");
        log.logError("(Implode) Loading of LengthTree failed.");
        return false;
    }
    if (!loadTree(*distanceTree, 64)) {
        log.logError("(Implode) ReadLengths failed.");
        log.logError("(Implode) Loading of DistanceTree failed.");
        return false;
    }
    const uint32_t minMatch = threeTrees ? 3 : 2;
    // With 6 low bits and upper values up to 63, the largest distance is (63 << 6 | 63) + 1 =
    // 4096; with 7 low bits it is (63 << 7 | 127) + 1 = 8192, which is the window size.
    const uint32_t lowDistanceBits = windowIs8k ? 7 : 6;
    uint64_t produced = 0;
    m_stagingCount = 0;

    // Every byte goes to both the window and the staging buffer. put returns false only when a
    // full staging buffer cannot be appended.
    auto put = [&](unsigned char b) -> bool {
        window[produced % kWindowSize] = b;
        ++produced;
        m_staging[m_stagingCount++] = b;
        return m_stagingCount < kStagingSize || flushStaging(output);
    };

    bool ok = true;
    while (!m_endOfInput && produced < declaredSize) {
        // A 1 bit starts a literal, and a 0 bit starts a back-reference.
        if (readBits(1) != 0) {
            uint32_t literal = 0;
            if (threeTrees) {
                if (!decodeSymbol(*literalTree, literal)) {
                    log.logError("Failed to read shannon-fano tree (1)");
                    ok = false;
                    break;
                }
            } else {
                literal = readBits(8);
            }
            if (!put(static_cast<unsigned char>(literal))) {
                ok = false;
                break;
            }
            continue;
        }
        // A back-reference starts with raw low distance bits, followed by the upper distance bits
        // and the length from their trees. If the input runs out inside the raw bits, decoding
        // stops without a copy.
        const uint32_t low = readBits(lowDistanceBits);
        if (m_endOfInput)
            break;
        uint32_t upper = 0, lengthSymbol = 0;
        if (!decodeSymbol(*distanceTree, upper)) {
            log.logError("Failed to read shannon-fano tree (2)");
            ok = false;
            break;
        }
        if (!decodeSymbol(*lengthTree, lengthSymbol)) {
            log.logError("Failed to read shannon-fano tree (3)");
            ok = false;
            break;
        }
        uint32_t length = lengthSymbol + minMatch;
        // Symbol 63 takes 8 more raw bits; with the literal tree, 63 + 3 + 200 gives a length of
        // 266.
        if (lengthSymbol == 63)
            length += readBits(8);
        // For example, upper 5 and low 10 in an 8 KB window give (5 << 7 | 10) + 1 = 651.
        const uint32_t distance = ((upper << lowDistanceBits) | low) + 1;
        // Bytes are copied one at a time, so a distance shorter than the length repeats the bytes
        // just written. Copying stops at declaredSize even in the middle of a match.
        for (uint32_t i = 0; i < length && produced < declaredSize; ++i) {
            // Positions before the start of the output read as zero bytes.
            const unsigned char b = produced >= distance ? window[(produced - distance) % kWindowSize] : 0;
            if (!put(b)) {
                ok = false;
                break;
            }
        }
        if (!ok)
            break;
    }
    if (!flushStaging(output))
        ok = false;
    // Running out of input before declaredSize fails, even though every decoded byte has already
    // been appended.
    if (ok && produced < declaredSize) {
        log.logError("(Implode) Compressed data ended before the uncompressed size was reached.");
        log.logDataInt64("uncompressedSize", static_cast<int64_t>(declaredSize));
        log.logDataInt64("decodedSize", static_cast<int64_t>(produced));
        ok = false;
    }
    return ok;
}

} // namespace vorlane
