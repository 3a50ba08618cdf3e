// An elliptic-curve key on one of the named prime curves, with key-pair generation, ECDSA
// signing and verification of a hash (DER, fixed-width r||s and SSH forms) and ECDH.
// secp256k1 keys run on the fixed-width arithmetic of Secp256k1.h.
#pragma once

#include "lib/pubkey/KeyBase.h"
#include "lib/pubkey/EccCurve.h"
#include "lib/pubkey/EccPoint.h"
#include "lib/pubkey/MpInt.h"

#include <cstdint>

namespace vorlane {

class DataBuffer;
class LogBase;
class StringBuffer;
class _voPrng;
class Asn1;

class _voEccKey : public _voKeyBase {
public:
    _voEccKey();
    ~_voEccKey() override;

    // A new empty key, or null when memory runs out.
    static _voEccKey *createNew();

    void clear();
    void copyFrom(const _voEccKey &other);
    int32_t getCurveBits() const { return m_curve.m_size * 8; }

    // A new key pair on a named curve; the private scalar is uniform in [1, n-1].
    bool generateNewKey_ecc(const StringBuffer &curveName, _voPrng &prng, LogBase &log);
    // pub = k * G.
    bool genPubKey(LogBase &log);
    // Appends 04 || x || y at the curve size.
    bool exportPublicPoint(DataBuffer &out, LogBase &log) const;

    // ECDSA of a hash (truncated to the bit length of the group order). out is cleared
    // first; derOut gives SEQUENCE { r, s }, else r || s each padded to the curve size.
    bool eccSignHash(const unsigned char *hash, uint32_t hashLength, _voPrng &prng, bool derOut, DataBuffer &out,
                     LogBase &log);
    // The same, appended to out as two SSH mpint strings, r then s.
    bool eccSignHash_forSsh(const unsigned char *hash, uint32_t hashLength, _voPrng &prng, DataBuffer &out,
                            LogBase &log);
    // True when the check could be made; valid tells whether the signature is good. The
    // public point must lie on the curve.
    bool eccVerifyHash(const unsigned char *signature, uint32_t signatureLength, bool allowSplit,
                       const unsigned char *hash, uint32_t hashLength, bool &valid, LogBase &log, uint32_t rLength);
    // ECDH: the x coordinate of k * Q_peer, padded to the curve size. The peer's point must
    // lie on this key's curve.
    bool sharedSecret(const _voEccKey &peer, DataBuffer &out, LogBase &log);

    // The secp256k1 branches of signing and verification (hash already cut to 32 octets).
    bool eccSignHashK(const unsigned char *hash, uint32_t hashLength, _voPrng &prng, bool derOut, DataBuffer &out,
                      LogBase &log);
    bool eccVerifyHashK(const unsigned char *signature, uint32_t signatureLength, bool allowSplit,
                        const unsigned char *hash, uint32_t hashLength, bool &valid, LogBase &log, uint32_t rLength);

    // Raw and SSH forms of the key (the ASN.1 forms live with the ASN.1 codec).
    // 32 octets load P-256, or secp256k1 with the flag; 48 P-384; 66 P-521.
    bool loadEccPrivateRaw(const unsigned char *bytes, uint32_t n, bool secp256k1, LogBase &log);
    // An X9.63 point 04 || x || y of 65, 97 or 133 octets (P-256, P-384, P-521).
    bool _loadEccPublicRaw(const unsigned char *bytes, uint32_t n, LogBase &log);
    // Curve by any name or alias, then the point; the key becomes public.
    bool loadSshPubKey(const char *curveName, const unsigned char *point, uint32_t pointLength, LogBase &log);
    // A PuTTY private blob (one SSH mpint, under 57 octets) or an OpenSSH one (key type,
    // curve identifier, point, scalar); the public point comes from the point argument.
    bool loadPrivateFromPuttySsh(const char *curveName, const unsigned char *point, uint32_t pointLength,
                                 DataBuffer &privateBlob, LogBase &log);
    // The SSH ECDSA public-key blob (RFC 5656).
    bool toSshKeyBlob(DataBuffer &out, LogBase &log) const;
    // "ecdsa-sha2-<id> <bits> <md5 of the blob as hex pairs joined by ':'>", lower case.
    bool toSshFingerprint(StringBuffer &out, LogBase &log) const;

    // ASN.1 forms: SubjectPublicKeyInfo (named or explicit curve), ECPrivateKey (RFC 5915) and
    // PKCS#8 PrivateKeyInfo, told apart by shape.
    bool loadAnyEccAsn(Asn1 *root, LogBase &log);
    // An ECPrivateKey; curveOid (possibly empty) is used when the key names no curve.
    bool loadEccPrivateDer(Asn1 *node, const char *curveOid, LogBase &log);
    // ECPrivateKey DER; the public key goes in only with the option word "EMIT_ECC_PKCS1_PUBKEY".
    bool toEccPkcs1PrivateKeyDer(DataBuffer &out, LogBase &log) const;
    bool toEccPkcs8PrivateKeyDer(DataBuffer &out, LogBase &log) const;
    // SubjectPublicKeyInfo with explicit parameters for P-256, P-384, P-521 and secp256k1,
    // the named-curve form for the others.
    bool toPublicKeyDer(DataBuffer &out, LogBase &log) const;
    bool toPublicKeyDer_shortFmt(DataBuffer &out, LogBase &log) const;
    // "EC PRIVATE KEY" block of the ECPrivateKey, or "PRIVATE KEY" of PKCS#8.
    bool toEccPrivateKeyPem(bool ecPrivateKey, StringBuffer &out, LogBase &log) const;
    // "PUBLIC KEY" block, the named-curve form when shortFormat is set.
    bool toEccPublicKeyPem(bool shortFormat, StringBuffer &out, LogBase &log) const;

    // One ECDSA signature with a given nonce (general curves): 1 done, 0 the nonce gave
    // r = 0 or s = 0, -1 an arithmetic failure. Exposed for known-answer tests.
    int signWithNonce(const mp_int &e, const mp_int &nonce, mp_int &r, mp_int &s, LogBase &log) const;
    // The hash as an integer, cut to the bit length of the group order.
    bool hashToInteger(const unsigned char *hash, uint32_t hashLength, mp_int &e) const;

    uint32_t m_isPrivate = 0;
    _voEccCurve m_curve;
    _voEccPoint m_pub;
    mp_int m_k;

private:
    // A uniform scalar in [1, n-1] drawn from the generator.
    bool drawScalar(_voPrng &prng, mp_int &out, LogBase &log) const;
    // signWithNonce; with redrawPaddedR, P-256 gives 0 as soon as r would need a DER pad
    // octet, before s is computed (the caller draws again either way).
    int signAttempt(const mp_int &e, const mp_int &nonce, bool redrawPaddedR, mp_int &r, mp_int &s,
                    LogBase &log) const;
    // The P-256 branch of eccVerifyHash, on fixed-width arithmetic.
    bool verifyP256(const mp_int &r, const mp_int &s, const unsigned char *hash, uint32_t hashLength, bool &valid,
                    LogBase &log) const;
    bool signRaw(const unsigned char *hash, uint32_t hashLength, _voPrng &prng, bool retryOnHighOctet, mp_int &r,
                 mp_int &s, LogBase &log);
};

// An AlgorithmIdentifier's algorithm OID and curve OID; explicit parameters are recognised
// for P-256, P-384, P-521 and secp256k1 by their base point.
bool parseAldId(_voEccKey &key, Asn1 *algorithm, StringBuffer &algorithmOid, StringBuffer &curveOid, LogBase &log);

// r and s from a DER signature, from r||s split at rLength (allowSplit), or from a raw
// signature of 48, 64, 96, 128 or 132 octets.
bool unpackDsaSig(const unsigned char *signature, uint32_t length, bool allowSplit, mp_int &r, mp_int &s,
                  LogBase &log, uint32_t rLength);
// DER SEQUENCE { r, s } from a raw r||s signature (second argument unused).
bool eccWrapSigAsn_forTls(const DataBuffer &raw, const DataBuffer *unused, DataBuffer &out, LogBase &log);

} // namespace vorlane
