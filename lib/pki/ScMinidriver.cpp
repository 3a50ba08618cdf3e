/*
 * Drives a smart-card minidriver through its function table. Container public-key blobs become RSA
 * DER or raw EC points, and PINs authenticate singly or as a JSON map of roles. Data is hashed and
 * signed with a container key. Each card call needs the table filled by acquiring a context first,
 * and an exception from it counts as failure status 1. RSA signing holds a process-wide flag while
 * it writes the key size and hash into shared globals, so RSA signatures through any instance run
 * one at a time.
 */
#include "lib/pki/ScMinidriver.h"

#include "lib/core/LogBase.h"
#include "lib/crypto/HashIds.h"
#include "lib/pubkey/PublicKey.h"
#include "lib/text/ClsJson.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace vorlane {

namespace {

constexpr uint32_t kCalgRsaSign = 0x2400;
constexpr uint32_t kCalgRsaKeyx = 0xA400;
constexpr uint32_t kCardCalgSha1 = 0x8004;
constexpr uint32_t kCardCalgSha256 = 0x800C;
constexpr uint32_t kCardCalgSha384 = 0x800D;
constexpr uint32_t kCardCalgSha512 = 0x800E;
constexpr uint32_t kErrorInvalidData = 13;

// The padding request is process-wide, so RSA signing through any card takes turns.
std::atomic<bool> g_paddingBusy{false};
// How long scSignData keeps polling for the padding flag before failing; setPaddingWaitMs changes
// it for every instance.
std::atomic<uint32_t> g_paddingWaitMs{10000};
// Written only while g_paddingBusy is held: the key's bit length and the hash id of
// rsaPaddingHash, 0 when the padding hash is none.
uint32_t g_padKeyBits = 0;
int g_padHashId = 0;
int g_padThird = 0;

uint32_t le32(const unsigned char *p)
{
    // Little-endian read; p[3] is widened before the 24-bit shift so a top byte above 0x7F cannot
    // overflow a signed int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void derLength(size_t n, std::string &out)
{
    // Short form below 0x80, otherwise 0x80 plus the byte count and then the length big-endian;
    // e.g. 300 (0x012C) becomes 82 01 2C.
    if (n < 0x80) {
        out += static_cast<char>(n);
        return;
    }
    std::string bytes;
    for (; n != 0; n >>= 8)
        bytes.insert(bytes.begin(), static_cast<char>(n & 0xFF));
    out += static_cast<char>(0x80 | bytes.size());
    out += bytes;
}

void derUnsigned(const unsigned char *bigEndian, size_t n, std::string &out)
{
    // Leading zeros are stripped, keeping one byte, and a zero is put back when the top bit is set
    // so the INTEGER stays positive; e.g. exponent bytes 00 01 00 01 become 02 03 01 00 01.
    while (n > 1 && *bigEndian == 0) {
        ++bigEndian;
        --n;
    }
    std::string v(reinterpret_cast<const char *>(bigEndian), n);
    if (v.empty() || (static_cast<unsigned char>(v[0]) & 0x80) != 0)
        v.insert(v.begin(), '\0');
    out += '\x02';
    derLength(v.size(), out);
    out += v;
}

void logScardError(uint32_t status, LogBase &log)
{
    log.logWindowsError(status);
    log.logDataHexInt("scardError", status);
}

uint32_t calgOf(const XString &hashName)
{
    switch (_voHash::hashIdFromName(const_cast<XString &>(hashName).getUtf8())) {
    case _voHash::kSha1: return kCardCalgSha1;
    case _voHash::kSha384: return kCardCalgSha384;
    case _voHash::kSha512: return kCardCalgSha512;
    // Any unrecognised name, including an empty one, falls back to the SHA-256 constant.
    default: return kCardCalgSha256;
    }
}

} // namespace

void ScMinidriver::setPaddingWaitMs(uint32_t ms)
{
    g_paddingWaitMs = ms;
}

bool ScMinidriver::containerKeyBlobToKey(const std::vector<unsigned char> &blob, DataBuffer &out, bool &isEcc,
                                         LogBase &log)
{
    out.clear();
    isEcc = false;
    if (blob.size() < 8)
        return false;
    // For RSA the bit length sits at offset 12, the exponent at 16 and a little-endian modulus of
    // bits/8 bytes at 20. A 2048-bit key therefore needs 276 bytes, and the output is SEQUENCE {
    // modulus, exponent }.
    const uint32_t alg = le32(blob.data() + 4);
    if (alg == kCalgRsaSign || alg == kCalgRsaKeyx) {
        if (blob.size() < 20)
            return false;
        const uint32_t bits = le32(blob.data() + 12);
        const uint32_t exponent = le32(blob.data() + 16);
        const size_t n = bits / 8;
        if (n == 0 || blob.size() < 20 + n)
            return false;
        std::vector<unsigned char> modulus(blob.begin() + 20, blob.begin() + 20 + static_cast<long>(n));
        std::reverse(modulus.begin(), modulus.end());
        const unsigned char e[4] = {static_cast<unsigned char>(exponent >> 24), static_cast<unsigned char>(exponent >> 16),
                                    static_cast<unsigned char>(exponent >> 8), static_cast<unsigned char>(exponent)};
        std::string body;
        derUnsigned(modulus.data(), modulus.size(), body);
        derUnsigned(e, 4, body);
        std::string der = "\x30";
        derLength(body.size(), der);
        der += body;
        return out.append(der.data(), static_cast<uint32_t>(der.size()));
    }
    const struct {
        const char *magic;
        const char *name;
        size_t coordinate;
    } kCurves[] = {{"ECK1", "ecdhe_p256", 32}, {"ECS1", "ecdsa_p256", 32}, {"ECK3", "ecdhe_p384", 48},
                   {"ECS3", "ecdsa_p384", 48}, {"ECK5", "ecdhe_p521", 66}, {"ECS5", "ecdsa_p521", 66}};
    // Otherwise the first four bytes pick a curve, and the bytes after the 8-byte header must
    // split into two coordinates of its size. E.g. a 72-byte P-256 blob gives (72-8)/2 = 32 and
    // the 65-byte point 04 || X || Y.
    for (const auto &c : kCurves) {
        if (std::memcmp(blob.data(), c.magic, 4) != 0)
            continue;
        log.logData("eccKeyType", c.name);
        const size_t keyDataLen = (blob.size() - 8) / 2;
        if (keyDataLen != c.coordinate) {
            log.logError("unexpected key data len");
            log.logDataUInt32("keyDataLen", static_cast<uint32_t>(keyDataLen));
            return false;
        }
        isEcc = true;
        const unsigned char uncompressed = 0x04;
        return out.append(&uncompressed, 1) && out.append(blob.data() + 8, static_cast<uint32_t>(2 * keyDataLen));
    }
    log.logError("unknown key type");
    log.logDataHexInt("dwMagic", le32(blob.data()));
    return false;
}

bool ScMinidriver::getContainerKeys(uint8_t index, _voPublicKey &sigKey, _voPublicKey &kexKey, LogBase &log)
{
    std::lock_guard<std::mutex> guard(m_lock);
    LogContextExitor ctx(log, "getContainerKeys");
    sigKey.clearKey();
    // Both keys are cleared first, so a key whose blob is empty comes back empty.
    kexKey.clearKey();
    if (!functions.getContainerInfo) {
        log.logError("Must first AcquireContext.");
        return false;
    }
    ScContainerInfo info;
    uint32_t status = 1;
    try {
        status = functions.getContainerInfo(index, info);
    } catch (...) {
        status = 1;
    }
    if (status != 0) {
        logScardError(status, log);
        return false;
    }
    bool ok = true;
    // Because ok is evaluated last, each non-empty blob is still converted after an earlier
    // failure, and any failure makes the result false.
    for (auto [blob, key] : {std::pair{&info.sigPublicKey, &sigKey}, std::pair{&info.kexPublicKey, &kexKey}}) {
        if (blob->empty())
            continue;
        DataBuffer der;
        bool isEcc = false;
        ok = containerKeyBlobToKey(*blob, der, isEcc, log) &&
             (isEcc ? key->loadEccPublicRaw(der, log) : key->loadAnyDer(der, log)) && ok;
    }
    return ok;
}

bool ScMinidriver::needsLoginEveryTime(LogBase &log) const
{
    // The prefixes are compared over exactly their own lengths, so any card name that starts with
    // either one matches.
    return log.getOptions().containsSubstringIgnoreCase("CardLoginEveryTime") ||
           std::strncmp(cardName.getString(), "IDPrime MD", 10) == 0 ||
           std::strncmp(cardName.getString(), "CryptoCard Graphite", 19) == 0;
}

ScPinStatus ScMinidriver::pinAuthenticate(uint32_t pinId, const unsigned char *pin, uint32_t n, LogBase &log)
{
    LogContextExitor ctx(log, "pinAuthenticate");
    log.logDataSb("cardName", cardName);
    log.logDataSb("atr", atr);
    // The stored PIN is wiped before trying, so after a failure no earlier PIN remains.
    m_pin.secureClear();
    uint32_t attemptsLeft = 0;
    uint32_t status = 1;
    try {
        // The extended call takes the numeric id; the older call takes a role name, "admin" for id
        // 2 and "user" for every other id.
        if (functions.authenticateEx)
            status = functions.authenticateEx(pinId, pin, n, attemptsLeft);
        else if (functions.authenticatePin)
            status = functions.authenticatePin(pinId == 2 ? "admin" : "user", pin, n, attemptsLeft);
        else {
            log.logError("Must first AcquireContext.");
            return ScPinStatus::OtherError;
        }
    } catch (...) {
        status = 1;
    }
    if (status == 0) {
        m_authenticated = true;
        m_role = pinId;
        m_pin.setSecure(true);
        m_pin.append(pin, n);
        return ScPinStatus::Success;
    }
    // A failure also drops authenticated state and role left by an earlier success.
    m_authenticated = false;
    m_role = 0;
    if (status == kScardWrongChv) {
        log.logError("Incorrect PIN.");
        log.logDataUInt32("numAttemptsRemaining", attemptsLeft);
        return ScPinStatus::WrongPin;
    }
    if (status == kScardChvBlocked) {
        log.logError("PIN is already blocked because of too many incorrect attempts.");
        return ScPinStatus::Blocked;
    }
    logScardError(status, log);
    return ScPinStatus::OtherError;
}

bool ScMinidriver::multiPinAuthenticate(XString &pin, LogBase &log)
{
    const char *text = pin.getUtf8();
    // Text without any of { } : " is a single PIN for id 1; anything else must parse as a JSON
    // object mapping role name to PIN.
    if (std::strpbrk(text, "{}:\"") == nullptr)
        return pinAuthenticate(1, reinterpret_cast<const unsigned char *>(text), static_cast<uint32_t>(std::strlen(text)),
                               log) == ScPinStatus::Success;
    LogContextExitor ctx(log, "multiPinAuthenticate");
    ClsJsonObject *json = ClsJsonObject::createNewCls();
    if (json == nullptr)
        return false;
    DataBuffer body;
    body.setSecure(true);
    body.appendStr(text);
    bool ok = json->loadJson(body, log);
    const int32_t size = ok ? json->get_Size() : 0;
    for (int32_t i = 0; ok && i < size; ++i) {
        XString name, value;
        value.setSecure(true);
        json->NameAt(i, name);
        json->StringAt(i, value);
        StringBuffer role(name.getUtf8());
        role.trimWhitespace();
        role.toLowerCase();
        log.logDataSb("role", role);
        // Names are trimmed and lowercased. Any name containing "admin" maps to 2, a single digit
        // 3 to 7 to itself, and the rest to 1; e.g. {"User":"1","Admin":"2","5":"3"} tries ids 1,
        // 2 and 5 in order and stops at the first failure.
        uint32_t pinId = 1;
        if (role.containsSubstring("admin"))
            pinId = 2;
        else if (role.getSize() == 1 && role.getString()[0] >= '3' && role.getString()[0] <= '7')
            pinId = static_cast<uint32_t>(role.getString()[0] - '0');
        const char *p = value.getUtf8();
        // Each call wipes the stored PIN, so after the loop only the last role's PIN and role
        // remain recorded.
        if (pinAuthenticate(pinId, reinterpret_cast<const unsigned char *>(p), static_cast<uint32_t>(std::strlen(p)),
                            log) != ScPinStatus::Success) {
            log.logError("PIN authentication failed for the role.");
            ok = false;
            break;
        }
        log.logInfo("PIN authentication succeeded for the role.");
    }
    json->decRefCount();
    return ok;
}

bool ScMinidriver::scSignData(uint8_t index, const char *keySpec, const char *dataHashName, const DataBuffer &data,
                              DataBuffer &sigOut, LogBase &log)
{
    LogContextExitor ctx(log, "scSignData");
    log.logInfo("Using ScMinidriver to sign...");
    log.logDataSb("cardName", cardName);
    log.logDataSb("atr", atr);
    sigOut.clear();
    if (!functions.signData) {
        log.logError("Must first AcquireContext.");
        return false;
    }
    log.logDataUInt32("containerIndex", index);
    log.logData("keyspec", keySpec != nullptr ? keySpec : "");
    log.logData("hashAlg", dataHashName != nullptr ? dataHashName : "");
    log.logDataUInt32("inDataSize", data.getSize());

    _voPublicKey sigKey, kexKey;
    if (!getContainerKeys(index, sigKey, kexKey, log)) {
        log.logError("Unable to get information about the key container.");
        return false;
    }
    if (sigKey.isEmpty() && kexKey.isEmpty()) {
        log.logError("The key container exists but does not contain any keys.");
        return false;
    }
    StringBuffer spec(keySpec != nullptr ? keySpec : "");
    // A keySpec containing "sig" asks for the signature key, and the other key is used when the
    // requested one is empty.
    bool useSig = spec.containsSubstringIgnoreCase("sig");
    if (useSig && sigKey.isEmpty()) {
        log.logInfo("Warning: This key container has only a key-exchange key, so it will be used.");
        useSig = false;
    } else if (!useSig && kexKey.isEmpty()) {
        log.logInfo("Warning: This key container has only a signature key, so it will be used.");
        useSig = true;
    }
    const _voPublicKey &key = useSig ? sigKey : kexKey;
    ScSigningInfo info;
    info.containerIndex = index;
    const bool rsa = key.isRsa();
    if (rsa) {
        log.logDataXs("rsaPaddingHash", rsaPaddingHash);
        log.logDataXs("rsaPaddingScheme", rsaPaddingScheme);
        // For RSA, keySpec is 2 for the signature key and 1 for the exchange key. The scheme text
        // gives 4 when it contains pss, 1 when it contains none, and 2 otherwise.
        info.keySpec = useSig ? 2 : 1;
        info.hashAlg = rsaPaddingHash.equalsIgnoreCaseUtf8("none") ? 0 : calgOf(rsaPaddingHash);
        StringBuffer scheme(rsaPaddingScheme.getUtf8());
        info.paddingType = scheme.containsSubstringIgnoreCase("pss") ? 4 : scheme.containsSubstringIgnoreCase("none") ? 1 : 2;
    } else {
        const uint32_t bits = key.getBitLength();
        const uint32_t base = useSig ? 3 : 6;
        // For ECC, keySpec is 3 for signature or 6 for exchange, plus 0, 1 or 2 for 256, 384 or
        // any other bit length; e.g. a 384-bit exchange key gives 7.
        info.keySpec = base + (bits == 256 ? 0 : bits == 384 ? 1 : 2);
    }
    StringBuffer hashName(dataHashName != nullptr ? dataHashName : "");
    hashName.trimWhitespace();
    // With no hash name, or one containing "none", the data goes to the card as given; otherwise
    // only its digest does.
    if (hashName.getSize() == 0 || hashName.containsSubstringIgnoreCase("none")) {
        info.data.appendDb(data);
    } else {
        const int id = _voHash::hashIdFromName(hashName.getString());
        log.logDataInt("dataHashAlgId", id);
        if (!_voHash::hashToBuffer(data.getData(), data.getSize(), id, info.data))
            return false;
        log.logDataUInt32("hashSize", info.data.getSize());
    }

    if (rsa) {
        uint32_t waited = 0;
        bool expected = false;
        // A failed exchange writes the current value into expected, so expected is reset each
        // pass. With the default 10000 ms the wait fails once waited reaches 10050, after 201
        // sleeps of 50 ms.
        while (!g_paddingBusy.compare_exchange_weak(expected, true)) {
            expected = false;
            if (waited > g_paddingWaitMs) {
                log.logError("Another thread may have been busy with RSA signing on a smart card.");
                log.logError("Timed out in thread safety wait.");
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            waited += 50;
        }
        g_padKeyBits = key.getBitLength();
        g_padHashId = info.hashAlg == 0 ? 0 : _voHash::hashIdFromName(rsaPaddingHash.getUtf8());
        g_padThird = -1;
    }
    uint32_t status = 1;
    try {
        status = functions.signData(info);
    } catch (...) {
        status = 1;
    }
    // The flag is released whatever the status, even after an exception; every earlier return
    // happens while the flag is not held.
    if (rsa) {
        g_padKeyBits = 0;
        g_paddingBusy = false;
    }
    bool ok = false;
    if (status == 0) {
        if (!info.signature.empty()) {
            sigOut.append(info.signature.data(), static_cast<uint32_t>(info.signature.size()));
            // The returned bytes are reversed, the same flip that containerKeyBlobToKey applies to
            // the blob's modulus.
            sigOut.reverseBytes();
            ok = true;
        } else {
            log.logError("No pbSignedData and/or cbSignedData.");
        }
    } else if (status == kErrorInvalidData) {
        log.logError("An error occurred in the CspPadData callback function...");
    } else {
        logScardError(status, log);
        if (status == kScardSecurityViolation)
            log.logError("Did you forget to set the smartcard PIN?");
    }
    log.logInfo(ok ? "Success." : "Failed.");
    return ok;
}

} // namespace vorlane
