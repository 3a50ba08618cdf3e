// Turning bytes of any supported form into a Certificate.
#include "lib/core/ContentCoding.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/pki/Certificate.h"
#include "lib/pki/ClsPem.h"
#include "lib/pki/SystemCerts.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vorlane {

namespace {

const char kBeginCert[] = "-----BEGIN CERTIFICATE-----";
const char kBeginPkcs7[] = "-----BEGIN PKCS7-----";

// Whitespace counts as base64 here, so line-wrapped text still passes.
bool isBase64Char(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Deletes a certificate nobody has referenced yet.
void discard(Certificate *cert)
{
    // The increment takes the count from 0 to 1, so the decrement brings it back to zero instead
    // of below.
    if (cert != nullptr) {
        cert->incRefCount();
        cert->decRefCount();
    }
}

// The base64 body after a BEGIN marker, up to "-----END" or the end of the text.
bool decodePemBody(const std::string &text, size_t markerEnd, DataBuffer &out)
{
    size_t start = markerEnd;
    // Whitespace and line breaks after the marker are skipped before decoding.
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t' || text[start] == '\r' || text[start] == '\n'))
        ++start;
    size_t end = text.find("-----END", start);
    if (end == std::string::npos)
        end = text.size();
    out.clear();
    // A decode failure or an empty result both fail.
    return ContentCoding::decodeBase64ToDb(text.data() + start, static_cast<uint32_t>(end - start), out) &&
           out.getSize() > 0;
}

} // namespace

Certificate *certCreateFromDer(const unsigned char *der, uint32_t n, SystemCerts *repository, LogBase &log)
{
    if (der == nullptr || n == 0)
        return nullptr;
    Certificate *cert = Certificate::createNew();
    if (cert == nullptr)
        return nullptr;
    // repository is the sink, so any further certificates of a PKCS#7 bundle go into it.
    if (!cert->loadDer(der, n, repository, log)) {
        discard(cert);
        return nullptr;
    }
    return cert;
}

Certificate *createFromPemCertificate(const char *text, uint32_t n, SystemCerts *repository, LogBase &log)
{
    LogContextExitor ctx(log, "createFromPemCertificate");
    if (text == nullptr)
        return nullptr;
    const std::string all(text, n);
    // Only the first BEGIN CERTIFICATE block is used; later blocks are ignored.
    const size_t begin = all.find(kBeginCert);
    if (begin == std::string::npos) {
        log.logError("Did not find -----BEGIN CERTIFICATE-----");
        return nullptr;
    }
    DataBuffer decoded;
    if (!decodePemBody(all, begin + std::strlen(kBeginCert), decoded)) {
        log.logError("Decode from base64 failed.");
        return nullptr;
    }
    // A PEM that was base64-encoded once more.
    const std::string inner(reinterpret_cast<const char *>(decoded.getData()), decoded.getSize());
    // Each recursion strips one base64 layer and searches the result for the marker again.
    if (inner.find(kBeginCert) != std::string::npos)
        return createFromPemCertificate(inner.data(), static_cast<uint32_t>(inner.size()), repository, log);
    return certCreateFromDer(decoded.getData(), decoded.getSize(), repository, log);
}

Certificate *createFromPemPkcs7(const char *text, uint32_t n, SystemCerts *repository, LogBase &log)
{
    const size_t markerLength = std::strlen(kBeginPkcs7);
    // Unlike the certificate marker, the PKCS7 marker must open the text.
    if (text == nullptr || n < markerLength || std::strncmp(text, kBeginPkcs7, markerLength) != 0)
        return nullptr;
    DataBuffer decoded;
    if (!decodePemBody(std::string(text, n), markerLength, decoded))
        return nullptr;
    return certCreateFromDer(decoded.getData(), decoded.getSize(), repository, log);
}

Certificate *createFromEncodedText(const char *text, uint32_t n, SystemCerts *repository, LogBase &log)
{
    if (text == nullptr || n == 0)
        return nullptr;
    const std::string all(text, n);
    // Checks are tried in order: a certificate marker anywhere, then a PKCS7 marker at the start,
    // and otherwise the whole text is decoded as base64 and sniffed again by createFromBinary.
    if (all.find(kBeginCert) != std::string::npos)
        return createFromPemCertificate(text, n, repository, log);
    if (all.rfind(kBeginPkcs7, 0) == 0)
        return createFromPemPkcs7(text, n, repository, log);
    DataBuffer decoded;
    if (!ContentCoding::decodeBase64ToDb(text, n, decoded) || decoded.getSize() == 0)
        return nullptr;
    return createFromBinary(decoded.getData(), decoded.getSize(), repository, log);
}

Certificate *createFromBinary(const unsigned char *bytes, uint32_t n, SystemCerts *repository, LogBase &log)
{
    LogContextExitor ctx(log, "createFromBinary");
    if (bytes == nullptr || n == 0)
        return nullptr;
    const std::string text(reinterpret_cast<const char *>(bytes), n);
    bool multiple = false;
    const size_t cert = text.find(kBeginCert);
    // The second search starts inside the first marker, so it can only match a later BEGIN
    // CERTIFICATE.
    if (cert != std::string::npos && text.find(kBeginCert, cert + 10) != std::string::npos) {
        log.logInfo("PEM has multiple certificates.");
        multiple = true;
    }
    const size_t p7 = text.find(kBeginPkcs7);
    if (p7 != std::string::npos && text.find(kBeginPkcs7, p7 + 10) != std::string::npos) {
        log.logInfo("PEM has multiple PKCS7 certificates.");
        multiple = true;
    }
    bool containerPath = multiple;
    // Only an unencrypted key selects the container path, because the PEM is loaded with an empty
    // password.
    if (text.find("PRIVATE KEY-----") != std::string::npos &&
        text.find("ENCRYPTED PRIVATE KEY-----") == std::string::npos) {
        log.logInfo("PEM has an unencrypted private key.");
        containerPath = true;
    }
    if (containerPath) {
        ClsPem *pem = ClsPem::createNewCls();
        // If no ClsPem can be made, detection falls through to the single-certificate paths.
        if (pem != nullptr) {
            Certificate *result = nullptr;
            if (!pem->clsLoadPem(text.c_str(), "", log))
                log.logError("Failed to load PEM");
            else
                result = createFromPemMultiple(*pem, repository, log);
            pem->decRefCount();
            return result;
        }
    }
    if (cert != std::string::npos) {
        log.logInfo("Found -----BEGIN CERTIFICATE-----");
        return createFromPemCertificate(text.c_str() + cert, static_cast<uint32_t>(n - cert), repository, log);
    }
    if (p7 != std::string::npos) {
        log.logInfo("Found -----BEGIN PKCS7-----");
        return createFromPemPkcs7(text.c_str() + p7, static_cast<uint32_t>(n - p7), repository, log);
    }
    bool base64 = true;
    // Every byte must be a base64 or whitespace character for the input to be taken as base64
    // text.
    for (uint32_t i = 0; i < n && base64; ++i)
        base64 = isBase64Char(bytes[i]);
    if (base64) {
        log.logInfo("Loading cert from base64...");
        return createFromEncodedText(text.c_str(), n, repository, log);
    }
    // The first two bytes are skipped, for example a UTF-16LE byte order mark FF FE; from index 2,
    // even bytes must be base64 characters and odd bytes zero.
    bool utf16 = n >= 3;
    for (uint32_t i = 2; i < n && utf16; ++i)
        utf16 = (i % 2 == 0) ? isBase64Char(bytes[i]) : bytes[i] == 0;
    if (utf16) {
        log.logInfo("Loading cert from Utf16LE base64...");
        XString converted;
        std::u16string units;
        // Units are assembled low byte first and any 0xFEFF is dropped; an odd trailing byte is
        // ignored.
        for (uint32_t i = 0; i + 1 < n; i += 2) {
            const char16_t unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
            if (unit != 0xFEFF)
                units.push_back(unit);
        }
        converted.setFromUtf16N(units.data(), static_cast<uint32_t>(units.size()));
        return createFromEncodedText(converted.getUtf8(), converted.sizeUtf8(), repository, log);
    }
    // Anything else is treated as raw DER.
    return certCreateFromDer(bytes, n, repository, log);
}

// Private keys are identified by the base64 of their public parts and matched against each
// certificate's getKeyModulus string. The candidate is replaced until a certificate with a key is
// found, then kept. With certificates A and B without keys and C with one: A goes to the
// repository when B arrives, B goes when C arrives, and C is kept. If no certificate matches a
// key, the last one wins.
Certificate *createFromPemMultiple(ClsPem &pem, SystemCerts *repository, LogBase &log)
{
    LogContextExitor ctx(log, "createFromPemMultiple");
    const int numKeys = pem.getNumPrivateKeys();
    log.logDataInt("numKeys", numKeys);
    std::vector<const _voPublicKey *> keys;
    std::vector<std::string> keyIds;
    for (int i = 0; i < numKeys; ++i) {
        const _voPublicKey *key = pem.privateKeyAt(i);
        if (key == nullptr)
            continue;
        StringBuffer id;
        key->getPublicPartsBase64(id);
        key->logKeyType(log);
        keys.push_back(key);
        keyIds.emplace_back(id.getString());
    }
    const int numCerts = pem.getNumCerts();
    log.logDataInt("numCerts", numCerts);
    Certificate *candidate = nullptr;
    bool candidateHasKey = false;
    auto release = [](Certificate *c) {
        if (c != nullptr)
            c->decRefCount();
    };
    for (int i = 0; i < numCerts; ++i) {
        Certificate *cert = pem.certAt(i, log);
        if (cert == nullptr)
            continue;
        // The reference taken here is given back through release, whether the certificate is
        // dropped, passed to the repository or replaced as candidate.
        cert->incRefCount();
        XString subject;
        cert->getSubjectDN(subject, log);
        log.logData("subjectDN", subject.getUtf8());
        StringBuffer id;
        if (!cert->getKeyModulus(id, log)) {
            log.logError("Unable to get the certificate public key information...");
            release(cert);
            continue;
        }
        bool hasKey = false;
        for (size_t k = 0; k < keys.size(); ++k) {
            if (keyIds[k] == id.getString()) {
                log.logData("hasPrivateKey", subject.getUtf8());
                // Only the first matching key is tried; if setPrivateKey fails, the certificate
                // counts as keyless.
                hasKey = cert->setPrivateKey(*keys[k], log);
                break;
            }
        }
        if (candidate == nullptr || !candidateHasKey) {
            if (candidate != nullptr && repository != nullptr)
                addCertificate_2(*repository, candidate, log);
            release(candidate);
            candidate = cert;
            candidateHasKey = hasKey;
        } else {
            if (repository != nullptr)
                addCertificate_2(*repository, cert, log);
            release(cert);
        }
    }
    if (candidate == nullptr)
        return nullptr;
    DataBuffer der;
    if (!candidate->getDer(der)) {
        log.logError("Failed to get primary cert DER.");
        release(candidate);
        return nullptr;
    }
    // The result is a new certificate built from the candidate's DER, with its key and bag
    // attributes copied, returned with count 0; the candidate itself is released.
    Certificate *primary = certCreateFromDer(der.getData(), der.getSize(), repository, log);
    if (primary != nullptr) {
        if (candidateHasKey)
            primary->setPrivateKey(candidate->privateKey(), log);
        primary->bagAttributes().copyFrom(candidate->bagAttributes());
        XString subject;
        primary->getSubjectDN(subject, log);
        log.logData("primaryCertDN", subject.getUtf8());
    }
    release(candidate);
    return primary;
}

} // namespace vorlane
