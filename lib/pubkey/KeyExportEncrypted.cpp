// Encrypted private-key PEM from the key container.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/crypto/Cipher.h"
#include "lib/crypto/GlobalRandom.h"
#include "lib/crypto/SymSettings.h"
#include "lib/pubkey/OpenSshKey.h"
#include "lib/core/XString.h"
#include "lib/pubkey/PemBlockWriter.h"
#include "lib/pubkey/Pkcs8Encryption.h"
#include "lib/pubkey/PublicKey.h"

#include <memory>

namespace vorlane {

namespace {

// Cipher id handed to createNewCrypt and setKeyLength on the traditional-PEM path.
constexpr int kTripleDes = 7;

} // namespace

bool _voPublicKey::toPrivateKeyEncryptedPem(bool ownForm, const char *password, int cipherId, int keyBits,
                                            int ivLen, StringBuffer &out, LogBase &log) const
{
    LogContextExitor ctx(log, "toPrivateKeyEncryptedPem");
    if (!isPrivate()) {
        log.logError("Not a private key.");
        return false;
    }
    DataBuffer der;
    // The buffer holds unencrypted private key material.
    der.setSecure(true);
    if (!toPrivKeyDer(ownForm, der, log))
        return false;
    // Generic output, or a key type other than RSA or DSA, is written as PKCS #8 ENCRYPTED PRIVATE
    // KEY; RSA and DSA keys in their own form take the Proc-Type/DEK-Info path below.
    if (!ownForm || !(isRsa() || isDsa())) {
        // An EncryptedPrivateKeyInfo always wraps a PrivateKeyInfo, whatever form was asked for.
        if (ownForm && !toPrivKeyDer(false, der, log))
            return false;
        XString pw;
        // A null password is treated as empty.
        pw.setFromUtf8(password != nullptr ? password : "");
        DataBuffer encrypted;
        // Cipher, key size and IV length are passed through unchanged to the PKCS #8 encryption.
        if (!getPkcs8Encrypted(der, pw, cipherId, keyBits, static_cast<uint32_t>(ivLen), encrypted, log))
            return false;
        return writePemBlock("ENCRYPTED PRIVATE KEY", encrypted, out);
    }
    DataBuffer iv, key;
    // A fresh 8-octet IV per export; it also feeds the key derivation.
    if (!GlobalRandom::genRandomBytes(8, iv)) {
        log.logError("Failed to generate random IV.");
        return false;
    }
    // Fills key from the password and IV; its first 24 octets become the cipher key below.
    if (!setOpenSshPassword(password, key, iv, log))
        return false;
    std::unique_ptr<_voCrypt> crypt(_voCrypt::createNewCrypt(kTripleDes));
    if (crypt == nullptr)
        return false;
    _voSymSettings settings;
    settings.m_cipherMode = kModeCbc;
    settings.m_paddingScheme = 0;
    // 168 bits is three 56-bit DES keys carried in 24 octets.
    settings.setKeyLength(168, kTripleDes);
    settings.setKeyBytes(key.getData(), 24);
    settings.setIvBytes(iv.getData(), 8);
    DataBuffer encrypted;
    if (!crypt->encryptAll(settings, der, encrypted, log))
        return false;
    StringBuffer headers;
    headers.append("Proc-Type: 4,ENCRYPTED\r\nDEK-Info: DES-EDE3-CBC,");
    // The IV goes into DEK-Info as hex so a reader can rebuild the key and decrypt.
    headers.appendHexBytes(iv.getData(), 8, false);
    headers.append("\r\n");
    // The PEM label follows the key type, so only DSA keys get the DSA label.
    return writePemBlockWithHeaders(isDsa() ? "DSA PRIVATE KEY" : "RSA PRIVATE KEY", headers.getString(), encrypted, out);
}

} // namespace vorlane
