// Modular exponentiation for RSA. For secret exponents: Montgomery arithmetic on fixed-width
// limbs, the exponent taken in fixed 5-bit windows over the whole width of the modulus, each
// table entry read by a masked scan of the whole table, and the final subtraction done without
// a branch, so neither the time taken nor the memory touched depends on the exponent or the
// base. Every intermediate value is wiped before it is freed. Processors with 52-bit vector
// multiply-add instructions get the vector routines (MontgomeryVector), the others the portable
// ones here.
#pragma once

#include "lib/pubkey/MpInt.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorlane {

// One modulus with its Montgomery constants (R^2 mod m, in the limbs of the routine this
// processor uses), worked out once for many exponentiations. For a secret modulus (an RSA
// prime) they are as secret as it is: they are wiped when the object goes.
class MontgomeryModulus {
public:
    MontgomeryModulus() = default;
    ~MontgomeryModulus();
    MontgomeryModulus(const MontgomeryModulus &) = delete;
    MontgomeryModulus &operator=(const MontgomeryModulus &) = delete;

    // False for a modulus that is even or not above 1, or when memory runs out.
    // portableOnly keeps to the portable routines whatever the processor offers.
    bool set(const mp_int &m, bool portableOnly = false);
    // True when set for this very modulus.
    bool isFor(const mp_int &m) const { return m_ready && mp_cmp(m.raw(), m_modulus.raw()) == MP_EQ; }

    const mp_int &modulus() const { return m_modulus; }
    bool usesVector() const { return m_vector; }
    // The limb count of the routine's numbers (52-bit limbs for the vector routines, 60-bit
    // digits for the portable ones), then the modulus and R^2 mod m in those limbs.
    size_t limbCount() const { return m_limbs; }
    const uint64_t *limbs() const { return m_m.data(); }
    const uint64_t *rSquared() const { return m_rr.data(); }

private:
    void wipe();

    mp_int m_modulus;
    std::vector<uint64_t> m_m, m_rr;
    size_t m_limbs = 0;
    bool m_vector = false;
    bool m_ready = false;
};

// out = base^exponent mod modulus. The modulus must be odd and above 1, base and exponent
// below it (the exponent's top bits beyond the modulus width are not read). False otherwise.
bool montExptmodSecret(const mp_int &base, const mp_int &exponent, const MontgomeryModulus &modulus, mp_int &out);
bool montExptmodSecret(const mp_int &base, const mp_int &exponent, const mp_int &modulus, mp_int &out);
// Two of them (the halves of an RSA private operation), side by side where the routines allow.
bool montExptmodSecretPair(const mp_int &base1, const mp_int &exponent1, const MontgomeryModulus &modulus1,
                           const mp_int &base2, const mp_int &exponent2, const MontgomeryModulus &modulus2,
                           mp_int &out1, mp_int &out2);

// out = base^exponent mod modulus for a public exponent (any size): square and multiply over
// the exponent's bits, its time depending on them. The modulus must be odd and above 1, the
// base below it. False otherwise.
bool montExptmodPublic(const mp_int &base, const mp_int &exponent, const MontgomeryModulus &modulus, mp_int &out);
bool montExptmodPublic(const mp_int &base, const mp_int &exponent, const mp_int &modulus, mp_int &out);

// out = a·b mod modulus for a and b below it, in time independent of their values (two
// Montgomery multiplications, no division). False otherwise.
bool montMulmod(const mp_int &a, const mp_int &b, const MontgomeryModulus &modulus, mp_int &out);

// The portable routines alone, whatever the processor offers (secret: as montExptmodSecret,
// else as montExptmodPublic).
bool montExptmodPortable(const mp_int &base, const mp_int &exponent, const mp_int &modulus, bool secret,
                         mp_int &out);

} // namespace vorlane
