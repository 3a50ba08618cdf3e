// python3-aiosmtpd on 127.0.0.1 with LOGIN and PLAIN (its own) and CRAM-MD5 and XOAUTH2
// (handlers written here) for user "alice", password "s3cret pw", access token
// "ya29.token". Every message it accepts is written as N.eml (the bytes as received, after
// the server's own dot-unstuffing) and N.env (reverse path, then one recipient a line); every
// LOGIN or PLAIN attempt is a line of the file "logins".
// With a certificate it speaks TLS: implicit TLS from the first byte ("smtps"), or STARTTLS
// that it requires before MAIL and before AUTH ("starttls").
#pragma once

#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace vorlane::mailtest {

inline const char *kAiosmtpdScript = R"PY(
import asyncio, base64, hashlib, hmac, os, sys
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword, MISSING
outdir, pipelining, portfile = sys.argv[1], sys.argv[2] == '1', sys.argv[3]
tls_mode = sys.argv[4] if len(sys.argv) > 4 else 'none'
ctx = None
if tls_mode != 'none':
    import ssl
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(sys.argv[5], sys.argv[6])
USER, PASSWORD, TOKEN = b'alice', b's3cret pw', b'ya29.token'

class Handler:
    def __init__(self):
        self.count = 0
    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        if pipelining:
            responses.insert(-1, '250-PIPELINING')
        return responses
    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(outdir, str(self.count))
        with open(base + '.env', 'w') as f:
            f.write(envelope.mail_from + '\n' + ''.join(r + '\n' for r in envelope.rcpt_tos))
        with open(base + '.eml', 'wb') as f:
            f.write(envelope.original_content)
        return '250 OK'
    async def auth_CRAM__MD5(self, server, args):
        challenge = b'<1896.697170952@postoffice.example>'
        answer = await server.challenge_auth(challenge)
        if answer is MISSING:
            return AuthResult(success=False, handled=False)
        user, _, digest = answer.partition(b' ')
        expected = hmac.new(PASSWORD, challenge, hashlib.md5).hexdigest().encode()
        return AuthResult(success=user == USER and hmac.compare_digest(digest, expected), handled=False)
    async def auth_XOAUTH2(self, server, args):
        if len(args) != 2:
            return AuthResult(success=False, handled=False)
        given = base64.b64decode(args[1])
        return AuthResult(success=given == b'user=' + USER + b'\x01auth=Bearer ' + TOKEN + b'\x01\x01',
                          handled=False)

def authenticator(server, session, envelope, mechanism, data):
    ok = isinstance(data, LoginPassword) and data.login == USER and data.password == PASSWORD
    if isinstance(data, LoginPassword):
        with open(os.path.join(outdir, 'logins'), 'a') as f:
            f.write('%s %d %s\n' % (data.login.decode('latin-1'), len(data.password), 'accepted' if ok else 'refused'))
    return AuthResult(success=ok, handled=False)

async def main():
    handler = Handler()
    loop = asyncio.get_running_loop()
    if tls_mode == 'starttls':
        factory = lambda: SMTP(handler, hostname='aiosmtpd.test', authenticator=authenticator,
                               tls_context=ctx, require_starttls=True, auth_require_tls=True)
    else:
        factory = lambda: SMTP(handler, hostname='aiosmtpd.test', authenticator=authenticator,
                               auth_require_tls=False)
    server = await loop.create_server(factory, '127.0.0.1', 0, ssl=ctx if tls_mode == 'smtps' else None)
    with open(portfile + '.tmp', 'w') as f:
        f.write(str(server.sockets[0].getsockname()[1]))
    os.rename(portfile + '.tmp', portfile)
    await server.serve_forever()

asyncio.run(main())
)PY";

// The login methods the server takes, with the credentials that pass.
struct Method {
    const char *name;
    const char *method;
    const char *password;
    const char *token;
};

inline const Method kMethods[] = {
    {"LOGIN", "LOGIN", "s3cret pw", ""},
    {"PLAIN", "PLAIN", "s3cret pw", ""},
    {"CRAM_MD5", "CRAM-MD5", "s3cret pw", ""},
    {"XOAUTH2", "XOAUTH2", "", "ya29.token"},
};

class AiosmtpdServer {
public:
    // tlsMode "none", "smtps" or "starttls"; certificate and key files for the TLS modes.
    explicit AiosmtpdServer(bool pipelining, const std::string &tlsMode = "none", const std::string &cert = "",
                            const std::string &key = "")
        : m_dir("aiosmtpd"), m_script(m_dir.path() + "/server.py")
    {
        std::ofstream(m_script) << kAiosmtpdScript;
        const std::string portFile = m_dir.path() + "/port";
        // The system interpreter: the one that has the Debian modules.
        testsupport::startServerAwaitingPort({"/usr/bin/python3", m_script, m_dir.path(), pipelining ? "1" : "0",
                                              portFile, tlsMode, cert, key},
                                             portFile, m_pid, m_port);
    }
    ~AiosmtpdServer()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }

    bool ready() const { return m_port > 0; }
    int port() const { return m_port; }

    // The n-th accepted message (from 1) and its envelope; empty when there is none.
    std::string message(int n) const { return read(m_dir.path() + "/" + std::to_string(n) + ".eml"); }
    std::string envelope(int n) const { return read(m_dir.path() + "/" + std::to_string(n) + ".env"); }
    // One line per LOGIN or PLAIN attempt: the user, the password's length in bytes and
    // "accepted" or "refused" (the password itself is never written down).
    std::string logins() const { return read(m_dir.path() + "/logins"); }

private:
    static std::string read(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    testsupport::TempDir m_dir;
    std::string m_script;
    pid_t m_pid = -1;
    int m_port = 0;
};

} // namespace vorlane::mailtest
