/*
 * Decides whether a certificate can be trusted for a use by walking from it up to a trust anchor.
 * verifyCertChainForUse holds the SystemCerts guard while walk checks the end certificate's usage
 * once, then takes each certificate in turn: it records it in a Path, checks its validity period,
 * extensions and key, and above the end also its CA status and extended key usage, before looking
 * for its issuer in the trusted stores and then the repository. Reaching an anchor ends the walk
 * with a name-constraint check over the whole collected chain. Path holds a reference to every
 * certificate met and hands the chain to the caller whatever the verdict. verifyPeerCertificates
 * first adds a peer's certificates to the repository so the issuer lookup can find them.
 */
#include "lib/pki/CertChainVerify.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/ExtPtrArraySb.h"
#include "lib/core/LogBase.h"
#include "lib/core/XString.h"
#include "lib/pki/Certificate.h"
#include "lib/pki/CertificateHolder.h"
#include "lib/pki/CertificateStore.h"
#include "lib/pki/SystemCerts.h"
#include "lib/pki/VorlaneX509.h"
#include "lib/pki/X509NameConstraints.h"
#include "lib/pubkey/EccCurve.h"

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

namespace vorlane {

namespace {

// Counts certificates, the end one included: after 32 rounds without reaching an anchor the walk
// gives up with TooLong.
constexpr int kMaxChainLength = 32;
// Accepted by extendedUsageAllows in place of a specific purpose, except when the rule marks the
// purpose as required.
const char kAnyExtendedKeyUsage[] = "2.5.29.37.0";

// What the end certificate's usage extensions must allow for one CertUse. keyUsageAnyOf is an
// any-of mask: one shared bit is enough, and a certificate whose keyUsage cannot be read passes
// it.
struct UseRule {
    uint32_t keyUsageAnyOf; // 0: no key-usage demand
    const char *extendedKeyUsage; // null: none demanded
    bool extendedKeyUsageRequired = false; // absent counts as refused, and "any" does not do
};

// Any, and any value the switch does not list, yields {0, nullptr}, which demands nothing; only
// TimeStamping sets extendedKeyUsageRequired.
UseRule ruleFor(CertUse use)
{
    using X = VorlaneX509;
    switch (use) {
    case CertUse::TlsServer:
        return {X::kKeyUsageDigitalSignature | X::kKeyUsageKeyEncipherment | X::kKeyUsageKeyAgreement,
                "1.3.6.1.5.5.7.3.1"};
    case CertUse::TlsClient:
        return {X::kKeyUsageDigitalSignature | X::kKeyUsageKeyAgreement, "1.3.6.1.5.5.7.3.2"};
    case CertUse::EmailSigning:
        return {X::kKeyUsageDigitalSignature | X::kKeyUsageNonRepudiation, "1.3.6.1.5.5.7.3.4"};
    case CertUse::EmailEncryption:
        return {X::kKeyUsageKeyEncipherment | X::kKeyUsageKeyAgreement, "1.3.6.1.5.5.7.3.4"};
    case CertUse::TimeStamping:
        return {X::kKeyUsageDigitalSignature | X::kKeyUsageNonRepudiation, "1.3.6.1.5.5.7.3.8", true};
    case CertUse::Any:
        break;
    }
    return {0, nullptr};
}

// An extendedKeyUsage extension, when present, must name the purpose (or any purpose).
bool extendedUsageAllows(VorlaneX509 &x509, const char *purpose, bool required, LogBase &log)
{
    ExtPtrArraySb oids;
    oids.setOwnsObjects(true);
    if (purpose == nullptr)
        return true;
    // A failed read counts as no extension: allowed for an optional purpose, refused for a
    // required one. E.g. a certificate without extendedKeyUsage passes TlsServer but fails
    // TimeStamping.
    if (!x509.getExtendedKeyUsages(oids, log))
        return !required;
    return oids.containsExact(purpose) || (!required && oids.containsExact(kAnyExtendedKeyUsage));
}

bool endUsageAllows(VorlaneX509 &x509, const UseRule &rule, LogBase &log)
{
    uint32_t bits = 0;
    // E.g. keyUsage of keyCertSign alone against TlsClient's digitalSignature|keyAgreement gives
    // 0, so the certificate is refused with WrongUsage.
    if (rule.keyUsageAnyOf != 0 && x509.getKeyUsageBits(bits, log) && (bits & rule.keyUsageAnyOf) == 0)
        return false;
    return extendedUsageAllows(x509, rule.extendedKeyUsage, rule.extendedKeyUsageRequired, log);
}

// An issuer must be a CA. A trust anchor is taken as one unless it says otherwise (old
// version 1 roots carry no extensions); any other issuer must say so.
ChainVerdict checkIssuer(VorlaneX509 &x509, bool anchor, int32_t intermediatesBelow, LogBase &log)
{
    bool ca = false;
    // Any negative pathLen left after the read disables the length test below.
    int32_t pathLen = -1;
    const bool hasConstraints = x509.getBasicConstraints(ca, pathLen, log);
    // With basicConstraints the CA flag decides; without it only an anchor passes. So an
    // extensionless version 1 root is accepted, while an intermediate without the extension gives
    // NotCa.
    if (hasConstraints ? !ca : !anchor)
        return ChainVerdict::NotCa;
    uint32_t bits = 0;
    // As for the end certificate, an unreadable keyUsage imposes nothing; a readable one must
    // include keyCertSign.
    if (x509.getKeyUsageBits(bits, log) && (bits & VorlaneX509::kKeyUsageKeyCertSign) == 0)
        return ChainVerdict::NotCa;
    // intermediatesBelow counts the non-self-issued issuers already passed between this one and
    // the end certificate. E.g. pathLen 0 on the certificate two steps above the end, with one
    // ordinary intermediate between, gives 1 > 0 and PathTooLong.
    if (pathLen >= 0 && intermediatesBelow > pathLen)
        return ChainVerdict::PathTooLong;
    return ChainVerdict::Trusted;
}

// The extensions this check acts on. certificatePolicies is among them: no policy is
// required here, which any policy the extension lists satisfies.
const char *const kProcessedExtensions[] = {
    "2.5.29.14", // subjectKeyIdentifier
    "2.5.29.15", // keyUsage
    "2.5.29.17", // subjectAltName
    "2.5.29.19", // basicConstraints
    "2.5.29.30", // nameConstraints
    "2.5.29.32", // certificatePolicies
    "2.5.29.35", // authorityKeyIdentifier
    "2.5.29.37", // extKeyUsage
};

} // namespace

ChainVerdict checkCertificateItself(VorlaneX509 &x509, int32_t minRsaKeyBits, LogBase &log)
{
    std::vector<std::string> critical;
    // An unreadable critical-extension list is BadInput rather than an extension or key verdict;
    // critical extensions are judged before the key, so they decide when both fail.
    if (!x509.getCriticalExtensionOids(critical, log))
        return ChainVerdict::BadInput;
    // The first critical OID missing from kProcessedExtensions is logged and ends the check.
    for (const std::string &oid : critical) {
        if (std::none_of(std::begin(kProcessedExtensions), std::end(kProcessedExtensions),
                         [&](const char *known) { return oid == known; })) {
            log.logData("unhandledCriticalExtension", oid.c_str());
            return ChainVerdict::UnhandledCriticalExtension;
        }
    }
    VorlaneX509::KeyFacts key;
    if (!x509.getKeyFacts(key, log))
        return ChainVerdict::UnacceptableKey;
    // A zero rsaBits skips this test. E.g. with minRsaKeyBits 2048 a 1024-bit key is refused and a
    // 2048-bit one passes.
    if (key.rsaBits != 0 && key.rsaBits < minRsaKeyBits) {
        log.logDataInt("rsaKeyBits", key.rsaBits);
        log.logDataInt("minRsaKeyBits", minRsaKeyBits);
        return ChainVerdict::UnacceptableKey;
    }
    // An EC key must name its curve; one with explicit parameters is refused whatever its size.
    if (key.algorithmOid == "1.2.840.10045.2.1" && !key.ecNamedCurve) {
        log.logInfo("An EC key with explicit curve parameters is not accepted.");
        return ChainVerdict::UnacceptableKey;
    }
    // DSA (at most 112 bits of strength, withdrawn by FIPS 186-5) and curves below 224 bits
    // are too weak for any certificate, a trust anchor included.
    if (key.algorithmOid == "1.2.840.10040.4.1") {
        log.logInfo("A DSA key is not accepted.");
        return ChainVerdict::UnacceptableKey;
    }
    if (key.ecNamedCurve) {
        _voEccCurve curve;
        LogNull quiet(log);
        // m_size is multiplied by eight to get bits: a 24-byte curve gives 192 and is refused, a
        // 28-byte one gives exactly 224 and passes. The lookup's own log output goes to quiet.
        if (curve.loadCurveByOid(key.ecCurveOid.c_str(), quiet) && curve.m_size * 8 < 224) {
            log.logData("ecCurve", curve.m_name.getString());
            log.logInfo("An EC key on a curve below 224 bits is not accepted.");
            return ChainVerdict::UnacceptableKey;
        }
    }
    return ChainVerdict::Trusted;
}

namespace {

// Holds the certificates met on the way (one reference each) and hands them out as the chain.
class Path {
public:
    Path() = default;
    // Copying is deleted because two copies would each drop the same references in their
    // destructors.
    Path(const Path &) = delete;
    Path &operator=(const Path &) = delete;
    // A certificate that trustedIssuerOf kept and walk then pushed sits in both vectors and so
    // releases two references.
    ~Path()
    {
        for (Certificate *c : m_certs)
            c->decRefCount();
        for (Certificate *c : m_kept)
            c->decRefCount();
    }
    void push(Certificate *c)
    {
        c->incRefCount();
        m_certs.push_back(c);
    }
    // Keeps a certificate made here alive until the end of the check.
    Certificate *keep(Certificate *c)
    {
        c->incRefCount();
        m_kept.push_back(c);
        return c;
    }
    // Identity is the full DER encoding, found by a linear scan. The first call for a certificate
    // records it and returns false; a second returns true, which walk reports as TooLong, so a
    // loop of issuers stops at once.
    bool seen(Certificate &c)
    {
        DataBuffer der;
        c.getDer(der);
        const std::string key(reinterpret_cast<const char *>(der.getData()), der.getSize());
        for (const std::string &k : m_seen)
            if (k == key)
                return true;
        m_seen.push_back(key);
        return false;
    }
    // Appends only pushed certificates, end first; kept copies never pushed are not handed out. A
    // null out does nothing.
    void copyTo(ExtPtrArray *out) const
    {
        if (out != nullptr)
            for (Certificate *c : m_certs)
                CertificateHolder::appendCertToArray(c, *out);
    }

    // The chain so far in push order; walk passes it to checkNameConstraints.
    std::vector<Certificate *> m_certs;
    // Certificates made by trustedIssuerOf, held past the call that created them.
    std::vector<Certificate *> m_kept;
    // DER encodings of every certificate seen.
    std::vector<std::string> m_seen;
};

// An issuer from the trusted stores: a certificate named as the issuer whose key verifies
// the signature.
Certificate *trustedIssuerOf(VorlaneX509 &x509, Path &path, LogBase &log)
{
    LogNull quiet(log);
    // Stores are tried in the order openTrustedStores gives and the first usable match wins; a hit
    // whose DER does not yield a Certificate moves on to the next store.
    for (const auto &store : openTrustedStores(log)) {
        const StoredCert *hit = store->findIssuer(x509, log);
        if (hit == nullptr)
            continue;
        Certificate *cert = certCreateFromDer(hit->der.getData(), hit->der.getSize(), nullptr, quiet);
        if (cert != nullptr)
            return path.keep(cert);
    }
    return nullptr;
}

bool namesChain(VorlaneX509 &child, VorlaneX509 &issuer, LogBase &log)
{
    LogNull quiet(log);
    DataBuffer a, b;
    // Byte-for-byte equality of the two DER names; failing to read either counts as no match.
    return child.getNameDer(false, a, quiet) && issuer.getNameDer(true, b, quiet) && a.equalsDb(b);
}

// The issuer of a self-issued certificate that is not self-signed (a CA's new key certified
// by its old one): another certificate of the repository with the same name whose key
// verifies the signature. The repository's own lookup stops at a self-issued certificate.
Certificate *repositoryIssuerOfSelfIssued(SystemCerts &sc, Certificate &cert, LogBase &log)
{
    LogNull quiet(log);
    CertRepository &repo = sc.repository();
    DataBuffer own;
    cert.getDer(own);
    // Returns the first qualifying entry. The same object, an entry without an X509, or one with
    // cert's own DER (another copy of it) is skipped, so a self-issued certificate is never taken
    // as its own issuer.
    for (int32_t i = 0; i < repo.numKeys(); ++i) {
        Certificate *candidate = repo.certAt(i, quiet);
        DataBuffer der;
        if (candidate == nullptr || candidate == &cert || candidate->getX509() == nullptr)
            continue;
        candidate->getDer(der);
        if (!der.equalsDb(own) && namesChain(*cert.getX509(), *candidate->getX509(), quiet) &&
            cert.verifyIssuedBy(*candidate, quiet))
            return candidate;
    }
    return nullptr;
}

// Every name below an issuer within its name constraints. A self-issued certificate other
// than the end one is exempt (RFC 5280 section 6.1.3 (b)): it renews the CA, it names no
// subject of its own.
ChainVerdict checkNameConstraints(const std::vector<Certificate *> &chain, LogBase &log)
{
    // Constraints belong in CA certificates only (RFC 5280 section 4.2.1.10); an end
    // certificate that claims to constrain others is malformed.
    VorlaneX509 *end = chain.empty() ? nullptr : chain[0]->getX509();
    DataBuffer own;
    bool ca = false;
    int32_t pathLen = -1;
    // The end certificate fails when it carries nameConstraints and basicConstraints is unreadable
    // or its CA flag is false.
    if (end != nullptr && end->getExtensionDer("2.5.29.30", own) &&
        !(end->getBasicConstraints(ca, pathLen, log) && ca)) {
        log.logError("Name constraints in a certificate that is not a CA.");
        return ChainVerdict::NameNotPermitted;
    }
    // One X509NameConstraints::kMaxComparisons budget is passed to every permits call for the
    // whole chain rather than reset per issuer.
    uint64_t comparisonsLeft = X509NameConstraints::kMaxComparisons;
    // Starts at 1 because the end certificate constrains nothing; the last entry, the anchor,
    // applies its constraints too. Unreadable constraints count as a violation, and an issuer with
    // none is skipped.
    for (size_t k = 1; k < chain.size(); ++k) {
        VorlaneX509 *issuer = chain[k]->getX509();
        X509NameConstraints constraints;
        if (issuer == nullptr || !constraints.load(*issuer, log)) {
            log.logError("The name constraints of an issuer do not read.");
            return ChainVerdict::NameNotPermitted;
        }
        if (constraints.empty())
            continue;
        for (size_t j = 0; j < k; ++j) {
            VorlaneX509 *below = chain[j]->getX509();
            // j == 0 is the end certificate, which is checked even when self-issued; permits is
            // also told which entry is the end.
            if (j != 0 && chain[j]->isSelfIssued(log))
                continue;
            if (below == nullptr || !constraints.permits(*below, j == 0, comparisonsLeft, log))
                return ChainVerdict::NameNotPermitted;
        }
    }
    return ChainVerdict::Trusted;
}

ChainVerdict walk(SystemCerts &sc, Certificate *cert, CertUse use, int64_t now, int32_t minRsaKeyBits, Path &path,
                  LogBase &log)
{
    VorlaneX509 *leaf = cert->getX509();
    if (leaf == nullptr)
        return ChainVerdict::BadInput;
    const UseRule rule = ruleFor(use);
    // Key usage and extended key usage of the end certificate are checked once here; issuers get
    // only the extended key usage test inside the loop.
    if (!endUsageAllows(*leaf, rule, log))
        return ChainVerdict::WrongUsage;
    int32_t intermediatesBelow = 0;
    for (int depth = 0; depth < kMaxChainLength; ++depth) {
        VorlaneX509 *x509 = cert->getX509();
        if (x509 == nullptr)
            return ChainVerdict::BadInput;
        // Checked before push, so a repeated certificate never enters the chain twice.
        if (path.seen(*cert))
            return ChainVerdict::TooLong;
        path.push(cert);
        XString dn;
        cert->getSubjectDN(dn, log);
        log.logData("chainCertDN", dn.getUtf8());
        // Every certificate, the anchor included, must be valid at now.
        if (!x509->isValidAt(now, log))
            return ChainVerdict::NotTimeValid;
        const ChainVerdict own = checkCertificateItself(*x509, minRsaKeyBits, log);
        if (own != ChainVerdict::Trusted)
            return own;
        const bool anchor = isTrustAnchor(*x509, log);
        const bool selfIssued = cert->isSelfIssued(log);
        // The end certificate, even if it is a CA, is judged by its use rule, not by the issuer
        // checks.
        if (depth > 0) {
            const ChainVerdict v = checkIssuer(*x509, anchor, intermediatesBelow, log);
            if (v != ChainVerdict::Trusted)
                return v;
            // required is false here, so for TimeStamping an issuer without extendedKeyUsage, or
            // with the any-purpose OID, passes.
            if (!extendedUsageAllows(*x509, rule.extendedKeyUsage, false, log))
                return ChainVerdict::WrongUsage;
            // Self-issued CA certificates are not counted in intermediatesBelow.
            if (!selfIssued)
                ++intermediatesBelow;
        }
        // Reaching an anchor ends the walk even at depth 0, where the chain is the end certificate
        // alone; the verdict is then the name-constraint result.
        if (anchor)
            return checkNameConstraints(path.m_certs, log);
        LogNull quietSelf(log);
        // A self-signed certificate that is not an anchor ends the search with UntrustedRoot; no
        // other issuer is sought.
        if (selfIssued && x509->verifySignatureBy(*x509, quietSelf))
            return ChainVerdict::UntrustedRoot;
        // Order of search: trusted stores first, then for a self-issued certificate the repository
        // scan, otherwise the repository's own lookup, whose result must also chain by name.
        Certificate *issuer = trustedIssuerOf(*x509, path, log);
        if (issuer == nullptr && selfIssued) {
            issuer = repositoryIssuerOfSelfIssued(sc, *cert, log);
        } else if (issuer == nullptr) {
            LogNull quiet(log);
            // That lookup's log output is kept only when the log is verbose.
            issuer = sysCertsFindIssuer(sc, cert, true, log.isVerbose() ? log : static_cast<LogBase &>(quiet));
            if (issuer != nullptr && (issuer->getX509() == nullptr || !namesChain(*x509, *issuer->getX509(), log)))
                issuer = nullptr;
        }
        if (issuer == nullptr)
            return ChainVerdict::NoIssuer;
        // An issuer found is only a candidate until its key verifies this signature; only then
        // does the walk climb to it.
        if (!cert->verifyIssuedBy(*issuer, log))
            return ChainVerdict::BadSignature;
        cert = issuer;
    }
    return ChainVerdict::TooLong;
}

} // namespace

const char *chainVerdictText(ChainVerdict verdict)
{
    // BadInput, and any value the switch does not list, falls through to the final text.
    switch (verdict) {
    case ChainVerdict::Trusted:
        return "The certificate chain ends in a trusted root.";
    case ChainVerdict::NoIssuer:
        return "Unable to find the issuer of a certificate in the chain.";
    case ChainVerdict::UntrustedRoot:
        return "The chain ends in a root certificate that is not trusted.";
    case ChainVerdict::BadSignature:
        return "Certificate signature verification failed.";
    case ChainVerdict::NotTimeValid:
        return "A certificate in the chain is expired or not yet valid.";
    case ChainVerdict::NotCa:
        return "An issuing certificate is not a certificate authority.";
    case ChainVerdict::PathTooLong:
        return "The path length constraint of an issuing certificate is exceeded.";
    case ChainVerdict::WrongUsage:
        return "The certificate's key usage does not allow this use.";
    case ChainVerdict::TooLong:
        return "Aborting because cert chain is too long.";
    case ChainVerdict::NameNotPermitted:
        return "A name in the chain violates the name constraints of an issuer.";
    case ChainVerdict::UnhandledCriticalExtension:
        return "A certificate in the chain has a critical extension that is not supported.";
    case ChainVerdict::UnacceptableKey:
        return "A certificate in the chain has a key that is too weak or not acceptable.";
    case ChainVerdict::BadInput:
        break;
    }
    return "No certificate to verify.";
}

ChainVerdict verifyCertChainForUse(SystemCerts &sc, Certificate *cert, CertUse use, int64_t atUnixTime,
                                   ExtPtrArray *chainOut, LogBase &log, int32_t minRsaKeyBits)
{
    LogContextExitor ctx(log, "verifyCertChainForUse");
    // A null or invalid certificate is refused before the guard is taken, and chainOut is left
    // untouched.
    if (cert == nullptr || !cert->isValidCert())
        return ChainVerdict::BadInput;
    CritSecExitor guard(&sc);
    // 0 means the system clock, read once so every certificate is tested against the same instant.
    const int64_t now = atUnixTime != 0 ? atUnixTime : static_cast<int64_t>(std::time(nullptr));
    Path path;
    const ChainVerdict verdict = walk(sc, cert, use, now, minRsaKeyBits, path, log);
    // The chain is handed out for every verdict; Path's destructor then drops its own references
    // on return.
    path.copyTo(chainOut);
    if (verdict == ChainVerdict::Trusted)
        log.logInfo(chainVerdictText(verdict));
    else
        log.logError(chainVerdictText(verdict));
    return verdict;
}

ChainVerdict verifyPeerCertificates(SystemCerts &sc, Certificate *const *certs, int32_t count, CertUse use,
                                    int64_t atUnixTime, ExtPtrArray *chainOut, LogBase &log,
                                    int32_t minRsaKeyBits)
{
    LogContextExitor ctx(log, "verifyPeerCertificates");
    // An empty list, a non-positive count or a null first certificate is BadInput; null entries
    // after the first are skipped.
    if (certs == nullptr || count <= 0 || certs[0] == nullptr)
        return ChainVerdict::BadInput;
    // All certificates, the end one included, enter the repository before the walk, so its issuer
    // lookups can find the sent intermediates.
    for (int32_t i = 0; i < count; ++i)
        if (certs[i] != nullptr)
            addCertificate_2(sc, certs[i], log);
    return verifyCertChainForUse(sc, certs[0], use, atUnixTime, chainOut, log, minRsaKeyBits);
}

} // namespace vorlane
