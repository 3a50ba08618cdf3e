// The client side of NTLM authentication as base64 text: the Type 1 (negotiate) message
// and, from the server's Type 2 (challenge), the Type 3 (authenticate) message with
// version 1 or version 2 responses. No signing, sealing or session key.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/core/XString.h"
#include "lib/crypto/SecureString.h"
#include "lib/runtime/ClsBase.h"

#include <cstdint>

namespace vorlane {

class LogBase;

class ClsNtlm : public ClsBase {
public:
    static constexpr uint32_t kDefaultFlags = 0x00088207;

    // Null when memory is short; the caller owns the one reference.
    static ClsNtlm *createNew();
    ~ClsNtlm() override;

    void put_UserName(const XString &text);
    void put_Domain(const XString &text);
    void put_Workstation(const XString &text);
    void put_Password(XString &text);
    // 2 stays 2; anything else is 1.
    void put_NtlmVersion(int32_t version);
    int32_t get_NtlmVersion() const { return m_ntlmVersion; }
    uint32_t get_NegotiateFlags() const { return m_negotiateFlags; }
    void put_NegotiateFlags(uint32_t flags) { m_negotiateFlags = flags; }

    bool genType1(XString &out, LogBase &log);
    bool genType3(XString &challenge, XString &out, LogBase &log);

    // Fixes the client challenge and the timestamp of the next Type 3 message (8 bytes each)
    // so that a message can be compared with published examples; normally they are random
    // and the current time.
    void setFixedClientData(const unsigned char *clientChallenge8, const unsigned char *timestamp8);

private:
    ClsNtlm();
    void appendVersionBlock(DataBuffer &msg);

    XString m_userName;
    XString m_domain;
    XString m_workstation;
    voSecureString m_password;
    DataBuffer m_passwordKey;
    int32_t m_ntlmVersion = 1;
    uint32_t m_negotiateFlags = kDefaultFlags;
    uint32_t m_oemCodePage;
    bool m_haveFixedClientData = false;
    unsigned char m_fixedClientChallenge[8] = {};
    unsigned char m_fixedTimestamp[8] = {};
};

} // namespace vorlane
