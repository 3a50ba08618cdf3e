// The named prime curves of the elliptic-curve code (short Weierstrass y^2 = x^3 + a*x + b,
// cofactor 1) and the selection of a curve by name, alias or object identifier. Parameters
// are kept as hexadecimal texts and read into big integers by each operation.
#pragma once

#include "lib/core/StringBuffer.h"

#include <cstdint>

namespace vorlane {

class LogBase;

class _voEccCurve {
public:
    _voEccCurve();
    virtual ~_voEccCurve();

    // Trims blanks and line ends, lower-cases, and looks the name up (aliases, and for the
    // brainpool curves any name containing their short form); a dotted OID is accepted too.
    bool loadCurveByName(const char *name, LogBase &log);
    // Exact dotted OID of one of the table's curves.
    bool loadCurveByOid(const char *oid, LogBase &log);
    // Size 0 and the texts emptied (a and aExplicit are left to the next load).
    void clear();
    void copyFrom(const _voEccCurve &other);
    // The SSH identifier ("nistp256", "nistk256" ...); "nistp256" for curves SSH does not name.
    const char *sshCurveName() const;
    bool isSecp256k1() const { return m_name.equals("secp256k1"); }
    // P-256 has a fixed-width fast path (P256.h).
    bool isP256() const { return m_name.equals("secp256r1"); }
    bool isLoaded() const { return m_size != 0; }

    int32_t m_size = 0; // field size in octets
    StringBuffer m_name;
    StringBuffer m_oid;
    StringBuffer m_p;
    StringBuffer m_a; // empty unless m_aExplicit
    bool m_aExplicit = false; // false: a = -3 (secp256k1 has its own arithmetic)
    StringBuffer m_b;
    StringBuffer m_n;
    StringBuffer m_gx;
    StringBuffer m_gy;
};

} // namespace vorlane
