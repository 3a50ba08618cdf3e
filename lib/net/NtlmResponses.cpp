/*
 * Computes the NTLM password hashes and the version 1 and version 2 responses from raw byte
 * buffers. The NT hash (MD4) feeds both response families, the LM hash only version 1, and NTOWFv2
 * is derived from the NT hash before version 2. DES keys come from 7-byte slices, stretched to 8
 * bytes by ntlmDesKey. Secret intermediates are held in buffers marked secure or cleared with
 * memset after use.
 */
#include "lib/net/NtlmResponses.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/XString.h"
#include "lib/crypto/Des.h"
#include "lib/crypto/Hmac.h"
#include "lib/crypto/Md2Md4.h"
#include "lib/crypto/Md5.h"
#include "lib/crypto/SymSettings.h"

#include <cstring>

namespace vorlane {

void ntlmNtHash(XString &password, DataBuffer &out)
{
    DataBuffer utf16;
    // The password's UTF-16LE form is secret, so its scratch buffer is marked secure.
    utf16.setSecure(true);
    password.getUtf16Le(false, utf16);
    _voMd4 md4;
    md4.update(utf16.getData(), utf16.getSize());
    unsigned char digest[16];
    md4.finalDigest(digest);
    out.append(digest, 16);
    // The digest is wiped from the stack once copied out.
    std::memset(digest, 0, sizeof digest);
}

void ntlmDesKey(const unsigned char *s, unsigned char *k)
{
    // Spreads 56 key bits over eight bytes, seven per byte, leaving each low bit 0. For example,
    // s[0] = 0x01 gives k[0] = 0x00 and k[1] = 0x80, while seven 0xFF bytes give eight 0xFE bytes.
    k[0] = static_cast<unsigned char>(s[0] & 0xFE);
    for (int i = 1; i < 7; ++i)
        k[i] = static_cast<unsigned char>(((s[i - 1] << (8 - i)) | (s[i] >> i)) & 0xFE);
    // The cast truncates, keeping the low seven bits of s[6] in the top of k[7].
    k[7] = static_cast<unsigned char>(s[6] << 1);
}

void ntlmDes(const unsigned char *seven, const unsigned char *data8, unsigned char *out8)
{
    unsigned char key[8];
    ntlmDesKey(seven, key);
    _voSymSettings settings;
    // An 8-byte key (64 bits) is set up for one-block encryption. Errors from the cipher setup go
    // to a log that discards them.
    settings.m_keyLength = 64;
    settings.m_key.setSecure(true);
    settings.m_key.append(key, 8);
    _voCryptDes des;
    LogNull log;
    des.initCrypt(true, settings, nullptr, log);
    des.encryptBlock(data8, out8);
    std::memset(key, 0, sizeof key);
}

void ntlmDesl(const unsigned char *key16, const unsigned char *data8, unsigned char *out24)
{
    // The 16-byte key is zero-padded to 21 bytes so it splits into three 7-byte DES keys. Bytes
    // 16..20 are always 0.
    unsigned char k[21] = {0};
    std::memcpy(k, key16, 16);
    ntlmDes(k, data8, out24);
    ntlmDes(k + 7, data8, out24 + 8);
    // All three DES operations encrypt the same 8 data bytes, and the outputs are concatenated
    // into 24 bytes.
    ntlmDes(k + 14, data8, out24 + 16);
    std::memset(k, 0, sizeof k);
}

void ntlmLmHash(XString &password, uint32_t oemCodePage, DataBuffer &out)
{
    XString upper;
    upper.setSecure(true);
    upper.copyFromXs(password);
    upper.toUpperCase();
    DataBuffer oem;
    oem.setSecure(true);
    upper.getConvertedToCodePage(static_cast<int32_t>(oemCodePage), oem);
    unsigned char fourteen[14] = {0};
    // A password longer than 14 bytes in the code page is truncated; a shorter one stays
    // zero-padded.
    std::memcpy(fourteen, oem.getData(), oem.getSize() < 14 ? oem.getSize() : 14);
    static const unsigned char kMagic[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
    unsigned char hash[16];
    // Each 7-byte half keys one DES of the fixed constant, giving the two 8-byte halves of the
    // hash.
    ntlmDes(fourteen, kMagic, hash);
    ntlmDes(fourteen + 7, kMagic, hash + 8);
    out.append(hash, 16);
    std::memset(fourteen, 0, sizeof fourteen);
    std::memset(hash, 0, sizeof hash);
}

void ntlmV1Responses(const DataBuffer &ntHash, const DataBuffer &lmHash, uint32_t serverFlags,
                     const unsigned char *serverChallenge, const unsigned char *clientChallenge, DataBuffer &lm,
                     DataBuffer &nt)
{
    unsigned char resp[24];
    // When bit 0x80000 is set, this branch wins over the 0x400 test. The DES data becomes the
    // first 8 bytes of MD5(server challenge || client challenge). lm becomes the client challenge
    // followed by 16 zero bytes, and lmHash is not read.
    if ((serverFlags & 0x80000) != 0) {
        unsigned char both[16], digest[16];
        std::memcpy(both, serverChallenge, 8);
        std::memcpy(both + 8, clientChallenge, 8);
        _voMd5::digestOf(both, 16, digest);
        // ntlmDesl reads 16 bytes of ntHash and 8 bytes of the digest, so ntHash must hold the
        // full 16-byte hash.
        ntlmDesl(ntHash.getData(), digest, resp);
        nt.append(resp, 24);
        lm.append(clientChallenge, 8);
        lm.appendCharN(0, 16);
        return;
    }
    ntlmDesl(ntHash.getData(), serverChallenge, resp);
    nt.append(resp, 24);
    // With bit 0x400 set, lm repeats the NT response and the LM hash is not used.
    if ((serverFlags & 0x400) != 0) {
        lm.append(resp, 24);
        return;
    }
    // Only here is lmHash read; it must hold 16 bytes.
    ntlmDesl(lmHash.getData(), serverChallenge, resp);
    lm.append(resp, 24);
}

bool ntlmNtowfV2(const DataBuffer &ntHash, XString &user, XString &domain, DataBuffer &out, LogBase &log)
{
    LogContextExitor ctx(log, "NTOWFv2");
    XString upperUser;
    upperUser.copyFromXs(user);
    // Only the user name is upper-cased; the domain is appended as given.
    upperUser.toUpperCase();
    upperUser.appendXs(domain);
    DataBuffer text;
    upperUser.getUtf16Le(false, text);
    unsigned char mac[16];
    // The NT hash is the HMAC key and the UTF-16LE text is the message.
    if (!Hmac::hmacMd5(ntHash.getData(), ntHash.getSize(), text.getData(), text.getSize(), mac, log))
        return false;
    out.setSecure(true);
    out.append(mac, 16);
    std::memset(mac, 0, sizeof mac);
    return true;
}

bool ntlmV2Responses(const DataBuffer &ntowfV2, const unsigned char *serverChallenge,
                     const unsigned char *clientChallenge, const unsigned char *timestamp8,
                     const DataBuffer &targetInfo, DataBuffer &lm, DataBuffer &nt, LogBase &log)
{
    DataBuffer blob;
    // The blob is 32 bytes plus the target info plus 4: header, 8-byte timestamp, client
    // challenge, 4 zero bytes, target info, 4 zero bytes.
    static const unsigned char kHeader[8] = {1, 1, 0, 0, 0, 0, 0, 0};
    blob.append(kHeader, 8);
    blob.append(timestamp8, 8);
    blob.append(clientChallenge, 8);
    blob.appendCharN(0, 4);
    blob.appendDb(targetInfo);
    blob.appendCharN(0, 4);

    DataBuffer message;
    message.append(serverChallenge, 8);
    message.appendDb(blob);
    unsigned char proof[16];
    // NTProofStr is HMAC-MD5 under NTOWFv2 of server challenge || blob. The nt response is that
    // proof followed by the same blob.
    if (!Hmac::hmacMd5(ntowfV2.getData(), ntowfV2.getSize(), message.getData(), message.getSize(), proof, log))
        return false;
    nt.append(proof, 16);
    nt.appendDb(blob);

    unsigned char both[16];
    std::memcpy(both, serverChallenge, 8);
    std::memcpy(both + 8, clientChallenge, 8);
    unsigned char lmProof[16];
    // If this second HMAC fails, nt already holds its bytes while lm is left untouched.
    if (!Hmac::hmacMd5(ntowfV2.getData(), ntowfV2.getSize(), both, 16, lmProof, log))
        return false;
    // 16 proof bytes plus the 8-byte client challenge make the 24-byte LMv2 response.
    lm.append(lmProof, 16);
    lm.append(clientChallenge, 8);
    return true;
}

} // namespace vorlane
