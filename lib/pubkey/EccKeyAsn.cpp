// The ASN.1 forms of _voEccKey: SubjectPublicKeyInfo (RFC 5480, SEC 1 explicit parameters),
// ECPrivateKey (RFC 5915) and PKCS#8 PrivateKeyInfo.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/RefCountedObject.h"
#include "lib/core/StringBuffer.h"
#include "lib/pubkey/Asn1.h"
#include "lib/pubkey/AsnBuild.h"
#include "lib/pubkey/EccKey.h"
#include "lib/pubkey/PemBlockWriter.h"

#include <cstring>

namespace vorlane {

namespace {

// Algorithm OID of an EC public key, written into every AlgorithmIdentifier built here and
// required of every key read by loadAnyEccAsn.
const char kEcPublicKeyOid[] = "1.2.840.10045.2.1";
// Field-type OID that a SpecifiedECDomain's fieldID must carry; explicitParametersAre refuses any
// other field type.
const char kPrimeFieldOid[] = "1.2.840.10045.1.1";


// An INTEGER from a hex string, or null when the hex does not parse, so the caller's asnAdd chain
// sees the failure.
Asn1 *hexInteger(const StringBuffer &hex)
{
    mp_int v;
    return mp_read_radix(v.raw(), hex.getString(), 16) == MP_OKAY ? Asn1::newMpInteger(v) : nullptr;
}

// The minimal big-endian octets of a hex value, at least one octet.
Asn1 *hexOctets(const StringBuffer &hex)
{
    mp_int v;
    DataBuffer bytes;
    if (mp_read_radix(v.raw(), hex.getString(), 16) != MP_OKAY || !mp_int::toBigEndianBytes(v, bytes))
        return nullptr;
    // A zero value gives no octets, so one zero octet is added; on the secp256k1 branch, where a
    // is "0", the coefficient is still written as a one-octet string.
    if (bytes.getSize() == 0)
        bytes.appendByte(0);
    return Asn1::newOctets(bytes.getData(), bytes.getSize());
}

// AlgorithmIdentifier { ecPublicKey, named-curve OID }, the short form used by PKCS#8 and
// toPublicKeyDer_shortFmt; null when either OID cannot be added, with the partial sequence
// released.
Asn1 *eccAlgorithmIdentifier(const _voEccCurve &curve)
{
    Asn1 *alg = Asn1::newSequence();
    if (!asnAdd(alg, Asn1::newOid(kEcPublicKeyOid)) || !asnAdd(alg, Asn1::newOid(curve.m_oid.getString()))) {
        if (alg != nullptr)
            alg->decRefCount();
        return nullptr;
    }
    return alg;
}

// SEC 2 seeds of the curves written with explicit parameters.
const char *curveSeed(const _voEccCurve &curve)
{
    // Only these three curves get a seed; secp256k1 and every other curve return null, and
    // explicitParameters then writes no seed.
    if (curve.m_name.equals("secp256r1"))
        return "C49D360886E704936A6678E1139D26B7819F7E90";
    if (curve.m_name.equals("secp384r1"))
        return "A335926AA319A27A1D00896A6773A4827ACDAC73";
    if (curve.m_name.equals("secp521r1"))
        return "D09E8800291CB85396CC6717393284AAA0DA64BA";
    return nullptr;
}

// SEC 1 SpecifiedECDomain for the curve.
Asn1 *explicitParameters(const _voEccCurve &curve, const _voEccPoint &base, LogBase &log)
{
    // Layout built below: version 1, fieldID { prime-field OID, p }, curve { a, b [, seed] }, base
    // point octets, order n, cofactor 1.
    Asn1 *params = Asn1::newSequence();
    Asn1 *field = Asn1::newSequence();
    Asn1 *coefficients = Asn1::newSequence();
    StringBuffer a;
    // a is 0 on secp256k1 and p - 3 on the other curves; for P-256, a = p - 3 is derived from m_p
    // instead of being stored.
    if (curve.isSecp256k1()) {
        a.setString("0");
    } else {
        mp_int p, am;
        if (mp_read_radix(p.raw(), curve.m_p.getString(), 16) != MP_OKAY || mp_sub_d(p.raw(), 3, am.raw()) != MP_OKAY ||
            mp_int::toRadixString(am, a, 16) != mp_int::kOkay) {
            a.clear();
        }
    }
    bool good = asnAdd(field, Asn1::newOid(kPrimeFieldOid)) && asnAdd(field, hexInteger(curve.m_p)) &&
                asnAdd(coefficients, hexOctets(a)) && asnAdd(coefficients, hexOctets(curve.m_b));
    if (const char *seed = curveSeed(curve)) {
        DataBuffer seedBytes;
        mp_int s;
        good = good && mp_read_radix(s.raw(), seed, 16) == MP_OKAY && mp_int::toBigEndianBytes(s, seedBytes) &&
               asnAdd(coefficients, Asn1::newBitString(seedBytes.getData(), seedBytes.getSize()));
    }
    DataBuffer g;
    // The base point is exported at the curve size, so for m_size 32 the octet string holds 65
    // octets: 04, x and y.
    good = good && base.exportEccPoint(curve.m_size, g, log) && asnAdd(params, Asn1::newInteger(1)) && asnAdd(params, field) &&
           asnAdd(params, coefficients) && asnAdd(params, Asn1::newOctets(g.getData(), g.getSize())) &&
           asnAdd(params, hexInteger(curve.m_n)) && asnAdd(params, Asn1::newInteger(1));
    // One failed step anywhere in the chain releases the whole parameter tree and returns null.
    if (!good) {
        if (params != nullptr)
            params->decRefCount();
        return nullptr;
    }
    return params;
}

// Compares numerically, not as text, so hex with leading zeros or lowercase digits still matches
// the decoded value.
bool hexEquals(const StringBuffer &hex, const mp_int &value)
{
    mp_int expected;
    return mp_read_radix(expected.raw(), hex.getString(), 16) == MP_OKAY &&
           mp_cmp(expected.raw(), value.raw()) == MP_EQ;
}

// The unsigned number of an INTEGER, or of an OCTET STRING field element.
bool numberOf(Asn1 *item, bool octets, mp_int &out)
{
    // Missing parts of the tree arrive as null here, so each caller can pass getPart results
    // without checking them first.
    if (item == nullptr)
        return false;
    DataBuffer bytes;
    if (octets ? !item->isOctets() || !item->getContent(bytes) : !item->isInteger() || !item->getIntegerBytes(bytes))
        return false;
    // DER INTEGERs are signed: a first octet with the top bit set, such as FF, is negative and
    // refused, while 00 FF reads as 255. Field elements in OCTET STRINGs have no sign.
    if (!octets && bytes.getSize() != 0 && (bytes.byteAt(0) & 0x80) != 0)
        return false; // negative
    return out.setFromBigEndianBytes(bytes.getData(), bytes.getSize());
}

// SEC 1 SpecifiedECDomain: prime field and its p, the coefficients a and b, the base point
// (uncompressed or compressed), the order and the cofactor when present, all the named curve's.
// The seed is not looked at: it does not change the curve.
bool explicitParametersAre(Asn1 *params, const char *curveOid, LogBase &log)
{
    // The named curve is loaded by OID and every number in params is checked against it; any
    // mismatch returns false.
    _voEccCurve curve;
    if (!curve.loadCurveByOid(curveOid, log))
        return false;
    Asn1 *field = params->getPart(1), *coefficients = params->getPart(2), *baseItem = params->getPart(3);
    StringBuffer fieldOid;
    mp_int p, a, b, n, cofactor, expectedA;
    // p is read from the key and compared with the curve's before it is used below to derive p -
    // 3, so expectedA is never computed from a foreign prime.
    if (field == nullptr || !field->isSequence() || field->getPart(0) == nullptr ||
        !field->getPart(0)->getOidStr(fieldOid) || !fieldOid.equals(kPrimeFieldOid) ||
        !numberOf(field->getPart(1), false, p) || !hexEquals(curve.m_p, p))
        return false;
    if (curve.isSecp256k1())
        mp_zero(expectedA.raw());
    else if (curve.m_aExplicit ? mp_read_radix(expectedA.raw(), curve.m_a.getString(), 16) != MP_OKAY
                               : mp_sub_d(p.raw(), 3, expectedA.raw()) != MP_OKAY)
        return false;
    if (coefficients == nullptr || !coefficients->isSequence() || !numberOf(coefficients->getPart(0), true, a) ||
        !numberOf(coefficients->getPart(1), true, b) || mp_cmp(a.raw(), expectedA.raw()) != MP_EQ ||
        !hexEquals(curve.m_b, b))
        return false;
    if (!numberOf(params->getPart(4), false, n) || !hexEquals(curve.m_n, n))
        return false;
    // The cofactor is optional; when present it must equal 1.
    if (params->getPart(5) != nullptr &&
        (!numberOf(params->getPart(5), false, cofactor) || mp_cmp_d(cofactor.raw(), 1) != MP_EQ))
        return false;
    DataBuffer base;
    mp_int gx, gy;
    if (baseItem == nullptr || !baseItem->getContent(base) || base.getSize() < 1)
        return false;
    const uint32_t size = static_cast<uint32_t>(curve.m_size);
    const unsigned char form = base.byteAt(0);
    // Uncompressed form: 04 then x and y, each exactly m_size octets, so for P-384 the base holds
    // 97 octets.
    if (form == 4 && base.getSize() == 1 + 2 * size)
        return gx.setFromBigEndianBytes(base.getDataAt(1), size) && hexEquals(curve.m_gx, gx) &&
               gy.setFromBigEndianBytes(base.getDataAt(1 + size), size) && hexEquals(curve.m_gy, gy);
    // Compressed form: 02 or 03 then x only. The prefix has to match the parity of the named
    // curve's gy, 03 for odd and 02 for even.
    if ((form == 2 || form == 3) && base.getSize() == 1 + size)
        return gx.setFromBigEndianBytes(base.getDataAt(1), size) && hexEquals(curve.m_gx, gx) &&
               mp_read_radix(gy.raw(), curve.m_gy.getString(), 16) == MP_OKAY &&
               (mp_isodd(gy.raw()) ? 3 : 2) == form;
    return false;
}

} // namespace


// The key argument is not used. algorithmOid and curveOid are cleared first, so they are empty
// after any failure before the OID reads.
bool parseAldId(_voEccKey & /*key*/, Asn1 *algorithm, StringBuffer &algorithmOid, StringBuffer &curveOid, LogBase &log)
{
    algorithmOid.clear();
    curveOid.clear();
    Asn1 *oid = algorithm != nullptr ? algorithm->getPart(0) : nullptr;
    Asn1 *params = algorithm != nullptr ? algorithm->getPart(1) : nullptr;
    if (oid == nullptr || params == nullptr || !oid->getOidStr(algorithmOid))
        return false;
    // When params is not a SEQUENCE it must be a named-curve OID, which is returned as curveOid
    // without further checks.
    if (!params->isSequence())
        return params->isOid() && params->getOidStr(curveOid);
    Asn1 *basePoint = params->getPart(3);
    DataBuffer base;
    // Explicit parameters need a base point of at least 20 octets, which is then compared as
    // uppercase hex against the known prefixes.
    if (basePoint == nullptr || !basePoint->getContent(base) || base.getSize() < 20)
        return false;
    StringBuffer hex;
    base.appendHexToSb(hex);
    // Hex prefixes of base points mapped to the curve OID that each one identifies.
    static const struct {
        const char *prefix;
        const char *oid;
    } kKnownBases[] = {
        {"046B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C2964FE", "1.2.840.10045.3.1.7"},
        {"0400C6858E06B70404E9CD9E3ECB", "1.3.132.0.35"},
        {"04AA87CA22BE8B05378EB1C71EF320AD746E1D3B628BA79B9859", "1.3.132.0.34"},
        {"0479BE667EF9DCBBAC55A06295CE870B07029BFCD", "1.3.132.0.10"},
    };
    for (const auto &known : kKnownBases)
        if (strncmp(hex.getString(), known.prefix, strlen(known.prefix)) == 0) {
            // The base point only names the candidate; the key is on that curve only when every
            // other number is the named curve's too (a changed prime, coefficient or order would
            // put the peer's point in a small group).
            if (!explicitParametersAre(params, known.oid, log)) {
                log.logError("Explicit ECC curve parameters differ from the named curve's.");
                log.logData("curveOid", known.oid);
                return false;
            }
            return curveOid.setString(known.oid);
        }
    // Explicit parameters whose base point matches no prefix are refused; such curves are never
    // loaded.
    log.logError("Unsupported explicit ECC curve parameters.");
    return false;
}

// Told apart by shape: a SEQUENCE first is SubjectPublicKeyInfo; a BIT STRING first is refused;
// otherwise a SEQUENCE second is PKCS#8 and anything else second is a bare ECPrivateKey.
bool _voEccKey::loadAnyEccAsn(Asn1 *root, LogBase &log)
{
    LogContextExitor ctx(log, "loadAnyEccAsn");
    clear();
    Asn1 *part0 = root != nullptr ? root->getPart(0) : nullptr;
    if (part0 == nullptr) {
        log.logError("Invalid ASN.1 for ECC key.");
        return false;
    }
    StringBuffer algorithmOid, curveOid;
    if (part0->isSequence()) {
        if (!parseAldId(*this, part0, algorithmOid, curveOid, log)) {
            log.logError("Failed to parse AlgorithmIdentifier");
            log.logError("Invalid ASN.1 for ECC key.");
            return false;
        }
        if (!algorithmOid.equals(kEcPublicKeyOid)) {
            log.logError("Not an ECC key.");
            return false;
        }
        Asn1 *bits = root->getPart(1);
        if (bits == nullptr) {
            log.logError("Invalid ASN.1 for ECC key.");
            return false;
        }
        if (!bits->isBitString()) {
            log.logError("Expected an ASN.1 bitstring.");
            return false;
        }
        LogContextExitor inner(log, "loadEccPublicAsn");
        clear();
        if (log.isVerbose())
            log.logDataSb("curveOid", curveOid);
        if (!m_curve.loadCurveByOid(curveOid.getString(), log))
            return false;
        DataBuffer point;
        // The BIT STRING content is passed to loadEccPoint as it stands, so the curve has to be
        // loaded before it.
        bits->getContent(point);
        if (log.isVerbose())
            log.logDataUInt32("dbPubKeySize", point.getSize());
        if (!m_pub.loadEccPoint(point.getData(), point.getSize(), log)) {
            log.logError("Failed to load ECC point.");
            return false;
        }
        m_isPrivate = 0;
        return true;
    }
    if (part0->isBitString()) {
        log.logError("The ECC curve OID is unknown.");
        log.logError("Invalid ASN.1 for ECC key.");
        return false;
    }
    Asn1 *part1 = root->getPart(1);
    if (part1 == nullptr) {
        log.logError("Invalid ASN.1 for ECC key.");
        return false;
    }
    // ECPrivateKey { version, OCTET STRING k, ... }: the whole root goes to loadEccPrivateDer with
    // no fallback curve.
    if (!part1->isSequence())
        return loadEccPrivateDer(root, "", log);
    if (!parseAldId(*this, part1, algorithmOid, curveOid, log)) {
        log.logError("Invalid ASN.1 for ECC key.");
        return false;
    }
    if (!algorithmOid.equals(kEcPublicKeyOid)) {
        log.logError("Not an ECC key.");
        return false;
    }
    // In PKCS#8, the third part is an OCTET STRING that wraps an ECPrivateKey DER, which is
    // decoded here into its own tree.
    Asn1 *octets = root->getPart(2);
    DataBuffer inner;
    inner.setSecure(true);
    if (octets == nullptr || !octets->isOctets() || !octets->getContent(inner)) {
        log.logError("Invalid ASN.1 for ECC key.");
        return false;
    }
    uint32_t consumed = 0;
    Asn1 *privateKey = DecodeToAsn(inner.getData(), inner.getSize(), consumed, log);
    if (privateKey == nullptr) {
        log.logError("Failed to decode ECC key ASN.1");
        return false;
    }
    // The holder owns the decoded inner tree and releases it when this function returns.
    RefCountedObjectOwner holder;
    holder.set(privateKey);
    // The AlgorithmIdentifier's curve is passed in only as a fallback; a curve named inside the
    // ECPrivateKey takes precedence.
    return loadEccPrivateDer(privateKey, curveOid.getString(), log);
}

// The loop below ends with ok set only after every step succeeds; any break clears the whole key,
// so a failed load leaves no k behind.
bool _voEccKey::loadEccPrivateDer(Asn1 *node, const char *curveOid, LogBase &log)
{
    LogContextExitor ctx(log, "loadEccPrivateDer");
    clear();
    bool ok = false;
    do {
        uint32_t version = 0;
        // Only version 1 is accepted; PKCS#8's version 0 has to have been unwrapped by the caller.
        if (node == nullptr || !node->isSequence() || !node->getPartInt(0, version) || version != 1)
            break;
        Asn1 *kPart = node->getPart(1);
        if (kPart == nullptr)
            break;
        if (!kPart->isOctets()) {
            log.logError("Did not get octets for K");
            break;
        }
        DataBuffer kBytes;
        kBytes.setSecure(true);
        // An empty k is refused here; the leading zero octets of a longer one are kept in the
        // OCTET STRING but make no difference to the value.
        if (!kPart->getContent(kBytes) || kBytes.getSize() == 0) {
            log.logError("Failed to get K bytes");
            break;
        }
        if (!m_k.setFromBigEndianBytes(kBytes.getData(), kBytes.getSize())) {
            log.logError("Failed to parse K");
            break;
        }
        bool haveCurve = false, havePoint = false, failed = false;
        // The optional [0] parameters and [1] publicKey are each read through their tagged
        // wrapper's first part. The first OID found is the curve and the first BIT STRING is the
        // point, and the loop stops once both are found.
        for (int32_t i = 2; i < node->numParts() && !(haveCurve && havePoint); ++i) {
            Asn1 *child = node->getPart(i)->getPart(0);
            if (child == nullptr) {
                failed = true;
                break;
            }
            if (child->isOid() && !haveCurve) {
                StringBuffer oid;
                child->getOidStr(oid);
                if (log.isVerbose())
                    log.logDataSb("curveOid", oid);
                if (!m_curve.loadCurveByOid(oid.getString(), log)) {
                    log.logError("Failed to load curve by OID.");
                    failed = true;
                    break;
                }
                haveCurve = true;
            } else if (child->isBitString() && !havePoint) {
                DataBuffer point;
                child->getContent(point);
                if (!m_pub.loadEccPoint(point.getData(), point.getSize(), log)) {
                    log.logError("Failed to load ECC point.");
                    failed = true;
                    break;
                }
                havePoint = true;
            }
        }
        if (failed)
            break;
        if (!havePoint && log.isVerbose())
            log.logInfo("No public key bits found (this is not an error)");
        // The curve has to be known before genPubKey runs, so the fallback OID is applied here,
        // ahead of computing a missing public point.
        if (!haveCurve) {
            if (curveOid == nullptr || curveOid[0] == '\0') {
                log.logError("curve OID not found.");
                break;
            }
            log.logData("passedInCurveOid", curveOid);
            if (!m_curve.loadCurveByOid(curveOid, log)) {
                log.logData("oidNotFound", curveOid);
                log.logError("curve OID not found.");
                break;
            }
        }
        if (!havePoint) {
            if (log.isVerbose())
                log.logInfo("computing the public key...");
            // With no publicKey field, the point is computed as k * G on the loaded curve.
            if (!genPubKey(log))
                break;
        }
        ok = true;
    } while (false);
    if (!ok) {
        clear();
        log.logError("Invalid ASN.1 for ECC private key.");
        return false;
    }
    if (log.isVerbose())
        log.logInfo("ECC parsing success.");
    // m_isPrivate is set only on success, after the finished-loop check; clear() has already reset
    // it on every failure.
    m_isPrivate = 1;
    return true;
}

bool _voEccKey::toEccPkcs1PrivateKeyDer(DataBuffer &out, LogBase &log) const
{
    // Output is secure-cleared and marked secure first, so a failed call leaves no earlier
    // contents behind.
    out.secureClear();
    out.setSecure(true);
    // This check covers k only, not m_isPrivate; toEccPkcs8PrivateKeyDer adds that check before
    // calling in.
    if (m_k.isZero()) {
        log.logError("k is empty");
        return false;
    }
    DataBuffer k;
    k.setSecure(true);
    if (!mp_int::toBigEndianBytes(m_k, k))
        return false;
    Asn1 *root = Asn1::newSequence();
    Asn1 *curve = Asn1::newContextSpecific(0);
    // ECPrivateKey { 1, OCTET STRING k, [0] curve OID }, with [1] publicKey added only when the
    // log carries the option.
    bool good = asnAdd(root, Asn1::newInteger(1)) && asnAdd(root, Asn1::newOctets(k.getData(), k.getSize())) &&
                asnAdd(curve, Asn1::newOid(m_curve.m_oid.getString())) && asnAdd(root, curve);
    if (good && log.hasOption("EMIT_ECC_PKCS1_PUBKEY")) {
        DataBuffer point;
        Asn1 *pub = Asn1::newContextSpecific(1);
        good = m_pub.exportEccPoint(m_curve.m_size, point, log) &&
               asnAdd(pub, Asn1::newBitString(point.getData(), point.getSize())) && asnAdd(root, pub);
    }
    if (!good) {
        if (root != nullptr)
            root->decRefCount();
        return false;
    }
    return asnEncodeRelease(root, out, log);
}

bool _voEccKey::toEccPkcs8PrivateKeyDer(DataBuffer &out, LogBase &log) const
{
    out.secureClear();
    out.setSecure(true);
    // A public-only key is refused here even when k is nonzero.
    if (m_isPrivate != 1) {
        log.logError("Not a private key.");
        return false;
    }
    DataBuffer inner;
    inner.setSecure(true);
    if (!toEccPkcs1PrivateKeyDer(inner, log))
        return false;
    // PrivateKeyInfo { 0, AlgorithmIdentifier, OCTET STRING of the ECPrivateKey DER }; the curve
    // OID therefore appears both outside and inside.
    Asn1 *root = Asn1::newSequence();
    if (!asnAdd(root, Asn1::newInteger(0)) || !asnAdd(root, eccAlgorithmIdentifier(m_curve)) ||
        !asnAdd(root, Asn1::newOctets(inner.getData(), inner.getSize()))) {
        if (root != nullptr)
            root->decRefCount();
        return false;
    }
    return asnEncodeRelease(root, out, log);
}

bool _voEccKey::toPublicKeyDer_shortFmt(DataBuffer &out, LogBase &log) const
{
    out.clear();
    DataBuffer point;
    Asn1 *root = Asn1::newSequence();
    if (!m_pub.exportEccPoint(m_curve.m_size, point, log) || !asnAdd(root, eccAlgorithmIdentifier(m_curve)) ||
        !asnAdd(root, Asn1::newBitString(point.getData(), point.getSize()))) {
        if (root != nullptr)
            root->decRefCount();
        return false;
    }
    return asnEncodeRelease(root, out, log);
}

bool _voEccKey::toPublicKeyDer(DataBuffer &out, LogBase &log) const
{
    // These four curves get the explicit SpecifiedECDomain form; every other curve falls back to
    // the named-curve form.
    const bool explicitForm = m_curve.isP256() || m_curve.isSecp256k1() || m_curve.m_name.equals("secp384r1") ||
                              m_curve.m_name.equals("secp521r1");
    if (!explicitForm)
        return toPublicKeyDer_shortFmt(out, log);
    out.clear();
    // The base point is rebuilt from the curve's hex gx and gy, because explicitParameters writes
    // G and not the key's own point.
    _voEccPoint base;
    if (mp_read_radix(base.m_x.raw(), m_curve.m_gx.getString(), 16) != MP_OKAY ||
        mp_read_radix(base.m_y.raw(), m_curve.m_gy.getString(), 16) != MP_OKAY)
        return false;
    DataBuffer point;
    Asn1 *root = Asn1::newSequence();
    Asn1 *alg = Asn1::newSequence();
    if (!m_pub.exportEccPoint(m_curve.m_size, point, log) || !asnAdd(alg, Asn1::newOid(kEcPublicKeyOid)) ||
        !asnAdd(alg, explicitParameters(m_curve, base, log)) || !asnAdd(root, alg) ||
        !asnAdd(root, Asn1::newBitString(point.getData(), point.getSize()))) {
        if (root != nullptr)
            root->decRefCount();
        return false;
    }
    return asnEncodeRelease(root, out, log);
}

bool _voEccKey::toEccPrivateKeyPem(bool ecPrivateKey, StringBuffer &out, LogBase &log) const
{
    LogContextExitor ctx(log, "toEccPrivateKeyPem");
    DataBuffer der;
    der.setSecure(true);
    // ecPrivateKey selects ECPrivateKey DER, which needs only a nonzero k; otherwise PKCS#8 is
    // used, which also needs m_isPrivate to be 1.
    if (!(ecPrivateKey ? toEccPkcs1PrivateKeyDer(der, log) : toEccPkcs8PrivateKeyDer(der, log)))
        return false;
    // The ECPrivateKey has a label of its own: readers take "PRIVATE KEY" as PKCS#8 only.
    return writePemBlock(ecPrivateKey ? "EC PRIVATE KEY" : "PRIVATE KEY", der, out);
}

bool _voEccKey::toEccPublicKeyPem(bool shortFormat, StringBuffer &out, LogBase &log) const
{
    LogContextExitor ctx(log, "toEccPublicKeyPem");
    DataBuffer der;
    // The default long form writes explicit parameters for the four curves handled by
    // toPublicKeyDer.
    if (!(shortFormat ? toPublicKeyDer_shortFmt(der, log) : toPublicKeyDer(der, log)))
        return false;
    return writePemBlock("PUBLIC KEY", der, out);
}

} // namespace vorlane
