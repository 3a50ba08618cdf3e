// Key store files read into a PEM object: PKCS #12 (.p12, .pfx) with the bag attributes of
// every certificate and key, and Java key stores (JKS, JCEKS). What a file holds is added to
// the lists the PEM object already has; getCert then pairs certificates with their keys.
//
// Integrity is checked before anything is taken: the PKCS #12 MAC and the Java key store's
// digest, both keyed by the password, so a wrong password is reported as such. Iteration
// counts are capped (maxKeyFileIterations).
#pragma once

namespace vorlane {

class ClsPem;
class DataBuffer;
class LogBase;

bool loadPkcs12(const DataBuffer &der, const char *password, ClsPem &pem, LogBase &log);
// The alias of an entry becomes the friendly name of its key and first certificate.
// Secret-key entries of a JCEKS file cannot be read and fail the load.
bool loadJavaKeyStore(const DataBuffer &data, const char *password, ClsPem &pem, LogBase &log);

} // namespace vorlane
