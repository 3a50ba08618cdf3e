// The key storage provider interface of this platform (hashing through the platform is
// CngDigest's, in the hash family, which always answers "not available"): signing and decryption use the key provider of a certificate context (store
// file keys with the library's own RSA and ECDSA, token keys through PKCS #11), and store file
// keys can be exported as encrypted PKCS #8 when their store allows it.
#pragma once

#include <cstdint>

namespace vorlane {

class DataBuffer;
class ExtPtrArraySb;
class LogBase;
class MsCertificate;
class XString;

// True when the key storage interface is available.
bool loadNcrypt(LogBase &log);

// The name of every key storage provider; true when there is at least one.
bool msCngListStorageProviders(ExtPtrArraySb &out, LogBase &log);

// RSA decryption with the certificate's key (padding 1 PKCS #1 v1.5, else OAEP with the hash
// and label). A PIN differing from the one last presented is presented first; a refused PIN
// ends the call when stopOnPinFailure is set.
bool msCngDecryptWithMsCert(MsCertificate *cert, const unsigned char *encrypted, uint32_t length,
                            const unsigned char *label, uint32_t labelLength, int hashId, int padding,
                            XString &pin, bool stopOnPinFailure, DataBuffer &out, LogBase &log);

// Exports a provider key as an encrypted PKCS #8 blob (under the password). failPoint: 1 the
// provider did not open, 2 the key did not open, 3 and 4 the export itself; status is the
// provider's code. A key whose policy forbids export sets nonExportable (no fail point).
bool cng_exportPrivateKey(XString &keyName, XString &providerName, bool machineKeyset, bool silent,
                          XString &password, DataBuffer &out, bool &nonExportable, int &failPoint,
                          uint32_t &status, LogBase &log);

// The CNG name of a hash id ("SHA1" for ids it does not know).
const char *cngHashName(int hashId);

} // namespace vorlane
