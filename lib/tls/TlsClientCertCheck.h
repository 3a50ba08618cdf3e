// How a TLS server checks the certificate chain a client presents: the chain must lead,
// certificate by certificate with every signature verified, to one of the CA certificates the
// server accepts. Names alone prove nothing: an acceptable CA counts only when its key
// verifies the signature of the certificate below it (or the client sent that CA itself).
#pragma once

#include <cstdint>
#include <vector>

namespace vorlane {

class DataBuffer;
class LogBase;
class VorlaneX509;

class TlsClientCertCheck {
public:
    // 0 when the chain (leaf first) leads to one of cas; else the alert to send (45 expired,
    // 48 unknown CA, 42 bad certificate or a weak key, 43 an unsupported critical extension).
    // Every certificate of the path, the accepted CA included, is held to the rules of a
    // certificate on its own (checkCertificateItself) with the given RSA minimum.
    static int32_t validate(const std::vector<VorlaneX509 *> &peerCerts, const std::vector<VorlaneX509 *> &cas,
                            int32_t minRsaKeyBits, LogBase &log);
    // The DER of the certificate's subject Name, as a CertificateRequest lists it.
    static bool subjectNameDer(VorlaneX509 &cert, DataBuffer &out);
};

} // namespace vorlane
