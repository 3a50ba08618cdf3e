// Windows SSPI exchanges (NTLM, Negotiate, Kerberos with the logged-on user's or given
// credentials) and the CRAM-MD5 answer. There is no SSPI on this platform: the provider
// stand-in reports no security packages, so every SSPI operation fails with the package
// messages and callers use the library's own NTLM.
#pragma once

#include "lib/core/DataBuffer.h"

#include <cstdint>

namespace vorlane {

class LogBase;
class SocketParams;
class StringBuffer;
class XString;

// Sends an exchange's tokens over a protocol and receives the peer's answers.
class PackageExchange3 {
public:
    virtual ~PackageExchange3() = default;
    virtual bool exchangePackage(DataBuffer & /*received*/, DataBuffer & /*toSend*/, SocketParams & /*params*/,
                                 LogBase & /*log*/)
    {
        return false;
    }
    virtual bool sendFinal(DataBuffer & /*token*/, SocketParams & /*params*/, LogBase & /*log*/) { return false; }
};

class MsSspi {
public:
    MsSspi();
    virtual ~MsSspi();

    int32_t numPackages() const { return m_numPackages; }
    int32_t getPackageIndex(const char *name) const;
    void setExchange(PackageExchange3 *exchange) { m_exchange = exchange; }

    bool acquireSspiCredentials(int32_t packageIndex, XString &domain, XString &user, XString &password, LogBase &log);
    bool prepareOutboundPackage(int32_t packageIndex, DataBuffer &token, const DataBuffer &peerToken, bool &done,
                                bool &complete, LogBase &log);
    bool sspiBegin(const char *packageName, XString &domain, XString &user, XString &password, DataBuffer &token,
                   LogBase &log);
    bool sspiNext(const DataBuffer &peerToken, DataBuffer &token, bool &done, bool &complete, LogBase &log);
    bool authenticate(int32_t packageIndex, XString &domain, XString &user, XString &password, SocketParams &params,
                      LogBase &log);

private:
    int32_t m_numPackages = 0;
    int32_t m_selectedPackage = -1;
    PackageExchange3 *m_exchange = nullptr;
};

class VorlaneSSPI {
public:
    VorlaneSSPI() = default;
    virtual ~VorlaneSSPI();
    VorlaneSSPI(const VorlaneSSPI &) = delete;
    VorlaneSSPI &operator=(const VorlaneSSPI &) = delete;

    int32_t getPackageIndex(const char *name);
    void setPackageExchange(PackageExchange3 *exchange);
    bool authenticate(int32_t packageIndex, XString &domain, XString &user, XString &password, SocketParams &params,
                      LogBase &log);
    bool beginExchange(const char *packageName, XString &domain, XString &user, XString &password, DataBuffer &token,
                       LogBase &log);
    bool nextExchange(const DataBuffer &peerToken, DataBuffer &token, bool &done, bool &complete, LogBase &log);

private:
    MsSspi *sspi();
    MsSspi *m_sspi = nullptr;
};

// Appends the user name, a blank and the lower-case hex HMAC-MD5 of the challenge keyed with
// the password.
void cramMd5Response(const char *userName, const char *password, const DataBuffer &challenge, StringBuffer &out);

} // namespace vorlane
