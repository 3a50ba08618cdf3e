// The transport against python3-paramiko as the server, for what Debian's sshd no longer
// serves: plain "zlib" compression from the first NEWKEYS on (before authentication), and a
// rekey the server starts in the middle of a compressed transfer, with older ciphers and MACs.
#include "lib/core/LogBase.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/SocketParams.h"
#include "lib/pubkey/SshWire.h"
#include "lib/ssh/SshAlgorithms.h"
#include "lib/ssh/SshReadParams.h"
#include "lib/ssh/SshTransport.h"
#include "testsupport/Process.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <signal.h>

using namespace vorlane;
using namespace vorlane::testsupport;

namespace {

const char *kServer = R"PY(
import os, socket, sys, paramiko, logging
if os.environ.get("PARAMIKO_DEBUG"): logging.basicConfig(level=logging.DEBUG)
portfile, keyfile, compression, ciphers, macs, kex, rekey = sys.argv[1:8]
paramiko.packet.Packetizer.REKEY_BYTES = int(rekey)
paramiko.packet.Packetizer.REKEY_BYTES_OVERFLOW_MAX = 1 << 30
paramiko.packet.Packetizer.REKEY_PACKETS_OVERFLOW_MAX = 1 << 30
key = paramiko.Ed25519Key.from_private_key_file(keyfile)
class Server(paramiko.ServerInterface):
    def check_global_request(self, kind, msg):
        return False
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(4)
with open(portfile + ".tmp", "w") as f:
    f.write(str(s.getsockname()[1]))
os.rename(portfile + ".tmp", portfile)
while True:
    c, _ = s.accept()
    t = paramiko.Transport(c)
    t.add_server_key(key)
    t.use_compression(compression == "1")
    opts = t.get_security_options()
    opts.ciphers = ciphers.split(",")
    opts.digests = macs.split(",")
    opts.kex = kex.split(",")
    t.start_server(server=Server())
)PY";

bool havePythonParamiko()
{
    return runCommand("/usr/bin/python3 -c 'import paramiko' >/dev/null 2>&1").exit == 0;
}

struct Paramiko {
    Paramiko(const std::string &compression, const std::string &ciphers, const std::string &macs,
             const std::string &kex, const std::string &rekeyBytes)
        : dir("paramiko")
    {
        const std::string script = dir.path() + "/server.py";
        writeFile(script, kServer);
        key = dir.path() + "/host";
        runCommand("ssh-keygen -q -t ed25519 -N '' -f '" + key + "' </dev/null >/dev/null 2>&1");
        startServerAwaitingPort({"/usr/bin/python3", script, dir.path() + "/port", key, compression, ciphers, macs, kex,
                                 rekeyBytes},
                                dir.path() + "/port", pid, port);
    }
    ~Paramiko()
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    }
    TempDir dir;
    std::string key;
    pid_t pid = -1;
    int port = -1;
};

} // namespace

TEST(SshTransportParamiko, ZlibBeforeAuthenticationAndRekeyMidTransfer)
{
    if (!havePythonParamiko())
        GTEST_SKIP() << "python3-paramiko is not installed";
    struct Case {
        const char *ciphers, *macs, *kex;
        bool weak;
        uint32_t cipher;
    } cases[] = {
        {"aes128-ctr", "hmac-sha2-256", "curve25519-sha256@libssh.org", false, ssh::kCipherAes128Ctr},
        {"aes192-cbc", "hmac-sha1-96", "diffie-hellman-group14-sha256", true, ssh::kCipherAes192Cbc},
        {"3des-cbc", "hmac-md5", "ecdh-sha2-nistp384", true, ssh::kCipher3desCbc},
        {"aes256-cbc", "hmac-sha2-512-etm@openssh.com", "diffie-hellman-group16-sha512", false,
         ssh::kCipherAes256Cbc},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ciphers);
        Paramiko server("1", c.ciphers, c.macs, c.kex, "40000");
        ASSERT_GT(server.port, 0);
        SshTransport *t = SshTransport::create();
        RecordingLog log;
        t->setHostname("127.0.0.1");
        t->setPort(static_cast<uint32_t>(server.port));
        t->setIdleTimeoutMs(15000);
        t->setAllowCompression(true);
        t->setAllowWeakAlgorithms(c.weak);
        const std::string fp = runCommand("ssh-keygen -l -E sha256 -f '" + server.key + ".pub' | cut -d' ' -f2").out;
        t->setAcceptedHostKeyFingerprint(fp.c_str());
        _clsTls settings;
        SocketParams params(nullptr);
        ASSERT_TRUE(t->connectAndSetup(settings, params, log)) << (log.errors.empty() ? "" : log.errors.back());
        EXPECT_EQ(t->outCipher(), c.cipher);
        EXPECT_EQ(t->outCompression(), 1u);
        EXPECT_EQ(t->inCompression(), 1u);

        DataBuffer msg;
        sshPackByte(5, msg);
        sshPackString("ssh-userauth", msg);
        uint32_t total = 0;
        ASSERT_TRUE(t->sendPacket("SERVICE_REQUEST", nullptr, msg, total, params, log));
        SshReadParams rp;
        t->initReadParams(rp);
        ASSERT_TRUE(t->readExpectedMessage(rp, false, params, log));
        EXPECT_EQ(rp.m_lastMsgType, 6);

        uint32_t x = 99;
        for (int batch = 0; batch < 40 && t->kexCount() < 3; ++batch) {
            for (int i = 0; i < 6; ++i) {
                std::string data;
                for (int k = 0; k < 2000; ++k) {
                    x = x * 1103515245u + 12345u;
                    data += static_cast<char>(x >> 24);
                }
                DataBuffer ignore;
                sshPackByte(2, ignore);
                sshPackBinaryString(data.data(), static_cast<uint32_t>(data.size()), ignore);
                ASSERT_TRUE(t->sendPacket("IGNORE", nullptr, ignore, total, params, log));
            }
            DataBuffer req;
            sshPackByte(80, req);
            sshPackString("no-such-request@example.com", req);
            sshPackByte(1, req);
            ASSERT_TRUE(t->sendPacket("GLOBAL_REQUEST", nullptr, req, total, params, log));
            SshReadParams r2;
            t->initReadParams(r2);
            ASSERT_TRUE(t->readExpectedMessage(r2, false, params, log));
            ASSERT_EQ(r2.m_lastMsgType, 82);
        }
        EXPECT_GE(t->kexCount(), 3u);
        EXPECT_EQ(t->outCompression(), 1u);
        t->decRefCount();
    }
}
