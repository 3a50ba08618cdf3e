// The AlgorithmIdentifier of CMS messages: digest, signature, key-transport, content-encryption
// and password-based algorithms with the parameters CMS reads and writes for them; and the
// table of digest-algorithm object identifiers by hash id.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/VorlaneObject.h"

#include <cstdint>

namespace vorlane {

class Asn1;
class ClsXml;
class LogBase;

class AlgorithmIdentifier : public NonRefCountedObj {
public:
    AlgorithmIdentifier() = default;
    ~AlgorithmIdentifier() override = default;
    AlgorithmIdentifier(const AlgorithmIdentifier &) = delete;
    AlgorithmIdentifier &operator=(const AlgorithmIdentifier &) = delete;

    // Null when memory runs out.
    static AlgorithmIdentifier *create();

    // SEQUENCE { OID [, NULL] }; an empty OID becomes SHA-1's first (and stays).
    Asn1 *toAsn(bool includeNull);
    // The identifier of a content-encryption, key-transport or password-based algorithm with
    // its parameters; null for an OID without a known parameter form.
    Asn1 *generateEncryptAsn(LogBase &log);
    // The content-encryption algorithm of a cipher id and requested key length: OID, key
    // length used and a fresh IV (salt, iterations and any previous IV cleared first). False
    // for a cipher id enveloped data does not offer or when no IV can be drawn.
    bool setContentCipher(int cipherId, int keyLengthBits);
    // The digest OID of the hash id; false, with the OID left empty, for an id without one.
    bool setDigestOid(int hashId);
    void logAlgorithm(LogBase &log) const;

    StringBuffer m_oid;
    DataBuffer m_pbeSalt;
    uint32_t m_pbeIterations = 0;
    DataBuffer m_gcmNonce;
    uint32_t m_gcmIcvLength = 12;
    StringBuffer m_pbes2EncryptionOid;
    StringBuffer m_pbkdf2PrfOid;
    DataBuffer m_iv;
    int32_t m_keyLengthBits = 0;
    uint32_t m_oaepHashId = 1;
    uint32_t m_oaepMgfHashId = 1;
    DataBuffer m_oaepLabel;
    uint8_t m_nullParams = 0;
};

// Fills the identifier from the XML form of an AlgorithmIdentifier SEQUENCE (the node the XML
// object stands on).
bool AlgorithmIdentifier_loadXml(AlgorithmIdentifier &alg, ClsXml &xml, LogBase &log);

// The digest OID of a hash id (SHA-1, SHA-2 but SHA-224, MD2, MD5, GOST, SHA-3); the text is
// cleared first; false for an id without one.
bool digestOidFromHashId(int hashId, StringBuffer &out);

} // namespace vorlane
