// Opening CMS enveloped data: the recipient whose private key the repository (or a personal
// store) holds, its content-encryption key recovered with RSA (PKCS #1 v1.5 or OAEP), and the
// content decrypted with the algorithm the message names.
#pragma once

namespace vorlane {

class AlgorithmIdentifier;
class Certificate;
class DataBuffer;
class LogBase;
class Pkcs7;
class Pkcs7_EnvelopedData;
class RecipientInfo;
class SystemCerts;
class _voCrypt;
class _voSymSettings;

// keyNotExportable is set when a matching certificate was found whose key stays on a token or
// in a platform key store; the caller may then try decryptNonExportable.
bool unEnvelopeEncrypted(Pkcs7 &p7, SystemCerts &repository, DataBuffer &content, DataBuffer &certDer,
                         bool &keyNotExportable, LogBase &log);
// Decryption with keys that never leave where they are kept: a store file key marked not
// exportable, or a key on a token linked to the certificate. certOut, when given, receives the
// certificate whose key decrypted (with a reference the caller releases).
bool decryptNonExportable(Pkcs7 &p7, SystemCerts &repository, DataBuffer &content, Certificate **certOut,
                          LogBase &log);

RecipientInfo *findMatchingPrivateKeyFromSysCerts(Pkcs7_EnvelopedData &ed, SystemCerts &repository,
                                                  DataBuffer &keyDer, DataBuffer &certDer, bool &keyNotExportable,
                                                  LogBase &log);
bool symmetricDecrypt(Pkcs7_EnvelopedData &ed, const DataBuffer &key, DataBuffer &content, LogBase &log);
// A new cipher (owned by the caller) with the settings filled for the identifier; null for an
// algorithm not accepted. With record set the choice goes into "pkcs7.decrypt[i].alg.".
_voCrypt *getByAlgorithmIdentifier(AlgorithmIdentifier &alg, _voSymSettings &settings, bool record, LogBase &log);

} // namespace vorlane
