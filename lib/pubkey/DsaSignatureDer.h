// The DER form of a DSA or ECDSA signature, SEQUENCE { INTEGER r, INTEGER s }, through the
// ASN.1 codec; reading accepts only the canonical DER encoding, so one signature has exactly
// one accepted form.
#pragma once

#include <cstdint>

namespace vorlane {

class DataBuffer;
class LogBase;
class mp_int;

// Appends the DER of (r, s); each INTEGER gets a 0x00 pad octet when its first octet has the
// top bit set.
bool encodeDsaSignatureDer(const mp_int &r, const mp_int &s, DataBuffer &out);

// Reads r and s, logging why a malformed signature is refused.
bool decodeDsaSignatureDer(const unsigned char *bytes, uint32_t n, mp_int &r, mp_int &s, LogBase &log);

} // namespace vorlane
