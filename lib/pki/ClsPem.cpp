#include "lib/pki/ClsPem.h"

#include "lib/core/ContentCoding.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/XString.h"
#include "lib/crypto/Cipher.h"
#include "lib/crypto/SymSettings.h"
#include "lib/pki/Certificate.h"
#include "lib/pki/CertificateHolder.h"
#include "lib/pki/ClsCert.h"
#include "lib/pki/DistinguishedName.h"
#include "lib/pubkey/AsnItem.h"
#include "lib/pubkey/OpenSshKey.h"
#include "lib/pubkey/PemBlockWriter.h"
#include "lib/pubkey/PublicKey.h"
#include "lib/text/ClsXml.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <string>

namespace vorlane {

namespace {

bool isPemSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string trimmedPem(const std::string &s)
{
    size_t a = 0, b = s.size();
    while (a < b && isPemSpace(s[a]))
        ++a;
    while (b > a && isPemSpace(s[b - 1]))
        --b;
    return s.substr(a, b - a);
}

std::string upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

bool decodeBase64(const char *text, DataBuffer &out)
{
    return ContentCoding::decodeBase64ToDb(text, static_cast<uint32_t>(strlen(text)), out) && out.getSize() != 0;
}

bool hexToBytes(const std::string &hex, DataBuffer &out)
{
    if (hex.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(hex[i])) || !std::isxdigit(static_cast<unsigned char>(hex[i + 1])))
            return false;
        out.appendByte(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return true;
}

// An XML object released at scope end.
struct XmlRef {
    ClsXml *xml;
    explicit XmlRef(ClsXml *x) : xml(x) {}
    ~XmlRef()
    {
        if (xml != nullptr)
            xml->decRefCount();
    }
    XmlRef(const XmlRef &) = delete;
    XmlRef &operator=(const XmlRef &) = delete;
};

// The base64 of the DER re-armoured under the label.
bool rewriteBlock(const char *label, const StringBuffer &base64, StringBuffer &out)
{
    DataBuffer der;
    return decodeBase64(base64.getString(), der) && writePemBlock(label, der, out);
}

} // namespace

ClsPem::ClsPem()
{
    m_publicKeyFormat.setString("pkcs8");
    m_privateKeyFormat.setString("pkcs8");
}

ClsPem::~ClsPem() { clearLists(); }

ClsPem *ClsPem::createNewCls() { return new (std::nothrow) ClsPem(); }

void ClsPem::clearLists()
{
    m_privateKeys.clear();
    m_publicKeys.clear();
    m_certs.clear();
    m_csrs.clear();
    m_crls.clear();
}

int ClsPem::getNumCerts()
{
    CritSecExitor guard(this);
    return static_cast<int>(m_certs.size());
}

bool ClsPem::getCertDer(int index, DataBuffer &out)
{
    CritSecExitor guard(this);
    out.clear();
    LogNull quiet;
    Certificate *cert = certAt(index, quiet);
    return cert != nullptr && cert->getDer(out);
}

Certificate *ClsPem::certAt(int index, LogBase &log)
{
    CritSecExitor guard(this);
    if (index < 0 || index >= static_cast<int>(m_certs.size()) || m_certs[index] == nullptr)
        return nullptr;
    return m_certs[index]->getCert(log);
}

ClsCert *ClsPem::getCert(int index, LogBase &log)
{
    CritSecExitor guard(this);
    LogContextExitor ctx(log, "getCert");
    log.logDataInt("index", index);
    Certificate *cert = certAt(index, log);
    if (cert == nullptr)
        return nullptr;
    {
        LogContextExitor find(log, "findAndCopyPrivateKeyToCert");
        StringBuffer certId;
        if (cert->getKeyModulus(certId, log)) {
            for (const auto &key : m_privateKeys) {
                StringBuffer keyId;
                if (key->getPublicPartsBase64(keyId) && keyId.equalsIgnoreCase(certId.getString())) {
                    cert->setPrivateKey(*key, log);
                    break;
                }
            }
        }
    }
    return ClsCert::createFromCert(cert, log);
}

ClsPrivateKey *ClsPem::getClsPrivateKey(int index, LogBase &log)
{
    CritSecExitor guard(this);
    LogContextExitor ctx(log, "getClsPrivateKey");
    const _voPublicKey *key = privateKeyAt(index);
    DataBuffer der;
    der.setSecure(true);
    if (key == nullptr || !key->toPrivKeyDer(true, der, log))
        return nullptr;
    auto *obj = new (std::nothrow) ClsPrivateKey();
    if (obj == nullptr)
        return nullptr;
    if (!obj->loadAnyDer(der, log)) {
        obj->decRefCount();
        return nullptr;
    }
    obj->setBagAttributes(key->bagAttributes());
    return obj;
}

bool ClsPem::addPrivateKey(std::unique_ptr<_voPublicKey> key)
{
    CritSecExitor guard(this);
    if (key == nullptr || !key->isPrivate())
        return false;
    m_privateKeys.push_back(std::move(key));
    return true;
}

bool ClsPem::addCertDer(const DataBuffer &der, const SafeBagAttributes *attributes, LogBase &log)
{
    CritSecExitor guard(this);
    std::unique_ptr<CertificateHolder> holder(CertificateHolder::createFromDer(der.getData(), der.getSize()));
    if (holder == nullptr) {
        log.logError("Failed to create cert from DER.");
        return false;
    }
    Certificate *cert = holder->getCert(log);
    if (cert != nullptr && attributes != nullptr)
        cert->bagAttributes().copyFrom(*attributes);
    if (cert != nullptr && getSystemCerts() != nullptr)
        addCertificate_2(*getSystemCerts(), cert, log);
    m_certs.push_back(std::move(holder));
    return cert != nullptr;
}

int ClsPem::getNumPrivateKeys()
{
    CritSecExitor guard(this);
    return static_cast<int>(m_privateKeys.size());
}

int ClsPem::getNumPublicKeys()
{
    CritSecExitor guard(this);
    return static_cast<int>(m_publicKeys.size());
}

const _voPublicKey *ClsPem::privateKeyAt(int index)
{
    CritSecExitor guard(this);
    return index >= 0 && index < static_cast<int>(m_privateKeys.size()) ? m_privateKeys[index].get() : nullptr;
}

const _voPublicKey *ClsPem::publicKeyAt(int index)
{
    CritSecExitor guard(this);
    return index >= 0 && index < static_cast<int>(m_publicKeys.size()) ? m_publicKeys[index].get() : nullptr;
}

bool ClsPem::clsLoadPem(const char *text, const char *password, LogBase &log)
{
    CritSecExitor guard(this);
    LogContextExitor ctx(log, "clsLoadPem");
    clearLists();
    if (text == nullptr)
        return true;
    const std::string all(text);
    bool ok = true, anyBegin = false;
    size_t pos = 0;
    while (pos < all.size()) {
        const char *closeMark = "-----";
        size_t begin = all.find("-----BEGIN", pos);
        if (begin == std::string::npos) {
            begin = all.find("---- BEGIN", pos);
            closeMark = " ----";
        }
        if (begin == std::string::npos) {
            if (log.isVerbose())
                log.logInfo("No more -----BEGIN's found.");
            break;
        }
        anyBegin = true;
        const size_t bag = all.find("Bag Attributes", pos);
        const size_t keyAttrs = all.find("Key Attributes", pos);
        const size_t beginClose = all.find(closeMark, begin + 10);
        if (beginClose == std::string::npos) {
            if (log.isVerbose())
                log.logInfo("End of BEGIN found.");
            break;
        }
        size_t bodyStart = beginClose + 5;
        while (bodyStart < all.size() && isPemSpace(all[bodyStart]))
            ++bodyStart;
        const char *endMark = "-----";
        size_t end = all.find("-----END", bodyStart);
        if (end == std::string::npos) {
            end = all.find("---- END", bodyStart);
            endMark = " ----";
        }
        if (end == std::string::npos) {
            if (log.isVerbose())
                log.logInfo("No -----END found.");
            break;
        }
        const size_t endClose = all.find(endMark, end + 8);
        if (endClose == std::string::npos) {
            if (log.isVerbose())
                log.logInfo("No end of END found.");
            break;
        }
        pos = endClose + 5;
        const std::string label = trimmedPem(all.substr(begin + 10, beginClose - begin - 10));
        log.logDataAnsi("itemType", label.c_str());
        StringBuffer body;
        body.append(trimmedPem(all.substr(bodyStart, end - bodyStart)).c_str());
        // Attribute texts count only for the block they stand before.
        const std::string bagText = bag < begin ? all.substr(bag, begin - bag + 5) : std::string();
        const std::string keyText = keyAttrs < begin ? all.substr(keyAttrs, begin - keyAttrs + 5) : std::string();
        if (!addPemItem(label.c_str(), body, bag < begin ? bagText.c_str() : nullptr,
                        keyAttrs < begin ? keyText.c_str() : nullptr, password, log)) {
            log.logError("Failed to add PEM item.");
            ok = false;
        }
    }
    if (anyBegin)
        return ok;
    // No armour at all: the base64 of a DER key.
    DataBuffer der;
    der.setSecure(true);
    auto key = std::make_unique<_voPublicKey>();
    if (!decodeBase64(text, der) || !key->loadAnyDer(der, log))
        return false;
    (key->isPrivate() ? m_privateKeys : m_publicKeys).push_back(std::move(key));
    return true;
}

bool ClsPem::addPemItem(const char *label, const StringBuffer &body, const char *bagAttributes,
                        const char *keyAttributes, const char *password, LogBase &log)
{
    LogContextExitor ctx(log, "addPemItem");
    const std::string name = upper(label);
    if (name.find("PRIVATE KEY") != std::string::npos) {
        DataBuffer der;
        der.setSecure(true);
        bool decrypted = false;
        if (strchr(body.getString(), ':') != nullptr) {
            decrypted = decryptPem(body, password, der, log);
            if (!decrypted) {
                log.logError("Failed to decrypt OPENSSH PEM.");
                log.logInfo("Assuming this is not encrypted...");
            }
        }
        if (!decrypted && !decodeBase64(body.getString(), der))
            return false;
        auto key = std::make_unique<_voPublicKey>();
        bool loaded;
        if (der.getSize() >= 14 && memcmp(der.getData(), "openssh-key-v1", 14) == 0) {
            log.logInfo("This is an openssh-key-v1 key...");
            loaded = loadOpenSshKeyV1(*key, der, password, log);
        } else {
            loaded = key->loadAnyDerPw(der, password, log);
            if (loaded) {
                key->setKeyAttributes(keyAttributes, log);
                if (bagAttributes != nullptr)
                    key->bagAttributes().setBagAttributes(bagAttributes, log);
            }
        }
        if (!loaded) {
            log.logError("Failed to load private key...");
            return false;
        }
        m_privateKeys.push_back(std::move(key));
        return true;
    }
    auto copyOf = [&body]() {
        auto sb = std::make_unique<StringBuffer>();
        sb->setString(body.getString());
        return sb;
    };
    if (name.find("CERTIFICATE REQUEST") != std::string::npos) {
        m_csrs.push_back(copyOf());
        return true;
    }
    if (name == "X509 CRL") {
        m_crls.push_back(copyOf());
        return true;
    }
    if (name == "CERTIFICATE") {
        std::unique_ptr<CertificateHolder> holder(
            CertificateHolder::createFromPemItem(body.getString(), body.getSize(), getSystemCerts()));
        if (holder == nullptr)
            return false;
        if (Certificate *cert = holder->getCert(log)) {
            if (getSystemCerts() != nullptr)
                addCertificate_2(*getSystemCerts(), cert, log);
            if (bagAttributes != nullptr)
                cert->bagAttributes().setBagAttributes(bagAttributes, log);
        }
        m_certs.push_back(std::move(holder));
        return true;
    }
    if (name == "PKCS7" || name == "PUBLIC KEY" || name == "RSA PUBLIC KEY") {
        DataBuffer der;
        if (!decodeBase64(body.getString(), der)) {
            log.logError("Failed to base64 decode");
            return false;
        }
        if (name == "PKCS7")
            return appendP7b(der, log);
        auto key = std::make_unique<_voPublicKey>();
        if (!key->loadAnyDer(der, log)) {
            log.logError("Failed to load public key");
            return false;
        }
        m_publicKeys.push_back(std::move(key));
        return true;
    }
    return true;
}

bool ClsPem::parseEncryptedPemBody(const StringBuffer &body, StringBuffer &algorithm, DataBuffer &iv,
                                   DataBuffer &encrypted, LogBase &log)
{
    iv.clear();
    encrypted.clear();
    algorithm.clear();
    const std::string text = body.getString();
    std::string value;
    const size_t field = text.find("DEK-Info:");
    if (field == std::string::npos) {
        log.logError("No DEK-Info header field.");
    } else {
        const size_t eol = text.find_first_of("\r\n", field);
        value = trimmedPem(text.substr(field + 9, eol == std::string::npos ? std::string::npos : eol - field - 9));
    }
    const size_t comma = value.find(',');
    algorithm.append(value.substr(0, comma).c_str());
    if (comma != std::string::npos)
        hexToBytes(trimmedPem(value.substr(comma + 1)), iv);
    // The base64 follows the header block (its empty line).
    std::string base64;
    size_t blank = text.find("\n\n");
    const size_t crlfBlank = text.find("\r\n\r\n");
    if (crlfBlank != std::string::npos && (blank == std::string::npos || crlfBlank < blank))
        blank = crlfBlank + 2;
    if (blank != std::string::npos)
        base64 = trimmedPem(text.substr(blank + 2));
    if (base64.empty()) {
        // No empty line: the first long line without blanks or quotes starts the base64.
        size_t lineStart = 0;
        while (lineStart < text.size()) {
            size_t eol = text.find('\n', lineStart);
            const std::string line =
                trimmedPem(text.substr(lineStart, eol == std::string::npos ? std::string::npos : eol - lineStart));
            if (line.size() > 60 && line.find(' ') == std::string::npos && line.find('"') == std::string::npos) {
                base64 = text.substr(lineStart);
                break;
            }
            if (eol == std::string::npos)
                break;
            lineStart = eol + 1;
        }
    }
    if (base64.empty()) {
        log.logError("no key base64 data.");
        return false;
    }
    return decodeBase64(base64.c_str(), encrypted);
}

bool ClsPem::decryptPem(const StringBuffer &body, const char *password, DataBuffer &out, LogBase &log)
{
    LogContextExitor ctx(log, "decryptPem");
    out.clear();
    StringBuffer algorithm;
    DataBuffer iv, encrypted;
    if (!parseEncryptedPemBody(body, algorithm, iv, encrypted, log)) {
        log.logError("Failed to parse encrypted openssl PEM.");
        return false;
    }
    const std::string alg = upper(algorithm.getString());
    if (alg.empty()) {
        log.logInfo("No encryption algorithm found in DEK-Info header");
        return false;
    }
    log.logDataAnsi("encryptionAlg", alg.c_str());
    DataBuffer key;
    if (!setOpenSshPassword(password, key, iv, log))
        return false;
    struct Cipher {
        const char *name;
        int algorithm, keyBits, mode;
        const char *error;
    } static const kCiphers[] = {
        {"DES-EDE3-CBC", 7, 192, kModeCbc, "3DES decryption failed."},
        {"DES-EDE3-CFB", 7, 192, kModeCfb, "3DES decryption failed."},
        {"AES-128-CBC", 2, 128, kModeCbc, "PEM AES decryption failed."},
        {"AES-192-CBC", 2, 192, kModeCbc, "PEM AES decryption failed."},
        {"AES-256-CBC", 2, 256, kModeCbc, "PEM AES decryption failed."},
        {"DES-CBC", 7, 64, kModeCbc, "DES decryption failed."},
    };
    for (const Cipher &c : kCiphers) {
        if (alg != c.name)
            continue;
        const bool tripleDes = c.algorithm == 7 && c.keyBits == 192;
        log.logDataUInt32(tripleDes ? "ivNumBytes1" : "ivNumBytes", iv.getSize());
        log.logDataUInt32(tripleDes ? "encNumBytes1" : "encNumBytes", encrypted.getSize());
        std::unique_ptr<_voCrypt> crypt(_voCrypt::createNewCrypt(c.algorithm));
        _voSymSettings settings;
        settings.m_cipherMode = c.mode;
        settings.m_paddingScheme = 0;
        settings.setKeyLength(c.keyBits, c.algorithm);
        settings.setKeyBytes(key.getData(), static_cast<uint32_t>(c.keyBits / 8));
        settings.setIv(iv);
        out.setSecure(true);
        if (crypt == nullptr || !crypt->decryptAll(settings, encrypted, out, log)) {
            log.logError(c.error);
            return false;
        }
        log.logDataUInt32("decNumBytes", out.getSize());
        return true;
    }
    log.logError("Unsupported PEM encryption algorithm");
    log.logDataAnsi("algorithm", alg.c_str());
    return false;
}

bool ClsPem::loadP7b(const DataBuffer &der, LogBase &log)
{
    CritSecExitor guard(this);
    clearLists();
    return appendP7b(der, log);
}

bool ClsPem::appendP7b(const DataBuffer &der, LogBase &log)
{
    CritSecExitor guard(this);
    LogContextExitor ctx(log, "loadP7b");
    StringBuffer xmlText;
    if (!der_to_xml(der, false, true, xmlText, nullptr, log)) {
        log.logError("Error converting DER to XML.");
        return false;
    }
    XmlRef root(ClsXml::createNewCls());
    if (root.xml == nullptr || !root.xml->loadXml(xmlText, true, log)) {
        log.logError("Failed to load PKCS7 (p7b) XML.");
        return false;
    }
    XmlRef first(root.xml->getChildNoLog(0));
    if (first.xml == nullptr) {
        log.logError("P7b XML is empty.");
        return false;
    }
    if (!first.xml->tagEquals("oid")) {
        log.logError("ASN.1 does not seem to be PKCS7 (p7b)");
        return true;
    }
    XmlRef certs(root.xml->getChildWithTag("contextSpecific|sequence|contextSpecific"));
    if (certs.xml == nullptr) {
        log.logError("ASN.1 does not seem to be PKCS7 (p7b).");
        return false;
    }
    const int32_t n = certs.xml->get_NumChildren();
    if (log.isVerbose())
        log.logDataInt("numPkcs7Certs", n);
    for (int32_t i = 0; i < n; ++i) {
        XmlRef cert(certs.xml->getChildNoLog(i));
        DataBuffer certDer;
        if (cert.xml == nullptr || !xml_to_der(*cert.xml, certDer, log)) {
            log.logError("Failed to convert cert XML to DER");
            return false;
        }
        if (!addCertDer(certDer, nullptr, log))
            return false;
    }
    return true;
}

bool ClsPem::toPem(bool withAttributes, bool noKeys, bool noCerts, bool firstCertOnly, const char *encryptionAlg,
                   const char *password, StringBuffer &out, LogBase &log)
{
    CritSecExitor guard(this);
    LogContextExitor ctx(log, "toPem");
    out.clear();
    const bool publicOwn = upper(m_publicKeyFormat.getString()) == "PKCS1";
    const bool privateOwn = upper(m_privateKeyFormat.getString()) == "PKCS1";
    if (!noKeys) {
        log.logDataInt("numPublicKeys", static_cast<int32_t>(m_publicKeys.size()));
        for (const auto &key : m_publicKeys)
            if (!key->toPublicKeyPem(publicOwn, out, log))
                return false;
        log.logDataInt("numPrivateKeys", static_cast<int32_t>(m_privateKeys.size()));
        std::string alg = encryptionAlg != nullptr ? trimmedPem(encryptionAlg) : std::string();
        std::transform(alg.begin(), alg.end(), alg.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        for (const auto &key : m_privateKeys) {
            if (withAttributes && (!key->bagAttributes().exportPemBagAttributes(out, log) ||
                                   !key->getKeyAttributesText(out, log)))
                return false;
            bool written;
            if (alg.empty()) {
                written = key->toPrivateKeyPem(privateOwn, out, log);
            } else {
                int cipher = 0, bits = 0, block = 0;
                parseSymCipherName(alg.c_str(), cipher, bits, block);
                written = key->toPrivateKeyEncryptedPem(privateOwn, password, cipher, bits, block, out, log);
            }
            if (!written)
                return false;
        }
    }
    log.logDataInt("numCsrs", static_cast<int32_t>(m_csrs.size()));
    for (const auto &csr : m_csrs)
        if (!rewriteBlock("CERTIFICATE REQUEST", *csr, out))
            return false;
    log.logDataInt("numCrls", static_cast<int32_t>(m_crls.size()));
    for (const auto &crl : m_crls)
        if (!rewriteBlock("X509 CRL", *crl, out))
            return false;
    if (!noCerts) {
        log.logDataInt("numCerts", static_cast<int32_t>(m_certs.size()));
        size_t count = m_certs.size();
        if (firstCertOnly && count > 1) {
            log.logInfo("Only exporting the client cert...");
            count = 1;
        }
        for (size_t i = 0; i < count; ++i) {
            LogContextExitor certCtx(log, "certificate");
            Certificate *cert = m_certs[i] != nullptr ? m_certs[i]->getCert(log) : nullptr;
            if (cert == nullptr)
                return false;
            XString subject, issuer;
            cert->getSubjectDN(subject, log);
            cert->getIssuerDN(issuer, log);
            log.logDataXs("subjectDN", subject);
            log.logDataXs("issuerDN", issuer);
            dnToSlashForm(subject);
            dnToSlashForm(issuer);
            if (withAttributes) {
                if (cert->bagAttributes().hasAny() && !cert->bagAttributes().exportPemBagAttributes(out, log))
                    return false;
                if (!subject.isEmpty())
                    out.append3("subject=/", subject.getUtf8(), "\r\n");
                if (!issuer.isEmpty() && !cert->isSelfIssued(log))
                    out.append3("issuer=/", issuer.getUtf8(), "\r\n");
            }
            if (!cert->getPem(out))
                return false;
        }
    }
    return true;
}

bool ClsPem::getAsText(XString &out)
{
    LogNull quiet;
    StringBuffer text;
    return toPem(false, false, false, false, "", "", text, quiet) && out.setFromSbUtf8(text);
}

} // namespace vorlane
