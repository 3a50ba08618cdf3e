// Any bytes as a key: every DER key form through the container and the RSA loader, and the
// OpenSSH private-key format (unencrypted, so no KDF work per input).
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/pubkey/OpenSshKey.h"
#include "lib/pubkey/PublicKey.h"
#include "lib/pubkey/RsaKey.h"

#include <cstddef>
#include <cstdint>

using namespace vorlane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    LogNull log;
    DataBuffer in;
    in.append(data, static_cast<uint32_t>(size));
    _voPublicKey key;
    if (key.loadAnyDer(in, log)) {
        DataBuffer out;
        StringBuffer pem;
        key.toPrivKeyDer(false, out, log);
        key.toPublicKeyPem(false, pem, log);
    }
    rsa_key rsa;
    rsa.loadRsaDer(in, log);
    _voPublicKey ssh;
    loadOpenSshKeyV1(ssh, in, "", log);
    return 0;
}
