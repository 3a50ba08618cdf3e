// Public-key user authentication (RFC 4252 section 7): ask whether the server takes the key,
// sign the session identifier and request with it, and go on with the password when the
// server wants both (or, with an option, when the key is refused).
#include "lib/ssh/SshTransport.h"

#include "lib/core/ExtPtrArraySb.h"
#include "lib/core/LogBase.h"
#include "lib/core/MemUtils.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/core/XString.h"
#include "lib/crypto/HashIds.h"
#include "lib/net/SocketParams.h"
#include "lib/pubkey/DsaKey.h"
#include "lib/pubkey/Ed25519.h"
#include "lib/pubkey/Ed25519Key.h"
#include "lib/pubkey/EccKey.h"
#include "lib/pubkey/OpenSshKey.h"
#include "lib/pubkey/PublicKey.h"
#include "lib/pubkey/RsaKey.h"
#include "lib/pubkey/RsaOps.h"
#include "lib/pubkey/SshWire.h"
#include "lib/ssh/SshAlgorithms.h"
#include "lib/ssh/SshReadParams.h"
#include "lib/text/LogResultJson.h"
#include "lib/ssh/SshMessageNumbers.h"

#include <cstring>
#include <vector>

namespace vorlane {

namespace {

// Ed25519 signs the data itself; the signer's buffer allows 336 bytes of it.
constexpr uint32_t kEd25519MaxSigned = 336;

// Appends a USERAUTH_REQUEST for the publickey method in the field order of RFC 4252 section 7:
// user, service, method, the has-signature flag as one byte, the algorithm name and the key blob.
// The unsigned query, the data that gets signed and the signed request all come from this builder,
// so the three stay byte-for-byte alike up to the signature.
void publickeyRequest(const char *user, bool withSignature, const char *alg, const DataBuffer &blob,
                      DataBuffer &msg)
{
    sshPackByte(kUserAuthRequest, msg);
    sshPackString(user, msg);
    sshPackString("ssh-connection", msg);
    sshPackString("publickey", msg);
    sshPackByte(withSignature ? 1 : 0, msg);
    sshPackString(alg, msg);
    sshPackDb(blob, msg);
}

// Records the outcome in the result JSON. Each failure path of sshAuthenticatePk that gets past
// the key checks calls this with a reason before returning false.
void recordKeyAuthFailure(LogBase &log, const char *reason)
{
    resultJsonUpdateString(log, "authResult", "failed");
    resultJsonUpdateString(log, "authFailReason", reason);
}

void recordKeyAuthSuccess(LogBase &log, const char *reason)
{
    resultJsonUpdateString(log, "authResult", "success");
    resultJsonUpdateString(log, "authSuccessReason", reason);
}

// Logs likely causes after the server refused the signed key without partial success, with hints
// that depend on whether the key is RSA or DSA.
void logRefusalHints(const _voPublicKey &key, LogBase &log)
{
    static const char *const kPubkeyOrPassword =
        "Also, to force Vorlane to continue with password authentication even if the public-key authentication "
        "fails, set UncommonOptions = \"PubkeyOrPassword\".";
    log.logError("When partial success is 0, it means you are not using the correct private key that corresponds to "
                 "the public key installed in the SSH user account.");
    if (key.isRsa()) {
        log.logError("(less common) It can also mean that Vorlane tried to use rsa-sha2-256 for the authentication, "
                     "because the server indicated it supports rsa-sha2-256, but does not actually support it for PK "
                     "authentication.");
        log.logError("A workaround is to set the UncommonOptions property equal to \"ForceUserAuthRsaSha1\" and then "
                     "re-try.");
    } else if (key.isDsa()) {
        log.logError("For DSA keys (ssh-dss), it could be that your SSH server disallows DSA keys for authentication.");
        log.logError("OpenSSH-style servers turn DSA keys off by default (PubkeyAcceptedAlgorithms).");
    }
    log.logError(kPubkeyOrPassword);
}

} // namespace

// Maps the key type to the SSH algorithm name that is sent in every request and that signUserAuth
// uses to pick the hash. DSA, RSA, Ed25519 and ECC are tested in that order, and any other key
// gives nullptr.
const char *SshTransport::publicKeyAlgorithm(const _voPublicKey &key, LogBase &log) const
{
    if (key.isDsa()) {
        log.logInfo("Using a DSA key.");
        return "ssh-dss";
    }
    if (key.isRsa()) {
        log.logInfo("Using an RSA key.");
        // For RSA the name depends on m_userAuthRsaSigAlg: 2 selects rsa-sha2-256, 3 selects
        // rsa-sha2-512, and any other value falls back to ssh-rsa.
        if (m_userAuthRsaSigAlg == 2) {
            log.logInfo("Using rsa-sha2-256");
            return "rsa-sha2-256";
        }
        if (m_userAuthRsaSigAlg == 3) {
            log.logInfo("Using rsa-sha2-512");
            return "rsa-sha2-512";
        }
        return "ssh-rsa";
    }
    if (key.isEd25519()) {
        log.logInfo("Using an Ed25519 key.");
        return "ssh-ed25519";
    }
    if (key.isEcc()) {
        // The curve name is chosen from the key size. A 256-bit key gives nistp256 and 384 gives
        // nistp384, while anything larger, such as 521, gives nistp521.
        const uint32_t bits = key.getBitLength();
        const char *name = bits <= 256 ? "ecdsa-sha2-nistp256" : bits <= 384 ? "ecdsa-sha2-nistp384"
                                                                              : "ecdsa-sha2-nistp521";
        log.logInfo(bits <= 256 ? "Using an ecdsa-sha2-nistp256 key."
                    : bits <= 384 ? "Using an ecdsa-sha2-nistp384 key."
                                  : "Using an ecdsa-sha2-nistp521 key.");
        return name;
    }
    return nullptr;
}

// Signs data with the private half of key and writes the raw signature to sig, which is cleared
// first. DSA signs a SHA-1 digest and Ed25519 signs the data itself, while ECC and RSA sign a
// digest whose hash follows alg. When the key cannot be copied or a signer fails, failCode is set
// to 2.
bool SshTransport::signUserAuth(const _voPublicKey &key, const char *alg, const DataBuffer &data, DataBuffer &sig,
                                int32_t &failCode, LogBase &log)
{
    sig.clear();
    unsigned char digest[_voHash::kMaxDigestLength];
    if (key.isDsa()) {
        dsa_key dsa;
        // A SHA-1 digest is 20 bytes, which is the length handed to the DSA signer.
        _voHash::hashToBytes(data.getData(), data.getSize(), _voHash::kSha1, digest);
        if (!key.copyDsaKeyTo(dsa) || !dsaSignHashSsh(digest, 20, dsa, sig, log)) {
            log.logError("Failed to create DSA signature.");
            failCode = 2;
            return false;
        }
        log.logDataUInt32("dssSigLen", sig.getSize());
        resultJsonUpdateString(log, "public_key_type", "dsa");
        return true;
    }
    if (key.isEd25519()) {
        if (data.getSize() > kEd25519MaxSigned) {
            log.logError("username too long.");
            return false;
        }
        const _voEd25519 *ed = key.getEd25519();
        // Both halves must be exactly 32 bytes, because they are joined into the 64-byte secret
        // that the signer takes.
        if (ed == nullptr || ed->m_privKey.getSize() != 32 || ed->m_pubKey.getSize() != 32) {
            failCode = 2;
            return false;
        }
        unsigned char secret[64];
        std::memcpy(secret, ed->m_privKey.getData(), 32);
        std::memcpy(secret + 32, ed->m_pubKey.getData(), 32);
        // The output buffer holds the data plus 64 bytes. Only its first 64 bytes, the signature,
        // are copied into sig.
        std::vector<unsigned char> out(data.getSize() + 64);
        uint64_t outLen = 0;
        ed25519Sign(out.data(), &outLen, data.getData(), data.getSize(), secret);
        // The joined secret holds the private key, so it is wiped as soon as signing is done.
        secureWipe(secret, sizeof secret);
        sig.append(out.data(), 64);
        resultJsonUpdateString(log, "public_key_type", "ed25519");
        return true;
    }
    if (key.isEcc()) {
        // The hash follows the name chosen by publicKeyAlgorithm: nistp256 uses SHA-256, nistp384
        // uses SHA-384, and any other name uses SHA-512.
        const int hashId = std::strcmp(alg, "ecdsa-sha2-nistp256") == 0   ? _voHash::kSha256
                           : std::strcmp(alg, "ecdsa-sha2-nistp384") == 0 ? _voHash::kSha384
                                                                           : _voHash::kSha512;
        _voHash::hashToBytes(data.getData(), data.getSize(), hashId, digest);
        // The nonce comes from the transport's generator, seeded by the system: a guessable
        // nonce gives the private key away.
        if (key.getEcc() == nullptr ||
            !key.getEcc()->eccSignHash_forSsh(digest, _voHash::hashLength(hashId), m_prng, sig, log)) {
            failCode = 2;
            return false;
        }
        resultJsonUpdateString(log, "public_key_type", alg);
        return true;
    }
    rsa_key rsa;
    // Any key not handled above reaches this branch. rsa-sha2-256 hashes with SHA-256,
    // rsa-sha2-512 with SHA-512, and any other name, such as ssh-rsa, with SHA-1.
    const int hashId = std::strcmp(alg, "rsa-sha2-256") == 0   ? _voHash::kSha256
                       : std::strcmp(alg, "rsa-sha2-512") == 0 ? _voHash::kSha512
                                                                : _voHash::kSha1;
    _voHash::hashToBytes(data.getData(), data.getSize(), hashId, digest);
    if (!key.copyRsaKeyTo(rsa) ||
        !RsaOps::padAndSignHash(digest, _voHash::hashLength(hashId), 1, hashId, -1, rsa, 1, true, sig, log)) {
        log.logError("Failed to create RSA signature.");
        failCode = 2;
        return false;
    }
    log.logDataUInt32("rsaSigLen", sig.getSize());
    resultJsonUpdateString(log, "public_key_type", "rsa");
    return true;
}

// Authenticates user with key in up to three exchanges: an unsigned query asking whether the key
// is acceptable, the signed request, and then a password request when the server reports partial
// success or the PubkeyOrPassword option is set. Returns true only after USERAUTH_SUCCESS.
// failCode tells why it failed: 1 for a send or read error, 2 for a key or signing problem, 3 when
// the server lists no publickey method, 4 for an unexpected or unparseable reply, and 5 when the
// server does not accept the credentials as enough.
bool SshTransport::sshAuthenticatePk(XString &user, const char *password, _voPublicKey &key, int32_t &failCode,
                                     SocketParams &params, LogBase &log)
{
    CritSecExitor lock(*this);
    LogContextExitor ctx(log, "sshAuthenticatePk");
    StringBuffer fingerprint;
    if (key.toSshFingerprint(fingerprint, log))
        log.logDataSb("keyFingerprint", fingerprint);
    failCode = 0;
    params.clearResults();
    // The ssh-userauth service has to be accepted before any USERAUTH_REQUEST. Failing to get it
    // is counted as a transport error.
    if (!requestUserAuthService(params, log)) {
        failCode = 1;
        return false;
    }
    const char *alg = publicKeyAlgorithm(key, log);
    if (alg == nullptr) {
        log.logError("Must be a DSA or RSA key.");
        failCode = 2;
        return false;
    }
    DataBuffer blob;
    if (!keyToPublicKeyBlob(key, blob, log)) {
        log.logError("Failed to get public key blob.");
        failCode = 2;
        return false;
    }
    if (log.isVerbose())
        log.logDataQp("dbPkBlob_qp", blob.getData(), blob.getSize());
    const char *userUtf8 = user.getUtf8();
    DataBuffer msg;
    // The first request carries flag 0 and no signature, so the server can say whether it takes
    // this key before any signing is done.
    publickeyRequest(userUtf8, false, alg, blob, msg);
    if (!sendAuthMessage("USERAUTH_REQUEST (publickey)", msg, params, log)) {
        log.logError("Error sending public-key check");
        failCode = 1;
        return false;
    }
    log.logInfo("Sent public-key request.");
    SshReadParams read;
    if (!readAuthReply(read, params, log)) {
        log.logError("Error reading public key auth response.");
        failCode = 1;
        return false;
    }
    if (read.m_lastMsgType == kUserAuthPkOk) {
        log.logInfo("OK to proceed with publickey authentication.");
    } else if (read.m_lastMsgType == kUserAuthFailure) {
        // A FAILURE reply still lets the signed attempt go ahead when its method list names
        // publickey, matched case-insensitively. A list such as publickey,password proceeds, while
        // password alone ends with failCode 3.
        ExtPtrArraySb names;
        bool partial = false;
        bool proceed = false;
        if (sshParseUserAuthFailure(read.m_dbReturnPayload, names, partial, log)) {
            XString list;
            names.joinToXs(",", list);
            log.logDataXs("AuthList", list);
            proceed = list.containsSubstringIgnoreCaseUtf8("publickey");
            if (proceed) {
                log.logInfo("Proceeding with publickey authentication...");
            } else {
                log.logInfo("Authentication failed or partial success. (3)");
                log.logDataBool("PartialSuccess3", partial);
            }
        }
        names.removeAllSbs();
        if (!proceed) {
            failCode = 3;
            recordKeyAuthFailure(log, "Publickey authentication not supported by the server");
            return false;
        }
    } else {
        log.logError("Unable to proceed with publickey authentication.");
        failCode = 4;
        recordKeyAuthFailure(log, "Publickey authentication not supported by the server");
        return false;
    }

    // The signed data is the session identifier as an SSH string followed by the request with the
    // flag set to 1, as RFC 4252 section 7 lays out. m_sessionId must already hold the identifier
    // from the key exchange.
    DataBuffer toSign;
    sshPackDb(m_sessionId, toSign);
    publickeyRequest(userUtf8, true, alg, blob, toSign);
    DataBuffer signature;
    if (!signUserAuth(key, alg, toSign, signature, failCode, log))
        return false;
    // The request is rebuilt with the same fields so it matches the signed data. Then the
    // signature blob, made of the algorithm name and the raw signature as two strings, is appended
    // as one further string.
    msg.clear();
    publickeyRequest(userUtf8, true, alg, blob, msg);
    DataBuffer sigBlob;
    sshPackString(alg, sigBlob);
    sshPackDb(signature, sigBlob);
    sshPackDb(sigBlob, msg);
    if (!sendAuthMessage("USERAUTH_REQUEST (publickey)", msg, params, log)) {
        log.logError("Error sending public-key with signature");
        failCode = 1;
        return false;
    }
    log.logInfo("Sent public-key request with signature.");
    // Reads until a reply decides the attempt. Stray SERVICE_ACCEPT messages are skipped and
    // SUCCESS returns at once. FAILURE leaves the loop with its payload moved into read for
    // parsing below, and anything else is a protocol error.
    for (;;) {
        SshReadParams reply;
        if (!readAuthReply(reply, params, log)) {
            log.logError("Error reading final public key auth response.");
            failCode = 1;
            return false;
        }
        if (reply.m_lastMsgType == kServiceAccept) {
            log.logInfo("Received unexpected SERVICE_ACCEPT.");
            continue;
        }
        if (reply.m_lastMsgType == kUserAuthSuccess) {
            log.logInfo("Public-key authentication succeeded.");
            onUserAuthSuccess(log);
            recordKeyAuthSuccess(log, "Key is correct");
            return true;
        }
        if (reply.m_lastMsgType == kUserAuthFailure) {
            read.m_dbReturnPayload.takeDb(reply.m_dbReturnPayload);
            break;
        }
        log.logError("Publickey authentication failed.");
        StringBuffer name;
        ssh::sshMessageName(static_cast<uint32_t>(reply.m_lastMsgType), name);
        log.logDataSb("msgType", name);
        failCode = 4;
        recordKeyAuthFailure(log, "Protocol error");
        return false;
    }

    // The FAILURE payload tells whether the key was taken with more methods still required
    // (partial success), and it lists the methods that may continue.
    ExtPtrArraySb names;
    bool partial = false;
    if (!sshParseUserAuthFailure(read.m_dbReturnPayload, names, partial, log)) {
        names.removeAllSbs();
        log.logError("Failed to parse user auth failure message.");
        failCode = 4;
        recordKeyAuthFailure(log, "Protocol error");
        return false;
    }
    XString list;
    names.joinToXs(",", list);
    names.removeAllSbs();
    log.logInfo("Authentication failed or partial success. (4)");
    log.logDataBool("PartialSuccess4", partial);
    if (!partial)
        logRefusalHints(key, log);
    log.logDataXs("AuthList", list);
    // A password follows the key when the server reported partial success, or even after the key
    // was refused when the PubkeyOrPassword option is set. It also needs a non-null password from
    // the caller and password in the server's list.
    bool tryPassword = partial;
    if (!partial && log.hasOption("PubkeyOrPassword")) {
        log.logInfo("publickey not accepted, but continuing to authenticate the password...");
        tryPassword = true;
    }
    if (!tryPassword || password == nullptr || !list.containsSubstringIgnoreCaseUtf8("password")) {
        log.logError("Publickey authentication failed..");
        failCode = 5;
        recordKeyAuthFailure(log, "Key or username is incorrect");
        return false;
    }
    resultJsonUpdateString(log, "partialAuthResult", partial ? "publickey success. continue to authenticate with password..."
                                                             : "publickey failed. continue to authenticate with password...");
    log.logInfo("Continuing to authenticate with the password...");
    msg.clear();
    // Builds a password request as in RFC 4252 section 8, where flag byte 0 marks a plain password
    // rather than a password change.
    sshPackByte(kUserAuthRequest, msg);
    sshPackString(userUtf8, msg);
    sshPackString("ssh-connection", msg);
    sshPackString("password", msg);
    sshPackByte(0, msg);
    sshPackString(password, msg);
    if (!sendAuthMessage("USERAUTH_REQUEST (password)", msg, params, log)) {
        log.logError("Error sending login/password");
        failCode = 1;
        return false;
    }
    log.logInfo("Sent login/password");
    SshReadParams pwReply;
    if (!readAuthReply(pwReply, params, log)) {
        log.logError("Error reading PWPK user auth response.");
        failCode = 1;
        return false;
    }
    if (pwReply.m_lastMsgType == kUserAuthSuccess) {
        log.logInfo("Password authentication successful..");
        onUserAuthSuccess(log);
        recordKeyAuthSuccess(log, "Key and password are both correct");
        return true;
    }
    // Either way failCode is 5. The payload is parsed only to tell a partly accepted password from
    // a refused one, and only the refused case is passed to userAuthNonSuccess.
    if (pwReply.m_lastMsgType == kUserAuthFailure) {
        log.logError("Received SSH2_MSG_USERAUTH_FAILURE response.");
        ExtPtrArraySb more;
        bool pwPartial = false;
        const bool parsed = sshParseUserAuthFailure(pwReply.m_dbReturnPayload, more, pwPartial, log);
        more.removeAllSbs();
        failCode = 5;
        if (parsed && pwPartial) {
            // The password was taken but the server wants yet another method: the user is not
            // logged in until USERAUTH_SUCCESS.
            log.logError("The server accepted the password but requires further authentication.");
            recordKeyAuthFailure(log, "Further authentication required");
            return false;
        }
        userAuthNonSuccess(pwReply.m_dbReturnPayload, log);
        recordKeyAuthFailure(log, "Password is incorrect");
        return false;
    }
    // Any other message after the password request is a protocol error with failCode 4.
    log.logError("Password authentication failed.");
    failCode = 4;
    recordKeyAuthFailure(log, "Protocol error");
    return false;
}

} // namespace vorlane
