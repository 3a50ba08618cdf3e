/*
 * Keeps two ChaCha20 states with a 64-bit block counter and a 64-bit nonce. One state is keyed for
 * a 4-byte length field; the other serves the message body and the Poly1305 key. Each state
 * buffers one key-stream block with a read position, so chachaXor continues mid-block across
 * calls. For each message, cryptLength (through start) must run before seal, open or xorBody:
 * start re-nonces both states with the sequence number and counter 0, and takes the Poly1305 key
 * from main block 0.
 */
#include "lib/crypto/ChachaPolyContext.h"

#include "lib/core/MemUtils.h"
#include "lib/crypto/ChaCha.h"
#include "lib/crypto/Cipher.h"

#include <cstring>

namespace vorlane {

namespace {

uint32_t load32le(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

} // namespace

void chachaKeySetup(ChachaState &state, const unsigned char key[32])
{
    // "expand 32-byte k"
    state.words[0] = 0x61707865;
    state.words[1] = 0x3320646e;
    state.words[2] = 0x79622d32;
    state.words[3] = 0x6b206574;
    for (int i = 0; i < 8; ++i)
        state.words[4 + i] = load32le(key + 4 * i);
    // Position 64 marks the buffer as used up, so the next byte XORed generates a fresh block.
    state.position = 64;
}

void chachaSetNonce(ChachaState &state, uint64_t nonce, uint64_t counter)
{
    state.words[12] = static_cast<uint32_t>(counter);
    state.words[13] = static_cast<uint32_t>(counter >> 32);
    // The nonce is the 8 bytes 0 0 0 0 and the big-endian sequence number, read as two
    // little-endian words.
    unsigned char n[8];
    for (int i = 0; i < 8; ++i)
        n[i] = static_cast<unsigned char>(nonce >> (56 - 8 * i));
    state.words[14] = load32le(n);
    state.words[15] = load32le(n + 4);
    // Any key stream buffered from the previous message is discarded.
    state.position = 64;
}

void chachaBlock(ChachaState &state)
{
    _voCryptChaCha::block(state.words, state.keyStream);
    // The counter always names the next block to generate, with the carry going into word 13.
    if (++state.words[12] == 0)
        ++state.words[13];
    state.position = 0;
}

void chachaXor(ChachaState &state, const unsigned char *in, unsigned char *out, uint32_t n)
{
    uint32_t i = 0;
    // The rest of a key-stream block already begun, then whole blocks in bulk, then the tail
    // from one more block kept for the next call.
    for (; i < n && state.position < 64; ++i)
        out[i] = in[i] ^ state.keyStream[state.position++];
    // The bulk path reads straight from the counter, which is right only because it runs after the
    // buffer is used up. For example, position 64 and n 150 gives whole 128 (two blocks), then 22
    // tail bytes from a new block, leaving position 22.
    const uint32_t whole = (n - i) & ~63u;
    if (whole != 0) {
        _voCryptChaCha::xorBlocks(state.words, in + i, out + i, whole);
        i += whole;
    }
    for (; i < n; ++i) {
        if (state.position == 64)
            chachaBlock(state);
        out[i] = in[i] ^ state.keyStream[state.position++];
    }
}

ChachaPolyContext::~ChachaPolyContext() { wipe(); }

void ChachaPolyContext::wipe()
{
    // Keys, counters, buffered key stream and Poly1305 key are all zeroed, then both buffers are
    // marked as used up.
    secureWipe(&m_header, sizeof m_header);
    secureWipe(&m_main, sizeof m_main);
    secureWipe(m_polyKey, sizeof m_polyKey);
    m_header.position = m_main.position = 64;
}

void ChachaPolyContext::setKey(const unsigned char key64[64])
{
    // The main state takes the first 32 key bytes and the length state takes the last 32.
    chachaKeySetup(m_main, key64);
    chachaKeySetup(m_header, key64 + 32);
}

void ChachaPolyContext::start(uint64_t seqNum)
{
    chachaSetNonce(m_header, seqNum, 0);
    chachaSetNonce(m_main, seqNum, 0);
    // Main-context block 0: its first 32 bytes are the Poly1305 key, the rest is dropped, so
    // the body starts at block 1.
    chachaBlock(m_main);
    memcpy(m_polyKey, m_main.keyStream, 32);
    m_main.position = 64;
}

void ChachaPolyContext::cryptLength(uint32_t seqNum, unsigned char length[4])
{
    start(seqNum);
    // The length is XORed in place with the first 4 bytes of the length state's block 0.
    chachaXor(m_header, length, length, 4);
}

void ChachaPolyContext::seal(const unsigned char *encLength, const unsigned char *body, uint32_t n,
                             unsigned char tag[16])
{
    // Poly1305 is rekeyed on every call, so each message has its own one-time key. A null
    // encLength leaves the length out of the tag.
    m_poly.setKey(m_polyKey);
    if (encLength != nullptr)
        m_poly.update(encLength, 4);
    m_poly.update(body, n);
    m_poly.finish(tag);
}

bool ChachaPolyContext::open(const unsigned char *encLength, const unsigned char *body, uint32_t n,
                             const unsigned char tag[16])
{
    unsigned char expected[16];
    seal(encLength, body, n, expected);
    const bool ok = constantTimeEquals(expected, tag, 16);
    // The computed tag is wiped because it is a valid tag for this body.
    secureWipe(expected, sizeof expected);
    return ok;
}

void ChachaPolyContext::xorBody(const unsigned char *in, unsigned char *out, uint32_t n)
{
    chachaXor(m_main, in, out, n);
}

} // namespace vorlane
