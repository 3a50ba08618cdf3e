// Handshake messages as a client receives them: the first byte picks the message type and the
// negotiated version, the rest is the body. Any bytes must be refused or parsed within bounds.
#include "lib/core/LogBase.h"
#include "lib/tls/TlsHandshakeMessages.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace vorlane;
    if (size < 2)
        return 0;
    static const int32_t kTypes[] = {0, 2, 4, 8, 11, 12, 13, 14, 15, 20, 22, 24};
    const int32_t type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
    const int minor = 1 + (data[0] >> 4) % 4;
    const bool ecdhe = (data[1] & 1) != 0;
    LogNull log;
    TlsMessageParser::parseAny(type, data + 2, static_cast<uint32_t>(size - 2), ecdhe, minor, true, log);
    return 0;
}
