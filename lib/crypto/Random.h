// Random sources: the OS entropy function and the generator interface that key generation
// and signing take (implemented by the Fortuna generator and the process-wide facade).
#pragma once

#include <cstdint>

#include "lib/core/VorlaneCritSec.h"
#include "lib/core/VorlaneObject.h"

namespace vorlane {

class DataBuffer;
class LogBase;
class StringBuffer;

// Fills exactly count bytes from the operating system's cryptographic generator; false for
// a negative count, a null buffer or when the system cannot deliver.
bool getEntropy(int32_t count, unsigned char *buffer, LogBase &log);

class _voPrng : public VorlaneCritSec, public VorlaneObject {
public:
    _voPrng();
    ~_voPrng() override;

    virtual bool resetState(LogBase &log);
    virtual bool addEntropy(const unsigned char *data, uint32_t n, LogBase &log);
    virtual bool reseed(LogBase &log);
    // Appends count random bytes to out.
    virtual bool genRandom(uint32_t count, DataBuffer &out, LogBase &log);
    virtual bool importEntropy(const StringBuffer &text, LogBase &log);
    virtual bool exportEntropy(StringBuffer &out, LogBase &log);
};

} // namespace vorlane

namespace vorlane {

// One line of standard base64 for entropy snapshots, and its lenient decoder (characters
// outside the alphabet are skipped, decoding stops at '='); false when nothing decodes from
// a non-empty text.
void entropyToBase64(const unsigned char *bytes, uint32_t n, StringBuffer &out);
bool entropyFromBase64(const char *text, DataBuffer &out);

} // namespace vorlane
