// The two process-wide caches of root certificates keyed by subject DN text (values only):
// the trusted-roots cache and the root-certificate cache. Each answers one question: the DER
// of the cached certificate with a given subject DN.
//
// Trust comes only from what is listed: an empty trusted-roots cache trusts nothing.
#pragma once

namespace vorlane {

class DataBuffer;
class LogBase;

// True with the DER when the DN names a listed trusted root or a root of the trusted stores;
// false otherwise, including when nothing is listed. Callers compare the key (or the whole
// certificate) before trusting what they hold. implicitlyTrusted is always left false: no root is trusted for being
// absent from a list.
bool trustedRootsFindBySubjectDN(const char *dnText, DataBuffer &der, bool &implicitlyTrusted, LogBase &log);
bool rootCertCacheFindBySubjectDN(const char *dnText, DataBuffer &der, LogBase &log);

// Adds an entry (the DN in the values-only form and the certificate DER) at the end of the list.
bool trustedRootsCacheAdd(const char *dnText, const DataBuffer &der);
bool rootCertCacheAdd(const char *dnText, const DataBuffer &der);

} // namespace vorlane
