/*
 * Provides the call that draws bytes from the OS generator, the base of the generator interface,
 * and the base64 coding of entropy snapshots. Every base method fails, so a subclass overrides
 * only what it supports.
 */
#include "lib/crypto/Random.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "platform/posix/System.h"

namespace vorlane {

bool getEntropy(int32_t count, unsigned char *buffer, LogBase &log)
{
    if (count < 0 || buffer == nullptr)
        return false;
    LogContextExitor lc(log, "getEntropy");
    // A zero count succeeds without calling the OS generator; a negative count or a null buffer
    // was already refused.
    if (count == 0)
        return true;
    return platform::osRandomBytes(buffer, static_cast<size_t>(count));
}

_voPrng::_voPrng() = default;
_voPrng::~_voPrng() = default;

bool _voPrng::resetState(LogBase &) { return false; }
bool _voPrng::addEntropy(const unsigned char *, uint32_t, LogBase &) { return false; }
bool _voPrng::reseed(LogBase &) { return false; }
bool _voPrng::genRandom(uint32_t, DataBuffer &, LogBase &) { return false; }
bool _voPrng::importEntropy(const StringBuffer &, LogBase &) { return false; }
// Also empties out, so no earlier text is left in it after the failure.
bool _voPrng::exportEntropy(StringBuffer &out, LogBase &)
{
    out.clear();
    return false;
}

} // namespace vorlane

namespace vorlane {

void entropyToBase64(const unsigned char *p, uint32_t n, StringBuffer &out) { out.appendBase64(p, n); }

bool entropyFromBase64(const char *text, DataBuffer &out)
{
    if (text == nullptr)
        return false;
    uint32_t acc = 0;
    int bits = 0;
    bool any = false, sawChar = false;
    for (const char *c = text; *c; ++c) {
        int v;
        if (*c >= 'A' && *c <= 'Z')
            v = *c - 'A';
        else if (*c >= 'a' && *c <= 'z')
            v = *c - 'a' + 26;
        else if (*c >= '0' && *c <= '9')
            v = *c - '0' + 52;
        else if (*c == '+')
            v = 62;
        else if (*c == '/')
            v = 63;
        else if (*c == '=')
            break;
        else {
            if (*c != ' ' && *c != '\r' && *c != '\n' && *c != '\t')
                sawChar = true;
            continue;
        }
        sawChar = true;
        // Each character adds six bits, and once eight or more are held the top eight leave as a
        // byte; bits of acc above them are cut off by the cast. Example "BC": B=1 gives bits 6,
        // then C=2 gives acc 66 and bits 12, which drops to 4 and emits 66 >> 4 = 4.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.appendByte(static_cast<uint8_t>(acc >> bits));
            any = true;
        }
    }
    // Fails only when non-blank text gave no byte; an empty, all-blank or '='-first text succeeds
    // with nothing appended.
    return any || !sawChar;
}

} // namespace vorlane
