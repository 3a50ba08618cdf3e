/*
 * Stores the RSA numbers n, e, d, p, q, dP, dQ and qInv with a private flag, plus cached blinding
 * values and Montgomery contexts guarded by blindLock. Each setter first clears everything, then
 * fills the numbers. Whenever the numbers change, resetBlinding drops the cached state so it is
 * rebuilt for the new modulus. The public numbers also feed the SSH wire blob and its MD5
 * fingerprint.
 */
#include "lib/pubkey/RsaKey.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/StringBuffer.h"
#include "lib/crypto/Md5.h"
#include "lib/pubkey/MontgomeryExp.h"

#include <initializer_list>
#include <new>

namespace vorlane {

rsa_key *rsa_key::createNew() { return new (std::nothrow) rsa_key(); }

void rsa_key::clear()
{
    m_bits = 0;
    m_private = false;
    // Each number is wiped in place rather than only released, so secret values do not linger.
    for (mp_int *v : {&n, &e, &d, &p, &q, &dP, &dQ, &qInv})
        v->wipeToZero();
    resetBlinding();
    clearKeyAttributes();
}

bool rsa_key::copyFrom(const rsa_key &other)
{
    if (this == &other)
        return true;
    n = other.n;
    e = other.e;
    d = other.d;
    p = other.p;
    q = other.q;
    dP = other.dP;
    dQ = other.dQ;
    qInv = other.qInv;
    // Cached blinding values and Montgomery contexts belong to the old modulus, so they are
    // dropped rather than copied.
    resetBlinding();
    m_bits = other.m_bits;
    m_private = other.m_private;
    copyKeyAttributes(other);
    return true;
}

void rsa_key::resetBlinding() const
{
    std::lock_guard<std::mutex> guard(blindLock);
    blindE.wipeToZero();
    blindInv.wipeToZero();
    blindUses = 0;
    montN.reset();
    montP.reset();
    montQ.reset();
}

uint32_t rsa_key::getModulusBits() const
{
    // A stored bit count wins. Otherwise it is counted from n, and it is 0 when n is not set.
    if (m_bits != 0)
        return m_bits;
    return n.isReady() ? static_cast<uint32_t>(mp_count_bits(n.raw())) : 0;
}

uint32_t rsa_key::getModulusBytes() const { return n.isReady() ? static_cast<uint32_t>(mp_ubin_size(n.raw())) : 0; }

bool rsa_key::setPublic(const mp_int &modulus, const mp_int &exponent)
{
    clear();
    n = modulus;
    e = exponent;
    // The numbers stay stored even when false is returned for a zero n or e.
    return !n.isZero() && !e.isZero();
}

bool rsa_key::setPrivateNumbers(const mp_int &modulus, const mp_int &exponent, const mp_int &priv, const mp_int &p1,
                                const mp_int &q1, const mp_int &dp1, const mp_int &dq1, const mp_int &coefficient)
{
    clear();
    n = modulus;
    e = exponent;
    d = priv;
    p = p1;
    q = q1;
    dP = dp1;
    dQ = dq1;
    qInv = coefficient;
    m_private = true;
    // p·q must be n: a mixed-up key would give wrong signatures (the result check would catch
    // them, but a clear error at load time is better).
    mp_int product;
    // Example: p = 61 and q = 53 are accepted only with n = 3233. Any mismatch clears the whole
    // key.
    if (mp_mul(p.raw(), q.raw(), product.raw()) != MP_OKAY || mp_cmp(product.raw(), n.raw()) != MP_EQ) {
        clear();
        return false;
    }
    return true;
}

bool rsa_key::setFromPrimes(const mp_int &p1, const mp_int &q1, uint32_t exponent, const mp_int &priv,
                            const mp_int &coefficient)
{
    clear();
    mp_int pm1, qm1;
    mp_set_u32(e.raw(), exponent);
    d = priv;
    p = p1;
    q = q1;
    qInv = coefficient;
    // The derivation runs n = p·q, then dP = d mod (p−1) and dQ = d mod (q−1). Example: p = 61, q
    // = 53, d = 2753 gives n = 3233, dP = 53, dQ = 49. Any arithmetic failure clears the key.
    if (mp_mul(p.raw(), q.raw(), n.raw()) != MP_OKAY || mp_sub_d(p.raw(), 1, pm1.raw()) != MP_OKAY ||
        mp_sub_d(q.raw(), 1, qm1.raw()) != MP_OKAY || mp_mod(d.raw(), pm1.raw(), dP.raw()) != MP_OKAY ||
        mp_mod(d.raw(), qm1.raw(), dQ.raw()) != MP_OKAY) {
        clear();
        return false;
    }
    m_private = true;
    return true;
}

bool sshAppendMpInt(const mp_int &value, DataBuffer &out)
{
    if (!value.isReady() || value.isNegative())
        return false;
    // (bits + 8) / 8 octets: a zero octet in front whenever the top bit of the magnitude is set.
    const uint32_t len = (static_cast<uint32_t>(mp_count_bits(value.raw())) + 8) / 8;
    DataBuffer magnitude;
    magnitude.setSecure(true);
    // A failed conversion is tolerated only for a zero value.
    if (!mp_int::toBigEndianBytes(value, magnitude) && !value.isZero())
        return false;
    return out.appendUint32Be(len) && out.appendCharN(0, len - magnitude.getSize()) && out.appendDb(magnitude);
}

bool rsa_key::toSshPublicBlob(DataBuffer &out) const
{
    // The layout is the length-prefixed name "ssh-rsa" (7 octets), then e, then n, each as an SSH
    // mpint.
    return out.appendUint32Be(7) && out.appendStr("ssh-rsa") && sshAppendMpInt(e, out) && sshAppendMpInt(n, out);
}

bool rsa_key::toSshFingerprint(StringBuffer &out) const
{
    DataBuffer blob;
    if (!toSshPublicBlob(blob))
        return false;
    unsigned char digest[_voMd5::kDigestLength];
    _voMd5 md5;
    md5.digestData(blob, digest);
    out.clear();
    out.append("ssh-rsa ");
    out.appendUint(getModulusBits());
    out.appendChar(' ');
    for (uint32_t i = 0; i < _voMd5::kDigestLength; ++i) {
        if (i != 0)
            out.appendChar(':');
        out.appendHex(digest[i], true, 2);
    }
    // The whole string is lowercased, which also covers the hex digits appended in upper case.
    out.toLowerCase();
    return true;
}

} // namespace vorlane
