// Creating CMS EnvelopedData (RFC 5652 section 6) in DER: a fresh content-encryption key and
// IV from the OS generator, the content encrypted with AES, DES, Triple-DES or RC2 in CBC mode
// (or RC4), and one key-transport RecipientInfo per RSA recipient certificate (RSAES-OAEP or
// PKCS #1 version 1.5).
#pragma once

#include <cstdint>

namespace vorlane {

class Asn1;
class DataBuffer;
class ExtPtrArray;
class LogBase;
class SystemCerts;
class _voDataSource;

// Encrypts byteCount bytes of the source for the recipients (CertificateHolders); with
// releaseSource the source's data is released once encrypted. The output holds the
// ContentInfo DER on success and is untouched otherwise.
bool createPkcs7Enveloped(_voDataSource &source, uint64_t byteCount, bool releaseSource, int cipherId,
                          int keyLengthBits, ExtPtrArray &recipients, int oaepHashId, int oaepMgfHashId,
                          bool usePkcs1v15, SystemCerts *repository, DataBuffer &out, LogBase &log);

// The recipientInfos SET: the key encrypted for every certificate of the list, in list order.
// Null when any recipient fails.
Asn1 *buildOneRecipientInfo(const DataBuffer &contentKey, ExtPtrArray &recipients, int oaepHashId, int oaepMgfHashId,
                            bool usePkcs1v15, LogBase &log);

// The source's bytes encrypted (CBC for block ciphers, PKCS #7 padding) into out.
bool bulkEncryptData(_voDataSource &source, uint64_t byteCount, int cipherId, int keyLengthBits, int mode,
                     const DataBuffer &key, const DataBuffer &iv, DataBuffer &out, LogBase &log);

} // namespace vorlane
