// Time-stamp tokens for CMS signatures: a token over the signature value, fetched from the
// time-stamp authority named in the signing-attribute switches and verified before use.
#pragma once

namespace vorlane {

class ClsJsonObject;
class DataBuffer;
class LogBase;
class _clsCades;

// Asks the authority for a token over `data` (the SignerInfo's signature value) and verifies
// the reply. `tokenDer` is cleared first. True only for a token that was obtained and verified.
bool getTimestampToken(ClsJsonObject &signingAttributes, const DataBuffer &data, _clsCades &options,
                       DataBuffer &tokenDer, LogBase &log);

} // namespace vorlane
