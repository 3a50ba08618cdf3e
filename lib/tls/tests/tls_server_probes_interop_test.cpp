// Our TLS server against a python client that sends crafted bytes on 127.0.0.1, as a TLS test
// harness probes a server: plaintext above 2^14 bytes, a later protocol version and one below
// SSL 3.0, a ClientHello longer than a handshake message may be, malformed hello extensions,
// lists and lengths, a ClientKeyExchange point in compressed or hybrid form, the downgrade
// marker of the ServerHello random, and (with a small TLS 1.2 client of its own) a wrong
// Finished, a renegotiation that drops the extended master secret and one whose fragments are
// interleaved with application data. Each refusal must come at once, with the alert RFC 5246
// and RFC 8446 name for it.
#include <gtest/gtest.h>

#include "lib/tls/tests/TlsTestServer.h"
#include "testsupport/TempFiles.h"

#include <fstream>
#include <future>

namespace vorlane::tlstest {
namespace {

// "probe": reads "PORT CASE" lines and answers each with "RESULT CASE" and what the server
// sent first ("hello 0303", "alert 50", "closed", "timeout"). "reneg": one full TLS 1.2
// connection (ECDHE-RSA-AES128-GCM-SHA256, extended master secret) that renegotiates.
const char *kClient = R"PY(
import hashlib, hmac, os, socket, struct, sys
from cryptography import x509
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

def u16(n): return struct.pack('>H', n)
def v8(b): return bytes([len(b)]) + b
def v16(b): return u16(len(b)) + b
def rec(t, body, ver=b'\x03\x01'): return bytes([t]) + ver + u16(len(body)) + body
def hs(t, body): return bytes([t]) + struct.pack('>I', len(body))[1:] + body
def ext(t, data): return u16(t) + u16(len(data)) + data

SIGALGS = ext(13, v16(b'\x04\x01\x08\x04\x05\x01'))
GROUPS = ext(10, v16(u16(23)))
POINTS = ext(11, v8(b'\x00'))
RENEG = ext(0xFF01, b'\x00')
EMS = ext(23, b'')

def hello_body(version=b'\x03\x03', suites=u16(0xC02F) + u16(0x009C), comp=v8(b'\x00'), exts=None, tail=b''):
    if exts is None:
        exts = SIGALGS + GROUPS + POINTS + RENEG
    return version + os.urandom(32) + b'\x00' + v16(suites) + comp + (v16(exts) if exts != b'-' else b'') + tail

def padded_hello(total):
    # A ClientHello whose handshake message is exactly total bytes long.
    base = hello_body(exts=SIGALGS + GROUPS + POINTS + RENEG + ext(21, b''))
    return hs(1, hello_body(exts=SIGALGS + GROUPS + POINTS + RENEG + ext(21, bytes(total - 4 - len(base)))))

class Conn:
    def __init__(self, port):
        self.s = socket.create_connection(('127.0.0.1', port))
        self.s.settimeout(20)
        self.buf = b''
    def recvn(self, n):
        while len(self.buf) < n:
            d = self.s.recv(65536)
            if not d:
                raise EOFError()
            self.buf += d
        out, self.buf = self.buf[:n], self.buf[n:]
        return out
    def record(self):
        h = self.recvn(5)
        return h[0], self.recvn(struct.unpack('>H', h[3:5])[0])

def first_answer(c, wait_for_done=False):
    # What the server sends first: its alert, or its ServerHello's version. With
    # wait_for_done, reads on to ServerHelloDone and returns the handshake bytes.
    hsbuf = b''
    try:
        while True:
            t, body = c.record()
            if t == 21:
                return 'alert %d' % body[1], None
            if t != 22:
                return 'record %d' % t, None
            hsbuf += body
            if not wait_for_done:
                return 'hello %02x%02x' % (hsbuf[4], hsbuf[5]), None
            if hsbuf.endswith(b'\x0e\x00\x00\x00'):
                return 'done', hsbuf
    except socket.timeout:
        return 'timeout', None
    except (EOFError, ConnectionError):
        return 'closed', None

def key_exchange_probe(port, form):
    c = Conn(port)
    c.s.sendall(rec(22, hs(1, hello_body(suites=u16(0xC02F)))))
    got, flight = first_answer(c, True)
    if got != 'done':
        return got
    pub = ec.generate_private_key(ec.SECP256R1()).public_key()
    if form == 'compressed':
        point = pub.public_bytes(serialization.Encoding.X962, serialization.PublicFormat.CompressedPoint)
    else:
        raw = pub.public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)
        point = bytes([6 | (raw[-1] & 1)]) + raw[1:]
    c.s.sendall(rec(22, hs(16, v8(point)), b'\x03\x03'))
    return first_answer(c)[0]

def random_probe(port, version):
    # The version and the last 8 bytes of the random of the ServerHello to a ClientHello
    # offering at most version, with suites of TLS 1.0 to 1.2.
    c = Conn(port)
    c.s.sendall(rec(22, hs(1, hello_body(version=version, suites=u16(0xC02F) + u16(0xC013) + u16(0x002F)))))
    got, flight = first_answer(c, True)
    return got if flight is None else 'hello %s %s' % (flight[4:6].hex(), flight[30:38].hex())

def probe(port, case):
    if case in ('ecdhe_compressed', 'ecdhe_hybrid'):
        return key_exchange_probe(port, case[6:])
    if case.startswith('random_'):
        return random_probe(port, bytes.fromhex(case[7:11]))
    records = {
        'at_limit': lambda: rec(22, padded_hello(16384)),
        'overflow': lambda: rec(22, padded_hello(16385)),
        'version_4_1': lambda: rec(22, hs(1, hello_body(version=b'\x04\x01'))),
        'version_0_0': lambda: rec(22, hs(1, hello_body(version=b'\x00\x00'))),
        'version_2_0': lambda: rec(22, hs(1, hello_body(version=b'\x02\x00'))),
        # A ClientHello header announcing one byte more than the 256 KiB a handshake message
        # may have; the server judges it by that length.
        'hello_over_limit': lambda: rec(22, b'\x01' + struct.pack('>I', 256 * 1024 + 1)[1:] + hello_body()),
        'ems_malformed': lambda: rec(22, hs(1, hello_body(exts=SIGALGS + GROUPS + POINTS + ext(23, b'\x00')))),
        'sigalgs_empty': lambda: rec(22, hs(1, hello_body(exts=ext(13, v16(b'')) + GROUPS + POINTS))),
        'sigalgs_odd': lambda: rec(22, hs(1, hello_body(exts=ext(13, v16(b'\x04\x01\x08')) + GROUPS + POINTS))),
        'sigalgs_short': lambda: rec(22, hs(1, hello_body(exts=ext(13, u16(8) + b'\x04\x01') + GROUPS + POINTS))),
        'groups_empty': lambda: rec(22, hs(1, hello_body(exts=SIGALGS + ext(10, v16(b'')) + POINTS))),
        'points_empty': lambda: rec(22, hs(1, hello_body(exts=SIGALGS + GROUPS + ext(11, v8(b''))))),
        'points_no_uncompressed': lambda: rec(22, hs(1, hello_body(exts=SIGALGS + GROUPS + ext(11, v8(b'\x01\x02'))))),
        'reneg_info_malformed': lambda: rec(22, hs(1, hello_body(exts=SIGALGS + ext(0xFF01, b'\x05\x00')))),
        'extension_past_end': lambda: rec(22, hs(1, hello_body(exts=SIGALGS + u16(0xFF01) + u16(9) + b'\x00'))),
        'extension_header_cut': lambda: rec(22, hs(1, hello_body(exts=SIGALGS + b'\x00\x17'))),
        'bytes_after_extensions': lambda: rec(22, hs(1, hello_body(tail=b'\x00\x00'))),
        'cut_in_suites': lambda: rec(22, hs(1, hello_body(exts=b'-')[:40])),
        'suites_odd': lambda: rec(22, hs(1, hello_body(suites=b'\xc0\x2f\x00'))),
        'compression_empty': lambda: rec(22, hs(1, hello_body(comp=v8(b'')))),
        'compression_no_null': lambda: rec(22, hs(1, hello_body(comp=v8(b'\x01')))),
        'no_extensions': lambda: rec(22, hs(1, hello_body(exts=b'-'))),
    }
    c = Conn(port)
    c.s.sendall(records[case]())
    return first_answer(c)[0]

def prf(secret, label, seed, n):
    out, a = b'', label + seed
    while len(out) < n:
        a = hmac.new(secret, a, hashlib.sha256).digest()
        out += hmac.new(secret, a + label + seed, hashlib.sha256).digest()
    return out[:n]

class Tls12(Conn):
    def __init__(self, port):
        Conn.__init__(self, port)
        self.w = self.r = None
        self.hsbuf = b''
        self.client_verify = b''
        self.server_verify = b''
    def send(self, t, data):
        if self.w:
            key, iv, seq = self.w
            explicit = struct.pack('>Q', seq)
            aad = explicit + bytes([t]) + b'\x03\x03' + u16(len(data))
            data = explicit + AESGCM(key).encrypt(iv + explicit, data, aad)
            self.w = (key, iv, seq + 1)
        self.s.sendall(rec(t, data, b'\x03\x03'))
    def read(self):
        t, body = self.record()
        if self.r:
            key, iv, seq = self.r
            aad = struct.pack('>Q', seq) + bytes([t]) + b'\x03\x03' + u16(len(body) - 24)
            body = AESGCM(key).decrypt(iv + body[:8], body[8:], aad)
            self.r = (key, iv, seq + 1)
        return t, body
    def message(self):
        while True:
            if len(self.hsbuf) >= 4:
                n = struct.unpack('>I', b'\x00' + self.hsbuf[1:4])[0]
                if len(self.hsbuf) >= 4 + n:
                    m, self.hsbuf = self.hsbuf[:4 + n], self.hsbuf[4 + n:]
                    return m
            t, body = self.read()
            if t == 21:
                raise RuntimeError('alert %d' % body[1])
            if t == 20:
                return b'CCS'
            if t == 22:
                self.hsbuf += body
    def send_handshake(self, msg, interleave):
        # With interleave, the message goes in three records with application data between.
        if not interleave:
            self.send(22, msg)
            return
        cut = [0, len(msg) // 3, 2 * len(msg) // 3, len(msg)]
        for i in range(3):
            self.send(22, msg[cut[i]:cut[i + 1]])
            if i < 2:
                self.send(23, b'interleaved\n')
    def handshake(self, ems=True, interleave=False, rsa_block=None, spoil_finished=False):
        crandom = os.urandom(32)
        exts = SIGALGS + GROUPS + POINTS + ext(0xFF01, v8(self.client_verify)) + (EMS if ems else b'')
        suite = 0x009C if rsa_block else 0xC02F
        ch = hs(1, b'\x03\x03' + crandom + b'\x00' + v16(u16(suite)) + v8(b'\x00') + v16(exts))
        transcript = ch
        self.send_handshake(ch, interleave)
        sh = self.message()
        transcript += sh
        srandom = sh[6:38]
        ems_used = b'\x00\x17\x00\x00' in sh[38:]
        while True:
            m = self.message()
            transcript += m
            if m[0] == 11:
                leaf = x509.load_der_x509_certificate(m[10:10 + struct.unpack('>I', b'\x00' + m[7:10])[0]])
            if m[0] == 12:
                point = m[8:8 + m[7]]
            if m[0] == 14:
                break
        if rsa_block:
            key = leaf.public_key().public_numbers()
            k = (key.n.bit_length() + 7) // 8
            pms, block = rsa_block(k)
            cke = hs(16, v16(pow(int.from_bytes(block, 'big'), key.e, key.n).to_bytes(k, 'big')))
        else:
            priv = ec.generate_private_key(ec.SECP256R1())
            server = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), point)
            pms = priv.exchange(ec.ECDH(), server)
            mine = priv.public_key().public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)
            cke = hs(16, v8(mine))
        transcript += cke
        self.send_handshake(cke, interleave)
        if ems_used:
            master = prf(pms, b'extended master secret', hashlib.sha256(transcript).digest(), 48)
        else:
            master = prf(pms, b'master secret', crandom + srandom, 48)
        kb = prf(master, b'key expansion', srandom + crandom, 40)
        self.send(20, b'\x01')
        self.w = (kb[0:16], kb[32:36], 0)
        verify = prf(master, b'client finished', hashlib.sha256(transcript).digest(), 12)
        if spoil_finished:
            verify = bytes([verify[0] ^ 1]) + verify[1:]
        fin = hs(20, verify)
        transcript += fin
        self.send(22, fin)
        if self.message() != b'CCS':
            raise RuntimeError('no ChangeCipherSpec')
        self.r = (kb[16:32], kb[36:40], 0)
        sfin = self.message()
        if sfin[4:] != prf(master, b'server finished', hashlib.sha256(transcript).digest(), 12):
            raise RuntimeError('bad server Finished')
        self.client_verify, self.server_verify = verify, sfin[4:]
        return ems_used

def reneg(port, mode):
    c = Tls12(port)
    if not c.handshake():
        return 'no extended master secret'
    c.send(23, b'before\n')
    try:
        c.handshake(ems=(mode != 'drop_ems'), interleave=(mode == 'interleave'))
    except RuntimeError as e:
        return str(e)
    except (EOFError, ConnectionError):
        return 'closed'
    c.send(23, b'after\n')
    return 'renegotiated'

# A PKCS #1 v1.5 type 2 block of k octets around the client's pre-master secret, spoilt as the
# case says; the client goes on with the secret it meant to send.
def premaster_block(k, case):
    pms = b'\x03\x03' + os.urandom(46)
    msg = {'version': b'\x03\x01' + pms[2:], 'short': pms[:47], 'long': pms + b'\x01'}.get(case, pms)
    pad = bytes(b | 1 for b in os.urandom(k - 3 - len(msg)))
    block = b'\x00\x02' + pad + b'\x00' + msg
    if case == 'type1':
        block = b'\x00\x01' + block[2:]
    if case == 'lead':
        block = b'\x01' + block[1:]
    if case == 'no_separator':
        block = b'\x00\x02' + pad + b'\x01' + b'\x01' * len(msg)
    return pms, block

def full_handshake(port, **how):
    c = Tls12(port)
    try:
        c.handshake(**how)
    except RuntimeError as e:
        return str(e)
    except (EOFError, ConnectionError):
        return 'closed'
    return 'finished'

def rsa_key_exchange(port, case):
    return full_handshake(port, rsa_block=lambda k: premaster_block(k, case))

if sys.argv[1] == 'probe':
    for line in sys.stdin:
        port, case = line.split()
        print('RESULT %s %s' % (case, probe(int(port), case)), flush=True)
elif sys.argv[1] == 'rsa':
    for line in sys.stdin:
        port, case = line.split()
        print('RESULT %s %s' % (case, rsa_key_exchange(int(port), case)), flush=True)
elif sys.argv[1] == 'spoilt_finished':
    print('RESULT %s' % full_handshake(int(sys.argv[2]), spoil_finished=True), flush=True)
else:
    print('RESULT %s' % reneg(int(sys.argv[2]), sys.argv[3]), flush=True)
)PY";

// The script is written to client.py in the temporary directory and its path is returned for
// python3. The temporary ofstream is flushed and closed at the end of its statement, so the file
// is complete before any TlsPeer starts it.
std::string writeClient(testsupport::TempDir &dir)
{
    const std::string script = dir.path() + "/client.py";
    std::ofstream(script) << kClient;
    return script;
}

// The rest of the line the client printed for a case, or for its one run with an empty tag
// ("" when none came). The client writes each line at once.
std::string resultOf(TlsPeer &client, const std::string &tag)
{
    // An empty tag matches the first "RESULT " line, which is what the single-run modes print. The
    // trailing space keeps "random_0302" from matching the line of "random_0302_tls11_server".
    const std::string marker = tag.empty() ? "RESULT " : "RESULT " + tag + " ";
    // When no such line arrives, waitForOutput's failure gives "" and the comparison fails on
    // that.
    if (!client.waitForOutput(marker))
        return "";
    const std::string &out = client.output();
    // find returns the first match in all the output so far, so a probe client kept for many cases
    // needs a distinct name for each; a repeated name would return the earlier answer.
    const size_t at = out.find(marker) + marker.size();
    return out.substr(at, out.find('\n', at) - at);
}

// One python process in "probe" mode serves every case. Each case gets a fresh server on its own
// port, and the client learns the port from the line typed on its stdin.
TEST(ServerProbes, MalformedHellosAndKeySharesGetTheirAlertAtOnce)
{
    testsupport::TempDir dir("tlsprobe");
    TlsPeer client({"/usr/bin/python3", writeClient(dir), "probe"}, nullptr);
    ASSERT_TRUE(client.started());
    struct Case {
        const char *name;
        const char *answer;
        const char *serverError; // null: the handshake gets past the hello
    } cases[] = {
        // Plaintext of 2^14 bytes is the most a record may carry; one byte more overflows.
        {"at_limit", "hello 0303", nullptr},
        {"overflow", "alert 22", "TLS record plaintext too large."},
        // A later version than ours is answered with ours (RFC 5246 appendix E.1).
        {"version_4_1", "hello 0303", nullptr},
        // Below SSL 3.0 there is nothing to agree on.
        {"version_0_0", "alert 70", "Unexpected SSL/TLS major version number."},
        {"version_2_0", "alert 70", "Unexpected SSL/TLS major version number."},
        {"hello_over_limit", "alert 50", "Handshake message too large."},
        {"no_extensions", "hello 0303", nullptr},
        {"ems_malformed", "alert 50", "Malformed extended_master_secret extension."},
        {"sigalgs_empty", "alert 50", "Malformed signature_algorithms extension."},
        {"sigalgs_odd", "alert 50", "Malformed signature_algorithms extension."},
        {"sigalgs_short", "alert 50", "Malformed signature_algorithms extension."},
        {"groups_empty", "alert 50", "Malformed supported_groups extension."},
        {"points_empty", "alert 50", "Malformed ec_point_formats extension."},
        {"points_no_uncompressed", "alert 47", "The client does not accept uncompressed EC points."},
        {"reneg_info_malformed", "alert 50", "Malformed renegotiation_info extension."},
        {"extension_past_end", "alert 50", "Specific ClientHello extension length too long."},
        {"extension_header_cut", "alert 50", "ClientHello extensions length too short."},
        {"bytes_after_extensions", "alert 50", "ClientHello has bytes after its extensions."},
        {"cut_in_suites", "alert 50", "ClientHello too short (5)"},
        {"suites_odd", "alert 50", "ClientHello cipher suites length is invalid."},
        {"compression_empty", "alert 50", "ClientHello has no compression methods."},
        {"compression_no_null", "alert 47", "Unable to select suitable compression method."},
        // The server refuses the point as soon as it reads it, not when the client gives up.
        {"ecdhe_compressed", "alert 47", "The client's ECDH point is not in uncompressed form."},
        {"ecdhe_hybrid", "alert 47", "The client's ECDH point is not in uncompressed form."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TlsTestServer server;
        // accept runs on another thread because this thread must feed the client its line and wait
        // for its answer while the server's handshake blocks.
        std::future<bool> accepted = std::async(std::launch::async, [&] { return server.accept(); });
        // The line is the port and the case name; the script picks the bytes to send by that name.
        client.type(std::to_string(server.port()) + " " + c.name + "\n");
        EXPECT_EQ(resultOf(client, c.name), c.answer) << client.output();
        // Every probe ends before a handshake could finish.
        EXPECT_FALSE(accepted.get());
        // A null serverError means there is no refusal to look for in the server's log.
        if (c.serverError != nullptr) {
            EXPECT_TRUE(server.log.hasError(c.serverError)) << testing::PrintToString(server.log.errors);
        }
    }
}

// RSA key exchange (AES128-GCM-SHA256) with pre-master blocks spoilt every way the padding
// check can see: each goes on to the Finished with a random secret in its place, so the client
// learns nothing but that its Finished did not decrypt, and only the well-formed one finishes.
TEST(ServerProbes, SpoiltRsaPremasterSecretsFailOnlyAtTheFinished)
{
    // The "rsa" mode wraps the client's pre-master secret in a PKCS #1 v1.5 block, spoiled in the
    // way the case names, and then runs the rest of the TLS 1.2 handshake.
    testsupport::TempDir dir("tlsrsa");
    TlsPeer client({"/usr/bin/python3", writeClient(dir), "rsa"}, nullptr);
    ASSERT_TRUE(client.started());
    // The spoiled blocks are: a wrong version in the secret, a secret of 47 or 49 bytes, block
    // type 1, a first byte of 1, and no zero separator.
    const char *const spoilt[] = {"version", "short", "long", "type1", "lead", "no_separator"};
    {
        // The well-formed block goes first and must finish, which shows the RSA path works before
        // the spoiled blocks are tried.
        TlsTestServer server;
        std::future<bool> accepted = std::async(std::launch::async, [&] { return server.accept(); });
        client.type(std::to_string(server.port()) + " good\n");
        EXPECT_EQ(resultOf(client, "good"), "finished") << client.output();
        EXPECT_TRUE(accepted.get()) << testing::PrintToString(server.log.errors);
    }
    for (const char *c : spoilt) {
        SCOPED_TRACE(c);
        TlsTestServer server;
        std::future<bool> accepted = std::async(std::launch::async, [&] { return server.accept(); });
        client.type(std::to_string(server.port()) + " " + c + "\n");
        // Every spoiled block must give alert 20 (bad_record_mac), which is the same answer a
        // wrong key at the Finished would give.
        EXPECT_EQ(resultOf(client, c), "alert 20") << client.output();
        EXPECT_FALSE(accepted.get());
    }
}

// A client whose Finished carries one wrong bit (everything else of the TLS 1.2 handshake
// right) is told decrypt_error.
TEST(ServerProbes, WrongClientFinishedGetsDecryptError)
{
    testsupport::TempDir dir("tlsfinished");
    // The server is built before the client so its port can go on the client's command line;
    // accept runs on this thread because the client is a separate process.
    TlsTestServer server;
    TlsPeer client({"/usr/bin/python3", writeClient(dir), "spoilt_finished", std::to_string(server.port())}, nullptr);
    ASSERT_TRUE(client.started());
    EXPECT_FALSE(server.accept());
    // With the empty tag, the single line of the "spoilt_finished" run is read; 51 is
    // decrypt_error.
    EXPECT_EQ(resultOf(client, ""), "alert 51") << client.output();
    EXPECT_TRUE(server.log.hasError("Verify data in client FINISHED message is invalid."))
        << testing::PrintToString(server.log.errors);
}

// A server that speaks TLS 1.2 and agrees on TLS 1.1 or 1.0 ends its random with "DOWNGRD" and
// a zero byte, whatever the client offered; at TLS 1.2, or at the highest it speaks, it does not.
TEST(ServerProbes, DowngradeMarkerOnlyBelowTheServersHighestVersion)
{
    testsupport::TempDir dir("tlsdowngrade");
    TlsPeer client({"/usr/bin/python3", writeClient(dir), "probe"}, nullptr);
    ASSERT_TRUE(client.started());
    // Hex of the last eight bytes of the random, as the probe client prints them.
    const std::string marker = "444f574e47524400";
    struct Case {
        const char *name; // "random_" and the version offered (a tag may follow)
        int32_t serverProtocol; // 0: the default, TLS 1.0 and up
        const char *version;
        bool marked;
    } cases[] = {
        {"random_0302", 0, "0302", true},
        {"random_0301", 0, "0301", true},
        {"random_0303", 0, "0303", false},
        {"random_0302_tls11_server", 111, "0302", false}, // "TLS 1.1 or lower"
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " against protocol setting " + std::to_string(c.serverProtocol));
        TlsTestServer server;
        // The protocol setting is the only thing changed between cases; what the client offers
        // comes from its case name.
        server.settings.sslProtocol = c.serverProtocol;
        std::future<bool> accepted = std::async(std::launch::async, [&] { return server.accept(); });
        client.type(std::to_string(server.port()) + " " + c.name + "\n");
        const std::string answer = resultOf(client, c.name);
        // The probe stops at ServerHelloDone, so the server's accept never succeeds here.
        EXPECT_FALSE(accepted.get());
        // The answer is "hello ", four hex digits of version and a space (11 characters), then 16
        // hex digits of random, 27 in all. The script reads the offered version from characters 7
        // to 10 of the name, so "_tls11_server" is only a tag.
        ASSERT_EQ(answer.size(), 11 + marker.size()) << answer << client.output();
        EXPECT_EQ(answer.substr(0, 11), std::string("hello ") + c.version + " ");
        EXPECT_EQ(answer.substr(11) == marker, c.marked) << answer;
    }
}

// The client renegotiates on its own after sending "before"; the server answers inside its
// receive and reads on.
struct Renegotiation {
    // Members are built in declaration order, dir, then server, then client. server is therefore
    // listening when server.port() goes on the client's command line, and dir exists for
    // writeClient; reordering the fields would break both.
    explicit Renegotiation(const char *mode)
        : dir("tlsreneg"), client({"/usr/bin/python3", writeClient(dir), "reneg", std::to_string(server.port()), mode},
                                  nullptr)
    {
    }
    testsupport::TempDir dir;
    TlsTestServer server;
    TlsPeer client;
};

TEST(ServerProbes, RenegotiationThatDropsTheExtendedMasterSecretIsRefused)
{
    // In "drop_ems" the second ClientHello leaves out extended_master_secret while the first
    // handshake used it.
    Renegotiation r("drop_ems");
    ASSERT_TRUE(r.client.started());
    // The first handshake must succeed, since the script returns early if the server did not use
    // the extended master secret.
    ASSERT_TRUE(r.server.accept()) << testing::PrintToString(r.server.log.errors) << r.client.output();
    EXPECT_EQ(r.server.receiveUntil("\n"), "before\n");
    // The server refuses the renegotiation inside its receive and the connection ends, so nothing
    // more arrives.
    EXPECT_EQ(r.server.receive(), "");
    // 40 is handshake_failure, which the client reads while it waits for the server's reply to its
    // second hello.
    EXPECT_EQ(resultOf(r.client, ""), "alert 40") << r.client.output();
    EXPECT_TRUE(r.server.log.hasError("The renegotiation ClientHello drops the extended master secret."))
        << testing::PrintToString(r.server.log.errors);
}

TEST(ServerProbes, ApplicationDataBetweenTheFragmentsOfARenegotiation)
{
    {
        // The same renegotiation unfragmented, keeping the extended master secret, passes.
        Renegotiation r("keep_ems");
        ASSERT_TRUE(r.client.started());
        ASSERT_TRUE(r.server.accept()) << testing::PrintToString(r.server.log.errors) << r.client.output();
        // The renegotiation happens inside the server's receive between "before" and "after", so
        // one receiveUntil returns both lines.
        EXPECT_EQ(r.server.receiveUntil("after\n"), "before\nafter\n") << testing::PrintToString(r.server.log.errors);
        EXPECT_EQ(resultOf(r.client, ""), "renegotiated") << r.client.output();
    }
    // "interleave" sends the ClientHello and the ClientKeyExchange each in three records, with an
    // application data record after each of the first two.
    Renegotiation r("interleave");
    ASSERT_TRUE(r.client.started());
    ASSERT_TRUE(r.server.accept()) << testing::PrintToString(r.server.log.errors) << r.client.output();
    // Two records of data between the ClientHello's three fragments, two between the
    // ClientKeyExchange's: all of it arrives, in order.
    EXPECT_EQ(r.server.receiveUntil("after\n"), "before\ninterleaved\ninterleaved\ninterleaved\ninterleaved\nafter\n")
        << testing::PrintToString(r.server.log.errors);
    EXPECT_EQ(resultOf(r.client, ""), "renegotiated") << r.client.output();
}

} // namespace
} // namespace vorlane::tlstest
