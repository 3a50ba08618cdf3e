/*
 * Decrypts and builds encrypted PKCS #8 private keys held as ASN.1 trees. pkcs8DecryptKey checks
 * the outer shape, then either passes PBES2 parameters to decryptPbes2 or looks the algorithm OID
 * up in kSchemes and calls the matching PBES1, PKCS #12, JKS or MD5/triple-DES decryptor. On each
 * of these paths the plaintext must parse as ASN.1 before success is reported. Every exit sets
 * exitPoint, through stop on failure, to a number marking the step reached, with 63 or 64 on
 * success. getPkcs8Encrypted goes the other way: it draws a random IV and salt and wraps the
 * ciphertext in a PBES2/PBKDF2 structure.
 */
#include "lib/pubkey/Pkcs8Encryption.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/crypto/GlobalRandom.h"
#include "lib/crypto/PasswordKdf.h"
#include "lib/crypto/Pkcs12Kdf.h"
#include "lib/pubkey/Asn1.h"

#include <cstring>

namespace vorlane {

namespace {

constexpr const char *kOidData = "1.2.840.113549.1.7.1";
constexpr const char *kOidPbes2 = "1.2.840.113549.1.5.13";
constexpr const char *kOidPbkdf2 = "1.2.840.113549.1.5.12";
constexpr const char *kOidJks = "1.3.6.1.4.1.42.2.17.1.1";
constexpr const char *kOidMd5TripleDes = "1.3.6.1.4.1.42.2.19.1";
constexpr uint32_t kMaxPbes2KeyBytes = 128;

// Chooses which decryptor pkcs8DecryptKey calls for an OID other than PBES2.
enum class Scheme { Pbes1, Pkcs12, Jks, Md5TripleDes };

// hash and algorithmId go to the Pbes1 and Pkcs12 decryptors, and keyBits only to the Pkcs12 one;
// the Jks and Md5TripleDes entries leave them empty.
struct SchemeEntry {
    const char *oid;
    Scheme scheme;
    const char *hash;
    int32_t algorithmId;
    int32_t keyBits;
};

const SchemeEntry kSchemes[] = {
    {"1.2.840.113549.1.5.1", Scheme::Pbes1, "md2", 7, 56},     {"1.2.840.113549.1.5.3", Scheme::Pbes1, "md5", 7, 56},
    {"1.2.840.113549.1.5.4", Scheme::Pbes1, "md2", 8, 64},     {"1.2.840.113549.1.5.6", Scheme::Pbes1, "md5", 8, 64},
    {"1.2.840.113549.1.5.10", Scheme::Pbes1, "sha1", 7, 56},   {"1.2.840.113549.1.5.11", Scheme::Pbes1, "sha1", 8, 64},
    {"1.2.840.113549.1.12.1.1", Scheme::Pkcs12, "sha1", 9, 128}, {"1.2.840.113549.1.12.1.2", Scheme::Pkcs12, "sha1", 9, 40},
    {"1.2.840.113549.1.12.1.3", Scheme::Pkcs12, "sha1", 7, 192}, {"1.2.840.113549.1.12.1.4", Scheme::Pkcs12, "sha1", 7, 128},
    {"1.2.840.113549.1.12.1.5", Scheme::Pkcs12, "sha1", 8, 128}, {"1.2.840.113549.1.12.1.6", Scheme::Pkcs12, "sha1", 8, 40},
    {kOidJks, Scheme::Jks, nullptr, 0, 0},                     {kOidMd5TripleDes, Scheme::Md5TripleDes, nullptr, 0, 0},
};

// Maps a PBKDF2 PRF OID to the hash name passed to pbes2Decrypt.
struct PrfEntry {
    const char *oid;
    const char *hash;
};

const PrfEntry kPrfs[] = {{"1.2.840.113549.2.7", "sha1"},   {"1.2.840.113549.2.8", "sha224"},
                          {"1.2.840.113549.2.9", "sha256"}, {"1.2.840.113549.2.10", "sha384"},
                          {"1.2.840.113549.2.11", "sha512"}, {"1.2.840.113549.2.2", "md2"},
                          {"1.2.840.113549.2.4", "md4"},    {"1.2.840.113549.2.5", "md5"}};

// With fixedKeyLength set, decryptPbes2 ignores any key length in the file and uses
// defaultKeyBytes; otherwise a nonzero file length wins.
struct CipherEntry {
    const char *oid;
    const char *name;
    int32_t algorithmId;
    uint32_t defaultKeyBytes;
    bool fixedKeyLength;
};

const CipherEntry kPbeCiphers[] = {
    {"1.2.840.113549.3.2", "rc2-cbc", 8, 16, false},       {"1.2.840.113549.3.7", "3des-cbc", 777, 24, false},
    {"1.3.14.3.2.7", "des-cbc", 7, 8, false},              {"2.16.840.1.101.3.4.1.2", "aes128-cbc", 2, 16, true},
    {"2.16.840.1.101.3.4.1.22", "aes192-cbc", 2, 24, true}, {"2.16.840.1.101.3.4.1.42", "aes256-cbc", 2, 32, true},
};

// Ends the call with an exit point and an optional error.
bool stop(int32_t &exitPoint, int32_t value, LogBase &log, const char *error = nullptr)
{
    // Always returns false, so each failure site can return stop(...) directly.
    exitPoint = value;
    if (error != nullptr)
        log.logError(error);
    return false;
}

// A child that must exist and carry the tag number: 0 when fine, else 1 (missing) or 2 (wrong).
int childCheck(Asn1 *node, uint32_t tag)
{
    if (node == nullptr)
        return 1;
    return node->tagNumber() == tag ? 0 : 2;
}

// Only checks that the plaintext decodes as ASN.1, and drops the parsed tree's reference at once;
// nothing from the tree is kept.
bool parseDecrypted(const DataBuffer &plain, LogBase &log)
{
    uint32_t consumed = 0;
    Asn1 *parsed = DecodeToAsn(plain.getData(), plain.getSize(), consumed, log);
    if (parsed == nullptr)
        return false;
    parsed->decRefCount();
    if (log.isVerbose())
        log.logInfo("Decoding decrypted ASN.1.");
    return true;
}

// Fails on a missing node, an unreadable integer, or a count that checkKeyFileIterations refuses.
bool readIterations(Asn1 *node, uint32_t &iterations, LogBase &log)
{
    return node != nullptr && node->getInt(iterations) && checkKeyFileIterations(iterations, log);
}

// Walks SEQUENCE { kdf SEQUENCE { PBKDF2 OID, SEQUENCE { salt, count, optional key length,
// optional PRF } }, scheme SEQUENCE { cipher OID, cipher parameters } }, checking the tag number
// at each step: 16 for SEQUENCE, 4 for OCTET STRING, 2 for INTEGER.
bool decryptPbes2(Asn1 &params, Asn1 *encrypted, XString &password, DataBuffer &out, int32_t &exitPoint,
                  LogBase &log)
{
    if (log.isVerbose())
        log.logInfo("pbes2...");
    if (int c = childCheck(&params, 16))
        return stop(exitPoint, c == 1 ? 9 : 11, log);
    Asn1 *kdf = params.getPart(0);
    Asn1 *scheme = params.getPart(1);
    if (int c = childCheck(kdf, 16))
        return stop(exitPoint, c == 1 ? 12 : 14, log);
    if (int c = childCheck(scheme, 16))
        return stop(exitPoint, c == 1 ? 15 : 17, log);
    StringBuffer oid;
    Asn1 *kdfOid = kdf->getPart(0);
    if (kdfOid == nullptr)
        return stop(exitPoint, 18, log);
    if (!kdfOid->getOidStr(oid))
        return stop(exitPoint, 19, log);
    if (!oid.equals(kOidPbkdf2)) {
        log.logError("Expected PBKDF2 OID (1.2.840.113549.1.5.12)");
        log.logDataSb("oid", oid);
        return stop(exitPoint, 20, log);
    }
    Asn1 *kdfParams = kdf->getPart(1);
    if (int c = childCheck(kdfParams, 16))
        return stop(exitPoint, c == 1 ? 21 : 23, log);
    Asn1 *saltNode = kdfParams->getPart(0);
    if (int c = childCheck(saltNode, 4))
        return stop(exitPoint, c == 1 ? 24 : 25, log);
    Asn1 *countNode = kdfParams->getPart(1);
    if (int c = childCheck(countNode, 2))
        return stop(exitPoint, c == 1 ? 26 : 27, log);
    uint32_t iterations = 0;
    if (!readIterations(countNode, iterations, log))
        return stop(exitPoint, 29, log);
    uint32_t keyLength = 0;
    Asn1 *third = kdfParams->getPart(2);
    Asn1 *prf = nullptr;
    // A primitive third element is taken as the key length (only an INTEGER is read, any other
    // type leaving 0), with the PRF then fourth; a constructed third element is the PRF itself.
    if (third != nullptr && third->isPrimitive()) {
        if (third->isInteger() && !third->getInt(keyLength))
            return stop(exitPoint, 30, log);
        // No cipher here takes a longer key (RC2's longest is 128 bytes); a larger value from
        // the file would only make the derivation run long.
        if (keyLength > kMaxPbes2KeyBytes) {
            log.logError("Invalid PBKDF2 key length.");
            log.logDataUInt32("keyLength", keyLength);
            return stop(exitPoint, 30, log);
        }
        prf = kdfParams->getPart(3);
    } else {
        prf = third;
    }
    StringBuffer prfOid;
    if (prf != nullptr && prf->getPart(0) != nullptr)
        prf->getPart(0)->getOidStr(prfOid);
    // No PRF, or a PRF without an OID, falls back to the OID that kPrfs maps to sha1.
    if (prfOid.getSize() == 0)
        prfOid.append("1.2.840.113549.2.7");
    else if (log.isVerbose())
        log.logDataSb("hashOid", prfOid);
    const char *hash = nullptr;
    for (const PrfEntry &p : kPrfs)
        if (prfOid.equals(p.oid))
            hash = p.hash;
    if (hash == nullptr) {
        log.logError("Unsupported HMAC-hash OID");
        log.logDataSb("oid", prfOid);
        return stop(exitPoint, 76, log);
    }

    // For example, a 6-octet salt becomes 8 octets with two zeros in front; longer salts are used
    // as read.
    DataBuffer salt;
    saltNode->getContent(salt);
    while (salt.getSize() < 8)
        salt.prepend("\0", 1); // short salts are widened at the front
    StringBuffer cipherOid;
    Asn1 *cipherOidNode = scheme->getPart(0);
    if (cipherOidNode == nullptr)
        return stop(exitPoint, 31, log);
    if (!cipherOidNode->getOidStr(cipherOid))
        return stop(exitPoint, 32, log);
    if (cipherOid.equals("1.2.840.113549.3.9")) {
        log.logError("RC5 not yet implemented");
        log.logDataSb("oid", cipherOid);
        return stop(exitPoint, 44, log);
    }
    const CipherEntry *cipher = nullptr;
    for (const CipherEntry &c : kPbeCiphers)
        if (cipherOid.equals(c.oid))
            cipher = &c;
    if (cipher == nullptr) {
        log.logError("Unrecognized Encryption OID");
        log.logDataSb("oid", cipherOid);
        return stop(exitPoint, 45, log);
    }
    // For example, aes256-cbc always uses 32 octets, while rc2-cbc uses 5 when the file says 5 and
    // 16 when it gives no length.
    uint32_t keyBytes = cipher->fixedKeyLength || keyLength == 0 ? cipher->defaultKeyBytes : keyLength;
    DataBuffer iv;
    int32_t rc2Bits = 0;
    Asn1 *schemeParams = scheme->getPart(1);
    // Only rc2-cbc has algorithmId 8 in kPbeCiphers; its parameters are SEQUENCE { version, iv },
    // while the other ciphers carry the IV as a bare OCTET STRING.
    if (cipher->algorithmId == 8) {
        if (int c = childCheck(schemeParams, 16))
            return stop(exitPoint, c == 1 ? 33 : 35, log);
        Asn1 *version = schemeParams->getPart(0);
        if (int c = childCheck(version, 2))
            return stop(exitPoint, c == 1 ? 36 : 37, log);
        uint32_t v = 0;
        if (!version->getInt(v))
            return stop(exitPoint, 38, log);
        // RFC 2268's encoding of the effective key bits.
        rc2Bits = v == 160 ? 40 : v == 120 ? 64 : v == 58 ? 128 : v == 52 ? 56 : static_cast<int32_t>(v);
        Asn1 *ivNode = schemeParams->getPart(1);
        if (int c = childCheck(ivNode, 4))
            return stop(exitPoint, c == 1 ? 39 : 40, log);
        ivNode->getContent(iv);
    } else {
        if (int c = childCheck(schemeParams, 4))
            return stop(exitPoint, c == 1 ? 2 : 41, log);
        schemeParams->getContent(iv);
    }
    // encrypted is the part the caller picked by index and is null when the tree has no part
    // there.
    if (encrypted == nullptr)
        return stop(exitPoint, 42, log);
    DataBuffer data;
    encrypted->getContent(data);
    if (log.isVerbose()) {
        log.logDataUInt32("saltSize", salt.getSize());
        log.logDataHexDb("salt", salt);
        log.logDataUInt32("iterationCount", iterations);
        log.logDataSb("encOid", cipherOid);
        log.logDataUInt32("toBeDecryptedSize", data.getSize());
        log.logData("cryptAlg", cipher->name);
    }
    // keyBytes * 8 gives the key size in bits; the password goes in its ANSI form.
    if (!pbes2Decrypt(password.getAnsi(), hash, cipher->algorithmId, static_cast<int32_t>(keyBytes * 8), rc2Bits,
                      salt, iterations, iv, data, out, log))
        return stop(exitPoint, 46, log);
    if (log.isVerbose())
        log.logDataUInt32("decryptedAsnSize", out.getSize());
    // On a parse failure the plaintext is wiped, so out never holds unparsed plaintext after a
    // failure.
    if (!parseDecrypted(out, log)) {
        out.secureClear();
        return stop(exitPoint, 47, log);
    }
    exitPoint = 64;
    return true;
}

} // namespace

// Accepts SEQUENCE { algorithm SEQUENCE, data } and the wrapped form SEQUENCE { data OID,
// algorithm SEQUENCE, data }. A SEQUENCE as the first of 2 or 3 parts is enough for the first
// form, and the second needs kOidData first.
bool isPkcs8Encrypted(Asn1 &tree, LogBase &log)
{
    LogContextExitor ctx(log, "isPkcs8Encrypted");
    int32_t n = tree.numParts();
    if (n != 2 && n != 3)
        return false;
    Asn1 *first = tree.getPart(0);
    if (first->isSequence())
        return true;
    StringBuffer oid;
    Asn1 *second = tree.getPart(1);
    return first->getOidStr(oid) && oid.equals(kOidData) && second != nullptr && second->isSequence();
}

// exitPoint starts at 0 and ends at 64 for PBES2, at 63 for the other schemes, or at the number of
// the step that failed; out is emptied and marked secure before anything else.
bool pkcs8DecryptKey(Asn1 &tree, XString &password, bool truncate, DataBuffer &out, int32_t &exitPoint,
                     LogBase &log)
{
    LogContextExitor ctx(log, "pkcs8_decrypt");
    exitPoint = 0;
    out.clear();
    out.setSecure(true);
    password.setSecure(true);
    bool absent = false;
    // A password equal to kAbsentPassword is cleared, and on the PKCS #12 path only it is passed
    // as null rather than as an empty string.
    if (password.getUtf8Sb().equals(kAbsentPassword)) {
        password.clear();
        absent = true;
    }
    if (!tree.isSequence()) {
        log.logError("Invalid ASN.1 for PKCS8");
        log.logDataHexInt("tag", tree.tagNumber());
        return false;
    }
    if (tree.numParts() == 0) {
        log.logError("Invalid ASN.1 for PKCS8.");
        return false;
    }
    if (!isPkcs8Encrypted(tree, log)) {
        if (log.isVerbose())
            log.logInfo("PKCS8 is not encrypted.");
        return false;
    }
    // In the wrapped form the data OID comes first and shifts the algorithm and the ciphertext one
    // place to the right.
    bool wrapped = !tree.getPart(0)->isSequence();
    Asn1 *algorithm = tree.getPart(wrapped ? 1 : 0);
    Asn1 *encrypted = tree.getPart(wrapped ? 2 : 1);
    if (!algorithm->isSequence())
        return stop(exitPoint, 4, log);
    Asn1 *oidNode = algorithm->getPart(0);
    if (int c = childCheck(oidNode, 6))
        return stop(exitPoint, c == 1 ? 5 : 6, log);
    // An OID of 4 content octets or fewer is refused before conversion; each OID in kSchemes and
    // kOidPbes2 encodes longer.
    if (oidNode->contentLength() <= 4)
        return stop(exitPoint, 7, log);
    StringBuffer oid;
    if (!oidNode->getOidStr(oid))
        return stop(exitPoint, 8, log);
    if (oid.equals(kOidPbes2)) {
        Asn1 *params = algorithm->getPart(1);
        if (params == nullptr)
            return stop(exitPoint, 9, log);
        return decryptPbes2(*params, encrypted, password, out, exitPoint, log);
    }

    if (log.isVerbose()) {
        log.logInfo("pbes1...");
        log.logDataSb("oid", oid);
    }
    const SchemeEntry *entry = nullptr;
    for (const SchemeEntry &s : kSchemes)
        if (oid.equals(s.oid))
            entry = &s;
    if (entry == nullptr) {
        log.logError("Unrecognized OID");
        log.logDataSb("oid", oid);
        return stop(exitPoint, 48, log);
    }
    DataBuffer salt;
    uint32_t iterations = 0;
    // JKS entries carry no salt or count, so for that path salt stays empty and iterations stays
    // 0.
    if (entry->scheme != Scheme::Jks) {
        Asn1 *params = algorithm->getPart(1);
        if (int c = childCheck(params, 16))
            return stop(exitPoint, c == 1 ? 49 : 51, log);
        Asn1 *saltNode = params->getPart(0);
        if (int c = childCheck(saltNode, 4))
            return stop(exitPoint, c == 1 ? 52 : 53, log);
        Asn1 *countNode = params->getPart(1);
        if (int c = childCheck(countNode, 2))
            return stop(exitPoint, c == 1 ? 54 : 55, log);
        if (!readIterations(countNode, iterations, log))
            return stop(exitPoint, 57, log);
        saltNode->getContent(salt);
    }
    // The encrypted data of these schemes is the third element in the wrapped form.
    if (int c = childCheck(encrypted, 4))
        return stop(exitPoint, c == 1 ? 58 : 59, log);
    DataBuffer data;
    encrypted->getContent(data);
    bool ok = false;
    switch (entry->scheme) {
    case Scheme::Pkcs12:
        // truncate is passed only to the PKCS #12 decryptor.
        ok = decryptPkcs12(absent ? nullptr : password.getUtf8(), truncate, entry->hash, entry->algorithmId,
                           entry->keyBits, salt, static_cast<int32_t>(iterations), data, out, log);
        if (!ok)
            return stop(exitPoint, 60, log);
        break;
    case Scheme::Jks:
        if (!jksDecrypt(password, data, out, log))
            return stop(exitPoint, 80, log);
        break;
    case Scheme::Md5TripleDes:
        if (!PBEWithMD5AndTripleDES_decrypt(password.getAnsi(), salt, static_cast<int32_t>(iterations), data, out, log))
            return stop(exitPoint, 61, log);
        break;
    case Scheme::Pbes1:
        if (!pbes1Decrypt(password.getAnsi(), entry->hash, entry->algorithmId, salt, static_cast<int32_t>(iterations),
                          data, out, log))
            return stop(exitPoint, 61, log);
        break;
    }
    if (!parseDecrypted(out, log)) {
        out.secureClear();
        return stop(exitPoint, 62, log);
    }
    exitPoint = 63;
    return true;
}

// Encrypts with PBKDF2 over the hash named sha1 and builds SEQUENCE { SEQUENCE { PBES2 OID,
// SEQUENCE { SEQUENCE { PBKDF2 OID, SEQUENCE { salt, count } }, SEQUENCE { cipher OID, iv } } },
// OCTET STRING ciphertext }. No key length or PRF is written, so decryptPbes2 falls back to its
// defaults on reading it.
bool encapsulatePbes2(const DataBuffer &privateKeyDer, const char *password, int32_t algorithmId, int32_t keyBits,
                      int32_t rc2EffectiveBits, const DataBuffer &iv, const DataBuffer &salt, uint32_t iterations,
                      DataBuffer &out, LogBase &log)
{
    LogContextExitor ctx(log, "encapsulatePbes2");
    if (log.isVerbose()) {
        log.logDataInt("algorithmId", algorithmId);
        log.logDataInt("numBits", keyBits);
        log.logDataInt("rc2EffectiveBits", rc2EffectiveBits);
        log.logDataUInt32("iterationCount", iterations);
        log.logDataUInt32("ivLen", iv.getSize());
        log.logDataUInt32("saltLen", salt.getSize());
        log.logDataUInt32("dbDerInSize", privateKeyDer.getSize());
    }
    out.clear();
    // Any algorithmId other than 2 is labelled with the OID kPbeCiphers names 3des-cbc. For
    // algorithmId 2, keyBits picks the AES OID: up to 128 gives the first, up to 192 the second,
    // and anything larger, e.g. 256, the third.
    const char *cipherOid = "1.2.840.113549.3.7";
    if (algorithmId == 2)
        cipherOid = keyBits <= 128 ? "2.16.840.1.101.3.4.1.2"
                                   : keyBits <= 192 ? "2.16.840.1.101.3.4.1.22" : "2.16.840.1.101.3.4.1.42";
    DataBuffer encrypted;
    encrypted.setSecure(true);
    if (!pbes2Encrypt(password, "sha1", algorithmId, keyBits, rc2EffectiveBits, salt, iterations, iv, privateKeyDer,
                      encrypted, log))
        return false;
    if (log.isVerbose())
        log.logDataUInt32("pbes2EncryptedSize", encrypted.getSize());

    // Only top is released at the end, after every node has been appended under it; when any
    // allocation fails, the unattached nodes are released one by one instead.
    Asn1 *top = Asn1::newSequence();
    if (top == nullptr)
        return false;
    Asn1 *algorithm = Asn1::newSequence();
    Asn1 *params = Asn1::newSequence();
    Asn1 *kdf = Asn1::newSequence();
    Asn1 *kdfParams = Asn1::newSequence();
    Asn1 *scheme = Asn1::newSequence();
    bool ok = algorithm && params && kdf && kdfParams && scheme;
    if (ok) {
        kdfParams->appendPart(Asn1::newOctets(salt.getData(), salt.getSize()));
        kdfParams->appendPart(Asn1::newInteger(static_cast<int32_t>(iterations)));
        kdf->appendPart(Asn1::newOid(kOidPbkdf2));
        kdf->appendPart(kdfParams);
        scheme->appendPart(Asn1::newOid(cipherOid));
        scheme->appendPart(Asn1::newOctets(iv.getData(), iv.getSize()));
        params->appendPart(kdf);
        params->appendPart(scheme);
        algorithm->appendPart(Asn1::newOid(kOidPbes2));
        algorithm->appendPart(params);
        top->appendPart(algorithm);
        top->appendPart(Asn1::newOctets(encrypted.getData(), encrypted.getSize()));
        ok = top->encodeToDer(out, false, log);
    } else {
        for (Asn1 *n : {algorithm, params, kdf, kdfParams, scheme})
            if (n != nullptr)
                n->decRefCount();
    }
    top->decRefCount();
    return ok;
}

// Draws ivLength random octets for the IV and 8 for the salt, and fixes the iteration count at
// 2048 and the RC2 effective bits at 0.
bool getPkcs8Encrypted(const DataBuffer &privateKeyDer, XString &password, int32_t algorithmId, int32_t keyBits,
                       uint32_t ivLength, DataBuffer &out, LogBase &log)
{
    LogContextExitor ctx(log, "getPkcs8Encrypted");
    password.setSecure(true);
    out.setSecure(true);
    DataBuffer iv, salt;
    if (!GlobalRandom::genRandomBytesLogged(ivLength, iv, log) || !GlobalRandom::genRandomBytesLogged(8, salt, log))
        return false;
    // out is wiped only after both random draws succeed, so a failed draw leaves out as it was.
    out.secureClear();
    return encapsulatePbes2(privateKeyDer, password.getAnsi(), algorithmId, keyBits, 0, iv, salt, 2048, out, log);
}

} // namespace vorlane
