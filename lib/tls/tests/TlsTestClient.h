// Drives one client connection through the TLS channel for the tests: connect with implicit
// TLS, optionally send a request, read until the server closes.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/core/StringBuffer.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/SocketParams.h"
#include "lib/tls/SChannelVorlane.h"
#include "lib/tls/TlsCertValidation.h"
#include "lib/tls/tests/TlsPeer.h"
#include "testsupport/RecordingLog.h"

#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>

namespace vorlane::tlstest {

// Reads the whole file as bytes; a path that cannot be opened gives an empty string.
inline std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The test CA becomes a trusted root of this process (once).
inline void trustTestCa()
{
    // call_once adds the CA only on the first call, even when several threads call at once.
    static std::once_flag once;
    std::call_once(once, [] {
        DataBuffer der;
        std::string pem = readFile(dataFile("ca.pem"));
        // The base64 text runs from just after the first "-----\n" (the end of the BEGIN line) up
        // to "-----END", and its line breaks are passed on as they are.
        const size_t b = pem.find("-----\n") + 6, e = pem.find("-----END");
        der.appendEncoded(pem.substr(b, e - b).c_str(), "base64");
        LogNull log;
        TlsCertValidation::addTrustedRoot(der, log);
    });
}

// Implicit TLS to localhost:port with the test CA trusted.
inline bool connectLocalhost(SChannelVorlane &channel, _clsTls &settings, int port, LogBase &log)
{
    trustTestCa();
    SocketParams params(nullptr);
    StringBuffer host;
    host.setString("localhost");
    return channel.connectImplicitSsl(host, port, settings, 15000, params, log);
}

// Results of one runClient: reason is the connect fail reason from its SocketParams, and version
// and suite are read from the settings even when the connect failed.
struct ClientRun {
    bool connected = false;
    std::string response;
    std::string version;
    std::string suite;
    int32_t reason = 0;
    testsupport::RecordingLog log;
};

// configure edits the settings before the connect, and an empty request skips the send. Reading
// stops at the first failed receive, which is how the server's close ends it.
inline void runClient(ClientRun &run, int port, const std::function<void(_clsTls &)> &configure = {},
                      const std::string &request = "GET / HTTP/1.0\r\n\r\n", const char *host = "localhost")
{
    trustTestCa();
    SChannelVorlane channel;
    _clsTls settings;
    if (configure)
        configure(settings);
    SocketParams params(nullptr);
    StringBuffer h;
    h.setString(host);
    run.connected = channel.connectImplicitSsl(h, port, settings, 15000, params, run.log);
    run.reason = params.connectFailReason;
    run.version = settings.negotiatedTlsVersion.getString();
    run.suite = settings.negotiatedCipherSuite.getString();
    if (!run.connected)
        return;
    uint32_t sent = 0;
    // A failed send returns with connected still true and an empty response.
    if (!request.empty() && !channel.sendBytes(request.data(), static_cast<uint32_t>(request.size()), 15000, sent,
                                               params, run.log))
        return;
    for (;;) {
        DataBuffer got;
        SocketParams p(nullptr);
        if (!channel.receiveBytes(got, 15000, p, run.log))
            break;
        // Each receive appends its data, so response holds everything that arrived before the
        // failing receive.
        run.response.append(reinterpret_cast<const char *>(got.getData()), got.getSize());
    }
}

} // namespace vorlane::tlstest
