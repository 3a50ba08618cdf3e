// A certificate as met in a certificate store, with the private key the platform keeps for it.
// Here the stores are folders: the key is the one stored beside the certificate in a personal
// store file, or a key on a PKCS #11 token that the token code attaches. A store file named
// *.noexport.* holds a key that may be used where it is but not handed out; an export then
// reports the key as not exportable. Keys are reached through a key provider handle
// (CertKeyProvider), acquired for a check or for use.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/crypto/SecureData.h"

#include <cstdint>
#include <memory>

namespace vorlane {

class CertKeyProvider;
class LogBase;
class Pkcs11Session;
struct StoredCert;

class MsCertificate {
public:
    static constexpr uint32_t kAtKeyExchange = 1;
    static constexpr uint32_t kAtSignature = 2;
    static constexpr uint32_t kCertNcryptKeySpec = 0xFFFFFFFF;

    MsCertificate();
    ~MsCertificate();
    MsCertificate(const MsCertificate &) = delete;
    MsCertificate &operator=(const MsCertificate &) = delete;

    // A store finder's result; localMachine tells which personal store it came from.
    static MsCertificate *fromStored(const StoredCert &cert, LogBase &log, bool localMachine = false);
    // A certificate given as DER: its key is looked up in the personal stores.
    static MsCertificate *msCert_createFromDer(const DataBuffer &der, LogBase &log);

    // The token code's link: the key object on the token replaces any store key.
    void attachTokenKey(std::shared_ptr<Pkcs11Session> session, unsigned long keyHandle, int keyType,
                        uint32_t keyBits);

    const DataBuffer &der() const { return m_der; }
    bool getDer(DataBuffer &out, LogBase *log) const;
    bool getSubjectDn(XString &out, LogBase &log);
    // The key-provider record: provider name, key container name (the certificate's SHA-1
    // thumbprint in hex), machine keyset. False when the certificate has no key.
    bool getKeyProviderInfo(LogBase &log);
    bool getCspName(StringBuffer &out, LogBase &log);
    bool getKeyContainerName(StringBuffer &out, LogBase &log);
    bool machineKeyset() const { return m_machineKeyset; }

    // The key handle for a CryptoAPI use (RSA keys only, key spec AT_KEYEXCHANGE) or a CNG use
    // (key spec CERT_NCRYPT_KEY_SPEC); null when there is no such key.
    CertKeyProvider *msCapiAcquireCertPrivateKey(uint32_t &keySpec, LogBase &log);
    CertKeyProvider *msCngAcquireCertPrivateKey(uint32_t &keySpec, LogBase &log);
    // The provider of the key container as the legacy interface sees it (null without a key).
    CertKeyProvider *getCryptoSP(bool verifyContext, LogBase &log);
    void msCngReleasePrivateKeyContext(LogBase &log);
    void releasePrivateKey();
    bool isCng() const { return m_isCng; }
    uint32_t keySpec() const { return m_keySpec; }

    bool msHasPrivateKey(bool silent, LogBase &log);
    // The private key as PKCS #8 DER. False with nonExportable set when the store refuses to
    // hand the key out; a refusal is final for this object.
    bool msCertGetPrivateKeyAsDER(bool doNotExport, DataBuffer &out, bool &nonExportable, LogBase &log);

    // The PIN last presented to this key's provider (signing and decryption compare with it
    // so that one PIN is presented once: a token counts wrong PINs).
    XString &pinAlreadySet() { return m_pinAlreadySet; }
    // Whether the provider refused the PIN recorded last.
    bool pinRefused() const { return m_pinRefused; }
    void recordPin(XString &pin, bool refused);
    // Whether a PIN is to be presented now: not empty, and different from the one presented
    // last (or always, when asked, unless the provider refused that very PIN).
    bool pinToPresent(XString &pin, bool always, LogBase &log);
    // Presents the PIN and records it whatever the outcome, so a refused PIN is not tried
    // again (a token counts wrong PINs and locks itself). On failure logs the two texts, the
    // status and "Incorrect Smartcard PIN". Returns the provider's status.
    uint32_t presentSmartCardPin(CertKeyProvider &provider, XString &pin, const char *failText,
                                 const char *numberedText, LogBase &log);

private:
    bool acquire(bool forUse, bool cng, uint32_t &keySpec, LogBase &log);

    DataBuffer m_der;
    std::unique_ptr<CertKeyProvider> m_provider;
    bool m_machineKeyset = false;
    bool m_handleHeld = false;
    bool m_acquiredSilently = false;
    bool m_isCng = false;
    uint32_t m_keySpec = 0;
    XString m_pinAlreadySet;
    bool m_pinRefused = false;
    bool m_exportAttempted = false;
    bool m_exportRefused = false;
    voSecureData m_cachedKey;
    DataBuffer m_secureKey;
};

// The password under which a key provider hands out an exported key (it is decrypted at once;
// the password only guards the blob in transit). A setting; "Vr3Kadmq58x" by default.
void setKeyExportPassword(const char *password);
void keyExportPassword(XString &out);

} // namespace vorlane
