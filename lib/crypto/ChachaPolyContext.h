// chacha20-poly1305@openssh.com: two ChaCha20 contexts in the original form (64-bit block
// counter, 64-bit nonce) keyed from one 64-byte key, and Poly1305 over the encrypted length
// and body. The SSH packet layer uses it with the packet's sequence number as nonce; OpenSSH
// key files with nonce 0 and no length.
#pragma once

#include <cstdint>

#include "lib/crypto/Poly1305.h"

namespace vorlane {

class DataBuffer;

struct ChachaState {
    uint32_t words[16] = {};
    unsigned char keyStream[64] = {};
    uint32_t position = 64; // 64: the key-stream block is used up
};

class ChachaPolyContext {
public:
    ChachaPolyContext() = default;
    ~ChachaPolyContext();
    ChachaPolyContext(const ChachaPolyContext &) = delete;
    ChachaPolyContext &operator=(const ChachaPolyContext &) = delete;

    // Bytes 0 to 31 key the main context, 32 to 63 the header context.
    void setKey(const unsigned char key64[64]);
    // Starts message seqNum: both nonces set, and main-context block 0 gives the one-time
    // Poly1305 key, so the body starts at block 1.
    void start(uint64_t seqNum);
    // start, then the header context (block 0) en- or decrypts the 4 length bytes in place.
    void cryptLength(uint32_t seqNum, unsigned char length[4]);
    // The tag over the encrypted length (null for none) and body.
    void seal(const unsigned char *encLength, const unsigned char *body, uint32_t n, unsigned char tag[16]);
    // Compares the tag in constant time.
    bool open(const unsigned char *encLength, const unsigned char *body, uint32_t n, const unsigned char tag[16]);
    // En- or decrypts the body with the main context from block 1 on.
    void xorBody(const unsigned char *in, unsigned char *out, uint32_t n);
    void wipe();

private:
    unsigned char m_polyKey[32] = {};
    ChachaState m_header;
    ChachaState m_main;
    _voPoly1305 m_poly;
};

// The ChaCha20 building blocks over one state.
void chachaKeySetup(ChachaState &state, const unsigned char key[32]);
void chachaSetNonce(ChachaState &state, uint64_t nonce, uint64_t counter);
void chachaBlock(ChachaState &state);
void chachaXor(ChachaState &state, const unsigned char *in, unsigned char *out, uint32_t n);

} // namespace vorlane
