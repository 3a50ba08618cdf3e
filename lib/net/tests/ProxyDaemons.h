// Proxy servers the interop tests start on loopback: dante (SOCKS4/5), tinyproxy (HTTP
// CONNECT with Basic) and a small python3 server for what those daemons cannot do here
// (SOCKS5 user/password without a system account, NTLM). Each runs from its own config in
// a temporary folder on a free port and is stopped by its process id.
#pragma once

#include "lib/net/tests/NetTestUtil.h"
#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace vorlane::nettest {

inline int freePort()
{
    Listener l;
    return l.port();
}

inline bool waitForPort(int port, int seconds = 10)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        const bool ok = ::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        ::close(s);
        if (ok)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

class Daemon {
public:
    // Starts argv[0] (searched on PATH) and waits until it accepts on port.
    Daemon(const std::vector<std::string> &argv, int port) : m_port(port)
    {
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        if (::posix_spawnp(&m_pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
            m_pid = -1;
        m_ready = m_pid > 0 && waitForPort(port);
    }
    ~Daemon()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    bool ready() const { return m_ready; }
    int port() const { return m_port; }

private:
    pid_t m_pid = -1;
    int m_port;
    bool m_ready = false;
};

inline std::string danteConfig(const std::string &dir, int port, bool usernameMethod)
{
    return "logoutput: " + dir + "/dante.log\n"
           "internal: 127.0.0.1 port = " + std::to_string(port) + "\n"
           "external: 127.0.0.1\n"
           "clientmethod: none\n"
           "socksmethod: " + (usernameMethod ? "username" : "none") + "\n" +
           // Run as root, the daemon wants accounts to switch to; otherwise it stays as it is.
           (::geteuid() == 0 ? "user.privileged: root\nuser.unprivileged: nobody\n" : "") +
           "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
           "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n";
}

inline std::string tinyproxyConfig(const std::string &dir, int port)
{
    return "Port " + std::to_string(port) + "\n"
           "Listen 127.0.0.1\n"
           "Timeout 30\n"
           "MaxClients 20\n"
           "Allow 127.0.0.1\n"
           "BasicAuth alice s3cret\n"
           "LogFile \"" + dir + "/tinyproxy.log\"\n"
           "PidFile \"" + dir + "/tinyproxy.pid\"\n";
}

// SOCKS5 with user/password (RFC 1929) and an HTTP proxy that asks for NTLM and checks the
// NTLMv2 proof of user "User", domain "Domain", password "Password" (NT hash from MS-NLMP),
// on the ports given on its command line. Each accepted request is appended to a log file.
inline const char *kPythonProxyScript = R"PY(
import base64, hmac, hashlib, socket, struct, sys, threading
mode, port, logpath = sys.argv[1], int(sys.argv[2]), sys.argv[3]
NT_HASH = bytes.fromhex('a4f49c406510bdcab6824ee7c30fd852')
CHALLENGE = bytes.fromhex('0123456789abcdef')
def log(line):
    with open(logpath, 'a') as f: f.write(line + '\n')
def recvn(c, n):
    b = b''
    while len(b) < n:
        x = c.recv(n - len(b))
        if not x: raise EOFError
        b += x
    return b
def pipe(a, b):
    try:
        while True:
            d = a.recv(65536)
            if not d: break
            b.sendall(d)
    except OSError: pass
    try: b.shutdown(socket.SHUT_WR)
    except OSError: pass
def tunnel(c, host, port):
    t = socket.create_connection((host, port))
    threading.Thread(target=pipe, args=(t, c), daemon=True).start()
    pipe(c, t)
def socks5(c):
    ver, n = recvn(c, 2)
    methods = recvn(c, n)
    if 2 not in methods:
        c.sendall(b'\x05\xff'); return
    c.sendall(b'\x05\x02')
    recvn(c, 1); user = recvn(c, recvn(c, 1)[0]); pw = recvn(c, recvn(c, 1)[0])
    ok = user == b'bob' and pw == b'pw5'
    c.sendall(b'\x01' + (b'\x00' if ok else b'\x01'))
    if not ok: return
    head = recvn(c, 4)
    if head[3] == 3:
        host = recvn(c, recvn(c, 1)[0]).decode(); log('domain ' + host); host = '127.0.0.1'
    else:
        host = socket.inet_ntoa(recvn(c, 4)); log('ipv4 ' + host)
    port = struct.unpack('>H', recvn(c, 2))[0]
    c.sendall(b'\x05\x00\x00\x03\x09bound.tst' + struct.pack('>H', 4242))
    tunnel(c, host, port)
def read_head(c):
    b = b''
    while not b.endswith(b'\r\n\r\n'):
        x = c.recv(1)
        if not x: raise EOFError
        b += x
    return b.decode('latin-1')
def ntlm_token(head):
    for line in head.split('\r\n'):
        if line.lower().startswith('proxy-authorization: ntlm '):
            return base64.b64decode(line.split(' ', 2)[2])
    return None
def type2():
    info = bytes.fromhex('02000c0044006f006d00610069006e0001000c00530065007200760065007200' '00000000')
    name = 'Server'.encode('utf-16-le')
    m = b'NTLMSSP\x00' + struct.pack('<I', 2) + struct.pack('<HHI', len(name), len(name), 48)
    m += struct.pack('<I', 0xE2898235) + CHALLENGE + b'\x00' * 8 + struct.pack('<HHI', len(info), len(info), 60)
    return m + name + info
def field(m, at):
    n, _, off = struct.unpack('<HHI', m[at:at+8]); return m[off:off+n]
def check_type3(m):
    user = field(m, 36).decode('utf-16-le'); dom = field(m, 28).decode('utf-16-le'); nt = field(m, 20)
    owf = hmac.new(NT_HASH, (user.upper() + dom).encode('utf-16-le'), hashlib.md5).digest()
    proof = hmac.new(owf, CHALLENGE + nt[16:], hashlib.md5).digest()
    return proof == nt[:16]
def http_ntlm(c):
    head = read_head(c)
    t1 = ntlm_token(head)
    if t1 is None or t1[8:12] != b'\x01\x00\x00\x00':
        c.sendall(b'HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM\r\nContent-Length: 0\r\n\r\n'); return
    body = b'challenge body'
    c.sendall(b'HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM ' + base64.b64encode(type2()) +
              b'\r\nContent-Length: ' + str(len(body)).encode() + b'\r\n\r\n' + body)
    head = read_head(c)
    t3 = ntlm_token(head)
    ok = t3 is not None and check_type3(t3)
    log('type3 ' + ('valid' if ok else 'invalid'))
    if mode == 'ntlm10':
        c.sendall(b'HTTP/1.0 407 Proxy Authentication Required\r\n\r\n'); return
    if not ok:
        c.sendall(b'HTTP/1.1 407 Proxy Authentication Required\r\n\r\n'); return
    c.sendall(b'HTTP/1.1 200 Connection established\r\n\r\n')
    target = head.split(' ')[1]
    host, port = target.rsplit(':', 1)
    tunnel(c, host, int(port))
def serve(c):
    try:
        socks5(c) if mode == 'socks5' else http_ntlm(c)
    except Exception as e:
        pass
    finally:
        c.close()
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', port)); s.listen(16)
while True:
    c, _ = s.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)PY";

} // namespace vorlane::nettest
