// Records as a server could send them, through the record protection of every suite form:
// any bytes must be refused or opened without reading outside the record.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/tls/TlsCipherSuites.h"
#include "lib/tls/TlsSecurityParams.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace vorlane;
    if (size < 7)
        return 0;
    static const uint16_t kSuites[] = {0x1301, 0x1303, 0xC02F, 0xCCA8, 0xC013, 0xC028, 0x002F, 0x0004, 0x000A};
    const TlsCipherSuiteInfo *suite = TlsSuites::findById(kSuites[data[0] % (sizeof kSuites / 2)]);
    const int minor = suite->keyExchange == TlsSuites::kKexTls13 ? 4 : data[1] % 4;
    DataBuffer mac, key, iv;
    mac.appendCharN(1, static_cast<uint32_t>(suite->macLen));
    key.appendCharN(2, static_cast<uint32_t>(suite->keyLen));
    iv.appendCharN(3, minor == 4 ? 12 : static_cast<uint32_t>(suite->fixedIvLen));
    LogNull log;
    TlsSecurityParams reader;
    if (!reader.install(*suite, false, minor, mac, key, iv, log))
        return 0;
    reader.m_encryptThenMac = (data[1] & 0x80) != 0;
    DataBuffer payload;
    payload.append(data + 7, static_cast<uint32_t>(size - 7));
    uint8_t type = 0;
    int alert = 0;
    reader.open(data + 2, type, payload, alert, log);
    return 0;
}
