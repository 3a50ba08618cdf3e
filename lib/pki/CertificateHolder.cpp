/*
 * Keeps one certificate for a list or map, either as a counted reference to a built Certificate or
 * as a private copy of its source: PEM text, bytes of unknown form, or DER. Each create function
 * fills one of these and returns null when allocation or copying fails, deleting the half-built
 * holder. getCert builds the Certificate from the source on its first call, frees the source
 * whether or not that worked, and afterwards returns the held certificate. A repository, when
 * given, is held by reference count and passed to the parser. clone and copyHolderArray copy
 * holders without building their certificates.
 */
#include "lib/pki/CertificateHolder.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/pki/Certificate.h"
#include "lib/pki/SystemCerts.h"

#include <new>

namespace vorlane {

// Frees any source still kept, then drops the one reference this holder took on its certificate
// and on its repository.
CertificateHolder::~CertificateHolder()
{
    freeSources();
    if (m_cert != nullptr)
        m_cert->decRefCount();
    m_cert = nullptr;
    if (m_repository != nullptr)
        m_repository->decRefCount();
    m_repository = nullptr;
    m_validity = 0;
}

// Each pointer is reset after delete, so that later calls from getCert, setCert or the destructor
// do not free a source twice.
void CertificateHolder::freeSources()
{
    delete m_pem;
    delete m_binary;
    delete m_der;
    m_pem = nullptr;
    m_binary = nullptr;
    m_der = nullptr;
}

// A null certificate gives null. The holder takes its own reference, and the caller keeps the one
// it already had.
CertificateHolder *CertificateHolder::createFromCert(Certificate *cert)
{
    if (cert == nullptr)
        return nullptr;
    auto *holder = new (std::nothrow) CertificateHolder();
    if (holder != nullptr) {
        cert->incRefCount();
        holder->m_cert = cert;
    }
    return holder;
}

// Only a copy of the n bytes is kept. The DER is parsed on the first getCert, with no repository.
CertificateHolder *CertificateHolder::createFromDer(const unsigned char *der, uint32_t n)
{
    auto *holder = new (std::nothrow) CertificateHolder();
    if (holder == nullptr)
        return nullptr;
    holder->m_der = new (std::nothrow) DataBuffer();
    if (holder->m_der == nullptr || !holder->m_der->append(der, n)) {
        delete holder;
        return nullptr;
    }
    return holder;
}

CertificateHolder *CertificateHolder::createFromDer(const unsigned char *der, uint32_t n, SystemCerts *repository,
                                                    LogBase &log)
{
    if (repository == nullptr)
        return createFromDer(der, n);
    Certificate *cert = certCreateFromDer(der, n, repository, log);
    if (cert == nullptr)
        return nullptr;
    CertificateHolder *holder = createFromCert(cert);
    if (holder == nullptr) {
        cert->incRefCount();
        cert->decRefCount();
    }
    return holder;
}

CertificateHolder *CertificateHolder::createFromPemItem(const char *text, uint32_t n, SystemCerts *repository)
{
    auto *holder = new (std::nothrow) CertificateHolder();
    if (holder == nullptr)
        return nullptr;
    holder->m_pem = new (std::nothrow) StringBuffer();
    if (holder->m_pem == nullptr || !holder->m_pem->appendN(text, n)) {
        delete holder;
        return nullptr;
    }
    holder->m_pem->replaceAll("&#13;", "");
    // The holder keeps its own reference on the repository until it is destroyed, and a clone
    // takes another.
    if (repository != nullptr) {
        repository->incRefCount();
        holder->m_repository = repository;
    }
    return holder;
}

CertificateHolder *CertificateHolder::createFromBinary(const unsigned char *bytes, uint32_t n, SystemCerts *repository)
{
    auto *holder = new (std::nothrow) CertificateHolder();
    if (holder == nullptr)
        return nullptr;
    holder->m_binary = new (std::nothrow) DataBuffer();
    if (holder->m_binary == nullptr || !holder->m_binary->append(bytes, n)) {
        delete holder;
        return nullptr;
    }
    if (repository != nullptr) {
        repository->incRefCount();
        holder->m_repository = repository;
    }
    return holder;
}

CertificateHolder *CertificateHolder::createFromX509(VorlaneX509 *x509)
{
    LogNull quiet;
    // A LogNull keeps parse messages quiet. A certificate that does not build gives null and no
    // holder.
    Certificate *cert = Certificate::createFromX509(x509, quiet);
    if (cert == nullptr)
        return nullptr;
    CertificateHolder *holder = createFromCert(cert);
    // createFromCert took the holder's own reference, so the reference that came from
    // Certificate::createFromX509 is released here.
    cert->decRefCount();
    return holder;
}

Certificate *CertificateHolder::getCert(LogBase &log)
{
    // The destructor sets m_validity to 0, so any holder whose value differs from kValidity yields
    // null instead of touching its fields.
    if (m_validity != kValidity)
        return nullptr;
    if (m_cert != nullptr)
        return m_cert;
    Certificate *cert = nullptr;
    // The sources are tried in the order PEM, binary, DER, though only one is ever set. The DER
    // case passes no repository.
    if (m_pem != nullptr)
        cert = createFromEncodedText(m_pem->getString(), m_pem->getSize(), m_repository, log);
    else if (m_binary != nullptr)
        cert = vorlane::createFromBinary(m_binary->getData(), m_binary->getSize(), m_repository, log);
    else if (m_der != nullptr)
        cert = certCreateFromDer(m_der->getData(), m_der->getSize(), nullptr, log);
    // A source is tried once; a failure is not retried.
    freeSources();
    // On success the holder takes one reference, and callers only borrow the pointer. On failure
    // m_cert stays null, so every later call also returns null.
    if (cert != nullptr) {
        cert->incRefCount();
        m_cert = cert;
    }
    return m_cert;
}

void CertificateHolder::setCert(Certificate *cert)
{
    // Null and the already held certificate are ignored, which keeps the reference counts
    // balanced. Any source is freed because the new certificate replaces it.
    if (cert == nullptr || cert == m_cert)
        return;
    freeSources();
    cert->incRefCount();
    if (m_cert != nullptr)
        m_cert->decRefCount();
    m_cert = cert;
}

CertificateHolder *CertificateHolder::clone() const
{
    // A built certificate is shared by reference. Otherwise the source is copied and stays unbuilt
    // in the copy, with the same repository. A holder with neither gives an empty holder whose
    // getCert returns null.
    if (m_cert != nullptr)
        return createFromCert(m_cert);
    CertificateHolder *copy = nullptr;
    if (m_pem != nullptr)
        copy = createFromPemItem(m_pem->getString(), m_pem->getSize(), m_repository);
    else if (m_binary != nullptr)
        copy = createFromBinary(m_binary->getData(), m_binary->getSize(), m_repository);
    else if (m_der != nullptr)
        copy = createFromDer(m_der->getData(), m_der->getSize());
    else
        copy = new (std::nothrow) CertificateHolder();
    return copy;
}

bool CertificateHolder::appendCertToArray(Certificate *cert, ExtPtrArray &array)
{
    // The array owns the holder only when the append succeeds; on failure it is deleted. A null
    // cert gives false.
    CertificateHolder *holder = createFromCert(cert);
    if (holder == nullptr)
        return false;
    if (!array.appendObject(holder)) {
        delete holder;
        return false;
    }
    return true;
}

void CertificateHolder::copyHolderArray(const ExtPtrArray &from, ExtPtrArray &to)
{
    // Null elements and holders that fail to clone are skipped, so positions in to need not match
    // those in from.
    for (int32_t i = 0; i < from.getSize(); ++i) {
        auto *holder = static_cast<CertificateHolder *>(from.elementAt(i));
        CertificateHolder *copy = holder != nullptr ? holder->clone() : nullptr;
        if (copy != nullptr && !to.appendObject(copy))
            delete copy;
    }
}

Certificate *certHolderArrayGetCert(ExtPtrArray &array, int32_t index, LogBase &log)
{
    // An index out of range or a null element gives null. Otherwise the certificate is built on
    // demand and lent, still owned by its holder.
    if (index < 0 || index >= array.getSize())
        return nullptr;
    auto *holder = static_cast<CertificateHolder *>(array.elementAt(index));
    return holder != nullptr ? holder->getCert(log) : nullptr;
}

} // namespace vorlane
