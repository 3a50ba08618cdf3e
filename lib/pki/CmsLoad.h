// Loading a CMS message (DER or BER) into a Pkcs7: the bytes go through the XML form of ASN.1
// and the content classes are filled from it; embedded certificates and the attribute sets of
// each signer are taken from the DER tree itself, byte for byte. Password-encrypted data is
// decrypted while it loads.
#pragma once

#include <cstdint>

namespace vorlane {

class AlgorithmIdentifier;
class Asn1;
class ClsXml;
class DataBuffer;
class ExtPtrArray;
class LogBase;
class Pkcs7;
class Pkcs7_EncryptedData;
class Pkcs7_SignedData;
class StringBuffer;
class SystemCerts;

// bareType (1 to 6) is the content type assumed for a bare content without ContentInfo;
// useWindowsCrypto is set when the message needs the platform's crypto (GOST digests); the
// sink, when given, receives the embedded certificates (they never become trusted by it).
bool loadPkcs7Der(Pkcs7 &p7, const DataBuffer &der, const char *password, int bareType, bool &useWindowsCrypto,
                  SystemCerts *sink, LogBase &log);
bool loadPkcs7Xml_inner(Pkcs7 &p7, StringBuffer &xmlText, ExtPtrArray *external, bool clearText,
                        const char *password, bool pbe, bool &useWindowsCrypto, LogBase &log);

bool loadSignedDataXml(Pkcs7_SignedData &sd, ClsXml &xml, ExtPtrArray *external, bool &useWindowsCrypto,
                       LogBase &log);
bool extractCertsFromSignedData(Pkcs7 &p7, const DataBuffer &der, SystemCerts *sink, LogBase &log);
// The signed and unsigned attribute sets of every SignerInfo of the SignedData node, as the
// universal SETs the signers hashed (an empty entry where a set is absent).
bool extractCmsAttributes(Pkcs7 &p7, Asn1 *signedData, LogBase &log);
// Encrypted data (the XML object on its ContentInfo root) decrypted with the password; a null
// password is the absent one.
bool pkcs7_passwordDecrypt(Pkcs7_EncryptedData &enc, ClsXml &root, ExtPtrArray *external, const char *password,
                           bool pbe, LogBase &log);
// PKCS #12 password-based decryption of the bytes under the identifier's scheme.
bool passwordDecryptData(const AlgorithmIdentifier &alg, const DataBuffer &encrypted, DataBuffer &out,
                         const char *password, bool pbe, LogBase &log);

} // namespace vorlane
