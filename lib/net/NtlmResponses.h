// The NTLM hash and response computations (MS-NLMP): the NT and LM password hashes, DESL,
// the version 1 responses and the version 2 responses with their client blob.
#pragma once

#include <cstdint>

namespace vorlane {

class DataBuffer;
class LogBase;
class XString;

// MD4 of the password's UTF-16LE bytes (16 bytes appended).
void ntlmNtHash(XString &password, DataBuffer &out);
// The LM hash of the password (upper-cased, in the OEM code page, first 14 bytes).
void ntlmLmHash(XString &password, uint32_t oemCodePage, DataBuffer &out);
// Expands 7 key bytes into an 8-byte DES key (the lowest bit of each byte left 0).
void ntlmDesKey(const unsigned char *seven, unsigned char *eight);
// DES-ECB of one block under a key made from 7 bytes.
void ntlmDes(const unsigned char *seven, const unsigned char *data8, unsigned char *out8);
// The 24-byte DESL response of a 16-byte key over 8 data bytes.
void ntlmDesl(const unsigned char *key16, const unsigned char *data8, unsigned char *out24);

// Version 1 responses by the server's flags (24 bytes each appended to lm and nt).
void ntlmV1Responses(const DataBuffer &ntHash, const DataBuffer &lmHash, uint32_t serverFlags,
                     const unsigned char *serverChallenge, const unsigned char *clientChallenge, DataBuffer &lm,
                     DataBuffer &nt);
// NTOWFv2: HMAC-MD5 under the NT hash of the upper-cased user name and the domain (UTF-16LE).
bool ntlmNtowfV2(const DataBuffer &ntHash, XString &user, XString &domain, DataBuffer &out, LogBase &log);
// Version 2 responses: nt = NTProofStr + blob, lm = LMv2 (24 bytes).
bool ntlmV2Responses(const DataBuffer &ntowfV2, const unsigned char *serverChallenge,
                     const unsigned char *clientChallenge, const unsigned char *timestamp8,
                     const DataBuffer &targetInfo, DataBuffer &lm, DataBuffer &nt, LogBase &log);

} // namespace vorlane
