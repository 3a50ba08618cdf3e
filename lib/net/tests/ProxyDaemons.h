// Proxy servers the interop tests start on loopback: dante (SOCKS4/5), tinyproxy (HTTP
// CONNECT with Basic) and a small python3 server for what those daemons cannot do here
// (SOCKS5 user/password without a system account, NTLM). Each runs from its own config in
// a temporary folder and is stopped by its process id.
#pragma once

#include "lib/net/tests/NetTestUtil.h"
#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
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

// True when the process, or one of its children, holds a socket that listens on the port: the
// readiness of a daemon that must be given its port, told apart from anything else that might
// have taken the same port meanwhile.
inline bool processListensOn(pid_t pid, int port)
{
    std::set<std::string> sockets;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const size_t colon = local.rfind(':');
            if (state == "0A" && colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port)
                sockets.insert("socket:[" + inode + "]");
        }
    }
    if (sockets.empty())
        return false;
    std::vector<pid_t> family{pid};
    if (DIR *procs = ::opendir("/proc")) {
        while (dirent *e = ::readdir(procs)) {
            std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
            std::string pidText, name, state;
            pid_t parent = 0;
            if (stat >> pidText >> name >> state >> parent && parent == pid)
                family.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
        }
        ::closedir(procs);
    }
    for (pid_t member : family) {
        const std::string fdDir = "/proc/" + std::to_string(member) + "/fd";
        DIR *fds = ::opendir(fdDir.c_str());
        if (fds == nullptr)
            continue;
        bool found = false;
        while (dirent *e = ::readdir(fds)) {
            char target[64] = {};
            const ssize_t n = ::readlink((fdDir + "/" + e->d_name).c_str(), target, sizeof target - 1);
            if (n > 0 && sockets.count(std::string(target, static_cast<size_t>(n))) != 0) {
                found = true;
                break;
            }
        }
        ::closedir(fds);
        if (found)
            return true;
    }
    return false;
}

// A daemon started for one test and stopped (SIGTERM) by its destructor. Readiness is a
// condition, never a fixed wait: either the daemon itself listens on the port it was given
// (checked through /proc, so a port taken by someone else in between is never mistaken for
// it; the daemon is then started again on another port), or it binds a port of its own choice
// and writes it to a file. The time bound only ends a start that can no longer succeed.
class Daemon {
public:
    static constexpr int kStartSeconds = 60;

    // argvFor builds the command line (and writes any configuration) for a given port.
    explicit Daemon(const std::function<std::vector<std::string>(int port)> &argvFor)
    {
        for (int attempt = 0; attempt < 5 && !m_ready; ++attempt) {
            stop();
            m_port = freePort();
            if (!spawn(argvFor(m_port)))
                return;
            m_ready = awaitCondition([this] { return processListensOn(m_pid, m_port); });
        }
    }
    // The daemon chooses its port and writes it, alone on a line, to portFile (atomically).
    Daemon(const std::vector<std::string> &argv, const std::string &portFile)
    {
        if (!spawn(argv))
            return;
        m_ready = awaitCondition([&] {
            std::ifstream in(portFile);
            return static_cast<bool>(in >> m_port);
        });
    }
    ~Daemon() { stop(); }
    Daemon(const Daemon &) = delete;
    Daemon &operator=(const Daemon &) = delete;

    bool ready() const { return m_ready; }
    int port() const { return m_port; }

private:
    bool spawn(const std::vector<std::string> &argv)
    {
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        if (::posix_spawnp(&m_pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
            m_pid = -1;
        return m_pid > 0;
    }
    // Polls the condition until it holds; false as soon as the daemon has ended.
    template <class Condition> bool awaitCondition(Condition ready)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kStartSeconds);
        while (std::chrono::steady_clock::now() < until) {
            if (ready())
                return true;
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }

    pid_t m_pid = -1;
    int m_port = 0;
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
// on a port of its own choice, which it writes to the port file once it listens. Each accepted
// request is appended to a log file.
// The server side of NTLM in python: the worked example of MS-NLMP (user "User", domain
// "Domain", password "Password", its NT hash and server challenge), a Type 2 message with its
// target information, and the check of a Type 3 message's NTLMv2 proof.
inline const char *kPythonNtlmServerSide = R"PY(
import base64, hmac, hashlib, struct
NT_HASH = bytes.fromhex('a4f49c406510bdcab6824ee7c30fd852')
CHALLENGE = bytes.fromhex('0123456789abcdef')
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
    return len(nt) > 16 and proof == nt[:16]
)PY";

inline const std::string kPythonProxyScript = std::string(kPythonNtlmServerSide) + R"PY(
import socket, sys, threading
import os
mode, portpath, logpath = sys.argv[1], sys.argv[2], sys.argv[3]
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
s.bind(('127.0.0.1', 0)); s.listen(16)
with open(portpath + '.tmp', 'w') as f: f.write('%d\n' % s.getsockname()[1])
os.replace(portpath + '.tmp', portpath)
while True:
    c, _ = s.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)PY";

} // namespace vorlane::nettest
