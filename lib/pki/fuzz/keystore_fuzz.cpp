// Any bytes as a PKCS #12 file or a Java key store (the first byte chooses), opened with a
// fixed password; whatever loads is written back as PEM.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/crypto/Pkcs12Kdf.h"
#include "lib/pki/ClsPem.h"
#include "lib/pki/KeyStoreFiles.h"

#include <cstddef>
#include <cstdint>

using namespace vorlane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > (1u << 16))
        return 0;
    // Keep derivations short so the fuzzer explores structure, not iteration counts.
    setMaxKeyFileIterations(4096);
    DataBuffer bytes;
    bytes.append(data + 1, static_cast<uint32_t>(size - 1));
    LogNull log;
    ClsPem *pem = ClsPem::createNewCls();
    if (pem == nullptr)
        return 0;
    if (data[0] & 1)
        loadJavaKeyStore(bytes, "pass", *pem, log);
    else
        loadPkcs12(bytes, "pass", *pem, log);
    StringBuffer out;
    pem->toPem(true, false, false, false, "", "", out, log);
    pem->decRefCount();
    return 0;
}
