/*
 * Obtains and checks RFC 3161 time-stamp tokens. getTimestampToken hashes the data, builds a
 * request, posts it to the authority's URL and hands the reply to verifyTimestampReply. That
 * function accepts either a TimeStampResp (a PKIStatusInfo, then the token) or a bare CMS
 * SignedData token. It verifies the token's signature for time-stamping use, and when the request
 * DER is given it matches the TSTInfo against the request's imprint, policy and nonce. The result
 * is the PKI status or a negative code, and only 0 and 1 count as success.
 */
#include "lib/pki/TimestampToken.h"

#include "lib/core/ContentCoding.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/crypto/HashIds.h"
#include "lib/pki/CadesOptions.h"
#include "lib/pki/CertChainVerify.h"
#include "lib/pki/CmsLoad.h"
#include "lib/pki/CmsVerify.h"
#include "lib/pki/Pkcs7.h"
#include "lib/pki/SystemCerts.h"
#include "lib/pki/TimestampHttp.h"
#include "lib/pki/TimestampRequest.h"
#include "lib/pubkey/Asn1.h"
#include "lib/text/ClsJson.h"
#include "lib/text/LogResultJson.h"
#include "lib/pki/CmsOids.h"

namespace vorlane {

namespace {

// Replies of this many bytes or more are never written to the verbose log as base64.
constexpr uint32_t kMaxLoggedReply = 50000;

const char *pkiStatusMeaning(uint32_t status)
{
    // Indexed by the PKIStatus value, so the order must match the values 0 to 5.
    static const char *const kMeanings[] = {"granted",         "grantedWithMods",       "rejection", "waiting",
                                            "revocationWarning", "revocationNotification"};
    // Any value of 6 or more, including the low 32 bits of a longer integer, is reported as
    // "unknown".
    return status < 6 ? kMeanings[status] : "unknown";
}

// The status of a PKIStatusInfo (or the first INTEGER of a TSTInfo): a SEQUENCE whose first
// element has content, read as an unsigned number (its low 32 bits).
bool readStatus(Asn1 *seq, uint32_t &status)
{
    if (seq == nullptr || !seq->isSequence())
        return false;
    Asn1 *first = seq->getPart(0);
    DataBuffer content;
    if (first == nullptr || !first->isPrimitive() || !first->getContent(content) || content.getSize() == 0)
        return false;
    // Big-endian accumulation, so the content bytes 00 02 give 2. Bytes beyond the fourth shift
    // the earlier ones out.
    status = 0;
    for (uint32_t i = 0; i < content.getSize(); ++i)
        status = (status << 8) | content.byteAt(i);
    return true;
}

void reportStatus(uint32_t status, LogBase &log)
{
    log.logDataUInt32("PKI_status", status);
    resultJsonUpdateInt(log, "timestampReply.pkiStatus.value", static_cast<int32_t>(status));
    resultJsonUpdateString(log, "timestampReply.pkiStatus.meaning", pkiStatusMeaning(status));
}

// The TSTInfo must answer this request: same imprint, the policy asked for, the nonce sent.
bool tstInfoAnswersRequest(const DataBuffer &tstInfo, const TimestampRequestFacts &request, LogBase &log)
{
    LogContextExitor ctx(log, "checkTstInfo");
    uint32_t consumed = 0;
    // The holder releases the decoded tree on every return path below.
    AsnHold info(DecodeToAsn(tstInfo.getData(), tstInfo.getSize(), consumed, log));
    // Version, policy, imprint, serial number and genTime are the five fields that come before any
    // optional ones.
    if (info.p == nullptr || !info.p->isSequence() || info.p->numParts() < 5) {
        log.logError("The time-stamp token's content is not a TSTInfo.");
        return false;
    }
    StringBuffer policy;
    Asn1 *policyNode = info.p->getPart(1);
    if (policyNode == nullptr || !policyNode->isOid() || !policyNode->getOidStr(policy)) {
        log.logError("The TSTInfo has no policy.");
        return false;
    }
    Asn1 *imprint = info.p->getPart(2);
    // Each step yields null as soon as the shape is wrong, so a single check below covers every
    // malformed imprint.
    Asn1 *alg = imprint != nullptr && imprint->isSequence() ? imprint->getPart(0) : nullptr;
    Asn1 *algOid = alg != nullptr && alg->isSequence() ? alg->getPart(0) : nullptr;
    Asn1 *hashed = imprint != nullptr && imprint->isSequence() ? imprint->getPart(1) : nullptr;
    StringBuffer hashOid;
    DataBuffer hash;
    if (algOid == nullptr || !algOid->getOidStr(hashOid) || hashed == nullptr || !hashed->isOctets() ||
        !hashed->getContent(hash)) {
        log.logError("The TSTInfo has no message imprint.");
        return false;
    }
    // Both the hash algorithm OID and the hash bytes must match the request exactly.
    if (!hashOid.equals(request.hashOid.getString()) || !hash.equalsDb(request.hashedMessage)) {
        log.logError("The time-stamp token does not cover the hash that was sent.");
        log.logDataSb("tokenHashOid", hashOid);
        log.logDataSb("requestHashOid", request.hashOid);
        return false;
    }
    // The policy is only enforced when the request named one, because the authority picks its own
    // policy otherwise.
    if (!request.policyOid.isEmpty() && !policy.equals(request.policyOid.getString())) {
        log.logError("The time-stamp token was issued under another policy than the one requested.");
        log.logDataSb("tokenPolicy", policy);
        log.logDataSb("requestPolicy", request.policyOid);
        return false;
    }
    // A nonce is only required when the request carried one.
    if (request.nonce.getSize() != 0) {
        DataBuffer nonce;
        // After genTime the TSTInfo may hold accuracy, ordering, nonce, tsa and extensions. Among
        // these only the nonce is a universal INTEGER, so the first such field is taken as the
        // nonce.
        for (int32_t i = 5; i < info.p->numParts(); ++i) {
            Asn1 *field = info.p->getPart(i);
            if (field->tagClass() == Asn1::kUniversal && field->isInteger()) {
                field->getContent(nonce);
                break;
            }
        }
        // If no INTEGER was found, nonce stays empty and the comparison fails, because the
        // request's nonce is non-empty here.
        if (!nonce.equalsDb(request.nonce)) {
            log.logError("The time-stamp token's nonce is not the one sent.");
            return false;
        }
    }
    return true;
}

enum class TokenCheck { NotLoaded, Invalid, Valid };

// Loads the token and verifies its signature for time stamping; the TSTInfo goes to content.
TokenCheck loadAndVerifyToken(const DataBuffer &der, SystemCerts &repository, DataBuffer &content, LogBase &log)
{
    Pkcs7 p7;
    // Passed by reference because loadPkcs7Der requires it. Its value is not used afterwards.
    bool windows = false;
    if (!loadPkcs7Der(p7, der, nullptr, Pkcs7::kSignedData, windows, &repository, log)) {
        log.logError("Failed to load timestamp DER.");
        return TokenCheck::NotLoaded;
    }
    // Default CAdES options are used, so only the loader and the time-stamping certificate use
    // constrain the check.
    _clsCades defaults;
    return verifyOpaqueForUse(p7, content, CertUse::TimeStamping, defaults, repository, log) ? TokenCheck::Valid
                                                                                            : TokenCheck::Invalid;
}

// With no request to compare against, a verified token is accepted as it is.
bool checkAgainstRequest(const DataBuffer &tstInfo, const TimestampRequestFacts *request, LogBase &log)
{
    return request == nullptr || tstInfoAnswersRequest(tstInfo, *request, log);
}

} // namespace

int32_t verifyTimestampReply(const DataBuffer &reply, const DataBuffer *requestDer, SystemCertsHolder &certs,
                             DataBuffer &tokenDer, LogBase &log)
{
    LogContextExitor ctx(log, "verifyTimestampReply");
    // Cleared on entry, but once the token has been encoded at step 182 it stays in tokenDer even
    // when a later check fails.
    tokenDer.clear();
    // The repository supplies both the trusted roots and the certificates that loadPkcs7Der may
    // need.
    SystemCerts *repository = certs.getSystemCerts();
    if (repository == nullptr) {
        log.logError("No system certs for verification.");
        return kTimestampReplyMalformed;
    }
    TimestampRequestFacts requestFacts;
    const TimestampRequestFacts *request = nullptr;
    // Without a request DER, the imprint, policy and nonce checks are skipped.
    if (requestDer != nullptr) {
        if (!parseTimestampRequest(*requestDer, requestFacts, log)) {
            log.logError("The time-stamp request does not parse.");
            return kTimestampReplyMalformed;
        }
        request = &requestFacts;
    }
    log.logDataUInt32("szReply", reply.getSize());
    if (log.isVerbose() && reply.getSize() < kMaxLoggedReply)
        log.logDataBase64("tspReply", reply.getData(), reply.getSize());
    uint32_t consumed = 0;
    AsnHold root(DecodeToAsn(reply.getData(), reply.getSize(), consumed, log));
    if (root.p == nullptr) {
        log.logError("Failed to ASN.1 decode timestamp reply.");
        return kTimestampReplyMalformed;
    }
    // A TimeStampResp starts with a PKIStatusInfo SEQUENCE, while a ContentInfo starts with an
    // OID. The first element decides which form the reply takes.
    Asn1 *first = root.p->isSequence() ? root.p->getPart(0) : nullptr;
    if (first == nullptr) {
        log.logError("Unexpected ASN.1");
        return kTimestampReplyMalformed;
    }

    uint32_t status = 0;
    // readStatus fails for a ContentInfo, because its first element is an OID rather than a
    // SEQUENCE, and control then falls through to the bare-token branch.
    if (readStatus(first, status)) {
        // TimeStampResp: PKIStatusInfo, then the token when the status grants one.
        reportStatus(status, log);
        // Statuses 2 to 5 (rejection, waiting and the revocation notices) are returned as they
        // are, with no token and tokenDer left empty.
        if (status > 1)
            return static_cast<int32_t>(status);
        // The optional TimeStampToken is the second element of the TimeStampResp.
        Asn1 *token = root.p->getPart(1);
        if (token == nullptr) {
            log.logError("Unexpected ASN.1 (2)");
            return kTimestampReplyMalformed;
        }
        if (!token->encodeToDer(tokenDer, false, log)) {
            log.logError("Failed to encode timestamp token to DER.");
            tokenDer.clear();
            return kTimestampReplyMalformed;
        }
        DataBuffer tstInfo;
        const TokenCheck check = loadAndVerifyToken(tokenDer, *repository, tstInfo, log);
        // A token that does not load as SignedData is counted as a malformed reply, and a bad
        // signature as an invalid token.
        if (check == TokenCheck::NotLoaded)
            return kTimestampReplyMalformed;
        if (check == TokenCheck::Invalid) {
            log.logError("Timestamp token verification failed.");
            return kTimestampTokenInvalid;
        }
        log.logDataBase64("timestampTokenOriginalData", tstInfo.getData(), tstInfo.getSize());
        log.logInfo("Timestamp token signature is valid.");
        if (!checkAgainstRequest(tstInfo, request, log))
            return kTimestampReplyNotForRequest;
        // Here the status is 0 or 1, meaning granted or granted with modifications.
        return static_cast<int32_t>(status);
    }

    // A bare token: the reply is itself the CMS SignedData.
    StringBuffer oid;
    if (first->isOid() && first->getOidStr(oid)) {
        log.logDataSb("sbOid", oid);
        if (oid.equals(kOidSignedData)) {
            log.logInfo("This is PKCS7 signedData.");
            DataBuffer contents;
            // If verification fails here, control falls through to the final "Unexpected ASN.1"
            // and the result is malformed, not kTimestampTokenInvalid.
            if (loadAndVerifyToken(reply, *repository, contents, log) == TokenCheck::Valid) {
                log.logInfo("Extracted contents of PKCS7 signed data.");
                log.logDataBase64("contents", contents.getData(), contents.getSize());
                AsnHold inner(DecodeToAsn(contents.getData(), contents.getSize(), consumed, log));
                if (inner.p == nullptr) {
                    log.logError("Failed to ASN.1 decode inner timestamp reply.");
                    return kTimestampReplyMalformed;
                }
                // For a bare token the status comes from the TSTInfo's first INTEGER, its version.
                // A version 1 TSTInfo therefore yields 1, which callers treat as a grant.
                if (!readStatus(inner.p, status))
                    return kTimestampReplyMalformed;
                reportStatus(status, log);
                if (!checkAgainstRequest(contents, request, log))
                    return kTimestampReplyNotForRequest;
                // The reply is the token: hand it out, so a grant never comes without one.
                tokenDer.appendDb(reply);
                return static_cast<int32_t>(status);
            }
        }
    }
    log.logError("Unexpected ASN.1");
    return kTimestampReplyMalformed;
}

bool getTimestampToken(ClsJsonObject &signingAttributes, const DataBuffer &data, _clsCades &options,
                       DataBuffer &tokenDer, LogBase &log)
{
    LogContextExitor ctx(log, "getTimestampToken");
    // Cleared on entry so that every false return leaves no token behind, provided
    // verifyTimestampReply also started from empty.
    tokenDer.clear();
    // The optional switches are read with a silent log, so an absent member is not logged as an
    // error.
    LogNull quiet;
    StringBuffer url;
    if (!signingAttributes.stringOf("timestampToken.tsaUrl", url, quiet)) {
        log.logError("timestampToken.tsaUrl is missing.  (The SigningAttributes property must include a "
                     "timestampToken.tsaUrl member.)");
        return false;
    }
    StringBuffer policy;
    signingAttributes.stringOf("timestampToken.policyOid", policy, quiet);
    StringBuffer hashName;
    if (!signingAttributes.stringOf("timestampToken.hashAlg", hashName, quiet) || hashName.isEmpty())
        hashName.setString("sha256");
    int hashId = _voHash::hashIdFromName(hashName.getString());
    // An unrecognised name falls back to SHA-256. Both the request name and the hash id are
    // switched, so they stay consistent.
    if (hashId == _voHash::kNone) {
        hashName.setString("sha256");
        hashId = _voHash::kSha256;
    } else if (hashId < 0) {
        hashId = _voHash::kSha1; // the request names SHA-1 for a name the table does not know
    }
    const bool addNonce = signingAttributes.boolOf("timestampToken.addNonce", quiet);
    const bool requestCert = signingAttributes.boolOf("timestampToken.requestTsaCert", quiet);

    // The caller's HTTP client is used when options provide one. Otherwise a new one is created
    // and released by owned when this function returns.
    TimestampHttp *http = dynamic_cast<TimestampHttp *>(options.m_tsaHttp);
    RefReleaser<TimestampHttp> owned(http == nullptr ? createTimestampHttp() : nullptr);
    if (http == nullptr)
        http = owned.p;
    if (http == nullptr) {
        log.logError("No HTTP client is available for time-stamp requests.");
        return false;
    }

    DataBuffer hash;
    // The imprint is the hash of data itself, and the same hashId is used for the request's
    // algorithm name.
    if (!_voHash::hashToBuffer(data.getData(), data.getSize(), hashId, hash)) {
        log.logError("Failed to hash the data to time-stamp.");
        return false;
    }
    StringBuffer hash64;
    ContentCoding::encodeBase64NoCrlf(hash.getData(), hash.getSize(), hash64);
    DataBuffer request;
    if (!createTimestampRequest(hashName.getString(), hash64.getString(), policy.getString(), addNonce, requestCert,
                                request, log))
        return false;

    StringBuffer login;
    StringBuffer password;
    // A login is set only when both the username and the password members are present.
    const bool withLogin = signingAttributes.stringOf("timestampToken.tsaUsername", login, quiet) &&
                           signingAttributes.stringOf("timestampToken.tsaPassword", password, quiet);
    if (withLogin)
        http->setLogin(login.getString(), password.getString(), log);
    // The password buffer is wiped as soon as the client holds it.
    password.secureClear();

    DataBuffer response;
    int32_t status = 0;
    bool sent;
    // HTTP details go to the log only when the LOG_TIMESTAMP_TOKEN_HTTP option is set, and are
    // discarded otherwise.
    if (log.hasOption("LOG_TIMESTAMP_TOKEN_HTTP")) {
        sent = http->postBinary(url.getString(), request, "application/timestamp-query", options.m_progress, response,
                                status, log);
    } else {
        LogNull discard(log);
        sent = http->postBinary(url.getString(), request, "application/timestamp-query", options.m_progress, response,
                                status, discard);
    }
    // The login was for this request only, also on a client the caller owns.
    if (withLogin)
        http->setLogin("", "", log);
    // A failed post reports the HTTP status that postBinary returned, which may be 0 if no
    // response arrived.
    if (!sent) {
        log.logError("The time-stamp request failed.");
        log.logDataInt("httpStatus", status);
        return false;
    }
    // The HTTP client's certificates act as the trust repository, and the request just sent is
    // passed so that the imprint and nonce are checked.
    const int32_t result = verifyTimestampReply(response, &request, http->certificates(), tokenDer, log);
    // Negative codes become very large values as unsigned, so this single test rejects them along
    // with PKI statuses 2 and above.
    if (static_cast<uint32_t>(result) > 1) {
        log.logError("Timestamp server reply does not indicate success.");
        return false;
    }
    return true;
}

} // namespace vorlane
