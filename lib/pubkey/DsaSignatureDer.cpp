/*
 * Encodes and decodes the SEQUENCE { r, s } signature through the ASN.1 builder and parser.
 * Decoding reads the two INTEGERs, then re-encodes them with encodeDsaSignatureDer and compares
 * the result byte for byte with the input, so the encoder alone decides which byte strings are
 * accepted.
 */
#include "lib/pubkey/DsaSignatureDer.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/RefCountedObject.h"
#include "lib/pubkey/Asn1.h"
#include "lib/pubkey/AsnBuild.h"
#include "lib/pubkey/MpInt.h"

namespace vorlane {

bool encodeDsaSignatureDer(const mp_int &r, const mp_int &s, DataBuffer &out)
{
    Asn1 *seq = Asn1::newSequence();
    const bool built = asnAdd(seq, Asn1::newMpInteger(r)) && asnAdd(seq, Asn1::newMpInteger(s));
    // The encoder needs a log, and its messages are dropped here.
    LogNull log;
    if (!built) {
        if (seq != nullptr)
            seq->decRefCount();
        return false;
    }
    return asnEncodeRelease(seq, out, log);
}

bool decodeDsaSignatureDer(const unsigned char *bytes, uint32_t n, mp_int &r, mp_int &s, LogBase &log)
{
    uint32_t consumed = 0;
    // A null pointer fails the same way as a buffer that does not decode.
    Asn1 *root = bytes != nullptr ? DecodeToAsn(bytes, n, consumed, log) : nullptr;
    if (root == nullptr) {
        log.logError("Failed to ASN.1 decode DSA signature");
        return false;
    }
    // The holder releases the parsed tree on every return path below.
    RefCountedObjectOwner holder;
    holder.set(root);
    if (root->isPrimitive()) {
        log.logError("Top-level ASN.1 item is not a constructed item.");
        return false;
    }
    Asn1 *rPart = root->getPart(0);
    if (rPart == nullptr) {
        log.logError("ASN.1 structure is invalid (1)");
        return false;
    }
    if (!rPart->isInteger() || !rPart->getMpInt(r)) {
        log.logError("ASN.1 structure is invalid (2)");
        return false;
    }
    Asn1 *sPart = root->getPart(1);
    if (sPart == nullptr) {
        log.logError("ASN.1 structure is invalid (3)");
        return false;
    }
    if (!sPart->isInteger() || !sPart->getMpInt(s)) {
        log.logError("ASN.1 structure is invalid (4)");
        return false;
    }
    // Only the one DER encoding of (r, s) is accepted: BER variants, negative or padded
    // INTEGERs, extra elements and trailing octets would let a signature change its bytes
    // and stay valid.
    DataBuffer canonical;
    // For example, r written as 02 02 00 05 instead of 02 01 05 parses to the same value, but the
    // re-encoding is one octet shorter, so the comparison fails and the signature is refused.
    if (!encodeDsaSignatureDer(r, s, canonical) || !canonical.equalsBytes(bytes, n)) {
        log.logError("DSA signature is not in DER form.");
        return false;
    }
    return true;
}

} // namespace vorlane
