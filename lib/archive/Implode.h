// Decoder of ZIP method 6 (imploding): a 4 KB or 8 KB sliding window whose literals, match
// lengths and distances are coded with two or three Shannon-Fano trees. Works on the whole
// compressed data in memory and appends the decoded bytes to a DataBuffer.
#pragma once

#include <cstdint>
#include <memory>

namespace vorlane {

class DataBuffer;
class LogBase;

class Implode {
public:
    Implode();
    ~Implode();
    Implode(const Implode &) = delete;
    Implode &operator=(const Implode &) = delete;

    // The compressed bytes (not copied: they must outlive explode); rewinds the input.
    void setInput(const unsigned char *bytes, uint32_t length);

    // Decodes the input into output, appending at most declaredSize bytes (the entry's
    // uncompressed size): decoding stops there, and a stream that ends before reaching it fails.
    // windowIs8k and threeTrees are general-purpose flag bits 1 and 2 of the entry.
    bool explode(bool windowIs8k, bool threeTrees, uint64_t declaredSize, LogBase &log, DataBuffer &output);

    struct Tree;

private:
    bool loadTree(Tree &tree, uint32_t symbolCount);
    bool decodeSymbol(const Tree &tree, uint32_t &symbol);
    uint32_t readBits(uint32_t n);
    bool flushStaging(DataBuffer &output);

    std::unique_ptr<unsigned char[]> m_staging;
    uint32_t m_stagingCount = 0;
    const unsigned char *m_input = nullptr;
    uint32_t m_inputLength = 0;
    uint32_t m_inputPos = 0;
    uint32_t m_bitBuffer = 0;
    uint32_t m_bitCount = 0;
    bool m_endOfInput = false;
};

} // namespace vorlane
