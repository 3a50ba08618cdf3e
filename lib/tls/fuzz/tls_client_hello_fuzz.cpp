// What a TLS server parses of its client's messages: the first byte picks the message type
// (ClientHello, Certificate, CertificateVerify, ClientKeyExchange, Finished) and the minor
// version, the rest is the body. Parsing must never read out of bounds, and a ClientHello it
// accepts must answer its queries within what it holds.
#include "lib/core/LogBase.h"
#include "lib/tls/TlsServerMessages.h"

#include <cstdint>
#include <cstdlib>

using namespace vorlane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static const int32_t kTypes[] = {kHsClientHello, kHsCertificate, kHsCertificateVerify, kHsClientKeyExchange,
                                     kHsFinished, kHsCertificateUrl, kHsClientHello, kHsClientHello};
    const int32_t type = kTypes[data[0] & 7];
    const int minor = (data[0] >> 3) & 3;
    LogNull log;
    auto msg = TlsClientMessageParser::parseAny(type, data + 1, static_cast<uint32_t>(size - 1), minor, log);
    if (msg && type == kHsClientHello) {
        auto &ch = static_cast<TlsClientHello &>(*msg);
        if (ch.cipherSuites.getSize() > size || ch.sessionId.getSize() > 255)
            std::abort();
        (void)ch.offersSuite(0xC02F);
        (void)ch.offersCompression(0);
    }
    return 0;
}
