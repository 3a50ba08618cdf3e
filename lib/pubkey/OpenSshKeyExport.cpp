// Writing keys in the "openssh-key-v1" form.
#include "lib/core/ContentCoding.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/crypto/Bcrypt.h"
#include "lib/crypto/Cipher.h"
#include "lib/crypto/GlobalRandom.h"
#include "lib/crypto/SymSettings.h"
#include "lib/pubkey/DsaKey.h"
#include "lib/pubkey/EccKey.h"
#include "lib/pubkey/Ed25519Key.h"
#include "lib/pubkey/OpenSshKey.h"
#include "lib/pubkey/PublicKey.h"
#include "lib/pubkey/RsaKey.h"
#include "lib/pubkey/SshWire.h"

#include <cstring>
#include <memory>

namespace vorlane {

namespace {

constexpr uint32_t kBcryptRounds = 16;
constexpr uint32_t kSaltLength = 16;
constexpr uint32_t kAesKeyLength = 32;
constexpr uint32_t kAesIvLength = 16;

bool packString(const char *text, DataBuffer &out)
{
    const uint32_t n = static_cast<uint32_t>(strlen(text));
    return out.appendUint32Be(n) && out.append(text, n);
}

bool packBytes(const unsigned char *bytes, uint32_t n, DataBuffer &out)
{
    return out.appendUint32Be(n) && (n == 0 || out.append(bytes, n));
}

// The key's own fields of the private section (after the key type), by kind.
bool privateFields(const _voPublicKey &key, DataBuffer &out, LogBase &log)
{
    if (const rsa_key *rsa = key.getRsa())
        return packString("ssh-rsa", out) && sshAppendMpInt(rsa->n, out) && sshAppendMpInt(rsa->e, out) &&
               sshAppendMpInt(rsa->d, out) && sshAppendMpInt(rsa->qInv, out) && sshAppendMpInt(rsa->p, out) &&
               sshAppendMpInt(rsa->q, out);
    if (const dsa_key *dsa = key.getDsa())
        return packString("ssh-dss", out) && sshAppendMpInt(dsa->m_p, out) && sshAppendMpInt(dsa->m_q, out) &&
               sshAppendMpInt(dsa->m_g, out) && sshAppendMpInt(dsa->m_y, out) && sshAppendMpInt(dsa->m_x, out);
    if (const _voEd25519 *ed = key.getEd25519()) {
        if (ed->m_pubKey.getSize() != 32 || ed->m_privKey.getSize() != 32 || ed->isX25519())
            return false;
        DataBuffer both;
        both.setSecure(true);
        both.appendDb(ed->m_privKey);
        both.appendDb(ed->m_pubKey);
        return packString("ssh-ed25519", out) && packBytes(ed->m_pubKey.getData(), 32, out) &&
               packBytes(both.getData(), both.getSize(), out);
    }
    if (const _voEccKey *ecc = key.getEcc()) {
        DataBuffer blob;
        if (!ecc->toSshKeyBlob(blob, log))
            return false;
        // The public blob (type, curve, point) followed by the scalar.
        return out.appendDb(blob) && sshAppendMpInt(ecc->m_k, out);
    }
    return false;
}

} // namespace

bool keyToPublicKeyBlob(const _voPublicKey &key, DataBuffer &out, LogBase &log)
{
    LogContextExitor ctx(log, "keyToPublicKeyBlob");
    if (const rsa_key *rsa = key.getRsa())
        return rsa->toSshPublicBlob(out);
    if (const dsa_key *dsa = key.getDsa())
        return packString("ssh-dss", out) && sshAppendMpInt(dsa->m_p, out) && sshAppendMpInt(dsa->m_q, out) &&
               sshAppendMpInt(dsa->m_g, out) && sshAppendMpInt(dsa->m_y, out);
    if (const _voEd25519 *ed = key.getEd25519())
        return ed->m_pubKey.getSize() == 32 && !ed->isX25519() && packString("ssh-ed25519", out) &&
               packBytes(ed->m_pubKey.getData(), 32, out);
    if (const _voEccKey *ecc = key.getEcc()) {
        DataBuffer blob;
        return ecc->toSshKeyBlob(blob, log) && out.appendDb(blob);
    }
    log.logError("Must be a DSA, Ed25519, ECDSA, or RSA key.");
    return false;
}

bool toOpenSshPrivateKeyPem(const _voPublicKey &key, const char *password, StringBuffer &out, LogBase &log)
{
    LogContextExitor ctx(log, "toOpenSshPrivateKeyPem");
    if (!key.isPrivate()) {
        log.logError("Not a private key.");
        return false;
    }
    DataBuffer publicBlob;
    if (!keyToPublicKeyBlob(key, publicBlob, log))
        return false;
    const bool encrypt = password != nullptr && *password != '\0';

    // Private section: two equal check integers, the key, its comment, then 1, 2, 3... padding.
    DataBuffer section, check;
    section.setSecure(true);
    if (!GlobalRandom::genRandomBytesLogged(4, check, log))
        return false;
    section.appendDb(check);
    section.appendDb(check);
    if (!privateFields(key, section, log)) {
        log.logError("This key cannot be written in the OpenSSH form.");
        return false;
    }
    packString(key.comment().getString(), section);
    const uint32_t block = encrypt ? 16 : 8;
    for (unsigned char pad = 1; section.getSize() % block != 0; ++pad)
        section.appendByte(pad);

    DataBuffer kdfOptions, body;
    body.setSecure(true);
    if (encrypt) {
        DataBuffer salt, keyIv;
        keyIv.setSecure(true);
        if (!GlobalRandom::genRandomBytesLogged(kSaltLength, salt, log))
            return false;
        packBytes(salt.getData(), salt.getSize(), kdfOptions);
        kdfOptions.appendUint32Be(kBcryptRounds);
        _voBcrypt bcrypt;
        if (!bcryptPbkdf(bcrypt, reinterpret_cast<const unsigned char *>(password),
                         static_cast<uint32_t>(strlen(password)), salt.getData(), salt.getSize(), kBcryptRounds,
                         kAesKeyLength + kAesIvLength, keyIv, log)) {
            log.logError("bcryptPbkdf failed.");
            return false;
        }
        std::unique_ptr<_voCrypt> crypt(_voCrypt::createNewCrypt(2));
        _voSymSettings settings;
        settings.m_cipherMode = kModeCtr;
        settings.m_paddingScheme = 3;
        settings.setKeyLength(static_cast<int32_t>(kAesKeyLength * 8), 2);
        settings.setKeyBytes(keyIv.getData(), kAesKeyLength);
        settings.setIvBytes(keyIv.getData() + kAesKeyLength, kAesIvLength);
        if (crypt == nullptr || !crypt->encryptAll(settings, section, body, log) || body.getSize() != section.getSize()) {
            log.logError("Failed to encrypt the private key.");
            return false;
        }
    } else {
        body.appendDb(section);
    }

    DataBuffer file;
    file.setSecure(true);
    file.append("openssh-key-v1", 15); // with its terminating zero
    packString(encrypt ? "aes256-ctr" : "none", file);
    packString(encrypt ? "bcrypt" : "none", file);
    sshPackDb(kdfOptions, file);
    file.appendUint32Be(1);
    sshPackDb(publicBlob, file);
    sshPackDb(body, file);
    // OpenSSH reads this block only with LF line ends; it writes 70 columns.
    StringBuffer base64;
    base64.setSecure(true);
    ContentCoding coding;
    coding.setLineLength(70);
    if (!coding.encodeBase64(file.getData(), file.getSize(), base64))
        return false;
    base64.replaceAll("\r\n", "\n");
    if (out.getSize() > 0 && !out.endsWith("\n"))
        out.append("\n");
    return out.append("-----BEGIN OPENSSH PRIVATE KEY-----\n") && out.appendSb(base64) &&
           (base64.endsWith("\n") || out.append("\n")) && out.append("-----END OPENSSH PRIVATE KEY-----\n");
}

} // namespace vorlane
