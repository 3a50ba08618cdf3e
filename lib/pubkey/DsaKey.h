// A DSA key (FIPS 186) with signing and verification of a hash in three signature forms:
// DER SEQUENCE { r, s }, the fixed-width SSH form, and plain r and s.
#pragma once

#include "lib/pubkey/KeyBase.h"
#include "lib/pubkey/MpInt.h"

#include <cstdint>

namespace vorlane {

class Asn1;
class DataBuffer;
class LogBase;
class StringBuffer;

class dsa_key : public _voKeyBase {
public:
    dsa_key();
    ~dsa_key() override;

    static dsa_key *createNew();
    void clear();
    void copyFrom(const dsa_key &other);
    // SEQUENCE { 0, p, q, g, y, x } (the "DSA PRIVATE KEY" form); "Not a private key." for a
    // public key.
    bool toDsaPkcs1PrivateKeyDer(DataBuffer &out, LogBase &log) const;
    // PKCS#8 with x as a DER INTEGER inside the OCTET STRING, as RFC 5958 peers expect.
    bool toDsaPkcs8PrivateKeyDer(DataBuffer &out, LogBase &log) const;
    // SubjectPublicKeyInfo with y as a DER INTEGER inside the BIT STRING.
    bool toDsaPkcs8PublicKeyDer(DataBuffer &out, LogBase &log) const;
    // "DSA PRIVATE KEY" block of the six-integer form, or "PRIVATE KEY" of PKCS#8.
    bool toDsaPrivateKeyPem(bool ownForm, StringBuffer &out, LogBase &log) const;
    bool toDsaPublicKeyPem(StringBuffer &out, LogBase &log) const;

    // "ssh-dss", the bit count of p, and the MD5 of the SSH public-key blob as lower-case
    // hex octets separated by ":".
    bool toSshFingerprint(StringBuffer &out) const;

    int32_t m_isPrivate = 1;
    int32_t m_groupOrderSize = 20; // octets of q
    mp_int m_p;
    mp_int m_q;
    mp_int m_g;
    mp_int m_y;
    mp_int m_x;
};

// The "DSA PRIVATE KEY" SEQUENCE of six INTEGERs.
bool loadDsaPkcs1Asn(dsa_key &key, Asn1 *node, LogBase &log);
// A PKCS#8 PrivateKeyInfo (y computed from x) or a SubjectPublicKeyInfo. The private value
// is read as the DER INTEGER the OCTET STRING holds, or as bare octets when it holds none.
bool loadDsaPkcs8Asn(dsa_key &key, Asn1 *node, LogBase &log);

// The nonce is uniform in [1, q-1] over the whole of q, and the hash is cut to the bit
// length of q (FIPS 186-4), so 2048/256 groups get full-strength nonces.
bool dsaSignHashRaw(const unsigned char *hash, uint32_t hashLength, mp_int &r, mp_int &s, dsa_key &key, LogBase &log);
bool dsaSignHashAsn(const unsigned char *hash, uint32_t hashLength, dsa_key &key, DataBuffer &out, LogBase &log);
// r then s, each padded to the size of q (40 octets for a 160-bit q).
bool dsaSignHashSsh(const unsigned char *hash, uint32_t hashLength, dsa_key &key, DataBuffer &out, LogBase &log);
// True when the check ran; valid tells whether the signature is good.
bool dsaVerifyRaw(const mp_int &r, const mp_int &s, const unsigned char *hash, uint32_t hashLength, dsa_key &key,
                  bool &valid, LogBase &log);
bool dsaVerifyAsnSig(const unsigned char *signature, uint32_t signatureLength, const unsigned char *hash,
                     uint32_t hashLength, dsa_key &key, bool &valid, LogBase &log);
// An SSH "ssh-dss" signature: 40 bare octets or the blob with its algorithm name; the data is
// hashed with SHA-1 unless preHashed.
bool dssVerifySig(dsa_key &key, const unsigned char *signature, uint32_t signatureLength, bool preHashed,
                  const unsigned char *data, uint32_t dataLength, bool &valid, LogBase &log);

} // namespace vorlane
