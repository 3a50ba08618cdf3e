// The symmetric-cipher framework: one abstract cipher class created by algorithm id, the
// per-operation context it runs in, and the drivers that push a whole buffer or one
// segment of a longer message through the mode the settings select.
//
// Algorithm ids: 2 AES, 3 old Blowfish, 4 Twofish, 5 none, 6 Blowfish, 7/777 DES and
// triple DES, 8 RC2, 9 ARC4, 12/444 ChaCha20.
// Modes: 0 CBC, 1 ECB, 2 CFB, 3 CTR, 4 little-endian counter (driven by its caller),
// 5 OFB, 6 GCM, 7 ChaCha20-Poly1305, 8 XTS.
// Padding schemes: 0 PKCS#7, 1 random bytes and a count byte, 2 random bytes, 3 zero bytes,
// 4 spaces.
#pragma once

#include <cstdint>

#include "lib/core/DataBuffer.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/VorlaneObject.h"

namespace vorlane {

class LogBase;
class _voSymSettings;
class _voDataSource;
class _voOutput;

enum CipherAlgorithmId : int32_t {
    kCryptAes = 2,
    kCryptOldBlowfish = 3,
    kCryptTwofish = 4,
    kCryptNone = 5,
    kCryptBlowfish = 6,
    kCryptDes = 7,
    kCryptRc2 = 8,
    kCryptArc4 = 9,
    kCryptChaCha = 12,
    kCryptChaChaAlt = 444,
    kCryptTripleDes = 777,
};

enum CipherMode : int32_t {
    kModeCbc = 0,
    kModeEcb = 1,
    kModeCfb = 2,
    kModeCtr = 3,
    kModeCtrLe = 4,
    kModeOfb = 5,
    kModeGcm = 6,
    kModeAead = 7,
    kModeXts = 8,
};

// ARC4 permutation and indices.
class _voArc4Context {
public:
    _voArc4Context();
    virtual ~_voArc4Context();
    uint32_t m_s[256];
    int32_t m_i = 0;
    int32_t m_j = 0;
};

// Counter-mode state: counter block, current key-stream block and the position in it
// (0 means a new key-stream block is due).
class CtrModeContext {
public:
    CtrModeContext();
    virtual ~CtrModeContext();
    // Copies at most 32 IV bytes into the counter block and clears the key stream.
    void setCounter(const unsigned char *iv, uint32_t n);

    unsigned char m_counter[32];
    unsigned char m_keyStream[32];
    uint32_t m_position = 0;
};

// GHASH multiplication tables: entry [i][b] is H times the element whose byte i is b.
class _voGcmContextTables {
public:
    virtual ~_voGcmContextTables();
    unsigned char m_t[16][256][16];
};

class _voGcmContext {
public:
    _voGcmContext();
    virtual ~_voGcmContext();
    void clearState();

    unsigned char m_h[16];
    unsigned char m_x[16];
    unsigned char m_y[16];
    unsigned char m_y0[16];
    unsigned char m_pending[16];
    int32_t m_ivFlag = 0;
    int32_t m_state = 0;
    int32_t m_pendingCount = 0;
    uint64_t m_ivAadBits = 0;
    uint64_t m_textBits = 0;
    // Owned; null when the table block could not be had (GHASH then runs bitwise).
    _voGcmContextTables *m_tables = nullptr;
    // Set once tables derived from a key have been built (they are wiped at destruction).
    bool m_tablesBuilt = false;
    // Set when the carry-less multiply instructions run GHASH instead of the tables; the
    // powers H^1..H^16 are then kept in the byte-reversed register layout.
    bool m_useClmul = false;
    bool m_useWide = false;
    unsigned char m_hPow[16][16];
};

// The state of one operation (or one direction of a connection).
class _voCryptContext {
public:
    _voCryptContext();
    virtual ~_voCryptContext();
    _voCryptContext(const _voCryptContext &) = delete;
    _voCryptContext &operator=(const _voCryptContext &) = delete;

    unsigned char m_chain[16];
    DataBuffer m_saved;
    _voArc4Context m_arc4;
    uint32_t m_chacha[16];
    CtrModeContext m_ctr;
    _voGcmContext m_gcm;
    unsigned char m_xtsTweak[16];
};

class _voCrypt : public NonRefCountedObj {
public:
    ~_voCrypt() override;

    // A new cipher for the id (null for an unknown id); the caller owns it.
    static _voCrypt *createNewCrypt(int32_t algorithmId);

    int32_t getAlgorithmId() const { return m_algorithmId; }
    const StringBuffer &getName() const { return m_name; }
    uint32_t getBlockSize() const { return m_blockSize; }
    uint32_t getSegmentUnit() const { return m_segmentUnit; }

    // ---- virtual operations ----
    virtual bool cbcEncrypt(_voCryptContext *ctx, const unsigned char *data, uint32_t n, DataBuffer &out,
                            LogBase &log);
    virtual bool initCrypt(bool encrypt, _voSymSettings &settings, _voCryptContext *ctx, LogBase &log);
    virtual void encryptBlock(const unsigned char *in, unsigned char *out);
    virtual void decryptBlock(const unsigned char *in, unsigned char *out);
    virtual bool encryptStream(_voCryptContext *ctx, const unsigned char *data, uint32_t n, DataBuffer &out,
                               LogBase &log);
    virtual bool decryptStream(_voCryptContext *ctx, const unsigned char *data, uint32_t n, DataBuffer &out,
                               LogBase &log);
    virtual void reservedSlot() {}
    virtual bool aead_encrypt_setup(_voCryptContext *ctx, _voSymSettings &settings, LogBase &log);
    virtual bool aead_encrypt_finalize(_voCryptContext *ctx, _voSymSettings &settings, LogBase &log);
    virtual bool aead_decrypt_setup(_voCryptContext *ctx, _voSymSettings &settings, LogBase &log);
    virtual bool aead_decrypt_finalize(_voCryptContext *ctx, _voSymSettings &settings, LogBase &log);

    // ---- context and drivers ----
    static void loadContextIv(_voCryptContext &ctx, uint32_t blockSize, _voSymSettings &settings);
    bool usesPadding(const _voSymSettings &settings) const;

    // Pads, encrypts and appends; the input is back at its own length afterwards.
    bool encryptAll(_voSymSettings &settings, DataBuffer &input, DataBuffer &out, LogBase &log);
    // Decrypts and appends; the GCM and AEAD tags are always verified and bad PKCS#7
    // padding fails the call.
    bool decryptAll(_voSymSettings &settings, DataBuffer &input, DataBuffer &out, LogBase &log);
    // One run of data through the mode with the caller's context; no padding.
    bool encryptSegment(_voCryptContext *ctx, _voSymSettings &settings, const unsigned char *data, uint32_t n,
                        DataBuffer &out, LogBase &log);
    bool decryptSegment(_voCryptContext *ctx, _voSymSettings &settings, const unsigned char *data, uint32_t n,
                        DataBuffer &out, LogBase &log);

    // ---- streaming ----
    // Encrypts exactly byteLimit bytes of the source chunk by chunk into the sink (see
    // CryptStream.h); the result equals encryptAll of the whole content.
    bool encryptSourceToOutput(_voSymSettings &settings, _voDataSource &source, uint64_t byteLimit,
                               _voOutput &sink, LogBase &log);
    bool encryptChunk(_voCryptContext &ctx, _voSymSettings &settings, bool last, DataBuffer &chunk,
                      DataBuffer &out, LogBase &log);
    bool encryptFinalChunk(_voCryptContext &ctx, _voSymSettings &settings, DataBuffer &data, DataBuffer &out,
                           LogBase &log);

    // ---- modes ----
    bool ecbEncrypt(const unsigned char *data, uint32_t n, DataBuffer &out, LogBase &log);
    bool ecbDecrypt(const unsigned char *data, uint32_t n, DataBuffer &out, LogBase &log);
    bool cbcDecrypt(_voCryptContext *ctx, const unsigned char *data, uint32_t n, DataBuffer &out, LogBase &log);
    bool cfbEncrypt(_voCryptContext *ctx, const unsigned char *data, uint32_t n, DataBuffer &out, LogBase &log);
    bool cfbDecrypt(_voCryptContext *ctx, const unsigned char *data, uint32_t n, DataBuffer &out, LogBase &log);
    bool ofbEncrypt(_voCryptContext *ctx, const unsigned char *data, uint32_t n, DataBuffer &out, LogBase &log);
    bool ofbDecrypt(_voCryptContext *ctx, const unsigned char *data, uint32_t n, DataBuffer &out, LogBase &log);
    bool ctrTransform(_voCryptContext *ctx, const unsigned char *data, uint32_t n, DataBuffer &out, LogBase &log);
    bool xtsEncrypt(_voCryptContext *ctx, const unsigned char *data, uint32_t n, DataBuffer &out, LogBase &log);
    bool xtsDecrypt(_voCryptContext *ctx, const unsigned char *data, uint32_t n, DataBuffer &out, LogBase &log);
    // The ZIP archive's little-endian counter mode; the caller keeps the state.
    void ctrTransformLe(unsigned char *data, uint32_t n, unsigned char *counter, uint32_t counterLen,
                        unsigned char *keyStream, uint32_t *position);

    // ---- GCM ----
    bool gcm_encrypt_setup(_voCryptContext *ctx, _voSymSettings &settings, LogBase &log);
    bool gcm_decrypt_setup(_voCryptContext *ctx, _voSymSettings &settings, LogBase &log);
    bool gcm_process(bool encrypt, _voCryptContext *ctx, _voSymSettings &settings, const unsigned char *data,
                     uint32_t n, DataBuffer &out, LogBase &log);
    bool gcm_encrypt_finalize(_voCryptContext *ctx, _voSymSettings &settings, LogBase &log);
    bool gcm_decrypt_finalize(_voCryptContext *ctx, _voSymSettings &settings, LogBase &log);

protected:
    _voCrypt(int32_t algorithmId, const char *name, uint32_t blockSize, uint32_t segmentUnit);

    // Many blocks at once; the base loops over encryptBlock. AES overrides these with
    // pipelined forms.
    virtual void encryptBlocks(const unsigned char *in, unsigned char *out, uint32_t blocks);
    virtual void decryptBlocks(const unsigned char *in, unsigned char *out, uint32_t blocks);
    // CBC decryption of whole blocks in one pass, chaining from and back into `chain`
    // (input and output are different buffers).
    virtual void cbcDecryptBlocks(unsigned char *chain, const unsigned char *in, unsigned char *out,
                                  uint32_t blocks);
    // CTR key stream for whole blocks with a big-endian counter of the block size; the
    // counter is advanced by the number of blocks.
    virtual void ctrKeyStreamXor(unsigned char *counter, const unsigned char *in, unsigned char *out,
                                 uint32_t blocks);
    // GCM counter-mode blocks: the last four counter bytes are a 32-bit big-endian counter.
    virtual void gcmCtr32Xor(unsigned char *y, const unsigned char *in, unsigned char *out, uint32_t blocks);

    // Appends the settings' padding scheme for a message of the buffer's length (random
    // padding bytes from the OS generator); false when it cannot.
    bool appendPaddingFor(const _voSymSettings &settings, DataBuffer &data) const;

    bool gcmSetupCommon(bool encrypt, _voCryptContext *ctx, _voSymSettings &settings, LogBase &log);
    bool gcmInit(_voCryptContext &ctx, LogBase &log);
    bool gcmAddIv(_voCryptContext &ctx, const unsigned char *iv, uint32_t ivLen, LogBase &log);
    bool gcmAddAad(_voCryptContext &ctx, const unsigned char *aad, uint32_t aadLen, LogBase &log);
    bool gcmDone(bool encrypt, _voCryptContext *ctx, _voSymSettings &settings, LogBase &log);

    int32_t m_algorithmId;
    StringBuffer m_name;
    uint32_t m_blockSize;
    uint32_t m_segmentUnit;
};

// The pass-through cipher of id 5.
class _voCryptNone : public _voCrypt {
public:
    _voCryptNone() : _voCrypt(kCryptNone, "none", 1, 1) {}
};

// GF(2^128) multiplication of the XTS tweak by alpha (little-endian order when the flag is
// set, as IEEE 1619 uses it).
void xtsMulAlpha(bool littleEndian, unsigned char *tweak);

// 32 key bytes from a pass phrase: MD5(bytes) followed by MD5(base64(bytes)).
void passphraseToKey32(const DataBuffer &passphrase, DataBuffer &out);

// Raises the buffer's capacity so that n more bytes (plus slack) fit; false when that
// cannot be had or the size would pass the 32-bit limit.
bool reserveForAppend(DataBuffer &out, uint32_t n, uint32_t slack = 32);

// Constant-time comparison of two byte ranges of the same length.
bool constantTimeEquals(const unsigned char *a, const unsigned char *b, uint32_t n);

} // namespace vorlane
