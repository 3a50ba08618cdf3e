// Whether a certificate can be trusted for a use: a chain from it to a trust anchor of the
// trusted stores, every signature checked, every certificate within its validity period, every
// issuer a CA (basicConstraints, path length, keyCertSign), and the end certificate's key
// usage and extended key usage fitting the use.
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

enum class CertUse {
    Any,
    TlsServer,
    TlsClient,
    EmailSigning,
    EmailEncryption,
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
};

// The verdict's text for logs and errors.
const char *chainVerdictText(ChainVerdict verdict);

// atUnixTime 0 means now. The chain found (end certificate first, anchor last) is appended to
// chainOut as CertificateHolders when it is given, also when the verdict is not Trusted.
ChainVerdict verifyCertChainForUse(SystemCerts &sc, Certificate *cert, CertUse use, int64_t atUnixTime,
                                   ExtPtrArray *chainOut, LogBase &log);

} // namespace vorlane
