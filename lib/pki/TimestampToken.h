// Time-stamp tokens for CMS signatures: a token over the signature value, fetched from the
// time-stamp authority named in the signing-attribute switches and verified before use.
#pragma once

#include <cstdint>

namespace vorlane {

class ClsJsonObject;
class DataBuffer;
class LogBase;
class SystemCertsHolder;
class _clsCades;

// Asks the authority for a token over `data` (the SignerInfo's signature value) and verifies
// the reply. `tokenDer` is cleared first. True only for a token that was obtained and verified.
bool getTimestampToken(ClsJsonObject &signingAttributes, const DataBuffer &data, _clsCades &options,
                       DataBuffer &tokenDer, LogBase &log);

// Result codes of verifyTimestampReply besides the PKI status the authority sent.
constexpr int32_t kTimestampReplyMalformed = -1;
constexpr int32_t kTimestampTokenInvalid = -2;
constexpr int32_t kTimestampReplyNotForRequest = -3;

// Checks an RFC 3161 reply: its PKI status, then the token's signature, which must come from a
// certificate that chains to a trusted root and is meant for time stamping. With the request
// (its DER) the token must also carry the request's imprint, its policy when one was asked for
// and its nonce when one was sent. Returns the PKI status (only 0 and 1 are grants) or one of
// the negative codes above; the token's DER goes to tokenDer (cleared first).
int32_t verifyTimestampReply(const DataBuffer &reply, const DataBuffer *requestDer, SystemCertsHolder &certs,
                             DataBuffer &tokenDer, LogBase &log);

} // namespace vorlane
