// A scripted python http.server on 127.0.0.1 (port 0) for the connection tests: each path
// stands for one server behaviour (lengths, chunking, early close, stalls, redirects, gzip),
// and /count answers how many connections it accepted.
#pragma once

#include "lib/core/LogBase.h"
#include "lib/net/tests/ProxyDaemons.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace vorlane::httptest {

// The script is appended to the NTLM server side from ProxyDaemons, whose type2 and check_type3
// serve /ntlm. It takes the port file, plus an optional certificate and key that wrap the socket
// in TLS. The port goes to a .tmp file that is then renamed, so a reader never sees a half-written
// number. setup counts each accepted connection under a lock for /count. /redir/<code>/<n> counts
// down, e.g. /redir/307/2 to /redir/307/1 to /redir/307/0, which answers done:<verb>: plus the
// body, since a POST there is routed to do_GET with its body.
inline const std::string kScriptedServer = std::string(nettest::kPythonNtlmServerSide) + R"PY(
import http.server, socketserver, sys, os, gzip, threading, time, base64, hashlib, re
portfile = sys.argv[1]
lock = threading.Lock()
accepted = [0]
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def setup(self):
        with lock: accepted[0] += 1
        super().setup()
    def log_message(self, *a): pass
    def raw(self, data):
        self.wfile.write(data); self.wfile.flush()
    def head(self, status, fields):
        self.raw(('HTTP/1.1 %s\r\n' % status + ''.join('%s: %s\r\n' % f for f in fields) + '\r\n').encode())
    def reply(self, status, body, fields=()):
        self.head(status, list(fields) + [('Content-Length', len(body))]); self.raw(body)
    def do_POST(self):
        n = int(self.headers.get('Content-Length', '0'))
        body = self.rfile.read(n)
        if self.path.startswith('/redir/') or self.path in ('/ntlm', '/echo-headers'):
            return self.do_GET(body)
        self.reply('200 OK', body)
    def digest_ok(self, auth):
        f = dict(re.findall(r'(\w+)="?([^",]*)"?', auth[7:]))
        h = lambda t: hashlib.md5(t.encode()).hexdigest()
        ha1 = h('user:test@realm:secret')
        ha2 = h(self.command + ':' + f.get('uri', ''))
        want = h(':'.join([ha1, f.get('nonce', ''), f.get('nc', ''), f.get('cnonce', ''), f.get('qop', ''), ha2]))
        return f.get('username') == 'user' and f.get('response') == want
    def do_HEAD(self):
        self.do_GET()
    def do_GET(self, body=b''):
        p = self.path
        if getattr(self, 'drop_next', False):
            # Gone between requests: the next request on this connection gets no answer.
            self.close_connection = True
            return
        auth = self.headers.get('Authorization', '')
        if p.startswith('/redir/'):
            code, n = p.split('/')[2:4]
            if int(n) > 0:
                self.reply(code + ' Moved', b'', [('Location', '/redir/%s/%d' % (code, int(n) - 1))])
            else:
                self.reply('200 OK', ('done:%s:' % self.command).encode() + body)
        elif p == '/redir-other-host':
            self.reply('302 Found', b'', [('Location', 'http://localhost:%d/echo-auth' % self.server.server_address[1])])
        elif p.startswith('/redir-abs?u='):
            self.reply('302 Found', b'', [('Location', p[len('/redir-abs?u='):])])
        elif p.startswith('/redir-to-localhost/'):
            self.reply('302 Found', b'', [('Location', 'http://localhost:%d/%s' % (self.server.server_address[1], p[20:]))])
        elif p == '/echo-headers':
            self.reply('200 OK', (self.requestline + '\r\n' + str(self.headers)).encode() + body)
        elif p == '/ntlm':
            # Each leg of this connection: verb, NTLM message type (0: none), Content-Length, body size.
            legs = self.__dict__.setdefault('legs', [])
            tok = base64.b64decode(auth[5:]) if auth.startswith('NTLM ') else b''
            kind = tok[8] if len(tok) > 12 else 0
            legs.append('%s:%d:%s:%d' % (self.command, kind, self.headers.get('Content-Length', '-'), len(body)))
            if kind == 1:
                self.reply('401 Unauthorized', b'', [('WWW-Authenticate', 'NTLM ' + base64.b64encode(type2()).decode())])
            elif kind == 3 and check_type3(tok):
                self.reply('200 OK', ('valid ' + ' '.join(legs)).encode())
            else:
                self.reply('401 Unauthorized', b'', [('WWW-Authenticate', 'NTLM')])
        elif p == '/redir-same-host':
            self.reply('302 Found', b'', [('Location', '/echo-auth')])
        elif p == '/endless-header':
            self.raw(b'HTTP/1.1 200 OK\r\n' + b'X-Filler: ' + b'f' * 100000 + b'\r\n'); time.sleep(2)
            self.close_connection = True
        elif p == '/endless-chunk-line':
            self.head('200 OK', [('Transfer-Encoding', 'chunked')]); self.raw(b'1' + b' ' * 100000); time.sleep(2)
            self.close_connection = True
        elif p == '/set-cookie':
            self.reply('200 OK', b'set', [('Set-Cookie', 'sid=abc123; Path=/')])
        elif p == '/echo-cookie':
            self.reply('200 OK', self.headers.get('Cookie', 'none').encode())
        elif p == '/echo-auth':
            self.reply('200 OK', (auth or 'none').encode())
        elif p == '/basic':
            if auth == 'Basic ' + base64.b64encode(b'user:secret').decode():
                self.reply('200 OK', b'welcome')
            else:
                self.reply('401 Unauthorized', b'', [('WWW-Authenticate', 'Basic realm="test"')])
        elif p == '/digest':
            if auth.startswith('Digest ') and self.digest_ok(auth):
                self.reply('200 OK', b'welcome')
            else:
                self.reply('401 Unauthorized', b'', [('WWW-Authenticate',
                    'Digest realm="test@realm", qop="auth", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", opaque="5ccc"')])
        elif p == '/keepalive-then-gone':
            self.reply('200 OK', b'first'); self.drop_next = True
        elif p.startswith('/len/'):
            n = int(p[5:]); self.head('200 OK', [('Content-Length', n)]); self.raw(b'a' * n)
        elif p == '/count':
            b = str(accepted[0]).encode(); self.head('200 OK', [('Content-Length', len(b))]); self.raw(b)
        elif p == '/chunked':
            self.head('200 OK', [('Transfer-Encoding', 'chunked'), ('Content-Length', '3')])
            self.raw(b'A\r\n0123456789\r\n1a;name=value\r\nabcdefghijklmnopqrstuvwxyz\r\n03\r\nxyz\r\n0\r\n\r\n')
        elif p == '/chunk-101':
            self.head('200 OK', [('Transfer-Encoding', 'chunked')])
            self.raw(b'64\r\n' + b'c' * 100 + b'\r\n1\r\nd\r\n0\r\n\r\n')
        elif p == '/chunk-bad-end':
            self.head('200 OK', [('Transfer-Encoding', 'chunked')]); self.raw(b'3\r\nabcXY')
            self.close_connection = True
        elif p == '/chunk-huge':
            self.head('200 OK', [('Transfer-Encoding', 'chunked')]); self.raw(b'fffffffffffffffffff\r\nab')
            self.close_connection = True
        elif p == '/chunk-cut':
            self.head('200 OK', [('Transfer-Encoding', 'chunked')]); self.raw(b'a\r\n01234')
            self.close_connection = True
        elif p == '/until-close':
            self.head('200 OK', [('Content-Type', 'text/plain')]); self.raw(b'x' * 5000)
            self.close_connection = True
        elif p == '/until-stall':
            self.head('200 OK', []); self.raw(b'partial'); time.sleep(3); self.close_connection = True
        elif p == '/short':
            self.head('200 OK', [('Content-Length', 100)]); self.raw(b's' * 10); self.close_connection = True
        elif p == '/204':
            self.head('204 No Content', [('Content-Length', 10)])
        elif p == '/302':
            self.head('302 Found', [('Location', '/len/1')])
        elif p == '/302-close':
            self.head('302 Found', [('Location', '/len/1'), ('Connection', 'close')]); self.raw(b'moved')
            self.close_connection = True
        elif p == '/close-after':
            self.head('200 OK', [('Content-Length', 2), ('Connection', 'close')]); self.raw(b'ok')
            self.close_connection = True
        elif p == '/gzip':
            b = gzip.compress(b'hello gzip ' * 100)
            self.head('200 OK', [('Content-Length', len(b)), ('Content-Encoding', 'gzip')]); self.raw(b)
        elif p == '/slow':
            time.sleep(2); self.head('200 OK', [('Content-Length', 1)]); self.raw(b'z')
        elif p == '/drop':
            self.close_connection = True
        elif p == '/json':
            self.head('200 OK', [('Content-Type', 'application/problem+json; charset=utf-8'), ('Content-Length', 2)])
            self.raw(b'{}')
        else:
            self.head('404 Not Found', [('Content-Length', 0)])
class S(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
srv = S(('127.0.0.1', 0), H)
if len(sys.argv) > 3:
    import ssl
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(sys.argv[2], sys.argv[3])
    srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
with open(portfile + '.tmp', 'w') as f: f.write('%d\n' % srv.server_address[1])
os.rename(portfile + '.tmp', portfile)
srv.serve_forever()
)PY";

// Keeps every line logged, informational ones too.
class KeepingLog : public LogBase {
public:
    // Errors and informational lines both go to keep, so a test can look for either kind in lines.
    bool logError(const char *text) override { return keep(text); }
    bool logInfo(const char *text) override { return keep(text); }
    // Lines are compared whole; text that is only part of a logged line is not found.
    bool has(const std::string &text) const
    {
        for (const auto &l : lines)
            if (l == text)
                return true;
        return false;
    }
    std::vector<std::string> lines;

private:
    bool keep(const char *text)
    {
        // A null text is kept as an empty line, so lines holds exactly one entry per call.
        lines.emplace_back(text != nullptr ? text : "");
        return true;
    }
};

// Starts the scripted server as a python3 daemon in a temporary folder of its own. ready() is
// false when no daemon was started.
class ScriptedHttpServer {
public:
    // With tls the server speaks HTTPS with a throw-away self-signed certificate. Another
    // python script may stand in for the scripted server; it takes the same arguments.
    explicit ScriptedHttpServer(bool tls = false, const std::string &code = kScriptedServer) : m_dir("httpsrv")
    {
        // The stream is a temporary, so the script is written and closed by the end of this
        // statement, before python3 runs it.
        const std::string script = m_dir.path() + "/server.py";
        std::ofstream(script) << code;
        const std::string portFile = m_dir.path() + "/port";
        // The order matches the script's sys.argv: the port file is argument 1, and the
        // certificate and key become arguments 2 and 3, which turn TLS on only when both are
        // present.
        std::vector<std::string> argv{"python3", script, portFile};
        if (tls) {
            const std::string cert = m_dir.path() + "/cert.pem", key = m_dir.path() + "/key.pem";
            // A self-signed P-256 certificate for CN=localhost, valid for 2 days, with an
            // unencrypted key (-nodes). If openssl fails, the constructor returns with no daemon.
            if (testsupport::runCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                                        "-subj /CN=localhost -days 2 -keyout " + key + " -out " + cert + " 2>&1")
                    .exit != 0)
                return;
            argv.push_back(cert);
            argv.push_back(key);
        }
        m_daemon = std::make_unique<nettest::Daemon>(argv, portFile);
    }
    // m_daemon is checked first because it stays null when the certificate could not be made.
    bool ready() const { return m_daemon && m_daemon->ready(); }
    // port dereferences m_daemon without a check, so it may be called only once ready() is true.
    int port() const { return m_daemon->port(); }

private:
    // Declared before m_daemon, so the daemon is destroyed before the folder holding its script
    // and port file.
    testsupport::TempDir m_dir;
    std::unique_ptr<nettest::Daemon> m_daemon;
};

// A test suite whose tests share one server, started once for the suite.
template <typename Server>
class SharedServerSuite : public ::testing::Test {
protected:
    // The server is created once for the whole suite, so state such as the /count connection total
    // carries over from one test to the next.
    static void SetUpTestSuite() { server = new Server(); }
    static void TearDownTestSuite()
    {
        delete server;
        // Resetting the pointer lets a later suite built on the same Server type start a fresh
        // server.
        server = nullptr;
    }
    // Each test stops here when the server never came up, rather than failing later on a
    // connection error.
    void SetUp() override { ASSERT_TRUE(server->ready()); }

    // Inline static: there is one pointer per Server type, shared by every suite derived from that
    // instantiation.
    static inline Server *server = nullptr;
};

using ScriptedServerSuite = SharedServerSuite<ScriptedHttpServer>;

} // namespace vorlane::httptest
