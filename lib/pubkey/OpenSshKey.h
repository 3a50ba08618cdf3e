// Reading "openssh-key-v1" private keys into the key container, and the legacy PEM
// pass-phrase derivation.
#pragma once

#include <cstdint>

namespace vorlane {

class DataBuffer;
class LogBase;
class _voPublicKey;

// Key and IV lengths of an OpenSSH cipher name; false for a name not known.
bool openSshCipherSizes(const char *cipherName, uint32_t &keyLen, uint32_t &ivLen, LogBase &log);
// The base64-decoded key file into target; the pass phrase may be empty for unencrypted keys.
bool loadOpenSshKeyV1(_voPublicKey &target, const DataBuffer &bytes, const char *password, LogBase &log);
// The private-key blob after the check integers, filling target by key type.
bool openSShPrivKeyBlobToKey(const DataBuffer &blob, uint32_t offset, _voPublicKey &target, LogBase &log);
// The MD5 derivation of legacy "Proc-Type: 4,ENCRYPTED" PEM: 32 bytes from pass phrase and IV.
bool setOpenSshPassword(const char *password, DataBuffer &keyOut, const DataBuffer &iv, LogBase &log);

} // namespace vorlane
