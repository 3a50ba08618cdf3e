// Decoder of ZIP method 1 (shrinking): LZW with codes of 9 to 13 bits, widened and partly
// cleared by control codes. Works on the whole compressed data in memory.
#pragma once

#include <cstdint>

namespace vorlane {

class DataBuffer;
class LogBase;

// Appends the decoded bytes to output, at most declaredSize of them (the entry's uncompressed
// size): decoding stops there. Fails on a stream that ends before that size, on a code that
// names no string (a free code other than the next one, or a chain that loops) and on a
// widening past 13 bits.
bool unshrinkData(const unsigned char *bytes, uint32_t length, uint64_t declaredSize, DataBuffer &output,
                  LogBase &log);

} // namespace vorlane
