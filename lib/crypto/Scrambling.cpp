/*
 * Restores literals that the library keeps scrambled by applying a keyed byte permutation to the
 * base64 text and then decoding it. The key is MD5 of the byte sum times the length. Both are
 * unchanged by reordering, so the same permutation is rebuilt from the permuted text.
 */
#include "lib/crypto/Scrambling.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/crypto/Md5.h"
#include "lib/core/ContentCoding.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

namespace vorlane {

namespace {

// Base64-decodes a permuted text into bytes.
bool decodeScrambled(StringBuffer &permuted, DataBuffer &out)
{
    permuteBytes(permuted);
    return ContentCoding::decodeBase64ToDb(permuted.getString(), permuted.getSize(), out);
}

} // namespace

void permuteBytes(StringBuffer &sb)
{
    const uint32_t n = sb.getSize();
    // Texts shorter than two bytes, and a failed allocation, leave the bytes unchanged.
    if (n < 2)
        return;
    std::unique_ptr<uint32_t[]> index(new (std::nothrow) uint32_t[n]);
    if (!index)
        return;
    const unsigned char *text = reinterpret_cast<const unsigned char *>(sb.getString());
    uint64_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        index[i] = i;
        sum += text[i];
    }
    const uint64_t seed = sum * n;
    unsigned char seedBytes[8];
    for (int i = 0; i < 8; ++i)
        seedBytes[i] = uint8_t(seed >> (8 * i));
    unsigned char digest[16];
    _voMd5::digestOf(seedBytes, 8, digest);
    uint32_t c = 0;
    uint32_t p = 0;
    // Shuffles index using the digest bytes in turn, cycling through all 16. With n = 5 and a
    // first digest byte of 7, step 0 gives c = (0 + 0 + 7) % 5 = 2 and swaps index[0] with
    // index[2].
    for (uint32_t i = 0; i < n; ++i) {
        c = uint32_t((uint64_t(c) + index[i] + digest[p]) % n);
        std::swap(index[i], index[c]);
        p = p == 15 ? 0 : p + 1;
    }
    // The bytes are swapped in place through the buffer's own storage.
    char *bytes = const_cast<char *>(sb.getString());
    // Swaps run from the last position down; i is unsigned, so position 0 is handled after the
    // loop.
    for (uint32_t i = n - 1; i >= 1; --i)
        std::swap(bytes[i], bytes[index[i]]);
    std::swap(bytes[0], bytes[index[0]]);
}

bool unscrambleInPlace(StringBuffer &sb)
{
    DataBuffer out;
    const bool ok = decodeScrambled(sb, out);
    sb.clear();
    // sb is refilled with whatever decoded even on failure; the result is false if either step
    // failed.
    return sb.appendN(out.getData(), out.getSize()) && ok;
}

bool appendUnscrambled(StringBuffer &sb, const char *literal)
{
    StringBuffer temp;
    temp.append(literal != nullptr ? literal : "");
    DataBuffer out;
    decodeScrambled(temp, out);
    uint32_t n = out.getSize();
    // Trailing zero bytes are dropped; an empty or all-zero result appends nothing and returns
    // true.
    while (n != 0 && out.getData()[n - 1] == 0)
        --n;
    return n == 0 || sb.appendN(out.getData(), n);
}

void unscrambleInPlace(XString &xs)
{
    StringBuffer sb;
    sb.append(xs.getUtf8());
    if (sb.getSize() == 0)
        return;
    DataBuffer out;
    decodeScrambled(sb, out);
    xs.setFromUtf8N(reinterpret_cast<const char *>(out.getData()), out.getSize());
}

bool logScrambledText(LogBase &log, const char *scrambled)
{
    XString text;
    text.setFromUtf8(scrambled != nullptr ? scrambled : "");
    unscrambleInPlace(text);
    return log.logError(text.getUtf8());
}

} // namespace vorlane
