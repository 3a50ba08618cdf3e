// The owning, non-shared box in which lists and maps keep a Certificate: one reference to a
// finished certificate, or its source (PEM text, bytes of unknown form, or DER) from which the
// certificate is built on first use.
#pragma once

#include "lib/core/VorlaneObject.h"

#include <cstdint>

namespace vorlane {

class Certificate;
class DataBuffer;
class ExtPtrArray;
class LogBase;
class StringBuffer;
class SystemCerts;
class VorlaneX509;

class CertificateHolder : public NonRefCountedObj {
public:
    static constexpr uint32_t kValidity = 0xFF56A1CD;

    ~CertificateHolder() override;
    CertificateHolder(const CertificateHolder &) = delete;
    CertificateHolder &operator=(const CertificateHolder &) = delete;

    static CertificateHolder *createFromCert(Certificate *cert);
    static CertificateHolder *createFromDer(const unsigned char *der, uint32_t n);
    // With a repository the DER is parsed at once (further certificates of a PKCS #7 bundle
    // go to the repository); without one it is kept and parsed on first use. Null on failure.
    static CertificateHolder *createFromDer(const unsigned char *der, uint32_t n, SystemCerts *repository,
                                            LogBase &log);
    // Every "&#13;" is removed from the text; further certificates of the source go to the repository.
    static CertificateHolder *createFromPemItem(const char *text, uint32_t n, SystemCerts *repository);
    static CertificateHolder *createFromBinary(const unsigned char *bytes, uint32_t n, SystemCerts *repository);
    static CertificateHolder *createFromX509(VorlaneX509 *x509);
    static bool appendCertToArray(Certificate *cert, ExtPtrArray &array);
    static void copyHolderArray(const ExtPtrArray &from, ExtPtrArray &to);

    // The certificate (lent; it stays owned by the holder), built from the source on first use.
    Certificate *getCert(LogBase &log);
    void setCert(Certificate *cert);
    CertificateHolder *clone() const;

private:
    CertificateHolder() = default;
    void freeSources();

    uint32_t m_validity = kValidity;
    Certificate *m_cert = nullptr;
    StringBuffer *m_pem = nullptr;
    DataBuffer *m_binary = nullptr;
    DataBuffer *m_der = nullptr;
    SystemCerts *m_repository = nullptr;
};

Certificate *certHolderArrayGetCert(ExtPtrArray &array, int32_t index, LogBase &log);

} // namespace vorlane
