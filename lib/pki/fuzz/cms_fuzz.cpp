// Any bytes as a CMS message (signed, enveloped or password-encrypted, with or without its
// ContentInfo), then verification and decryption of whatever loaded.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/crypto/Pkcs12Kdf.h"
#include "lib/pki/CadesOptions.h"
#include "lib/pki/CertificateStore.h"
#include "lib/pki/CmsDecrypt.h"
#include "lib/pki/CmsLoad.h"
#include "lib/pki/CmsVerify.h"
#include "lib/pki/Pkcs7.h"
#include "lib/pki/SystemCerts.h"
#include "lib/runtime/DataSource.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace vorlane;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // No store of the machine is read (the CA bundle would be parsed again for every input),
    // and password-based keys stay cheap to derive.
    setenv("XDG_CONFIG_HOME", "/nonexistent/cms-fuzz", 1);
    CertificateStore::setSystemStorePath("/nonexistent/cms-fuzz");
    setMaxKeyFileIterations(64);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > (1u << 18))
        return 0;
    // The first byte picks the bare content type, as the callers pass 2, 3 or 6.
    const int bareType = 1 + data[0] % 6;
    DataBuffer der;
    der.append(data + 1, static_cast<uint32_t>(size - 1));
    LogNull log;
    SystemCertsHolder holder;
    SystemCerts *sc = holder.getSystemCerts();
    if (sc == nullptr)
        return 0;
    Pkcs7 p7;
    bool windows = false;
    if (!loadPkcs7Der(p7, der, "password", bareType, windows, sc, log))
        return 0;
    _clsCades options;
    if (p7.m_signedData != nullptr) {
        DataBuffer content;
        unOpaqueSign(p7, options, *sc, content, log);
        _voMemoryDataSource detached(data, size);
        verifyDetachedSignature(p7, detached, options, *sc, log);
        verifySigningCertSignatures(*p7.m_signedData, *sc, log);
    }
    if (p7.m_envelopedData != nullptr) {
        DataBuffer content;
        DataBuffer certDer;
        bool notExportable = false;
        unEnvelopeEncrypted(p7, *sc, content, certDer, notExportable, log);
        decryptNonExportable(p7, *sc, content, nullptr, log);
    }
    return 0;
}
