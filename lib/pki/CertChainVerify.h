// Whether a certificate can be trusted for a use: a chain from it to a trust anchor of the
// trusted stores, every signature checked, every certificate within its validity period, every
// issuer a CA (basicConstraints, path length, keyCertSign), the end certificate's key usage and
// extended key usage fitting the use, every name within the name constraints of the issuers
// above it, no certificate with a critical extension this check does not process, and every
// key (the anchor's included) strong enough: RSA of at least the minimum size, EC on a named
// curve.
//
// Certificates a peer sent are offered through the repository (add them with
// addCertificate_2 first); they never become anchors themselves.
#pragma once

#include <cstdint>

namespace vorlane {

class Certificate;
class ExtPtrArray;
class LogBase;
class SystemCerts;
class VorlaneX509;

enum class CertUse {
    Any,
    TlsServer,
    TlsClient,
    EmailSigning,
    EmailEncryption,
    // A time-stamp authority: the extended key usage must be present and name time stamping.
    TimeStamping,
};

enum class ChainVerdict {
    Trusted,
    NoIssuer,         // the chain ends before a trusted root
    UntrustedRoot,    // it ends in a self-issued certificate that no trusted store holds
    BadSignature,
    NotTimeValid,     // expired or not yet valid
    NotCa,            // an issuer without the CA flag or without keyCertSign
    PathTooLong,      // an issuer's path length limit is exceeded
    WrongUsage,       // the end certificate's (extended) key usage does not allow the use
    TooLong,          // more than 32 certificates, or a loop
    BadInput,
    NameNotPermitted, // a name outside the permitted or inside the excluded subtrees
    UnhandledCriticalExtension,
    UnacceptableKey,  // an RSA key below the minimum size, or an EC key with explicit parameters
};

// The RSA key size a caller without settings of its own requires (the settings' default).
constexpr int32_t kDefaultMinRsaKeyBits = 1024;

// The verdict's text for logs and errors.
const char *chainVerdictText(ChainVerdict verdict);

// What every certificate of a chain must satisfy wherever it sits: no critical extension this
// check does not process, an RSA key of at least the minimum size, an EC key on a named curve.
// Trusted when it does.
ChainVerdict checkCertificateItself(VorlaneX509 &x509, int32_t minRsaKeyBits, LogBase &log);

// atUnixTime 0 means now. The chain found (end certificate first, anchor last) is appended to
// chainOut as CertificateHolders when it is given, also when the verdict is not Trusted.
ChainVerdict verifyCertChainForUse(SystemCerts &sc, Certificate *cert, CertUse use, int64_t atUnixTime,
                                   ExtPtrArray *chainOut, LogBase &log,
                                   int32_t minRsaKeyBits = kDefaultMinRsaKeyBits);

// What a TLS or S/MIME peer sent, end-entity certificate first: every certificate is added to
// the repository (a sent one never displaces a stored one with another key), then the first is
// verified for the use.
ChainVerdict verifyPeerCertificates(SystemCerts &sc, Certificate *const *certs, int32_t count, CertUse use,
                                    int64_t atUnixTime, ExtPtrArray *chainOut, LogBase &log,
                                    int32_t minRsaKeyBits = kDefaultMinRsaKeyBits);

} // namespace vorlane
