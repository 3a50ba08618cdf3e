// The legacy message interface of the platform's key store: decrypting an enveloped message
// with the keys of the personal stores, enveloping for recipient certificates and verifying
// signed messages. Here the library's own CMS code does the work; these keep the interface
// that S/MIME construction and unwrapping call when their options ask for it.
#pragma once

#include <cstdint>

namespace vorlane {

class CertificateHolder;
class DataBuffer;
class ExtPtrArray;
class LogBase;

// Decrypts with the keys of the personal stores (and the token keys linked to their
// certificates). certOut, when given, receives a new holder of the recipient's certificate.
bool msDecrypt(const DataBuffer &enveloped, DataBuffer &plaintext, CertificateHolder **certOut, LogBase &log);
// The DER of an enveloped-data message for the recipients (an array of CertificateHolder).
bool msLegacyEncrypt(const unsigned char *data, uint32_t size, DataBuffer &out, ExtPtrArray &recipients,
                     LogBase &log);
// True when at least one signer verified; every signer's certificate is appended to certsOut
// as a new CertificateHolder.
bool msLegacyVerifyDetachedSignature(const DataBuffer &signature, const unsigned char *data, uint32_t size,
                                     ExtPtrArray &certsOut, LogBase &log);
bool msLegacyVerifySignature(const DataBuffer &signedMessage, DataBuffer &content, ExtPtrArray &certsOut,
                             LogBase &log);

// The CMS enveloping entry point msLegacyEncrypt hands its work to.
bool createEnvelopedDer(const unsigned char *data, uint32_t size, ExtPtrArray &recipients, DataBuffer &out,
                        LogBase &log);

} // namespace vorlane
