// The library's own decompressor of deflate data (optionally inside the zlib wrapper), with the
// 64 KB-window variant of ZIP method 9. It is resumable: input arrives in pieces of any size,
// and decoded bytes go to an output sink whenever the history window fills and at the end of
// every call.
#pragma once

#include <cstdint>
#include <vector>

namespace vorlane {

class LogBase;
class ProgressMonitor;
class _voDataSource;
class _voIoParams;
class _voOutput;

// One Huffman decode table: a root table of up to 9 index bits, and sub-tables for the
// longer codes, all in one array.
struct InflateHuffEntry {
    uint16_t symbol;  // kNoSymbol for a link to a sub-table or an invalid code
    uint8_t bits;     // bits this entry consumes
    uint8_t subBits;  // index bits of the linked sub-table; 0 with kNoSymbol: invalid code
    uint32_t sub;     // index of the sub-table's first entry
};

struct InflateHuffTable {
    std::vector<InflateHuffEntry> entries;
    uint32_t rootBits = 0;
};

class InflateState {
public:
    // Decode errors, logged as "decodeErrNum". 9 to 12 are this decoder's own additions for
    // input that the original numbering let through.
    enum DecodeError : int32_t {
        kBadZlibHeader = 1,
        kBadCodeLengthCode = 2,
        kBadLiteralLengthCode = 3,
        kOutputFailedLiteral = 4,
        kBadDistanceCode = 5,
        kOutputFailedMatch = 6,
        kStoredLengthMismatch = 7,
        kOutputFailedStored = 8,
        kBadBlockType = 9,
        kDistanceTooFar = 10,
        kTruncated = 11,
        kAborted = 12,
    };

    InflateState();
    virtual ~InflateState();
    InflateState(const InflateState &) = delete;
    InflateState &operator=(const InflateState &) = delete;

    // Set by the owner before the first call: raw deflate data (no zlib header), and the
    // 64 KB window with its length and distance codes.
    void expectRawDeflate() { m_state = 1; }
    void setDeflate64() { m_windowSize = 65536; }

    // Consumes the input (or up to the end of the stream); leftOver receives, once the stream
    // has ended, the number of input bytes that followed it. False on a decode error, a failed
    // write or a window that cannot be allocated.
    bool inflateBlock(const unsigned char *input, uint32_t length, uint32_t &leftOver, _voOutput &output,
                      ProgressMonitor *monitor, LogBase &log);

    // Reads the source in chunks (0 means 32,768) and decodes them; bytes after the stream go
    // back to the source. A source that ends before the stream does, or an abort, is a failure.
    bool inflateSource(_voDataSource &source, uint32_t chunkSize, _voOutput &output, _voIoParams &io,
                       uint32_t timeoutMs, LogBase &log);

    bool isFinished() const { return m_finished; }
    bool sawZlibHeader() const { return m_zlibHeaderSeen; }
    // The Adler-32 read from the zlib trailer.
    uint32_t getTrailerAdler32() const { return m_trailerAdler; }
    // The last decode error, 0 when none.
    int32_t lastError() const { return m_error; }

private:
    enum StepResult { kNeedInput, kContinue, kFailed };

    StepResult step(LogBase &log);
    StepResult decodeSymbol(const InflateHuffTable &table, uint32_t &symbol, int32_t invalidError);
    bool fastLoop(const unsigned char *&in, const unsigned char *end);
    StepResult copyMatch(uint32_t length, uint32_t distance);
    StepResult endDynamicCodeLengths();
    void refill();
    uint32_t takeBits(uint32_t n)
    {
        const uint32_t v = uint32_t(m_bitBuf & ((uint64_t(1) << n) - 1));
        m_bitBuf >>= n;
        m_bitCount -= n;
        return v;
    }
    bool flushWindow();
    bool putByte(uint8_t b)
    {
        m_window[m_pos++] = b;
        ++m_totalOut;
        return m_pos != m_windowSize || flushWindow();
    }
    StepResult fail(int32_t error)
    {
        m_error = error;
        return kFailed;
    }

    const InflateHuffTable *m_litTable = nullptr;
    const InflateHuffTable *m_distTable = nullptr;
    InflateHuffTable m_dynLit;
    InflateHuffTable m_dynDist;
    InflateHuffTable m_codeLenTable;

    uint32_t m_trailerAdler = 0;
    bool m_zlibHeaderSeen = false;
    bool m_finished = false;
    bool m_lastBlock = false;
    uint32_t m_windowSize = 32768;
    uint32_t m_state = 0;

    uint32_t m_symbol = 0;
    uint32_t m_hlit = 0;
    uint32_t m_hdist = 0;
    uint32_t m_hclen = 0;
    uint32_t m_lensRead = 0;
    uint32_t m_length = 0;
    uint32_t m_storedRemaining = 0;
    uint8_t m_codeLens[19 + 288 + 32] = {};

    uint64_t m_bitBuf = 0;
    uint32_t m_bitCount = 0;

    unsigned char *m_window = nullptr;
    uint32_t m_pos = 0;
    uint32_t m_written = 0;
    uint64_t m_totalOut = 0;
    int32_t m_error = 0;

    // The input of the current call and the output it writes to.
    const unsigned char *m_in = nullptr;
    const unsigned char *m_inEnd = nullptr;
    _voOutput *m_output = nullptr;
    ProgressMonitor *m_monitor = nullptr;
    LogBase *m_log = nullptr;
};

} // namespace vorlane
