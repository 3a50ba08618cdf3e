// One RSA key, public (n, e) or private (with d, the primes and the CRT values). The numbers
// are wiped when the key is cleared or destroyed.
#pragma once

#include "lib/pubkey/KeyBase.h"
#include "lib/pubkey/MpInt.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace vorlane {

class Asn1;
class DataBuffer;
class LogBase;
class MontgomeryModulus;
class StringBuffer;

class rsa_key : public _voKeyBase {
public:
    rsa_key() = default;
    ~rsa_key() override = default;
    rsa_key(const rsa_key &) = delete;
    rsa_key &operator=(const rsa_key &) = delete;
    // A new heap key, or null when memory runs out.
    static rsa_key *createNew();

    void clear();
    bool copyFrom(const rsa_key &other);
    // The cached bit count when set, else the bit count of n.
    uint32_t getModulusBits() const;
    void setModulusBits(uint32_t bits) { m_bits = bits; }
    // The modulus length in octets.
    uint32_t getModulusBytes() const;
    bool isPrivate() const { return m_private; }
    void setPrivate(bool on) { m_private = on; }

    // Completes a private key from the parts an OpenSSH private key carries.
    bool setFromPrimes(const mp_int &p, const mp_int &q, uint32_t e, const mp_int &d, const mp_int &qInv);
    // Sets the public part; the key becomes public.
    bool setPublic(const mp_int &n, const mp_int &e);
    // Sets every number of a private key and checks that they belong together.
    bool setPrivateNumbers(const mp_int &n, const mp_int &e, const mp_int &d, const mp_int &p, const mp_int &q,
                    const mp_int &dP, const mp_int &dQ, const mp_int &qInv);

    // ---- DER and PEM forms ----
    // Any of PKCS #1 RSAPublicKey / RSAPrivateKey, PKCS #8 PrivateKeyInfo, SubjectPublicKeyInfo.
    bool loadRsaDer(const DataBuffer &der, LogBase &log);
    bool toRsaPkcs1PrivateKeyDer(DataBuffer &out, LogBase &log) const;
    bool toRsaPkcs1PublicKeyDer(DataBuffer &out, LogBase &log) const;
    bool toRsaPkcs8PrivateKeyDer(DataBuffer &out, LogBase &log) const;
    bool toRsaPkcs8PublicKeyDer(DataBuffer &out, LogBase &log) const;
    // "RSA PRIVATE KEY" (PKCS #1) or "PRIVATE KEY" (PKCS #8), appended to out.
    bool toRsaPrivateKeyPem(bool pkcs1, StringBuffer &out, LogBase &log) const;
    // "RSA PUBLIC KEY" (PKCS #1) or "PUBLIC KEY" (SubjectPublicKeyInfo), appended to out.
    bool toRsaPublicKeyPem(bool pkcs1, StringBuffer &out, LogBase &log) const;

    // "ssh-rsa BITS hh:hh:...": the MD5 fingerprint of the SSH public-key blob.
    bool toSshFingerprint(StringBuffer &out) const;
    // The SSH public-key blob: "ssh-rsa", e, n.
    bool toSshPublicBlob(DataBuffer &out) const;

    mp_int n, e, d, p, q, dP, dQ, qInv;

    // The blinding pair (r^e, r^-1 mod n) of the private operation. Fresh pairs cost an
    // inversion, so a pair is squared from one use to the next and drawn anew every
    // kBlindingUses uses. The lock keeps a key shared between threads from handing the same
    // pair out twice.
    static constexpr uint32_t kBlindingUses = 32;
    mutable std::mutex blindLock;
    mutable mp_int blindE, blindInv;
    mutable uint32_t blindUses = 0;
    // The Montgomery constants of n, p and q, worked out on first use (under blindLock; each
    // is used only while it is still for the number the key holds).
    mutable std::shared_ptr<const MontgomeryModulus> montN, montP, montQ;
    // Forgets the pair and the constants (after the numbers change).
    void resetBlinding() const;

private:
    uint32_t m_bits = 0;
    bool m_private = false;
};

// The two halves of loadRsaDer, also called by the key container.
bool loadRsaPkcs1Asn(rsa_key &key, Asn1 &node, LogBase &log);
bool loadRsaPkcs8Asn(rsa_key &key, Asn1 &node, LogBase &log);

// Appends a non-negative number as an SSH mpint (32-bit length, magnitude with a zero octet in
// front when its top bit is set).
bool sshAppendMpInt(const mp_int &value, DataBuffer &out);

} // namespace vorlane
