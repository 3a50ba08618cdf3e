/*
 * Reads PKCS #12 files and Java key stores (JKS and JCEKS) into a ClsPem, adding each X.509
 * certificate and private key with its friendly name and other bag attributes. loadPkcs12 checks
 * the password-based MAC over the authenticated safe, then walks each ContentInfo, decrypting
 * encrypted ones with the password, and hands the SafeContents to Pkcs12Reader, which dispatches
 * bags by type and recurses into nested SafeContents. loadJavaKeyStore checks the store's trailing
 * SHA-1 digest before parsing, then reads the entries with JavaReader and decrypts key entries
 * through pkcs8DecryptKey. Nesting of constructed strings and of SafeContents is capped by
 * kMaxNesting.
 */
#include "lib/pki/KeyStoreFiles.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/crypto/HashIds.h"
#include "lib/crypto/Hmac.h"
#include "lib/crypto/Pkcs12Kdf.h"
#include "lib/pki/ClsPem.h"
#include "lib/pubkey/Asn1.h"
#include "lib/pubkey/Pkcs8Encryption.h"
#include "lib/pubkey/PublicKey.h"
#include "lib/pubkey/SafeBagAttributes.h"
#include "lib/pki/CmsOids.h"

#include <cstring>
#include <memory>
#include <string>

namespace vorlane {

namespace {

// Depth bound for octets recursion and for nested SafeContents bags; deeper input fails instead of
// recursing further.
constexpr int kMaxNesting = 8;

// Gives an empty string when the node is absent, is not an OID or cannot be read, so comparisons
// with the kOid constants simply fail.
std::string oidOf(Asn1 *node)
{
    StringBuffer oid;
    if (node == nullptr || !node->isOid() || !node->getOidStr(oid))
        return std::string();
    return oid.getString();
}

// The bytes of an OCTET STRING, also when it is constructed from pieces (BER).
bool octets(Asn1 *node, DataBuffer &out, int depth = 0)
{
    // Constructed pieces are concatenated in order, e.g. primitive pieces "ab" and "cd" give
    // "abcd"; an absent piece or a depth past kMaxNesting fails the whole read.
    if (node == nullptr || depth > kMaxNesting)
        return false;
    if (node->isPrimitive()) {
        DataBuffer part;
        node->getContent(part);
        return out.appendDb(part);
    }
    for (int32_t i = 0; i < node->numParts(); ++i)
        if (!octets(node->getPart(i), out, depth + 1))
            return false;
    return true;
}

// Bytes after the first encoded element are not looked at; consumed is not checked.
Asn1 *decode(const DataBuffer &der, LogBase &log)
{
    uint32_t consumed = 0;
    return DecodeToAsn(der.getData(), der.getSize(), consumed, log);
}

// The content of a ContentInfo [0] EXPLICIT wrapper.
Asn1 *explicitContent(Asn1 *contentInfo)
{
    // Returns null unless part 1 exists and is context-specific; only its first child is taken.
    Asn1 *wrapper = contentInfo != nullptr ? contentInfo->getPart(1) : nullptr;
    return wrapper != nullptr && wrapper->tagClass() == Asn1::kContextSpecific ? wrapper->getPart(0) : nullptr;
}

// A PKCS#12 attribute set into bag attributes.
void readAttributes(Asn1 *set, SafeBagAttributes &attributes, LogBase &log)
{
    // Only the first value of each attribute is read. A repeated friendly name, local key ID or
    // CSP name replaces the earlier one because each is cleared first; any other OID is kept as a
    // hex snippet.
    for (int32_t i = 0; set != nullptr && i < set->numParts(); ++i) {
        Asn1 *attribute = set->getPart(i);
        if (attribute == nullptr)
            continue;
        const std::string oid = oidOf(attribute->getPart(0));
        Asn1 *values = attribute->getPart(1);
        Asn1 *value = values != nullptr ? values->getPart(0) : nullptr;
        DataBuffer bytes;
        if (value != nullptr)
            value->getContent(bytes);
        if (oid == kOidFriendlyName) {
            attributes.m_friendlyName.clear();
            appendUtf16BeText(bytes, attributes.m_friendlyName);
        } else if (oid == kOidLocalKeyId) {
            attributes.m_localKeyId.clear();
            attributes.m_localKeyId.appendDb(bytes);
        } else if (oid == kOidCspName) {
            attributes.m_cspName.clear();
            appendUtf16BeText(bytes, attributes.m_cspName);
        } else if (!oid.empty()) {
            StringBuffer hex;
            hex.appendHexBytes(bytes.getData(), bytes.getSize(), false);
            attributes.addAttributeSnippet(oid.c_str(), hex.getString(), log);
        }
    }
}

// An EncryptedPrivateKeyInfo-shaped tree (algorithm, OCTET STRING) decrypted with the password.
bool decryptWithPassword(Asn1 *algorithm, const DataBuffer &encrypted, const char *password, DataBuffer &out,
                         LogBase &log)
{
    // The algorithm node is re-encoded and decoded into a separate copy so the new tree holds its
    // own nodes and the caller's tree is left as it was.
    DataBuffer algorithmDer;
    if (algorithm == nullptr || !algorithm->encodeToDer(algorithmDer, false, log))
        return false;
    AsnHold tree(Asn1::newSequence());
    Asn1 *algorithmCopy = decode(algorithmDer, log);
    Asn1 *data = Asn1::newOctets(encrypted.getData(), encrypted.getSize());
    // Nodes not yet appended are released here; the tree itself is released by its holder.
    if (tree.p == nullptr || algorithmCopy == nullptr || data == nullptr) {
        if (algorithmCopy != nullptr)
            algorithmCopy->decRefCount();
        if (data != nullptr)
            data->decRefCount();
        return false;
    }
    tree.p->appendPart(algorithmCopy);
    tree.p->appendPart(data);
    XString pw;
    // A null password is passed on as kAbsentPassword, not as empty text.
    pw.setFromUtf8(password != nullptr ? password : kAbsentPassword);
    int32_t exitPoint = 0;
    const bool ok = pkcs8DecryptKey(*tree.p, pw, false, out, exitPoint, log);
    if (!ok)
        log.logDataInt("exitPoint", exitPoint);
    return ok;
}

class Pkcs12Reader {
public:
    Pkcs12Reader(const char *password, ClsPem &pem, LogBase &log) : m_password(password), m_pem(pem), m_log(log) {}

    // Fails when the bytes do not decode to a SEQUENCE; otherwise the result is bagList's.
    bool safeContents(const DataBuffer &der, int depth)
    {
        AsnHold bags(decode(der, m_log));
        if (bags.p == nullptr || !bags.p->isSequence()) {
            m_log.logError("Invalid PKCS12 SafeContents.");
            return false;
        }
        return bagList(bags.p, depth);
    }

    // Every bag is processed even after one fails, and the result is false if any failed. Depth is
    // checked here so top-level and nested lists are both capped.
    bool bagList(Asn1 *bags, int depth)
    {
        if (depth > kMaxNesting)
            return false;
        bool ok = true;
        for (int32_t i = 0; i < bags->numParts(); ++i)
            ok = bag(bags->getPart(i), depth) && ok;
        return ok;
    }

private:
    bool bag(Asn1 *bag, int depth)
    {
        // Bag layout: type OID, [0] EXPLICIT value, optional attribute set. Attributes are read
        // first so they go with whatever the value yields.
        if (bag == nullptr || !bag->isSequence())
            return false;
        const std::string type = oidOf(bag->getPart(0));
        Asn1 *value = explicitContent(bag);
        SafeBagAttributes attributes;
        readAttributes(bag->getPart(2), attributes, m_log);
        if (value == nullptr) {
            m_log.logError("PKCS12 bag without a value.");
            return false;
        }
        if (type == kOidCertBag) {
            // A certificate bag of another certificate type is skipped and counts as success.
            if (oidOf(value->getPart(0)) != kOidX509Cert) {
                m_log.logInfo("Skipping a certificate bag that is not X.509.");
                return true;
            }
            DataBuffer der;
            Asn1 *wrapped = explicitContent(value);
            if (!octets(wrapped, der) || der.getSize() == 0)
                return false;
            return m_pem.addCertDer(der, &attributes, m_log);
        }
        if (type == kOidKeyBag || type == kOidShroudedKeyBag) {
            DataBuffer keyDer;
            keyDer.setSecure(true);
            // A shrouded key is decrypted with the file's password; a plain key bag's value is
            // re-encoded to DER as it stands. keyDer is marked secure in both cases.
            if (type == kOidShroudedKeyBag) {
                DataBuffer encrypted;
                if (!octets(value->getPart(1), encrypted) ||
                    !decryptWithPassword(value->getPart(0), encrypted, m_password, keyDer, m_log)) {
                    m_log.logError("Failed to decrypt a PKCS12 private key.");
                    return false;
                }
            } else if (!value->encodeToDer(keyDer, false, m_log)) {
                return false;
            }
            auto key = std::make_unique<_voPublicKey>();
            // Keys that load but are not private are rejected.
            if (!key->loadAnyDer(keyDer, m_log) || !key->isPrivate()) {
                m_log.logError("Failed to load a PKCS12 private key.");
                return false;
            }
            key->bagAttributes().copyFrom(attributes);
            return m_pem.addPrivateKey(std::move(key));
        }
        // A nested SafeContents bag recurses with depth + 1, so the cap in bagList ends deep
        // nesting.
        if (type == kOidSafeContentsBag)
            return value->isSequence() && bagList(value, depth + 1);
        // CRL, secret and other bags are not kept.
        return true;
    }

    const char *m_password;
    ClsPem &m_pem;
    LogBase &m_log;
};

bool checkMac(Asn1 *macData, const DataBuffer &authSafe, const char *password, LogBase &log)
{
    // MacData layout: DigestInfo { algorithm, digest }, salt, optional iteration count defaulting
    // to 1. A count with more than four content bytes is rejected so it fits in 32 bits.
    Asn1 *digestInfo = macData->getPart(0);
    Asn1 *algorithm = digestInfo != nullptr ? digestInfo->getPart(0) : nullptr;
    const std::string hashOid = oidOf(algorithm != nullptr ? algorithm->getPart(0) : nullptr);
    DataBuffer expected, salt;
    if (digestInfo == nullptr || !octets(digestInfo->getPart(1), expected) || !octets(macData->getPart(1), salt)) {
        log.logError("Invalid PKCS12 MAC data.");
        return false;
    }
    uint32_t iterations = 1;
    Asn1 *count = macData->getPart(2);
    if (count != nullptr && (!count->getInt(iterations) || count->contentLength() > 4))
        return false;
    if (!checkKeyFileIterations(iterations, log))
        return false;
    // Only SHA-1, SHA-256, SHA-384 and SHA-512 are mapped; any other digest OID fails.
    const int hashId = _voHash::hashIdFromOid(hashOid.c_str());
    const char *hashName = hashId == _voHash::kSha1     ? "sha1"
                           : hashId == _voHash::kSha256 ? "sha256"
                           : hashId == _voHash::kSha384 ? "sha384"
                           : hashId == _voHash::kSha512 ? "sha512"
                                                        : nullptr;
    if (hashName == nullptr) {
        log.logError("Unsupported PKCS12 MAC algorithm.");
        log.logData("oid", hashOid.c_str());
        return false;
    }
    // The empty password may have been written as an absent one; both are tried.
    const bool empty = password == nullptr || *password == '\0';
    for (int attempt = 0; attempt < (empty ? 2 : 1); ++attempt) {
        XString pw;
        pw.setSecure(true);
        pw.setFromUtf8(password != nullptr ? password : "");
        DataBuffer key, mac;
        key.setSecure(true);
        // The key is derived with PKCS #12 ID 3 (MAC key material) at the hash's output length,
        // and the HMAC over the authenticated-safe octets must equal the stored digest. The second
        // attempt, made only for an empty password, sets the third flag of deriveKey_pfx.
        if (!deriveKey_pfx(pw, false, attempt == 1, salt, 3, static_cast<int32_t>(iterations), hashName,
                           _voHash::hashLength(hashId), key, log))
            return false;
        if (Hmac::hmacAppend(authSafe.getData(), authSafe.getSize(), key.getData(), key.getSize(), hashId, mac, log) &&
            mac.equalsDb(expected))
            return true;
    }
    log.logError("The PKCS12 MAC does not verify: the password is wrong or the file was changed.");
    return false;
}

} // namespace

bool loadPkcs12(const DataBuffer &der, const char *password, ClsPem &pem, LogBase &log)
{
    LogContextExitor ctx(log, "loadPkcs12");
    AsnHold pfx(decode(der, log));
    // PFX layout: version, authSafe ContentInfo, optional MacData; fewer than two parts is not a
    // PKCS12 file.
    if (pfx.p == nullptr || !pfx.p->isSequence() || pfx.p->numParts() < 2) {
        log.logError("Not a PKCS12 file.");
        return false;
    }
    Asn1 *authSafeInfo = pfx.p->getPart(1);
    DataBuffer authSafe;
    // Only an authSafe of type data is accepted; its octets serve both as the MAC input and as the
    // encoded AuthenticatedSafe.
    if (authSafeInfo == nullptr || oidOf(authSafeInfo->getPart(0)) != kOidData ||
        !octets(explicitContent(authSafeInfo), authSafe)) {
        log.logError("PKCS12 files protected by public-key integrity are not supported.");
        return false;
    }
    Asn1 *macData = pfx.p->getPart(2);
    // A file without MacData is logged and then loaded like any other.
    if (macData == nullptr) {
        log.logInfo("The PKCS12 file has no MAC.");
    } else if (!checkMac(macData, authSafe, password, log)) {
        return false;
    }
    AsnHold contents(decode(authSafe, log));
    if (contents.p == nullptr || !contents.p->isSequence()) {
        log.logError("Invalid PKCS12 AuthenticatedSafe.");
        return false;
    }
    Pkcs12Reader reader(password, pem, log);
    bool ok = true;
    // Each ContentInfo is handled even after an earlier one fails; ok ends false if any failed.
    for (int32_t i = 0; i < contents.p->numParts(); ++i) {
        Asn1 *info = contents.p->getPart(i);
        const std::string type = oidOf(info != nullptr ? info->getPart(0) : nullptr);
        DataBuffer plain;
        plain.setSecure(true);
        if (type == kOidData) {
            ok = octets(explicitContent(info), plain) && reader.safeContents(plain, 0) && ok;
        } else if (type == kOidEncryptedData) {
            // EncryptedData { version, EncryptedContentInfo { type, algorithm, [0] content } }
            Asn1 *encryptedData = explicitContent(info);
            Asn1 *contentInfo = encryptedData != nullptr ? encryptedData->getPart(1) : nullptr;
            DataBuffer encrypted;
            // EncryptedContentInfo parts: content type, encryption algorithm, [0] encrypted
            // content, which may arrive in constructed pieces.
            if (contentInfo == nullptr || !octets(contentInfo->getPart(2), encrypted) ||
                !decryptWithPassword(contentInfo->getPart(1), encrypted, password, plain, log)) {
                log.logError("Failed to decrypt PKCS12 encrypted content.");
                ok = false;
                continue;
            }
            ok = reader.safeContents(plain, 0) && ok;
        } else {
            // Any other content type fails this entry, but the loop goes on to the next.
            log.logError("Unsupported PKCS12 content type.");
            log.logData("contentType", type.c_str());
            ok = false;
        }
    }
    return ok;
}

// ---- Java key stores ------------------------------------------------------------------------

namespace {

// Reads big-endian integers and length-prefixed fields up to end, which excludes the trailing
// digest. Each read compares m_end - m_pos with n; since m_pos never passes m_end this cannot
// wrap, and a short read fails without moving the position.
class JavaReader {
public:
    JavaReader(const DataBuffer &data, uint32_t end) : m_bytes(data.getData()), m_end(end) {}

    bool u16(uint32_t &v) { return take(2, v); }
    bool u32(uint32_t &v) { return take(4, v); }
    bool skip(uint32_t n)
    {
        if (m_end - m_pos < n)
            return false;
        m_pos += n;
        return true;
    }
    bool bytes(uint32_t n, DataBuffer &out)
    {
        if (m_end - m_pos < n)
            return false;
        out.append(m_bytes + m_pos, n);
        m_pos += n;
        return true;
    }
    // Java's modified UTF-8 with a 16-bit length; taken as UTF-8.
    bool text(std::string &out)
    {
        uint32_t n = 0;
        DataBuffer b;
        if (!u16(n) || !bytes(n, b))
            return false;
        out.assign(reinterpret_cast<const char *>(b.getData()), b.getSize());
        return true;
    }
    bool atEnd() const { return m_pos == m_end; }

private:
    bool take(uint32_t n, uint32_t &v)
    {
        if (m_end - m_pos < n)
            return false;
        v = 0;
        for (uint32_t i = 0; i < n; ++i)
            v = (v << 8) | m_bytes[m_pos++];
        return true;
    }
    const unsigned char *m_bytes;
    uint32_t m_end;
    uint32_t m_pos = 0;
};

// Leading magic numbers of a JKS and a JCEKS store; both are parsed with the same entry layout.
constexpr uint32_t kJksMagic = 0xFEEDFEED;
constexpr uint32_t kJceksMagic = 0xCECECECE;
// Upper bound on the entry count, checked before any entry is read.
constexpr uint32_t kMaxJavaEntries = 100000;

// SHA-1 over the password (UTF-16 big-endian), "Mighty Aphrodite" and the store's bytes.
bool javaDigestMatches(const DataBuffer &data, uint32_t length, const char *password)
{
    XString pw;
    pw.setSecure(true);
    pw.setFromUtf8(password != nullptr ? password : "");
    DataBuffer input;
    input.setSecure(true);
    pw.getUtf16Be(false, input);
    input.append("Mighty Aphrodite", 16);
    input.append(data.getData(), length);
    DataBuffer digest;
    _voHash::hashToBuffer(input.getData(), input.getSize(), _voHash::kSha1, digest);
    // The stored digest is the 20 bytes right after length, which are the file's last 20 bytes.
    return digest.getSize() == 20 && std::memcmp(digest.getData(), data.getData() + length, 20) == 0;
}

bool readCertificate(JavaReader &in, uint32_t version, const SafeBagAttributes *attributes, ClsPem &pem,
                     LogBase &log)
{
    // Version 1 stores carry no type string and each certificate is taken as X.509; version 2
    // precedes each with its type name. A non-X.509 certificate is skipped after its bytes are
    // consumed, so reading stays in step.
    std::string type = "X.509";
    uint32_t n = 0;
    DataBuffer der;
    if ((version == 2 && !in.text(type)) || !in.u32(n) || !in.bytes(n, der))
        return false;
    if (type != "X.509") {
        log.logInfo("Skipping a certificate that is not X.509.");
        return true;
    }
    return pem.addCertDer(der, attributes, log);
}

} // namespace

bool loadJavaKeyStore(const DataBuffer &data, const char *password, ClsPem &pem, LogBase &log)
{
    LogContextExitor ctx(log, "loadJavaKeyStore");
    // 32 is the 12-byte header of magic, version and count plus the 20-byte digest, so the three
    // header reads below cannot fail and are not checked.
    if (data.getSize() < 32) {
        log.logError("Not a Java key store.");
        return false;
    }
    const uint32_t length = data.getSize() - 20;
    JavaReader in(data, length);
    uint32_t magic = 0, version = 0, count = 0;
    in.u32(magic);
    in.u32(version);
    in.u32(count);
    if ((magic != kJksMagic && magic != kJceksMagic) || (version != 1 && version != 2) || count > kMaxJavaEntries) {
        log.logError("Not a Java key store.");
        return false;
    }
    log.logData("keyStoreType", magic == kJksMagic ? "JKS" : "JCEKS");
    // The digest is checked before any entry is parsed, so a wrong password or a changed file adds
    // nothing to pem.
    if (!javaDigestMatches(data, length, password)) {
        log.logError("The key store's integrity check failed: the password is wrong or the file was changed.");
        return false;
    }
    for (uint32_t e = 0; e < count; ++e) {
        uint32_t tag = 0;
        std::string alias;
        // Each entry starts with a tag, the alias and an 8-byte field that is skipped; the alias
        // becomes the friendly name of what the entry adds.
        if (!in.u32(tag) || !in.text(alias) || !in.skip(8)) {
            log.logError("Truncated Java key store.");
            return false;
        }
        SafeBagAttributes attributes;
        attributes.m_friendlyName.setString(alias.c_str());
        // Tag 1 is a private key followed by its certificate chain, tag 2 a single certificate;
        // any other tag fails the load.
        if (tag == 1) {
            uint32_t n = 0, chain = 0;
            DataBuffer protectedKey;
            // Version 1 reads no chain count, so chain stays 0 and no certificates are read after
            // the key; a chain longer than 1000 is rejected.
            if (!in.u32(n) || !in.bytes(n, protectedKey) || (version == 2 && !in.u32(chain)) || chain > 1000) {
                log.logError("Truncated Java key store.");
                return false;
            }
            AsnHold tree(decode(protectedKey, log));
            XString pw;
            pw.setFromUtf8(password != nullptr ? password : "");
            DataBuffer keyDer;
            keyDer.setSecure(true);
            int32_t exitPoint = 0;
            auto key = std::make_unique<_voPublicKey>();
            // The protected key must decode as ASN.1, decrypt with the store password and load;
            // any failure stops the whole load.
            if (tree.p == nullptr || !pkcs8DecryptKey(*tree.p, pw, false, keyDer, exitPoint, log) ||
                !key->loadAnyDer(keyDer, log)) {
                log.logError("Failed to decrypt the private key of a key store entry.");
                log.logData("alias", alias.c_str());
                return false;
            }
            key->bagAttributes().copyFrom(attributes);
            pem.addPrivateKey(std::move(key));
            for (uint32_t c = 0; c < chain; ++c) {
                // Only the first chain certificate gets the alias attributes; the rest are added
                // without them.
                if (!readCertificate(in, version, c == 0 ? &attributes : nullptr, pem, log)) {
                    log.logError("Truncated Java key store.");
                    return false;
                }
            }
        } else if (tag == 2) {
            if (!readCertificate(in, version, &attributes, pem, log)) {
                log.logError("Truncated Java key store.");
                return false;
            }
        } else {
            log.logError("Secret-key entries of a key store cannot be read.");
            log.logData("alias", alias.c_str());
            return false;
        }
    }
    // The entries must consume every byte up to the digest.
    if (!in.atEnd()) {
        log.logError("Unexpected data after the key store entries.");
        return false;
    }
    return true;
}

} // namespace vorlane
