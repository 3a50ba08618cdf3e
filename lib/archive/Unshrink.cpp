/*
 * Decodes ZIP shrink data, an LZW stream, into a DataBuffer. CodeReader hands out codes of the
 * current width, least significant bit first. ShrinkTables holds, for each code, a parent link
 * with flag bits and its last byte, plus a stack that puts a parent chain in forward order and a
 * staging area appended to the output in 64 KB pieces. unshrinkData takes the first code as a
 * literal byte. After that, each code either opens a control pair (256 then 1 widens codes, 256
 * then 2 frees leaf codes) or writes its string and defines the next free code as the previous
 * string plus that string's first byte.
 */
#include "lib/archive/Unshrink.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"

#include <memory>
#include <new>

namespace vorlane {

namespace {

constexpr uint32_t kCodeCount = 8192;
constexpr uint16_t kRoot = 256;
// Byte codes 0 to 255 never carry this flag; code 256 always does.
constexpr uint16_t kFree = 0x2000;
constexpr uint16_t kHasChild = 0x4000;
constexpr uint16_t kParentMask = 0x1FFF;
constexpr uint32_t kControlCode = 256;
constexpr uint32_t kFirstFreeCode = 257;
constexpr uint32_t kMinCodeWidth = 9;
constexpr uint32_t kMaxCodeWidth = 13;
constexpr uint32_t kUnshrinkStaging = 65536;

class CodeReader {
public:
    CodeReader(const unsigned char *bytes, uint32_t length) : m_bytes(bytes), m_length(length) {}

    // False when fewer bits than the width are left.
    bool read(uint32_t width, uint32_t &code)
    {
        // New bytes sit above the bits already held. Example: bytes 01 02 at width 9 give buffer
        // 0x0201, code 0x001, and leave 1 in the buffer with 7 bits counted.
        while (m_count < width && m_pos < m_length) {
            m_buffer |= static_cast<uint64_t>(m_bytes[m_pos++]) << m_count;
            m_count += 8;
        }
        if (m_count < width)
            return false;
        code = static_cast<uint32_t>(m_buffer & ((1u << width) - 1));
        m_buffer >>= width;
        m_count -= width;
        return true;
    }

private:
    const unsigned char *m_bytes;
    uint32_t m_length;
    uint32_t m_pos = 0;
    uint64_t m_buffer = 0;
    uint32_t m_count = 0;
};

struct ShrinkTables {
    uint16_t parent[kCodeCount];
    unsigned char value[kCodeCount];
    unsigned char stack[kCodeCount];
    unsigned char staging[kUnshrinkStaging + 1];
};

void partialClear(ShrinkTables &t)
{
    // Marks each code that is the parent of a live code, then frees every code from 257 up that
    // has no mark, so only prefixes of other strings survive a clear.
    for (uint32_t c = kFirstFreeCode; c < kCodeCount; ++c) {
        if ((t.parent[c] & kFree) != 0)
            continue;
        const uint32_t p = t.parent[c] & kParentMask;
        if (p >= kFirstFreeCode && p < kCodeCount)
            t.parent[p] |= kHasChild;
    }
    for (uint32_t c = kFirstFreeCode; c < kCodeCount; ++c) {
        if ((t.parent[c] & kHasChild) != 0)
            t.parent[c] &= static_cast<uint16_t>(~kHasChild);
        else
            t.parent[c] = kFree;
    }
}

// Writes the string of code into the top of the stack; answers where it starts, or kCodeCount
// when the code names no string (a free code in the chain, or a chain longer than any real one,
// which only a loop makes).
uint32_t expand(ShrinkTables &t, uint32_t code)
{
    // Bytes go in from the top down while walking toward the byte at the root, so the string reads
    // forward from the returned index to the end of the stack.
    uint32_t top = kCodeCount;
    while (code >= kFirstFreeCode) {
        if ((t.parent[code] & kFree) != 0 || top <= 1)
            return kCodeCount;
        t.stack[--top] = t.value[code];
        code = t.parent[code] & kParentMask;
    }
    if (code == kControlCode)
        return kCodeCount;
    t.stack[--top] = static_cast<unsigned char>(code);
    return top;
}

} // namespace

bool unshrinkData(const unsigned char *bytes, uint32_t length, uint64_t declaredSize, DataBuffer &output,
                  LogBase &log)
{
    // The tables take about 96 KB, so they go on the heap; running out of memory fails without a
    // log entry.
    std::unique_ptr<ShrinkTables> tables(new (std::nothrow) ShrinkTables);
    if (!tables)
        return false;
    ShrinkTables &t = *tables;
    for (uint32_t c = 0; c < kCodeCount; ++c) {
        t.parent[c] = c < kControlCode ? kRoot : kFree;
        t.value[c] = static_cast<unsigned char>(c);
    }
    // Null data reads as empty, which fails the size check unless declaredSize is 0.
    if (bytes == nullptr)
        length = 0;

    CodeReader reader(bytes, length);
    uint32_t width = kMinCodeWidth;
    uint32_t staged = 0;
    uint64_t produced = 0;
    bool ok = true;
    const char *fault = nullptr;
    // A failed append makes the call return false without a log entry.
    auto flush = [&]() {
        if (staged != 0 && !output.append(t.staging, staged))
            ok = false;
        staged = 0;
    };

    uint32_t previous = 0;
    uint32_t nextFree = kFirstFreeCode;
    // The first code is written as a byte and defines no entry; with declaredSize 0 nothing is
    // read and the call succeeds with no output.
    if (declaredSize != 0 && reader.read(width, previous)) {
        t.staging[staged++] = static_cast<unsigned char>(previous);
        ++produced;
        if (previous >= kControlCode)
            fault = "(Unshrink) The first code is not a byte.";
    }
    uint32_t code = 0;
    while (ok && fault == nullptr && produced < declaredSize && reader.read(width, code)) {
        // Any subcode other than 1 or 2 is ignored; a missing subcode ends decoding and leaves the
        // result to the size check.
        if (code == kControlCode) {
            uint32_t subcode = 0;
            if (!reader.read(width, subcode))
                break;
            if (subcode == 1) {
                if (width == kMaxCodeWidth) {
                    fault = "(Unshrink) Code width beyond 13 bits.";
                    break;
                }
                ++width;
            } else if (subcode == 2) {
                partialClear(t);
                nextFree = kFirstFreeCode;
                while (nextFree < kCodeCount && (t.parent[nextFree] & kFree) == 0)
                    ++nextFree;
            }
            continue;
        }
        uint32_t start;
        bool repeatsPrevious = false;
        if ((t.parent[code] & kFree) != 0) {
            // A code not yet defined stands for the previous string and its own first byte.
            start = expand(t, previous);
            repeatsPrevious = true;
        } else {
            start = expand(t, code);
        }
        if (start == kCodeCount) {
            fault = "(Unshrink) A code names no string.";
            break;
        }
        // For an undefined code this is the previous string's first byte, so previous "ab" writes
        // "aba"; it also becomes the new entry's last byte.
        const unsigned char first = t.stack[start];
        // Output stops exactly at declaredSize, even inside a string.
        for (uint32_t i = start; i < kCodeCount && produced < declaredSize; ++i) {
            t.staging[staged++] = t.stack[i];
            ++produced;
            if (staged == kUnshrinkStaging)
                flush();
        }
        if (repeatsPrevious && produced < declaredSize) {
            t.staging[staged++] = first;
            ++produced;
            if (staged == kUnshrinkStaging)
                flush();
        }
        // Allocation skips codes a partial clear kept; once nextFree reaches 8192, no more codes
        // are defined.
        if (nextFree < kCodeCount) {
            t.parent[nextFree] = static_cast<uint16_t>(previous);
            t.value[nextFree] = first;
            do
                ++nextFree;
            while (nextFree < kCodeCount && (t.parent[nextFree] & kFree) == 0);
        }
        previous = code;
    }
    flush();
    if (!ok)
        return false;
    if (fault != nullptr) {
        log.logError(fault);
        return false;
    }
    if (produced < declaredSize) {
        log.logError("(Unshrink) Compressed data ended before the uncompressed size was reached.");
        log.logDataInt64("uncompressedSize", static_cast<int64_t>(declaredSize));
        log.logDataInt64("decodedSize", static_cast<int64_t>(produced));
        return false;
    }
    return true;
}

} // namespace vorlane
