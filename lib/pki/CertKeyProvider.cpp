/*
 * Supplies the two key providers behind certificate contexts and the factories that build them.
 * FileKeyProvider parses a private key once at load, stores it as PKCS #8 in a voSecureData, and
 * reopens and reparses it for each signature or decryption, handing the work to the library's RSA
 * and ECDSA code. TokenKeyProvider keeps only a shared Pkcs11Session, an object handle and the
 * caller's type and size, forwards each operation to the session, and turns its PKCS #11 return
 * values into provider status codes through tokenStatus.
 */
#include "lib/pki/CertKeyProvider.h"

#include "lib/core/LogBase.h"
#include "lib/crypto/Fortuna.h"
#include "lib/crypto/HashIds.h"
#include "lib/pki/Pkcs11Session.h"
#include "lib/pubkey/EccKey.h"
#include "lib/pubkey/PublicKey.h"
#include "lib/pubkey/RsaKey.h"
#include "lib/pubkey/RsaOps.h"

#include <p11-kit-1/p11-kit/pkcs11.h>

namespace vorlane {

// Returned by providerName of the file and token providers respectively.
const char kFolderKeyProviderName[] = "Folder Key Storage Provider";
const char kTokenKeyProviderName[] = "PKCS11 Token Key Storage Provider";

namespace {

// Any algorithm other than RSA, ECC or DSA gives 0.
int typeOf(const _voPublicKey &key)
{
    return key.isRsa() ? CertKeyProvider::kKeyRsa : key.isEcc() ? CertKeyProvider::kKeyEc
                                                  : key.isDsa() ? CertKeyProvider::kKeyDsa : 0;
}

// The key stays encrypted in memory and is opened only for the duration of one operation.
class FileKeyProvider : public CertKeyProvider {
public:
    // Any DER form that loads with a private part is accepted and stored re-encoded as PKCS #8;
    // type and bit length are read now so the getters never open the key. On failure forFileKey
    // discards the provider.
    bool load(const DataBuffer &keyDer, bool exportable, LogBase &log)
    {
        _voPublicKey key;
        if (!key.loadAnyDer(keyDer, log) || !key.isPrivate())
            return false;
        DataBuffer pkcs8;
        pkcs8.setSecure(true);
        if (!key.toPrivKeyDer(false, pkcs8, log) || !m_key.setSecData(m_secureKey, pkcs8.getData(), pkcs8.getSize(), log))
            return false;
        m_type = typeOf(key);
        m_bits = key.getBitLength();
        m_exportable = exportable;
        return true;
    }

    bool onToken() const override { return false; }
    bool exportable() const override { return m_exportable; }
    int keyType() const override { return m_type; }
    uint32_t keyBits() const override { return m_bits; }
    const char *providerName() const override { return kFolderKeyProviderName; }

    // A store file needs no PIN: whatever is passed gets kOk.
    uint32_t presentPin(const char *, LogBase &) override { return ksp::kOk; }

    uint32_t signHash(int hashId, const unsigned char *hash, uint32_t hashLen, KeySignPadding padding,
                      uint32_t saltLen, DataBuffer &sig, LogBase &log) override
    {
        sig.clear();
        _voPublicKey key;
        // Each operation opens its own copy of the key; failing to open is kNteBadKey.
        if (!open(key, log))
            return ksp::kNteBadKey;
        bool ok = false;
        // RSA takes the three RSA paddings and refuses Plain; ECC takes only Plain; DSA and any
        // other key get kNteNotSupported.
        if (key.isRsa()) {
            switch (padding) {
            case KeySignPadding::Pkcs1:
                ok = RsaOps::padAndSignHash(hash, hashLen, 1, hashId, -1, *key.getRsa(), 1, true, sig, log);
                break;
            case KeySignPadding::Pss:
                ok = RsaOps::padAndSignHash(hash, hashLen, 3, hashId, static_cast<int>(saltLen), *key.getRsa(), 1,
                                            true, sig, log);
                break;
            case KeySignPadding::Pkcs1Raw:
                ok = RsaOps::signSslSig(hash, hashLen, *key.getRsa(), sig, log);
                break;
            case KeySignPadding::Plain:
                return ksp::kNteNotSupported;
            }
        } else if (key.isEcc()) {
            if (padding != KeySignPadding::Plain)
                return ksp::kNteBadAlgId;
            // A fresh generator, seeded from the operating system, for every ECDSA signature; a
            // failed seed means no signature and kNteFail.
            _voPrngFortuna rng;
            ok = rng.seedFromOs(log) && key.getEcc()->eccSignHash(hash, hashLen, rng, false, sig, log);
        } else {
            return ksp::kNteNotSupported;
        }
        // An empty signature counts as failure even when the signing call reported success.
        return ok && sig.getSize() > 0 ? ksp::kOk : ksp::kNteFail;
    }

    uint32_t decrypt(const unsigned char *data, uint32_t len, bool oaep, int oaepHashId, const DataBuffer &label,
                     DataBuffer &out, LogBase &log) override
    {
        // out is made secure and emptied first, so any failure below leaves it empty.
        out.setSecure(true);
        out.secureClear();
        _voPublicKey key;
        if (!open(key, log))
            return ksp::kNteBadKey;
        if (!key.isRsa())
            return ksp::kNteNotSupported;
        // Any decryption or padding failure maps to kNteBadData.
        return RsaOps::rsaDecryptPadded(data, len, label.getData(), label.getSize(), oaepHashId, oaepHashId,
                                        oaep ? 2 : 1, *key.getRsa(), 1, out, log)
                   ? ksp::kOk
                   : ksp::kNteBadData;
    }

    bool exportPkcs8(DataBuffer &out, LogBase &log) override
    {
        out.setSecure(true);
        out.secureClear();
        return m_key.getSecData(m_secureKey, out, log);
    }

private:
    // Succeeds only when the stored bytes come back, parse, and still hold a private key; the
    // scratch DER is marked secure.
    bool open(_voPublicKey &key, LogBase &log)
    {
        DataBuffer der;
        der.setSecure(true);
        return m_key.getSecData(m_secureKey, der, log) && key.loadAnyDer(der, log) && key.isPrivate();
    }

    voSecureData m_key;
    // Passed as the key argument of every setSecData and getSecData call on m_key.
    DataBuffer m_secureKey;
    int m_type = 0;
    uint32_t m_bits = 0;
    bool m_exportable = false;
};

// The provider status for what the token answered.
uint32_t tokenStatus(unsigned long rv)
{
    // PIN errors map to the codes ksp::isPinRefusal accepts, e.g. CKR_PIN_LOCKED gives
    // kScardWChvBlocked, so a caller can tell them from a refused key; any unlisted value gives
    // kNteFail.
    switch (rv) {
    case CKR_OK: return ksp::kOk;
    case CKR_PIN_INCORRECT:
    case CKR_PIN_INVALID:
    case CKR_PIN_LEN_RANGE: return ksp::kScardWWrongChv;
    case CKR_PIN_LOCKED:
    case CKR_PIN_EXPIRED: return ksp::kScardWChvBlocked;
    case CKR_USER_NOT_LOGGED_IN: return ksp::kScardWSecurityViolation;
    case CKR_DEVICE_ERROR:
    case CKR_DEVICE_REMOVED:
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_SESSION_CLOSED:
    case CKR_SESSION_HANDLE_INVALID: return ksp::kScardEUnexpected;
    case CKR_MECHANISM_INVALID:
    case CKR_MECHANISM_PARAM_INVALID:
    case CKR_KEY_TYPE_INCONSISTENT:
    case CKR_KEY_FUNCTION_NOT_PERMITTED: return ksp::kNteNotSupported;
    case CKR_ENCRYPTED_DATA_INVALID:
    case CKR_ENCRYPTED_DATA_LEN_RANGE:
    case CKR_DATA_INVALID:
    case CKR_DATA_LEN_RANGE: return ksp::kNteBadData;
    default: return ksp::kNteFail;
    }
}

class TokenKeyProvider : public CertKeyProvider {
public:
    TokenKeyProvider(std::shared_ptr<Pkcs11Session> session, unsigned long handle, int type, uint32_t bits)
        : m_session(std::move(session)), m_handle(handle), m_type(type), m_bits(bits)
    {
    }

    bool onToken() const override { return true; }
    bool exportable() const override { return false; }
    int keyType() const override { return m_type; }
    uint32_t keyBits() const override { return m_bits; }
    const char *providerName() const override { return kTokenKeyProviderName; }

    uint32_t presentPin(const char *pin, LogBase &log) override
    {
        if (m_session == nullptr)
            return ksp::kNteBadKeyset;
        // One attempt per PIN: the token counts wrong PINs and locks itself.
        if (m_session->pkcs11Login(static_cast<int>(Pkcs11Session::kUserNormal), pin, true, log))
            return ksp::kOk;
        // A failed login whose last return value is still CKR_OK is reported as a wrong PIN.
        return tokenStatus(m_session->lastReturnValue() != CKR_OK ? m_session->lastReturnValue() : CKR_PIN_INCORRECT);
    }

    uint32_t signHash(int hashId, const unsigned char *hash, uint32_t hashLen, KeySignPadding padding,
                      uint32_t /*saltLen*/, DataBuffer &sig, LogBase &log) override
    {
        sig.clear();
        if (m_session == nullptr)
            return ksp::kNteBadKeyset;
        // Plain fits only non-RSA keys and every other padding only RSA: an EC key asked for Pss,
        // or an RSA key asked for Plain, gets kNteNotSupported.
        if ((m_type == kKeyRsa) == (padding == KeySignPadding::Plain))
            return ksp::kNteNotSupported;
        DataBuffer data;
        data.append(hash, hashLen);
        const bool pss = padding == KeySignPadding::Pss;
        // Only Pkcs1 asks the token to wrap the hash; Pkcs1Raw sends it as given, and saltLen is
        // not passed on.
        const bool wrap = padding == KeySignPadding::Pkcs1;
        // The largest signature expected: the RSA modulus in bytes, or r and s each of the curve's
        // byte size. E.g. 2048-bit RSA gives 256, a 521-bit curve 2 * 66 = 132; an unknown size of
        // 0 allows 1024.
        const uint32_t maxSig = m_bits == 0 ? 1024 : (m_type == kKeyRsa ? (m_bits + 7) / 8 : 2 * ((m_bits + 7) / 8));
        if (m_session->pkcs11_sign(m_handle, m_type, maxSig, pss, hashId, wrap, hashId, data, sig, log))
            return ksp::kOk;
        // A failure that left CKR_OK as the last return value becomes CKR_FUNCTION_FAILED and so
        // kNteFail.
        return tokenStatus(m_session->lastReturnValue() != CKR_OK ? m_session->lastReturnValue()
                                                                    : CKR_FUNCTION_FAILED);
    }

    uint32_t decrypt(const unsigned char *data, uint32_t len, bool oaep, int oaepHashId, const DataBuffer &label,
                     DataBuffer &out, LogBase &log) override
    {
        out.setSecure(true);
        out.secureClear();
        if (m_session == nullptr)
            return ksp::kNteBadKeyset;
        // Only RSA keys decrypt; the input is copied into a DataBuffer for the session call.
        if (m_type != kKeyRsa)
            return ksp::kNteNotSupported;
        DataBuffer encrypted;
        encrypted.append(data, len);
        if (m_session->pkcs11_decrypt(m_handle, oaep, oaepHashId, label, encrypted, out, log))
            return ksp::kOk;
        return tokenStatus(m_session->lastReturnValue() != CKR_OK ? m_session->lastReturnValue()
                                                                    : CKR_FUNCTION_FAILED);
    }

    // A token key is never handed out: out is cleared and false returned.
    bool exportPkcs8(DataBuffer &out, LogBase &) override
    {
        out.secureClear();
        return false;
    }

private:
    // Shared with the session's other users; a null session makes each operation except
    // exportPkcs8 answer kNteBadKeyset.
    std::shared_ptr<Pkcs11Session> m_session;
    unsigned long m_handle;
    int m_type;
    uint32_t m_bits;
};

} // namespace

// Null when the key does not load as a private key.
std::unique_ptr<CertKeyProvider> CertKeyProvider::forFileKey(const DataBuffer &keyDer, bool exportable, LogBase &log)
{
    auto p = std::make_unique<FileKeyProvider>();
    if (!p->load(keyDer, exportable, log))
        return nullptr;
    return p;
}

// Contacts nothing: handle, type and size are taken as given and first used by an operation.
std::unique_ptr<CertKeyProvider> CertKeyProvider::forTokenKey(std::shared_ptr<Pkcs11Session> session,
                                                              unsigned long keyHandle, int keyType, uint32_t keyBits)
{
    return std::make_unique<TokenKeyProvider>(std::move(session), keyHandle, keyType, keyBits);
}

} // namespace vorlane
