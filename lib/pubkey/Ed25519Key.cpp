/*
 * Reads and writes Ed25519 keys, and X25519 private keys, in their DER forms, keeping the 32-byte
 * seed in m_privKey, the 32-byte public key in m_pubKey, and which algorithm it is in m_x25519.
 * loadEd25519Asn starts by clearing the key. It stores a result only after every check has passed,
 * so on any failure the key is left empty. For a private key it derives the public key from the
 * seed, and for Ed25519 it also checks that key against one stored in the file. The export methods
 * build an Asn1 tree and encode it in one call.
 */
#include "lib/pubkey/Ed25519Key.h"

#include "lib/core/LogBase.h"
#include "lib/crypto/Md5.h"
#include "lib/pubkey/Asn1.h"
#include "lib/pubkey/AsnBuild.h"
#include "lib/pubkey/Ed25519.h"
#include "lib/pubkey/X25519.h"

#include <cstring>
#include <new>

namespace vorlane {

namespace {

// Compared as dotted strings by loadEd25519Asn and written as the algorithm identifier by both
// export methods.
const char *kEd25519Oid = "1.3.101.112";
const char *kX25519Oid = "1.3.101.110";

// Always returns false, so a caller can return it directly. returnPoint tells the log which check
// failed.
bool structureError(LogBase &log, int returnPoint)
{
    log.logError("Invalid ed25519 ASN.1");
    log.logDataInt("returnPoint", returnPoint);
    return false;
}

// The private key of RFC 8410 is an OCTET STRING inside the PKCS #8 OCTET STRING.
void unwrapInnerOctets(DataBuffer &content)
{
    // Only a 34-byte value of the form 0x04, 0x20 and 32 octets is unwrapped; for that input the
    // size drops from 34 to 32. A bare 32-byte seed or any other content is left as it is, and the
    // caller's size check then decides.
    if (content.getSize() == 34 && content.getData()[0] == 0x04 && content.getData()[1] == 0x20) {
        DataBuffer inner;
        // The copy holds the seed, so it is marked secure like the buffer it replaces.
        inner.setSecure(true);
        inner.appendRange(content, 2, 32);
        content.secureClear();
        content.appendDb(inner);
    }
}

} // namespace

// Marking the buffer secure lets clear and secureClear wipe the seed rather than just drop it.
_voEd25519::_voEd25519() { m_privKey.setSecure(true); }

_voEd25519::~_voEd25519() { clear(); }

// Only the private bytes are wiped; the public key is not secret.
void _voEd25519::clear()
{
    m_privKey.secureClear();
    m_pubKey.clear();
    m_x25519 = false;
}

void _voEd25519::copyFrom(const _voEd25519 &other)
{
    // Clearing first stops the appends below from joining the other key onto leftover data.
    clear();
    m_privKey.appendDb(other.m_privKey);
    m_pubKey.appendDb(other.m_pubKey);
    m_x25519 = other.m_x25519;
    copyKeyAttributes(other);
}

bool _voEd25519::loadEd25519Asn(Asn1 *node, StringBuffer &comment, LogBase &log)
{
    LogContextExitor ctx(log, "loadEd25519Asn");
    comment.clear();
    clear();
    // The shape of the first part decides the format. A SEQUENCE is the AlgorithmIdentifier of a
    // SubjectPublicKeyInfo; anything else is taken as the version of a PrivateKeyInfo.
    Asn1 *first = node != nullptr ? node->getPart(0) : nullptr;
    if (first == nullptr) {
        log.logError("Invalid ed25519 ASN.1");
        return false;
    }
    StringBuffer oid;
    if (first->isSequence()) {
        Asn1 *oidNode = first->getPart(0);
        if (oidNode == nullptr || !oidNode->isOid())
            return structureError(log, 1);
        if (!oidNode->getOidStr(oid))
            return structureError(log, 2);
        if (!oid.equals(kEd25519Oid))
            return structureError(log, 3);
        // Only the Ed25519 identifier is accepted in the public form, so an X25519 public key
        // fails at return point 3.
        Asn1 *bits = node->getPart(1);
        if (bits == nullptr)
            return structureError(log, 4);
        if (!bits->isBitString())
            return structureError(log, 5);
        if (!bits->getBitString(m_pubKey) || m_pubKey.getSize() != 32) {
            m_pubKey.clear();
            log.logError("ed25519 public key is not 32 bytes.");
            return false;
        }
        return true;
    }
    // In the private form, part 0 is the version, which is not checked, part 1 is the algorithm
    // and part 2 is the key OCTET STRING.
    Asn1 *algorithm = node->getPart(1);
    if (algorithm == nullptr)
        return structureError(log, 6);
    Asn1 *oidNode = algorithm->getPart(0);
    if (oidNode == nullptr || !oidNode->isOid())
        return structureError(log, 7);
    if (!oidNode->getOidStr(oid))
        return structureError(log, 8);
    const bool x25519 = oid.equals(kX25519Oid);
    if (!x25519 && !oid.equals(kEd25519Oid)) {
        log.logDataSb("invalid_oid", oid);
        return false;
    }
    Asn1 *keyNode = node->getPart(2);
    // The return points differ by algorithm: 9 to 11 for X25519 and 12 to 14 for Ed25519.
    if (keyNode == nullptr)
        return structureError(log, x25519 ? 9 : 12);
    DataBuffer seed;
    seed.setSecure(true);
    if (!keyNode->getContent(seed))
        return structureError(log, x25519 ? 10 : 13);
    unwrapInnerOctets(seed);
    if (seed.getSize() != 32) {
        // The content is secret: only its size is logged.
        log.logDataUInt32("privKeyNumBytes", seed.getSize());
        return structureError(log, x25519 ? 11 : 14);
    }
    unsigned char pub[32];
    unsigned char seedCopy[32];
    // An X25519 key's public key is its scalar times the base point of Curve25519.
    const bool derived = x25519 ? x25519PublicFromPrivate(seed.getData(), pub, seedCopy)
                                : ed25519PublicFromPrivate(seed.getData(), pub, seedCopy);
    // Only the derived public key is used, so the copy of the seed is wiped straight away, whether
    // or not the derivation succeeded.
    memset(seedCopy, 0, sizeof(seedCopy));
    if (!derived) {
        log.logError("Failed to compute the public key.");
        return false;
    }
    if (!x25519) {
        // The optional [0] attributes and [1] public key are told apart by their tags, since
        // either may be absent.
        Asn1 *attributes = nullptr;
        Asn1 *stored = nullptr;
        // The optional fields can only follow the three required parts, so the scan starts at
        // index 3.
        for (int32_t i = 3; i < node->numParts(); ++i) {
            Asn1 *part = node->getPart(i);
            if (part->tagClass() == Asn1::kContextSpecific && part->tagNumber() == 0)
                attributes = part;
            else if (part->tagClass() == Asn1::kContextSpecific && part->tagNumber() == 1)
                stored = part;
        }
        // The comment is read from the first attribute's second part, its value set, and taken
        // from the first value in it. It is appended as raw bytes, and an empty value adds
        // nothing.
        if (attributes != nullptr && attributes->getPart(0) != nullptr && attributes->getPart(0)->getPart(1) != nullptr) {
            Asn1 *value = attributes->getPart(0)->getPart(1)->getPart(0);
            DataBuffer text;
            if (value != nullptr && value->getContent(text) && text.getSize() != 0) {
                comment.appendN(text.getData(), text.getSize());
                log.logDataSb("ed25519_key_comment", comment);
            }
        }
        DataBuffer storedPub;
        if (stored != nullptr && stored->getContent(storedPub)) {
            // A 33-byte value has one leading octet in front of the key, which is dropped: 33
            // octets become the last 32.
            if (storedPub.getSize() == 33) {
                DataBuffer rest;
                rest.appendRange(storedPub, 1, 32);
                storedPub.clear();
                storedPub.appendDb(rest);
            }
            // Any stored key that is not 32 octets after that step is rejected.
            if (storedPub.getSize() != 32)
                return structureError(log, 15);
            // A seed that does not match its stored public key rejects the whole key instead of
            // loading a mismatched pair.
            if (!storedPub.equalsBytes(pub, 32)) {
                log.logError("Computed ed25519 public key does not equal the PKCS8 stored public key");
                log.logDataHexDb("storedPubKey", storedPub);
                log.logDataHex("computedPubKey", pub, 32);
                return false;
            }
        }
    }
    // These fields are set only here, after every check, which keeps a failed load empty.
    m_privKey.appendDb(seed);
    m_pubKey.append(pub, 32);
    m_x25519 = x25519;
    return true;
}

bool _voEd25519::toPkcs8PrivateKeyDer(const StringBuffer *comment, DataBuffer &out, LogBase &log) const
{
    LogContextExitor ctx(log, "toLt84222Isrr1UtydxpnGbqCfw");
    // A public-only key cannot be exported in this form.
    if (m_privKey.getSize() != 32) {
        log.logError("ed25519 private key should be 32 bytes in size.");
        return false;
    }
    // The public key is needed only for the version 2 form, which writes it out.
    if (comment != nullptr && m_pubKey.getSize() != 32) {
        log.logError("ed25519 is missing the public key.");
        return false;
    }
    Asn1 *root = Asn1::newSequence();
    Asn1 *algorithm = Asn1::newSequence();
    // The inner OCTET STRING of RFC 8410 around the 32-byte seed.
    DataBuffer inner;
    inner.setSecure(true);
    // This is the inverse of unwrapInnerOctets: tag 0x04 and length 0x20 in front of the 32-byte
    // seed.
    inner.appendTwoBytes(0x04, 0x20);
    inner.appendDb(m_privKey);
    // Every step runs so that each node ends up owned or released.
    bool built = asnAdd(algorithm, Asn1::newOid(isX25519() ? kX25519Oid : kEd25519Oid));
    // Version 1 marks the form that has attributes and a public key; without a comment it is
    // version 0.
    built &= asnAdd(root, Asn1::newInteger(comment != nullptr ? 1 : 0));
    built &= asnAdd(root, algorithm);
    built &= asnAdd(root, Asn1::newOctets(inner.getData(), inner.getSize()));
    if (comment != nullptr) {
        Asn1 *attributes = Asn1::newContextSpecific(0);
        Asn1 *attribute = Asn1::newSequence();
        Asn1 *values = Asn1::newSet();
        built &= asnAdd(values, Asn1::newString(12, comment->getString()));
        built &= asnAdd(attribute, Asn1::newOid("1.2.840.113549.1.9.9.20"));
        built &= asnAdd(attribute, values);
        built &= asnAdd(attributes, attribute);
        built &= asnAdd(root, attributes);
        auto *pub = new (std::nothrow) DataBuffer();
        if (pub != nullptr) {
            // The leading zero octet yields the 33-byte form that loadEd25519Asn strips back to
            // 32.
            pub->appendByte(0);
            pub->appendDb(m_pubKey);
        }
        built &= asnAdd(root, Asn1::newContextSpecificPrimitive(1, pub));
    }
    if (!built) {
        // root may be null if its allocation failed, so it is checked before it is released.
        if (root != nullptr)
            root->decRefCount();
        return false;
    }
    return asnEncodeRelease(root, out, log);
}

bool _voEd25519::toPublicKeyDer(DataBuffer &out, LogBase &log) const
{
    // A private key is not required here, only the 32-byte public key.
    if (m_pubKey.getSize() != 32) {
        log.logError("No public key.");
        return false;
    }
    Asn1 *root = Asn1::newSequence();
    Asn1 *algorithm = Asn1::newSequence();
    bool built = asnAdd(algorithm, Asn1::newOid(isX25519() ? kX25519Oid : kEd25519Oid));
    built &= asnAdd(root, algorithm);
    built &= asnAdd(root, Asn1::newBitString(m_pubKey.getData(), m_pubKey.getSize()));
    if (!built) {
        if (root != nullptr)
            root->decRefCount();
        return false;
    }
    return asnEncodeRelease(root, out, log);
}

bool _voEd25519::toSshFingerprint(StringBuffer &out) const
{
    // Output is the prefix followed by 16 two-digit lowercase hex pairs joined by colons, such as
    // "0a:ff:…". The method returns true in every case.
    out.clear();
    out.append("ssh-ed25519  ");
    unsigned char digest[16];
    _voMd5::digestOf(m_pubKey.getData(), m_pubKey.getSize(), digest);
    for (int i = 0; i < 16; ++i) {
        if (i != 0)
            out.append(":");
        appendLowerHex(digest + i, 1, out);
    }
    return true;
}

} // namespace vorlane
