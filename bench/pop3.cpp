// 1,000 messages of 50 KB retrieved over one POP3 session from a local dovecot (RETR, raw
// MIME, nothing deleted): the POP3 engine's fetchSingleRaw, then python3's poplib doing the
// same against the same mailbox (bench/pop3_python.py), with both rates side by side.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/mail/Pop3.h"
#include "lib/mail/tests/DovecotServer.h"
#include "lib/mail/tests/TestPki.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/SocketParams.h"
#include "testsupport/Process.h"

#include <chrono>
#include <cstdio>
#include <string>

using namespace vorlane;
using namespace vorlane::mailtest;

namespace {

constexpr int kMessages = 1000;
// 50 * 1024 is 51,200 bytes, the minimum size of each message.
constexpr size_t kMessageSize = 50 * 1024;

// Each message is a three-line header followed by lines of 76 pseudo-random capital letters plus
// CRLF, 78 bytes per line. Lines are added while the size is below 51,200, so the final size falls
// between 51,200 and 51,277 bytes. The generator is seeded with n, so every message differs.
std::string message(int n)
{
    std::string m = "From: billing@example.com\r\nTo: customer@example.com\r\nSubject: Invoice " +
                    std::to_string(n) + "\r\n\r\n";
    uint32_t x = static_cast<uint32_t>(n);
    while (m.size() < kMessageSize) {
        for (int i = 0; i < 76; ++i) {
            x = x * 1103515245 + 12345;
            m += static_cast<char>('A' + (x >> 16) % 26);
        }
        m += "\r\n";
    }
    return m;
}

std::string scriptPath()
{
    return std::string(VO_BENCH_DIR) + "/pop3_python.py";
}

} // namespace

int main()
{
    TestPki &pki = TestPki::get();
    DovecotServer server(pki.cert("server"), pki.key("server"));
    // Both the test certificates and the dovecot server must be ready; otherwise the program exits
    // with code 1 before delivering anything.
    if (!pki.ok || !server.ready()) {
        std::fprintf(stderr, "openssl and dovecot-pop3d are needed\n");
        return 1;
    }
    for (int n = 1; n <= kMessages; ++n)
        server.deliver(std::to_string(1000000000 + n) + ".M" + std::to_string(n) + ".bench", message(n));

    LogNull log;
    _clsTls settings;
    SocketParams params(nullptr);
    Pop3 pop;
    pop.popHost.setString("127.0.0.1");
    pop.popPort = server.plainPort();
    pop.popUsername.setString("alice");
    pop.setPassword("s3cret", log);
    // The clock starts before login, so connecting, authenticating and QUIT are all counted in our
    // rate.
    const auto start = std::chrono::steady_clock::now();
    bool ok = pop.ensureTransactionState(settings, params, log);
    DataBuffer bytes;
    // The loop stops at the first failed RETR, and the later steps then see ok as false.
    for (int n = 1; ok && n <= kMessages; ++n)
        ok = pop.fetchSingleRaw(n, bytes, params, log);
    // sendQuit is evaluated before the && so that QUIT is sent even after a failed fetch.
    ok = pop.sendQuit(params, log) && ok;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok) {
        std::fprintf(stderr, "retrieval failed\n");
        return 1;
    }
    const double ours = kMessages / seconds;

    // The script is given the port, user, password and message count, and must print
    // "messages_per_second X"; otherwise python stays 0.
    const std::string figures = testsupport::runCommand("/usr/bin/python3 " + scriptPath() + " " +
                                                        std::to_string(server.plainPort()) + " alice s3cret " +
                                                        std::to_string(kMessages))
                                    .out;
    double python = 0;
    std::sscanf(figures.c_str(), "messages_per_second %lf", &python);
    std::printf("\n%d messages of %zu KB over one POP3 session (dovecot on 127.0.0.1)\n", kMessages,
                kMessageSize / 1024);
    std::printf("%-32s %12.1f messages/s\n", "ours, RETR", ours);
    std::printf("%-32s %12.1f messages/s\n", "python3 poplib", python);
    // The ratio is ours divided by python, so a value above 1 means our engine retrieves faster.
    // It is printed only when the script returned a rate.
    if (python > 0)
        std::printf("%-32s %12.1fx\n", "ratio", ours / python);
    return 0;
}
