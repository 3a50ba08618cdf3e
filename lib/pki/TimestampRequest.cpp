/*
 * Builds and reads RFC 3161 TimeStampReq structures. createTimestampRequest assembles the version,
 * the messageImprint (digest AlgorithmIdentifier and hash octets), then the optional policy OID,
 * nonce and certReq in that fixed order, and DER-encodes the tree. parseTimestampRequest decodes
 * such DER into TimestampRequestFacts so a reply can be compared with what was asked. The two
 * functions share no state. A request made by the first reads back through the second, with the
 * nonce kept as the INTEGER's content octets.
 */
#include "lib/pki/TimestampRequest.h"

#include "lib/core/LogBase.h"
#include "lib/crypto/GlobalRandom.h"
#include "lib/crypto/HashIds.h"
#include "lib/pki/CmsAlgorithmIdentifier.h"
#include "lib/pubkey/Asn1.h"
#include "lib/pubkey/AsnBuild.h"

namespace vorlane {

namespace {
constexpr uint32_t kNonceBytes = 12;
} // namespace

bool createTimestampRequest(const char *hashName, const char *hashValueBase64, const char *policyOid, bool addNonce,
                            bool requestTsaCert, DataBuffer &out, LogBase &log)
{
    LogContextExitor ctx(log, "createTimestampRequest");
    out.clear();
    log.logData("hashAlg", hashName != nullptr ? hashName : "");
    log.logData("hashVal64", hashValueBase64 != nullptr ? hashValueBase64 : "");
    log.logData("policyOid", policyOid != nullptr ? policyOid : "");
    log.logDataInt("addNonce", addNonce ? 1 : 0);
    log.logDataInt("reqTsaCert", requestTsaCert ? 1 : 0);

    int hashId = _voHash::hashIdFromName(hashName);
    if (hashId <= 0)
        hashId = _voHash::kSha1; // what RFC 3161 clients assume when no usable name is given
    AlgorithmIdentifier digestAlg;
    if (!digestAlg.setDigestOid(hashId)) {
        log.logError("The hash algorithm has no object identifier.");
        return false;
    }
    DataBuffer hash;
    // A hash that decodes to zero bytes is refused as well, so the imprint never holds empty
    // octets.
    if (hashValueBase64 == nullptr || !hash.appendEncoded(hashValueBase64, "base64") || hash.getSize() == 0) {
        log.logError("The hash value is not base64.");
        return false;
    }

    // Each asnAdd takes the child (releasing it on failure), so only the parent being built
    // needs releasing when a step fails.
    Asn1 *alg = digestAlg.toAsn(true);
    if (alg == nullptr)
        return false;
    Asn1 *imprint = Asn1::newSequence();
    if (!asnAdd(imprint, alg) || !asnAdd(imprint, Asn1::newOctets(hash.getData(), hash.getSize()))) {
        if (imprint != nullptr)
            imprint->decRefCount();
        return false;
    }
    Asn1 *req = Asn1::newSequence();
    if (req == nullptr) {
        imprint->decRefCount();
        return false;
    }
    // The version INTEGER 1 must come first; the order of the asnAdd calls fixes the order of the
    // elements in the DER SEQUENCE.
    if (!asnAdd(req, Asn1::newInteger(1))) {
        imprint->decRefCount();
        req->decRefCount();
        return false;
    }
    // Once added, imprint belongs to req, so every later failure releases req alone.
    if (!asnAdd(req, imprint)) {
        req->decRefCount();
        return false;
    }
    bool ok = true;
    StringBuffer policy(policyOid != nullptr ? policyOid : "");
    policy.trimWhitespace();
    if (!policy.isEmpty()) {
        Asn1 *p = Asn1::newOid(policy.getString());
        if (p == nullptr) {
            log.logError("The policy is not an object identifier.");
            req->decRefCount();
            return false;
        }
        // ok carries a failure forward: each later optional field is skipped, and req is released
        // once below.
        ok = asnAdd(req, p);
    }
    if (ok && addNonce) {
        unsigned char nonce[kNonceBytes];
        if (!GlobalRandom::fillRandomBytes(kNonceBytes, nonce)) {
            log.logError("No random bytes for the nonce.");
            req->decRefCount();
            return false;
        }
        // Clearing the top bit keeps the INTEGER positive without needing a leading zero octet.
        nonce[0] &= 0x7F;
        // Leading zero octets vanish, as for any unsigned number written as an INTEGER.
        uint32_t skip = 0;
        // The loop stops at the last byte, so at least one octet is always written; for a nonce
        // starting 00 00 5A, skip becomes 2 and 10 octets are written.
        while (skip + 1 < kNonceBytes && nonce[skip] == 0)
            ++skip;
        ok = asnAdd(req, Asn1::newUnsignedInteger(nonce + skip, kNonceBytes - skip));
    }
    // certReq is DEFAULT FALSE, which DER leaves out.
    if (ok && requestTsaCert)
        ok = asnAdd(req, Asn1::newBoolean(true));
    if (!ok) {
        req->decRefCount();
        return false;
    }
    return asnEncodeRelease(req, out, log);
}

bool parseTimestampRequest(const DataBuffer &der, TimestampRequestFacts &facts, LogBase &log)
{
    facts.hashOid.clear();
    facts.hashedMessage.clear();
    facts.policyOid.clear();
    facts.nonce.clear();
    facts.certReq = false;
    uint32_t consumed = 0;
    // AsnHold releases the decoded tree on every return path.
    AsnHold req(DecodeToAsn(der.getData(), der.getSize(), consumed, log));
    if (req.p == nullptr || !req.p->isSequence() || req.p->numParts() < 2)
        return false;
    // Part 0 is the version, so part 1 is the messageImprint.
    Asn1 *imprint = req.p->getPart(1);
    Asn1 *alg = imprint != nullptr && imprint->isSequence() ? imprint->getPart(0) : nullptr;
    Asn1 *algOid = alg != nullptr && alg->isSequence() ? alg->getPart(0) : nullptr;
    Asn1 *hashed = imprint != nullptr ? imprint->getPart(1) : nullptr;
    if (algOid == nullptr || !algOid->getOidStr(facts.hashOid) || hashed == nullptr || !hashed->isOctets() ||
        !hashed->getContent(facts.hashedMessage))
        return false;
    // The optional fields after the imprint are told apart by their type, not by their position.
    for (int32_t i = 2; i < req.p->numParts(); ++i) {
        Asn1 *field = req.p->getPart(i);
        if (field->tagClass() != Asn1::kUniversal)
            continue; // extensions [0]
        if (field->isOid()) {
            field->getOidStr(facts.policyOid);
        } else if (field->isInteger()) {
            field->getContent(facts.nonce);
        } else if (field->tagNumber() == 1) {
            DataBuffer value;
            field->getContent(value);
            // Any single non-zero content octet counts as TRUE.
            facts.certReq = value.getSize() == 1 && value.byteAt(0) != 0;
        }
    }
    return true;
}

} // namespace vorlane
