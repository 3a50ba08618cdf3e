// An ordered certificate chain (end-entity certificate first, the order a TLS client sends
// them in) and the reference-counted handle through which connection settings share it.
#pragma once

#include "lib/core/ExtPtrArray.h"
#include "lib/core/RefCountedObject.h"
#include "lib/runtime/ClsBase.h"

#include <cstdint>

namespace vorlane {

class Certificate;
class DataBuffer;
class LogBase;
class StringBuffer;
class SystemCerts;

class CertChain : public ClsBase {
public:
    CertChain();
    ~CertChain() override;

    // Builds the chain of a certificate from a repository (root included) and wraps it; null
    // when the certificate is null.
    static CertChain *createFor(SystemCerts &sc, Certificate *cert, LogBase &log);
    // Takes the holders out of the array (appending them).
    void takeHolders(ExtPtrArray &holders);

    bool getCertBinary(int32_t index, DataBuffer &der, LogBase &log);
    bool getPrivateKey(int32_t index, DataBuffer &keyDer, Certificate **certOut, bool &onToken, LogBase &log);
    int32_t numCerts();
    void addChainInfo(const char *prefix, LogBase &log);
    void logSubjects(LogBase &log);

private:
    ExtPtrArray m_holders;
};

class CertChainRef : public RefCountedObject {
public:
    // Takes one reference to the chain (null allowed).
    explicit CertChainRef(CertChain *chain);
    ~CertChainRef() override;
    CertChainRef(const CertChainRef &) = delete;
    CertChainRef &operator=(const CertChainRef &) = delete;

    bool getCertBinary(int32_t index, DataBuffer &der, LogBase &log);
    bool getPrivateKey(int32_t index, DataBuffer &keyDer, Certificate **certOut, bool &onToken, LogBase &log);
    bool getPrivateKeyDer(int32_t index, DataBuffer &keyDer, LogBase &log);
    int32_t numCerts();
    void addChainInfo(const char *prefix, LogBase &log);
    void logCertChain(LogBase &log);

private:
    CertChain *m_chain = nullptr;
};

void logCertChain(CertChainRef *ref, LogBase &log);

} // namespace vorlane
