/*
 * Checks how socket failures become Windows Sockets codes, both from errno values and from
 * address-lookup errors. It also checks that address families map both ways, and that sending to a
 * peer that has closed fails with a reset code instead of a signal.
 */
#include "platform/posix/Sockets.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace platform;

TEST(Sockets, ErrnoAndLookupFailuresBecomeWindowsSocketsCodes)
{
    struct {
        int err;
        uint32_t code;
    } errnos[] = {{0, 0},
                  {EAGAIN, 10035},
                  {EINPROGRESS, 10035},
                  {ECONNRESET, 10054},
                  {EPIPE, 10054},
                  {ECONNABORTED, 10053},
                  {ECONNREFUSED, 10061},
                  {ETIMEDOUT, 10060},
                  {EADDRINUSE, 10048},
                  {EACCES, 10013},
                  {ENOTCONN, 10057},
                  {EMFILE, 10024}};
    // Zero maps to zero, and errno values such as EAGAIN and EINPROGRESS, or ECONNRESET and EPIPE,
    // share one code.
    for (const auto &e : errnos)
        EXPECT_EQ(wsaCodeOfErrno(e.err), e.code) << e.err;
    EXPECT_EQ(wsaCodeOfAddrInfoError(EAI_NONAME, 0), 11001u);
    EXPECT_EQ(wsaCodeOfAddrInfoError(EAI_AGAIN, 0), 11002u);
    EXPECT_EQ(wsaCodeOfAddrInfoError(EAI_FAIL, 0), 11003u);
    // With EAI_SYSTEM the second argument, an errno, decides the code; here it is the same code
    // ECONNREFUSED gets on its own.
    EXPECT_EQ(wsaCodeOfAddrInfoError(EAI_SYSTEM, ECONNREFUSED), 10061u);
    EXPECT_EQ(familyFromSystem(AF_INET6), kFamilyIpv6);
    EXPECT_EQ(systemFamilyOf(kFamilyIpv4), AF_INET);
}

TEST(Sockets, SendToAClosedPeerReportsAResetWithoutASignal)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ::close(pair[1]);
    // Without MSG_NOSIGNAL this would raise SIGPIPE and end the test process.
    EXPECT_EQ(socketSend(pair[0], "x", 1), -1);
    // The failed send leaves its code where wsaGetLastError reads it.
    EXPECT_EQ(wsaGetLastError(), 10054u);
    // Non-blocking mode lets the read return at once instead of waiting for data.
    EXPECT_TRUE(socketSetNonBlocking(pair[0]));
    char b;
    EXPECT_EQ(socketRecv(pair[0], &b, 1, false), 0) << "the peer's close reads as end of data";
    ::close(pair[0]);
}
