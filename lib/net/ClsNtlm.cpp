/*
 * Builds the base64 NTLM negotiate (type 1) and authenticate (type 3) messages, and reads the
 * base64 type 2 challenge in between. Credentials are set under the object's lock; the password is
 * kept in m_password with m_passwordKey and taken out only inside genType3. genType1 sets the
 * domain and workstation bits of m_negotiateFlags. genType3 then intersects those flags with the
 * challenge's, picks text encoding and version block from the result, and appends payloads after a
 * zeroed fixed header whose security buffers it fills in. The responses come from the version 1 or
 * version 2 helpers, with a random client challenge and the current timestamp unless fixed values
 * were given.
 */
#include "lib/net/ClsNtlm.h"

#include "lib/core/LogBase.h"
#include "lib/core/SysTime.h"
#include "lib/crypto/GlobalRandom.h"
#include "lib/net/NtlmResponses.h"
#include "lib/core/ContentCoding.h"
#include "platform/posix/CodePage.h"
#include "platform/posix/OsVersion.h"

#include <cstring>
#include <new>

namespace vorlane {

namespace {

constexpr uint32_t kNegotiateUnicode = 0x1;
constexpr uint32_t kOemDomainSupplied = 0x1000;
constexpr uint32_t kOemWorkstationSupplied = 0x2000;
constexpr uint32_t kNegotiateVersion = 0x02000000;

const unsigned char kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};

// Writes a security buffer (length, length, offset) at a position of the message.
void putSecurityBuffer(DataBuffer &msg, uint32_t at, uint32_t length, uint32_t offset)
{
    unsigned char *p = msg.getData() + at;
    p[0] = static_cast<unsigned char>(length);
    p[1] = static_cast<unsigned char>(length >> 8);
    p[2] = p[0];
    p[3] = p[1];
    for (int i = 0; i < 4; ++i)
        p[4 + i] = static_cast<unsigned char>(offset >> (8 * i));
}

// Appends a payload and fills its security buffer; an empty payload keeps 8 zero bytes.
void appendPayload(DataBuffer &msg, uint32_t bufferAt, const DataBuffer &payload)
{
    if (payload.getSize() == 0)
        return;
    // The offset is the current end of msg, so payloads follow the fixed header in the order they
    // are appended.
    putSecurityBuffer(msg, bufferAt, payload.getSize(), msg.getSize());
    msg.appendDb(payload);
}

uint16_t le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

struct Type2 {
    uint32_t flags = 0;
    unsigned char challenge[8] = {};
    StringBuffer targetName;
    DataBuffer targetInfo;
};

// Reads the challenge at fixed offsets: type at 8, target name buffer at 12 and 16, flags at 20,
// challenge at 24 to 31, target info buffer at 40 and 44.
bool parseType2(const DataBuffer &raw, Type2 &t, LogBase &log)
{
    DataBuffer d;
    d.appendDb(raw);
    // Appends 48 zero bytes so that these fixed-offset reads stay in bounds even for short input.
    // The range checks use the padded size.
    d.appendCharN(0, 48);
    const unsigned char *p = d.getData();
    const uint32_t size = d.getSize();
    // Compares only the first 7 bytes of the signature.
    if (std::memcmp(p, kSignature, 7) != 0) {
        log.logError("Expected TYPE2 message to begin with NTLMSSP.");
        return false;
    }
    if (le32(p + 8) != 2) {
        log.logError("TYPE2 message type not equal to 2");
        return false;
    }
    const uint32_t nameLen = le16(p + 12), nameOff = le32(p + 16);
    // Adds in 64 bits so that a large offset plus a length cannot wrap past the check.
    if (static_cast<uint64_t>(nameOff) + nameLen > size) {
        log.logError("Failed to get target name from TYPE2 message.");
        return false;
    }
    t.targetName.appendN(p + nameOff, nameLen);
    t.flags = le32(p + 20);
    std::memcpy(t.challenge, p + 24, 8);
    const uint32_t infoLen = le16(p + 40), infoOff = le32(p + 44);
    if (static_cast<uint64_t>(infoOff) + infoLen > size) {
        log.logError("Failed to get target info data from TYPE2 message.");
        return false;
    }
    t.targetInfo.append(p + infoOff, infoLen);
    return true;
}

void logAvPairs(const DataBuffer &info, LogBase &log)
{
    const unsigned char *p = info.getData();
    uint32_t left = info.getSize();
    while (left >= 4) {
        const uint16_t id = le16(p), len = le16(p + 2);
        // Stops at id 0 or at a length longer than what is left. Only ids 1 to 4 are logged, as
        // UTF-16LE text; an odd trailing byte is dropped.
        if (id == 0 || len > left - 4)
            break;
        static const char *const kNames[] = {nullptr, "nbComputer", "nbDomain", "dnsComputer", "dnsDomain"};
        if (id >= 1 && id <= 4) {
            std::u16string units(len / 2, u'\0');
            for (uint32_t i = 0; i < len / 2; ++i)
                units[i] = static_cast<char16_t>(le16(p + 4 + 2 * i));
            XString text;
            text.appendUtf16N(units.data(), static_cast<uint32_t>(units.size()));
            log.logDataXs(kNames[id], text);
        }
        p += 4 + len;
        left -= 4 + len;
    }
}

} // namespace

// The OEM code page is read once, at construction, and used later for the LM hash and for
// non-Unicode text.
ClsNtlm::ClsNtlm() : m_oemCodePage(platform::oemCodePage()) { m_passwordKey.setSecure(true); }

ClsNtlm *ClsNtlm::createNew() { return new (std::nothrow) ClsNtlm(); }

ClsNtlm::~ClsNtlm()
{
    CritSecExitor lock(*this);
    m_password.secureClear();
}

void ClsNtlm::put_UserName(const XString &text)
{
    CritSecExitor lock(*this);
    m_userName.copyFromXs(text);
}

void ClsNtlm::put_Domain(const XString &text)
{
    CritSecExitor lock(*this);
    m_domain.copyFromXs(text);
}

void ClsNtlm::put_Workstation(const XString &text)
{
    CritSecExitor lock(*this);
    m_workstation.copyFromXs(text);
}

void ClsNtlm::put_Password(XString &text)
{
    CritSecExitor lock(*this);
    // Also marks the caller's XString secure.
    text.setSecure(true);
    LogNull log;
    m_password.setSecString(m_passwordKey, text.getUtf8(), log);
}

// Any value other than 2 selects version 1.
void ClsNtlm::put_NtlmVersion(int32_t version) { m_ntlmVersion = version == 2 ? 2 : 1; }

// Replaces the random client challenge and the current timestamp in every later genType3. Both
// pointers must hold 8 bytes.
void ClsNtlm::setFixedClientData(const unsigned char *clientChallenge8, const unsigned char *timestamp8)
{
    m_haveFixedClientData = true;
    std::memcpy(m_fixedClientChallenge, clientChallenge8, 8);
    std::memcpy(m_fixedTimestamp, timestamp8, 8);
}

// Appends 8 bytes: the OS major and minor versions, the build as a little-endian 16-bit value,
// three zero bytes and then 15.
void ClsNtlm::appendVersionBlock(DataBuffer &msg)
{
    uint32_t major = 0, minor = 0, build = 0;
    platform::osVersion(major, minor, build);
    msg.appendByte(static_cast<uint8_t>(major));
    msg.appendByte(static_cast<uint8_t>(minor));
    msg.appendUint16Le(static_cast<uint16_t>(build));
    msg.appendCharN(0, 3);
    msg.appendByte(15);
}

bool ClsNtlm::genType1(XString &out, LogBase &log)
{
    CritSecExitor lock(*this);
    // The supplied bits are set only when there is a value to send, and cleared otherwise.
    m_negotiateFlags = m_domain.isEmpty() ? m_negotiateFlags & ~kOemDomainSupplied : m_negotiateFlags | kOemDomainSupplied;
    m_negotiateFlags = m_workstation.isEmpty() ? m_negotiateFlags & ~kOemWorkstationSupplied
                                               : m_negotiateFlags | kOemWorkstationSupplied;
    DataBuffer msg;
    msg.append(kSignature, 8);
    msg.appendUint32Le(1);
    msg.appendUint32Le(m_negotiateFlags);
    // Reserves the domain and workstation security buffers at 16 and 24. They stay zero when the
    // payload is empty.
    msg.appendCharN(0, 16);
    if ((m_negotiateFlags & kNegotiateVersion) != 0)
        appendVersionBlock(msg);
    DataBuffer domain, workstation;
    domain.append(m_domain.getAnsi(), m_domain.sizeAnsi());
    workstation.append(m_workstation.getAnsi(), m_workstation.sizeAnsi());
    appendPayload(msg, 16, domain);
    appendPayload(msg, 24, workstation);
    StringBuffer flags;
    flags.append("0x");
    flags.appendHex(m_negotiateFlags, true, 0);
    log.logDataSb("t1_flags", flags);
    StringBuffer b64;
    const bool ok = b64.appendBase64(msg.getData(), msg.getSize());
    out.setFromSbUtf8(b64);
    // out is set even when base64 encoding fails; the return value tells the caller.
    return ok;
}

bool ClsNtlm::genType3(XString &challenge, XString &out, LogBase &log)
{
    CritSecExitor lock(*this);
    LogContextExitor ctx(log, "genType3");
    XString password;
    password.setSecure(true);
    m_password.getSecString(m_passwordKey, password, log);

    DataBuffer raw;
    const StringBuffer &c = challenge.getUtf8Sb();
    ContentCoding::decodeBase64ToDb(c.getString(), c.getSize(), raw);
    Type2 t2;
    if (!parseType2(raw, t2, log)) {
        log.logError("Failed to decode TYPE2 input message.");
        return false;
    }
    log.logDataSb("TargetName", t2.targetName);
    logAvPairs(t2.targetInfo, log);
    StringBuffer hex;
    hex.append("0x");
    hex.appendHex(t2.flags, true, 0);
    log.logDataSb("t2_flags", hex);
    // Only flags both sides set are used from here on: for Unicode text, the version block and the
    // type 3 flags field.
    const uint32_t flags = m_negotiateFlags & t2.flags;
    hex.setString("0x");
    hex.appendHex(flags, true, 0);
    log.logDataSb("t3_flags", hex);

    DataBuffer msg;
    msg.append(kSignature, 8);
    msg.appendUint32Le(3);
    // Reserves the six security buffers at 12 to 59: LM, NT, domain, user, workstation, and one
    // left zero. The flags follow at 60.
    msg.appendCharN(0, 48);
    msg.appendUint32Le(flags);
    if ((flags & kNegotiateVersion) != 0) {
        log.logInfo("Adding version structure to TYPE3 message.");
        appendVersionBlock(msg);
    }
    auto textBytes = [&](XString &text, DataBuffer &bytes) {
        if ((flags & kNegotiateUnicode) != 0)
            text.getUtf16Le(false, bytes);
        else
            text.getConvertedToCodePage(static_cast<int32_t>(m_oemCodePage), bytes);
    };
    DataBuffer domain, user, workstation;
    textBytes(m_domain, domain);
    textBytes(m_userName, user);
    textBytes(m_workstation, workstation);
    log.logDataXs("ntlmDomain", m_domain);
    log.logDataXs("ntlmUsername", m_userName);
    log.logDataXs("workstation", m_workstation);
    appendPayload(msg, 28, domain);
    appendPayload(msg, 36, user);
    appendPayload(msg, 44, workstation);

    log.logInfo("Generating random client challenge.");
    unsigned char clientChallenge[8];
    unsigned char timestamp[8];
    if (m_haveFixedClientData) {
        std::memcpy(clientChallenge, m_fixedClientChallenge, 8);
        std::memcpy(timestamp, m_fixedTimestamp, 8);
    } else {
        // Fails without setting out when random bytes cannot be had.
        if (!GlobalRandom::fillRandomBytes(8, clientChallenge))
            return false;
        DataBuffer now;
        ntlmTimestamp(now);
        std::memcpy(timestamp, now.getData(), 8);
    }
    log.logDataHex("ClientChallenge", clientChallenge, 8);
    log.logDataInt("NtlmVersion", m_ntlmVersion);

    DataBuffer ntHash, lm, nt;
    ntHash.setSecure(true);
    ntlmNtHash(password, ntHash);
    if (m_ntlmVersion == 1) {
        LogContextExitor v1(log, "ntlmVersion1");
        LogContextExitor v1r(log, "computeNtlmV1Response");
        DataBuffer lmHash;
        lmHash.setSecure(true);
        ntlmLmHash(password, m_oemCodePage, lmHash);
        // Version 1 takes the server's own flags, not the intersection, together with both
        // challenges.
        ntlmV1Responses(ntHash, lmHash, t2.flags, t2.challenge, clientChallenge, lm, nt);
    } else {
        LogContextExitor v2(log, "ntlmVersion2");
        DataBuffer owf;
        // Version 2 derives a key from the NT hash, user and domain, then uses the timestamp and
        // target info. A failure in either step returns false without output.
        if (!ntlmNtowfV2(ntHash, m_userName, m_domain, owf, log) ||
            !ntlmV2Responses(owf, t2.challenge, clientChallenge, timestamp, t2.targetInfo, lm, nt, log))
            return false;
    }
    log.logDataHexDb("LmResponse", lm);
    log.logDataHexDb("NtResponse", nt);
    // The responses are appended after the three name payloads, so they come last in the message.
    appendPayload(msg, 12, lm);
    appendPayload(msg, 20, nt);
    StringBuffer b64;
    const bool ok = b64.appendBase64(msg.getData(), msg.getSize());
    out.setFromSbUtf8(b64);
    return ok;
}

} // namespace vorlane
