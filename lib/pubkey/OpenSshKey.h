// Reading "openssh-key-v1" private keys into the key container, and the legacy PEM
// pass-phrase derivation.
#pragma once

#include <cstdint>

namespace vorlane {

class DataBuffer;
class LogBase;
class StringBuffer;
class _voPublicKey;

// Key and IV lengths of an OpenSSH cipher name; false for a name not known.
bool openSshCipherSizes(const char *cipherName, uint32_t &keyLen, uint32_t &ivLen, LogBase &log);
// The base64-decoded key file into target; the pass phrase may be empty for unencrypted keys.
bool loadOpenSshKeyV1(_voPublicKey &target, const DataBuffer &bytes, const char *password, LogBase &log);
// The private-key blob after the check integers, filling target by key type.
bool openSShPrivKeyBlobToKey(const DataBuffer &blob, uint32_t offset, _voPublicKey &target, LogBase &log);
// The key as an "OPENSSH PRIVATE KEY" block (openssh-key-v1, the form ssh-keygen writes):
// unencrypted for an empty pass phrase, else aes256-ctr under a bcrypt-derived key (16 rounds,
// a random 16-byte salt). The container's comment is the key's comment.
bool toOpenSshPrivateKeyPem(const _voPublicKey &key, const char *password, StringBuffer &out, LogBase &log);
// The SSH public-key blob of the key: ssh-rsa, ssh-dss, ecdsa-sha2-nistp*, ssh-ed25519.
bool keyToPublicKeyBlob(const _voPublicKey &key, DataBuffer &out, LogBase &log);
// The MD5 derivation of legacy "Proc-Type: 4,ENCRYPTED" PEM: 32 bytes from pass phrase and IV.
bool setOpenSshPassword(const char *password, DataBuffer &keyOut, const DataBuffer &iv, LogBase &log);

} // namespace vorlane
