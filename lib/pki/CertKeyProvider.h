// The key provider behind a certificate context: what signs and decrypts with the certificate's
// private key without the caller holding the key. Two kinds exist on this platform: a key kept
// in a personal store file (the library's own RSA and ECDSA do the work; the key is held
// encrypted in memory) and a key on a PKCS #11 token (the token does the work through its
// session). Operations answer with the status codes the provider interfaces report (0 for
// success), so callers can tell a wrong PIN from a refused key.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/core/XString.h"
#include "lib/crypto/SecureData.h"

#include <cstdint>
#include <memory>

namespace vorlane {

class LogBase;
class Pkcs11Session;

// Status codes of the provider interfaces.
namespace ksp {
constexpr uint32_t kOk = 0;
constexpr uint32_t kNteBadKey = 0x80090003;
constexpr uint32_t kNteBadData = 0x80090005;
constexpr uint32_t kNteBadAlgId = 0x80090008;
constexpr uint32_t kNteNoKey = 0x8009000D;
constexpr uint32_t kNteBadKeyset = 0x80090016;
constexpr uint32_t kNteFail = 0x80090020;
constexpr uint32_t kNteSilentContext = 0x80090022;
constexpr uint32_t kNteNotSupported = 0x80090029;
constexpr uint32_t kScardEUnexpected = 0x8010001F;
constexpr uint32_t kScardWSecurityViolation = 0x8010006A;
constexpr uint32_t kScardWWrongChv = 0x8010006B;
constexpr uint32_t kScardWChvBlocked = 0x8010006C;
inline bool isPinRefusal(uint32_t status) { return status == kScardWWrongChv || status == kScardWChvBlocked; }
} // namespace ksp

// How a hash becomes the signed block. Pkcs1 wraps the hash in its DigestInfo; Pkcs1Raw signs
// the bytes as given in a type-1 block (the TLS MD5+SHA-1 pair, or no hash OID); Pss uses
// the salt length asked for; Plain is for ECDSA and DSA keys.
enum class KeySignPadding { Pkcs1, Pkcs1Raw, Pss, Plain };

class CertKeyProvider {
public:
    static constexpr int kKeyRsa = 1;
    static constexpr int kKeyDsa = 2;
    static constexpr int kKeyEc = 3;

    virtual ~CertKeyProvider() = default;

    // A key from a store file (PKCS #8 or the algorithm's own DER); null when it does not load.
    static std::unique_ptr<CertKeyProvider> forFileKey(const DataBuffer &keyDer, bool exportable, LogBase &log);
    // A key object on a token, used through the session (shared with its other users).
    static std::unique_ptr<CertKeyProvider> forTokenKey(std::shared_ptr<Pkcs11Session> session,
                                                        unsigned long keyHandle, int keyType, uint32_t keyBits);

    virtual bool onToken() const = 0;
    virtual bool exportable() const = 0;
    virtual int keyType() const = 0;
    virtual uint32_t keyBits() const = 0;
    // The name the key is known by to its provider.
    virtual const char *providerName() const = 0;

    // Presents the user PIN. A token logs in with it; a store file needs none. kScardWWrongChv
    // for a PIN the token refused, kScardWChvBlocked when it is locked.
    virtual uint32_t presentPin(const char *pinUtf8, LogBase &log) = 0;
    // The signature, big-endian; ECDSA as r || s, each half the size of the curve.
    virtual uint32_t signHash(int hashId, const unsigned char *hash, uint32_t hashLen, KeySignPadding padding,
                              uint32_t saltLen, DataBuffer &sig, LogBase &log) = 0;
    // RSA decryption, PKCS #1 v1.5 or OAEP (hash and MGF1 of oaepHashId, the label).
    virtual uint32_t decrypt(const unsigned char *data, uint32_t len, bool oaep, int oaepHashId,
                             const DataBuffer &label, DataBuffer &out, LogBase &log) = 0;
    // The key as PKCS #8 DER when the provider holds it in a form it may hand out.
    virtual bool exportPkcs8(DataBuffer &out, LogBase &log) = 0;
};

// The provider name of keys kept in the store folders.
extern const char kFolderKeyProviderName[];
// The provider name of keys on PKCS #11 tokens.
extern const char kTokenKeyProviderName[];

} // namespace vorlane
