// A certificate as met in a certificate store, with the private key the store keeps for it.
// Here the stores are folders: the key is the one stored beside the certificate in a personal
// store file. A store file named *.noexport.* holds a key that may be used where it is but not
// handed out; an export then reports the key as not exportable.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/crypto/SecureData.h"

namespace vorlane {

class LogBase;
class XString;
struct StoredCert;

class MsCertificate {
public:
    MsCertificate() = default;
    MsCertificate(const MsCertificate &) = delete;
    MsCertificate &operator=(const MsCertificate &) = delete;

    // A store finder's result.
    static MsCertificate *fromStored(const StoredCert &cert, LogBase &log);
    // A certificate given as DER: its key is looked up in the personal stores.
    static MsCertificate *msCert_createFromDer(const DataBuffer &der, LogBase &log);

    const DataBuffer &der() const { return m_der; }
    bool getSubjectDn(XString &out, LogBase &log);
    bool msHasPrivateKey(bool silent, LogBase &log);
    // The private key as PKCS #8 DER. False with nonExportable set when the store refuses to
    // hand the key out; a refusal is final for this object.
    bool msCertGetPrivateKeyAsDER(bool doNotExport, DataBuffer &out, bool &nonExportable, LogBase &log);

private:
    bool takeKey(const DataBuffer &keyDer, bool exportable, LogBase &log);

    DataBuffer m_der;
    bool m_hasKey = false;
    bool m_exportable = false;
    bool m_exportAttempted = false;
    bool m_exportRefused = false;
    voSecureData m_key;
    DataBuffer m_secureKey;
};

} // namespace vorlane
