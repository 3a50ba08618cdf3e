// Test-only encoders for the two oldest ZIP methods, which the library only decodes: imploding
// (greedy LZ77 with Shannon-Fano trees built from the token counts) and shrinking (LZW with
// widening and optional partial clearing). Their output is checked against 7z before the
// library's decoders are held to it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

namespace legacytest {

// Packs bits least significant first: each value's low bit goes into the lowest free bit of the
// current byte, and a byte is appended once it holds eight bits.
class BitWriter {
public:
    void put(uint32_t value, uint32_t bits)
    {
        for (uint32_t i = 0; i < bits; ++i) {
            m_acc |= ((value >> i) & 1u) << m_count;
            if (++m_count == 8)
                flushByte();
        }
    }
    // Pads the last partial byte with zero bits and returns the bytes by value, leaving the
    // writer's own buffer in place.
    std::vector<unsigned char> finish()
    {
        if (m_count != 0)
            flushByte();
        return m_out;
    }

private:
    void flushByte()
    {
        m_out.push_back(static_cast<unsigned char>(m_acc));
        m_acc = 0;
        m_count = 0;
    }
    std::vector<unsigned char> m_out;
    uint32_t m_acc = 0, m_count = 0;
};

// Huffman code lengths (a complete code) of at most 16 bits; every symbol gets a code.
inline std::vector<uint32_t> codeLengths(std::vector<uint64_t> freq)
{
    // Builds a Huffman tree with each frequency raised by one, so unused symbols still get a code.
    // It retries with halved frequencies until no code is longer than 16 bits; the added one keeps
    // every weight at least one, so the weights grow nearly equal and the loop ends.
    for (;;) {
        const size_t n = freq.size();
        // Leaves are 0 to n-1 and inner nodes are numbered from n; the last node made, next-1, is
        // the root.
        std::vector<uint32_t> parent(2 * n, 0);
        using Node = std::pair<uint64_t, uint32_t>;
        std::priority_queue<Node, std::vector<Node>, std::greater<Node>> q;
        for (uint32_t i = 0; i < n; ++i)
            q.push({freq[i] + 1, i});
        uint32_t next = static_cast<uint32_t>(n);
        while (q.size() > 1) {
            Node a = q.top();
            q.pop();
            Node b = q.top();
            q.pop();
            parent[a.second] = parent[b.second] = next;
            q.push({a.first + b.first, next++});
        }
        std::vector<uint32_t> len(n, 0);
        uint32_t longest = 0;
        for (uint32_t i = 0; i < n; ++i) {
            // A symbol's length is the number of parent steps from its leaf to the root.
            for (uint32_t k = i; k != next - 1; k = parent[k])
                ++len[i];
            longest = std::max(longest, len[i]);
        }
        if (longest <= 16)
            return len;
        for (auto &f : freq)
            f /= 2;
    }
}

struct ShannonFano {
    std::vector<uint32_t> length, code; // code in the top bits of 16, as the format assigns it

    // Codes are handed out from the longest lengths to the shortest, smallest values first, and
    // each step adds the increment of the previous symbol's length. For lengths a=1, b=2, c=2: c
    // gets 0, b gets 0x4000 and a gets 0x8000, that is 00, 01 and 1 in the top bits. The stable
    // sort keeps equal lengths in index order, so the higher index gets the smaller code.
    explicit ShannonFano(const std::vector<uint32_t> &lengths) : length(lengths), code(lengths.size())
    {
        std::vector<uint32_t> order(lengths.size());
        for (uint32_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return length[a] < length[b]; });
        uint32_t c = 0, inc = 0, last = 0;
        for (size_t i = order.size(); i-- > 0;) {
            c += inc;
            if (length[order[i]] != last) {
                last = length[order[i]];
                inc = 1u << (16 - last);
            }
            code[order[i]] = c;
        }
    }
    void write(BitWriter &w, uint32_t symbol) const
    {
        // Sends the code's top length bits, most significant first, one bit at a time.
        for (uint32_t i = 0; i < length[symbol]; ++i)
            w.put((code[symbol] >> (15 - i)) & 1u, 1);
    }
    void writeDescription(BitWriter &w) const
    {
        std::vector<unsigned char> bytes;
        // Each byte packs a run of up to 16 equal lengths, with run minus one in the high nibble
        // and length minus one in the low, so lengths must be 1 to 16. The byte count minus one
        // goes first; e.g. three lengths of 4 become 0x23.
        for (size_t i = 0; i < length.size();) {
            size_t run = 1;
            while (i + run < length.size() && run < 16 && length[i + run] == length[i])
                ++run;
            bytes.push_back(static_cast<unsigned char>(((run - 1) << 4) | (length[i] - 1)));
            i += run;
        }
        w.put(static_cast<uint32_t>(bytes.size() - 1), 8);
        for (unsigned char b : bytes)
            w.put(b, 8);
    }
};

inline std::vector<unsigned char> implode(const std::string &data, bool window8k, bool threeTrees)
{
    struct Token {
        uint32_t literal, length, distance; // length 0: a literal
    };
    // With three trees matches start at 3 bytes, otherwise at 2; length symbols 0 to 62 are direct
    // and symbol 63 adds a byte of up to 255, giving the maximum.
    const uint32_t minMatch = threeTrees ? 3 : 2;
    const uint32_t maxMatch = minMatch + 63 + 255;
    const uint32_t maxDistance = window8k ? 8192 : 4096;
    // The distance minus one is split into 6 or 7 raw low bits and a high part with at most 64
    // values for the distance tree: 8192 >> 7 and 4096 >> 6 are both 64.
    const uint32_t lowBits = window8k ? 7 : 6;
    std::vector<Token> tokens;
    // Positions are chained by the three bytes that start there, oldest first.
    std::unordered_map<uint32_t, std::vector<uint32_t>> heads;
    auto key = [&](size_t i) {
        return static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << 16 |
               static_cast<uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8 |
               static_cast<unsigned char>(data[i + 2]);
    };
    for (size_t i = 0; i < data.size();) {
        uint32_t bestLen = 0, bestDist = 0;
        if (i + 3 <= data.size()) {
            auto &list = heads[key(i)];
            int tries = 0;
            // Tries at most the newest 64 positions and stops at the first one beyond the window;
            // a match may run past i into the bytes it is copying.
            for (size_t k = list.size(); k-- > 0 && tries < 64; ++tries) {
                const size_t from = list[k];
                if (i - from > maxDistance)
                    break;
                uint32_t len = 0;
                while (len < maxMatch && i + len < data.size() && data[from + len] == data[i + len])
                    ++len;
                if (len > bestLen) {
                    bestLen = len;
                    bestDist = static_cast<uint32_t>(i - from);
                }
            }
        }
        // Every position the token covers is added to the chains, so later matches can start
        // inside it.
        const uint32_t step = bestLen >= minMatch ? bestLen : 1;
        if (bestLen >= minMatch)
            tokens.push_back({0, bestLen, bestDist});
        else
            tokens.push_back({static_cast<unsigned char>(data[i]), 0, 0});
        for (uint32_t k = 0; k < step; ++k, ++i)
            if (i + 3 <= data.size())
                heads[key(i)].push_back(static_cast<uint32_t>(i));
    }
    std::vector<uint64_t> litFreq(256), lenFreq(64), distFreq(64);
    for (const Token &t : tokens) {
        if (t.length == 0) {
            ++litFreq[t.literal];
        } else {
            // Lengths 63 or more above minMatch all share length symbol 63.
            ++lenFreq[std::min<uint32_t>(t.length - minMatch, 63)];
            ++distFreq[(t.distance - 1) >> lowBits];
        }
    }
    ShannonFano lit(codeLengths(litFreq)), len(codeLengths(lenFreq)), dist(codeLengths(distFreq));
    BitWriter w;
    if (threeTrees)
        lit.writeDescription(w);
    len.writeDescription(w);
    dist.writeDescription(w);
    // Each token starts with a flag bit, 1 for a literal and 0 for a match. A match then sends the
    // raw low distance bits, the distance code, the length code and, for symbol 63, the extra
    // length byte.
    for (const Token &t : tokens) {
        if (t.length == 0) {
            w.put(1, 1);
            if (threeTrees)
                lit.write(w, t.literal);
            else
                w.put(t.literal, 8);
            continue;
        }
        w.put(0, 1);
        w.put((t.distance - 1) & ((1u << lowBits) - 1), lowBits);
        dist.write(w, (t.distance - 1) >> lowBits);
        const uint32_t l = t.length - minMatch;
        len.write(w, std::min<uint32_t>(l, 63));
        if (l >= 63)
            w.put(l - 63, 8);
    }
    return w.finish();
}

// clearEvery: a partial clear after about every so many codes (0: never).
inline std::vector<unsigned char> shrink(const std::string &data, uint32_t clearEvery = 0)
{
    // Codes 0 to 255 stand for bytes, 256 introduces a control code, and new strings take codes
    // from 257 up to the 13-bit limit.
    constexpr uint32_t kCodes = 8192;
    std::vector<int32_t> parent(kCodes, -1);
    std::vector<unsigned char> value(kCodes);
    std::vector<bool> used(kCodes, false);
    for (uint32_t c = 0; c < 256; ++c) {
        used[c] = true;
        value[c] = static_cast<unsigned char>(c);
    }
    // Maps a parent code and the byte that follows it to the code of the longer string.
    std::unordered_map<uint32_t, uint32_t> child;
    auto stringOf = [&](uint32_t c) {
        std::string s;
        // Walks parent links back to a byte code, prepending each code's last byte.
        while (c >= 257) {
            s.insert(s.begin(), static_cast<char>(value[c]));
            c = static_cast<uint32_t>(parent[c]);
        }
        s.insert(s.begin(), static_cast<char>(c));
        return s;
    };
    BitWriter w;
    uint32_t width = 9, nextFree = 257, sinceClear = 0;
    auto emit = [&](uint32_t code) {
        // Before a code too wide for the current width, sends 256 then 1 as often as needed,
        // widening by one bit each time; e.g. code 600 at width 9 causes one widening and goes out
        // in 10 bits.
        while (code >= (1u << width)) {
            w.put(256, width);
            w.put(1, width);
            ++width;
        }
        w.put(code, width);
    };
    int64_t prev = -1;
    for (size_t pos = 0; pos < data.size();) {
        uint32_t code = static_cast<unsigned char>(data[pos]);
        size_t len = 1;
        // Greedily follows the child map to the longest known string at pos.
        for (;;) {
            if (pos + len >= data.size())
                break;
            auto it = child.find(code << 8 | static_cast<unsigned char>(data[pos + len]));
            if (it == child.end())
                break;
            code = it->second;
            ++len;
        }
        // The string of prev plus its own first byte is the one the decoder will add next; if it
        // matches here and is longer, that code is emitted before it exists.
        if (prev >= 0 && nextFree < kCodes) {
            const std::string s = stringOf(static_cast<uint32_t>(prev)) + stringOf(static_cast<uint32_t>(prev))[0];
            if (s.size() > len && data.compare(pos, s.size(), s) == 0) {
                code = nextFree; // the code the decoder is about to add
                len = s.size();
            }
        }
        emit(code);
        // The entry for prev plus this string's first byte is added after the emit, one step
        // behind, and nextFree then moves past codes still in use after a partial clear.
        if (prev >= 0 && nextFree < kCodes) {
            parent[nextFree] = static_cast<int32_t>(prev);
            value[nextFree] = static_cast<unsigned char>(data[pos]);
            used[nextFree] = true;
            child.emplace(static_cast<uint32_t>(prev) << 8 | value[nextFree], nextFree);
            do
                ++nextFree;
            while (nextFree < kCodes && used[nextFree]);
        }
        prev = code;
        pos += len;
        // After clearEvery codes, and only while data remains, the codes that have no children are
        // freed with the sequence 256, 2.
        if (clearEvery != 0 && ++sinceClear >= clearEvery && pos < data.size()) {
            std::vector<bool> hasChild(kCodes, false);
            for (uint32_t c = 257; c < kCodes; ++c)
                if (used[c])
                    hasChild[static_cast<uint32_t>(parent[c])] = true;
            // If prev itself is a leaf the clear is put off; sinceClear is not reset, so the clear
            // is tried again after the next code.
            if (prev < 257 || hasChild[static_cast<uint32_t>(prev)]) { // keeps the pending parent
                emit(256);
                w.put(2, width);
                for (uint32_t c = 257; c < kCodes; ++c) {
                    if (used[c] && !hasChild[c]) {
                        used[c] = false;
                        auto it = child.find(static_cast<uint32_t>(parent[c]) << 8 | value[c]);
                        // The child link is removed only if it still names this code.
                        if (it != child.end() && it->second == c)
                            child.erase(it);
                        parent[c] = -1;
                    }
                }
                // New codes restart at the lowest free code from 257; the width stays as it is.
                nextFree = 257;
                while (nextFree < kCodes && used[nextFree])
                    ++nextFree;
                sinceClear = 0;
            }
        }
    }
    return w.finish();
}

} // namespace legacytest
