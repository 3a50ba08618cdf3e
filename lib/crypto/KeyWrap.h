// AES key wrap and unwrap (RFC 3394, default initial value A6A6A6A6A6A6A6A6); a single
// 8-byte block is wrapped by one encryption of the initial value and the block.
#pragma once

namespace vorlane {

class DataBuffer;
class LogBase;

// The key data must be a multiple of 8 bytes and at least 8; the output is 8 bytes longer.
bool aesKeyWrap(const DataBuffer &kek, const DataBuffer &keyData, DataBuffer &out, LogBase &log);
// Fails (output empty) when the integrity value does not come out, i.e. for a wrong KEK or
// damaged data.
bool aesKeyUnwrap(const DataBuffer &kek, const DataBuffer &wrapped, DataBuffer &out, LogBase &log);

} // namespace vorlane
