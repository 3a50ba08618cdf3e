#include "lib/pki/MsCryptoApi.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/crypto/Cipher.h"
#include "lib/pki/CmsEnvelopedCreate.h"
#include "lib/runtime/DataSource.h"

namespace vorlane {

// The legacy message function picks the provider's strongest content cipher and wraps the key
// with PKCS #1 v1.5: AES-256 here, through the library's own CMS writer.
bool createEnvelopedDer(const unsigned char *data, uint32_t size, ExtPtrArray &recipients, DataBuffer &out, LogBase &log)
{
    out.clear();
    _voMemoryDataSource source(data, size);
    return createPkcs7Enveloped(source, size, false, kCryptAes, 256, recipients, 7, 7, true, nullptr, out, log);
}

} // namespace vorlane
