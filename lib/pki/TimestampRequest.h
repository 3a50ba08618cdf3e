// RFC 3161 time-stamp requests: the TimeStampReq for a hash the caller computed, and the facts
// of a request that its reply must match.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/core/StringBuffer.h"

namespace vorlane {

class LogBase;

// Writes the TimeStampReq DER into out (cleared first). The hash name maps through the hash
// table ("sha256", "sha-384" ...; a name it does not know means SHA-1); a policy of blanks only
// is no policy. The nonce is 12 random bytes, positive; certReq is written only when true (DER
// leaves out a field at its default).
bool createTimestampRequest(const char *hashName, const char *hashValueBase64, const char *policyOid, bool addNonce,
                            bool requestTsaCert, DataBuffer &out, LogBase &log);

// What a reply is checked against: the imprint, the policy asked for (empty: none), the nonce
// (the INTEGER's content octets; empty: none) and whether the TSA certificate was asked for.
struct TimestampRequestFacts {
    StringBuffer hashOid;
    DataBuffer hashedMessage;
    StringBuffer policyOid;
    DataBuffer nonce;
    bool certReq = false;
};

// Reads a TimeStampReq; false when it is not one.
bool parseTimestampRequest(const DataBuffer &der, TimestampRequestFacts &facts, LogBase &log);

} // namespace vorlane
