// Any bytes as an encrypted PKCS#8 key under a fixed password; iteration counts are capped low
// so the run explores parsing rather than key derivation.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/XString.h"
#include "lib/crypto/Pkcs12Kdf.h"
#include "lib/pubkey/Asn1.h"
#include "lib/pubkey/Pkcs8Encryption.h"

#include <cstddef>
#include <cstdint>

using namespace vorlane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    setMaxKeyFileIterations(64);
    LogNull log;
    uint32_t consumed = 0;
    Asn1 *tree = DecodeToAsn(data, static_cast<uint32_t>(size), consumed, log);
    if (tree == nullptr)
        return 0;
    for (const char *password : {"pw", kAbsentPassword}) {
        XString pw;
        pw.appendUtf8(password);
        DataBuffer out;
        int32_t exitPoint = 0;
        pkcs8DecryptKey(*tree, pw, size % 2 == 0, out, exitPoint, log);
    }
    tree->decRefCount();
    return 0;
}
