// Cross-checks with python3's cryptography package: keys, signatures and shared secrets made
// here are accepted there, and theirs here.
#include "lib/core/DataBuffer.h"
#include "lib/core/StringBuffer.h"
#include "lib/crypto/R250.h"
#include "lib/crypto/Sha1.h"
#include "lib/crypto/Sha2.h"
#include "lib/core/RefCountedObject.h"
#include "lib/pubkey/Asn1.h"
#include "lib/pubkey/DsaKey.h"
#include "lib/pubkey/EccKey.h"
#include "lib/pubkey/Ed25519.h"
#include "lib/pubkey/VorlaneDh.h"
#include "lib/pubkey/X25519.h"
#include "testsupport/DataBufferText.h"
#include "testsupport/Hex.h"
#include "testsupport/Process.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace vorlane {

namespace {

using testsupport::hexBytes;
using testsupport::RecordingLog;
using testsupport::runPython;
using testsupport::splitLines;
using testsupport::toHex;

bool havePeer()
{
    return runPython("import cryptography\n").exit == 0;
}

// Runs a script that reads "key=hex" lines and prints "key=hex" lines.
std::map<std::string, std::string> exchange(const std::string &script, const std::map<std::string, std::string> &in)
{
    std::string input;
    for (const auto &kv : in)
        input += kv.first + "=" + kv.second + "\n";
    const auto result = runPython("import sys, binascii\n"
                                  "inp = dict(l.strip().split('=', 1) for l in sys.stdin if '=' in l)\n"
                                  "h = bytes.fromhex\n"
                                  "def out(k, v): print(k + '=' + (v.hex() if isinstance(v, bytes) else str(v)))\n" +
                                      script,
                                  input);
    std::map<std::string, std::string> m;
    EXPECT_EQ(result.exit, 0) << result.out;
    for (const std::string &line : splitLines(result.out)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            m[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return m;
}

std::vector<unsigned char> random32()
{
    DataBuffer db;
    _voPrngR250 prng;
    RecordingLog log;
    prng.genRandom(32, db, log);
    return std::vector<unsigned char>(db.getData(), db.getData() + 32);
}

using vorlane::testsupport::hexOf;

// Our curve names and theirs.
const std::pair<const char *, const char *> kCurves[] = {
    {"secp256r1", "SECP256R1"},         {"secp384r1", "SECP384R1"},          {"secp521r1", "SECP521R1"},
    {"secp256k1", "SECP256K1"},         {"secp192r1", "SECP192R1"},          {"secp224r1", "SECP224R1"},
    {"brainpoolp256r1", "BrainpoolP256R1"}, {"brainpoolp384r1", "BrainpoolP384R1"}, {"brainpoolp512r1", "BrainpoolP512R1"},
};

} // namespace

TEST(PubkeyInterop, X25519SharedSecretsAgree)
{
    if (!havePeer())
        GTEST_SKIP() << "python3 cryptography not installed";
    const auto ours = random32();
    unsigned char ourPublic[32], copy[32];
    ASSERT_TRUE(x25519PublicFromPrivate(ours.data(), ourPublic, copy));
    auto m = exchange("from cryptography.hazmat.primitives.asymmetric.x25519 import *\n"
                      "from cryptography.hazmat.primitives import serialization as s\n"
                      "k = X25519PrivateKey.generate()\n"
                      "out('pub', k.public_key().public_bytes(s.Encoding.Raw, s.PublicFormat.Raw))\n"
                      "out('shared', k.exchange(X25519PublicKey.from_public_bytes(h(inp['pub']))))\n",
                      {{"pub", toHex(ourPublic, 32)}});
    unsigned char shared[32];
    ASSERT_TRUE(x25519SharedSecret(ours.data(), hexBytes(m["pub"]).data(), shared));
    EXPECT_EQ(toHex(shared, 32), m["shared"]);
}

TEST(PubkeyInterop, Ed25519SignaturesBothWays)
{
    if (!havePeer())
        GTEST_SKIP() << "python3 cryptography not installed";
    const auto seed = random32();
    unsigned char pub[32], copy[32];
    ASSERT_TRUE(ed25519PublicFromPrivate(seed.data(), pub, copy));
    const std::string message = "a message signed on both sides";
    std::vector<unsigned char> sk(seed);
    sk.insert(sk.end(), pub, pub + 32);
    std::vector<unsigned char> signedMessage(message.size() + 64);
    uint64_t length = 0;
    ed25519Sign(signedMessage.data(), &length, reinterpret_cast<const unsigned char *>(message.data()), message.size(),
                sk.data());
    auto m = exchange("from cryptography.hazmat.primitives.asymmetric.ed25519 import *\n"
                      "from cryptography.hazmat.primitives import serialization as s\n"
                      "Ed25519PublicKey.from_public_bytes(h(inp['pub'])).verify(h(inp['sig']), h(inp['msg']))\n"
                      "out('theirsOk', b'\\x01')\n"
                      "k = Ed25519PrivateKey.generate()\n"
                      "out('pub', k.public_key().public_bytes(s.Encoding.Raw, s.PublicFormat.Raw))\n"
                      "out('sig', k.sign(h(inp['msg'])))\n",
                      {{"pub", toHex(pub, 32)},
                       {"sig", toHex(signedMessage.data(), 64)},
                       {"msg", toHex(message.data(), message.size())}});
    EXPECT_EQ(m["theirsOk"], "01");
    RecordingLog log;
    DataBuffer prefix;
    EXPECT_TRUE(ed25519Verify(hexBytes(m["sig"]).data(), reinterpret_cast<const unsigned char *>(message.data()),
                              message.size(), hexBytes(m["pub"]).data(), prefix, false, log));
}

TEST(PubkeyInterop, EcdsaAndEcdhOnEveryCurveTheyKnow)
{
    if (!havePeer())
        GTEST_SKIP() << "python3 cryptography not installed";
    // Our key, signature and point on every curve first; then one python3 run checks them all
    // and answers with its own key, signature and shared secret for each curve.
    constexpr size_t kCount = std::size(kCurves);
    std::vector<_voEccKey> keys(kCount);
    std::vector<unsigned char> hash(32);
    _voSha2::digestSha256Bytes("interop", 7, hash.data());
    std::map<std::string, std::string> in{{"hash", toHex(hash)}};
    std::string theirCurves;
    for (size_t i = 0; i < kCount; ++i) {
        const auto &[ourName, theirName] = kCurves[i];
        SCOPED_TRACE(ourName);
        _voPrngR250 prng;
        RecordingLog log;
        StringBuffer curve;
        curve.setString(ourName);
        ASSERT_TRUE(keys[i].generateNewKey_ecc(curve, prng, log));
        DataBuffer sig, point;
        ASSERT_TRUE(keys[i].eccSignHash(hash.data(), 32, prng, true, sig, log));
        ASSERT_TRUE(keys[i].exportPublicPoint(point, log));
        in["point" + std::to_string(i)] = hexOf(point);
        in["sig" + std::to_string(i)] = hexOf(sig);
        theirCurves += std::string("ec.") + theirName + "(), ";
    }
    auto m = exchange("from cryptography.hazmat.primitives.asymmetric import ec\n"
                      "from cryptography.hazmat.primitives.asymmetric.utils import Prehashed\n"
                      "from cryptography.hazmat.primitives import hashes, serialization as s\n"
                      "for i, c in enumerate([" +
                          theirCurves +
                          "]):\n"
                          "    n = str(i)\n"
                          "    q = ec.EllipticCurvePublicKey.from_encoded_point(c, h(inp['point' + n]))\n"
                          "    q.verify(h(inp['sig' + n]), h(inp['hash']), ec.ECDSA(Prehashed(hashes.SHA256())))\n"
                          "    out('theirsOk' + n, b'\\x01')\n"
                          "    k = ec.generate_private_key(c)\n"
                          "    out('point' + n, k.public_key().public_bytes(s.Encoding.X962, s.PublicFormat.UncompressedPoint))\n"
                          "    out('sig' + n, k.sign(h(inp['hash']), ec.ECDSA(Prehashed(hashes.SHA256()))))\n"
                          "    out('shared' + n, k.exchange(ec.ECDH(), q))\n",
                      in);
    for (size_t i = 0; i < kCount; ++i) {
        const char *ourName = kCurves[i].first;
        const std::string n = std::to_string(i);
        SCOPED_TRACE(ourName);
        RecordingLog log;
        EXPECT_EQ(m["theirsOk" + n], "01");
        _voEccKey theirs;
        ASSERT_TRUE(theirs.m_curve.loadCurveByName(ourName, log));
        const auto theirPoint = hexBytes(m["point" + n]);
        ASSERT_TRUE(theirs.m_pub.loadEccPoint(theirPoint.data(), static_cast<uint32_t>(theirPoint.size()), log));
        const auto theirSig = hexBytes(m["sig" + n]);
        bool valid = false;
        ASSERT_TRUE(theirs.eccVerifyHash(theirSig.data(), static_cast<uint32_t>(theirSig.size()), false, hash.data(), 32,
                                         valid, log, 0));
        EXPECT_TRUE(valid);
        DataBuffer shared;
        ASSERT_TRUE(keys[i].sharedSecret(theirs, shared, log));
        EXPECT_EQ(hexOf(shared), m["shared" + n]);
    }
}

TEST(PubkeyInterop, DsaAndDhIn2048BitGroups)
{
    if (!havePeer())
        GTEST_SKIP() << "python3 cryptography not installed";
    // Their 2048/256 DSA key signs and verifies ours.
    auto m = exchange("from cryptography.hazmat.primitives.asymmetric import dsa, utils\n"
                      "from cryptography.hazmat.primitives import hashes\n"
                      "k = dsa.generate_private_key(2048)\n"
                      "n = k.private_numbers(); pn = n.public_numbers.parameter_numbers\n"
                      "for name, v in (('p', pn.p), ('q', pn.q), ('g', pn.g), ('y', n.public_numbers.y), ('x', n.x)):\n"
                      "    out(name, v.to_bytes((v.bit_length() + 7) // 8, 'big'))\n"
                      "out('sig', k.sign(h(inp['hash']), utils.Prehashed(hashes.SHA256())))\n",
                      {{"hash", std::string(64, 'a')}});
    dsa_key key;
    for (auto [name, target] : {std::pair{"p", &key.m_p}, std::pair{"q", &key.m_q}, std::pair{"g", &key.m_g},
                                std::pair{"y", &key.m_y}, std::pair{"x", &key.m_x}}) {
        const auto b = hexBytes(m[name]);
        ASSERT_TRUE(target->setFromBigEndianBytes(b.data(), static_cast<uint32_t>(b.size())));
    }
    key.m_isPrivate = 1;
    const auto hash = hexBytes(std::string(64, 'a'));
    const auto theirSig = hexBytes(m["sig"]);
    RecordingLog log;
    bool valid = false;
    ASSERT_TRUE(dsaVerifyAsnSig(theirSig.data(), static_cast<uint32_t>(theirSig.size()), hash.data(), 32, key, valid, log));
    EXPECT_TRUE(valid);
    DataBuffer ours;
    ASSERT_TRUE(dsaSignHashAsn(hash.data(), 32, key, ours, log));
    auto v = exchange("from cryptography.hazmat.primitives.asymmetric import dsa, utils\n"
                      "from cryptography.hazmat.primitives import hashes\n"
                      "i = lambda k: int.from_bytes(h(inp[k]), 'big')\n"
                      "pk = dsa.DSAPublicNumbers(i('y'), dsa.DSAParameterNumbers(i('p'), i('q'), i('g'))).public_key()\n"
                      "pk.verify(h(inp['sig']), h(inp['hash']), utils.Prehashed(hashes.SHA256()))\n"
                      "out('ok', b'\\x01')\n",
                      {{"p", m["p"]}, {"q", m["q"]}, {"g", m["g"]}, {"y", m["y"]}, {"sig", hexOf(ours)},
                       {"hash", std::string(64, 'a')}});
    EXPECT_EQ(v["ok"], "01");

    // Diffie-Hellman in the 2048-bit MODP group: both sides compute the same secret.
    VorlaneDh dh;
    ASSERT_TRUE(dh.useOakleyGroup(14));
    ASSERT_TRUE(dh.create_E(256, log));
    DataBuffer p, g, e;
    ASSERT_TRUE(dh.getServerParams(p, g, e));
    auto d = exchange("from cryptography.hazmat.primitives.asymmetric import dh\n"
                      "i = lambda k: int.from_bytes(h(inp[k]), 'big')\n"
                      "params = dh.DHParameterNumbers(i('p'), i('g')).parameters()\n"
                      "k = params.generate_private_key()\n"
                      "y = k.public_key().public_numbers().y\n"
                      "out('f', y.to_bytes(256, 'big'))\n"
                      "peer = dh.DHPublicNumbers(i('e'), params.parameter_numbers()).public_key()\n"
                      "out('K', k.exchange(peer))\n",
                      {{"p", hexOf(p)}, {"g", hexOf(g)}, {"e", hexOf(e)}});
    VorlaneBignum f;
    const auto fb = hexBytes(d["f"]);
    ASSERT_TRUE(f.setFromBytes(fb.data(), static_cast<uint32_t>(fb.size())));
    ASSERT_TRUE(dh.computeSharedK(f));
    DataBuffer k;
    ASSERT_TRUE(dh.m_K.appendBytes(k));
    // Their secret is padded to the size of p; ours has no leading zero octets.
    std::string theirs = d["K"];
    while (theirs.size() > 2 && theirs.compare(0, 2, "00") == 0)
        theirs.erase(0, 2);
    EXPECT_EQ(hexOf(k), theirs);
}

TEST(PubkeyInterop, SshFingerprintMatchesSshKeygen)
{
    if (!testsupport::haveCommand("ssh-keygen"))
        GTEST_SKIP() << "ssh-keygen not installed";
    for (const char *curve : {"nistp256", "nistp384", "nistp521"}) {
        _voEccKey key;
        _voPrngR250 prng;
        RecordingLog log;
        StringBuffer name;
        name.setString(curve);
        ASSERT_TRUE(key.generateNewKey_ecc(name, prng, log));
        DataBuffer blob;
        ASSERT_TRUE(key.toSshKeyBlob(blob, log));
        StringBuffer line, fp;
        line.append("ecdsa-sha2-");
        line.append(curve);
        line.append(" ");
        line.appendBase64(blob.getData(), blob.getSize());
        line.append("\n");
        testsupport::TempFile file("key.pub");
        ASSERT_TRUE(testsupport::writeFile(file.path(), line.getString()));
        const auto r = testsupport::runCommand("ssh-keygen -l -E md5 -f '" + file.path() + "'");
        ASSERT_EQ(r.exit, 0) << curve;
        ASSERT_TRUE(key.toSshFingerprint(fp, log));
        // Theirs: "<bits> MD5:<hex pairs> <comment> (ECDSA)"; ours: "ecdsa-sha2-<id> <bits> <hex pairs>".
        const std::string ours = fp.getString();
        const std::string digest = ours.substr(ours.rfind(' ') + 1);
        const std::string bits = ours.substr(ours.find(' ') + 1, ours.rfind(' ') - ours.find(' ') - 1);
        EXPECT_NE(r.out.find("MD5:" + digest), std::string::npos) << r.out;
        EXPECT_EQ(r.out.substr(0, r.out.find(' ')), curve == std::string("nistp521") ? "521" : bits) << r.out;
    }
}

TEST(PubkeyInterop, EcKeyEncodingsWithOpensslPkey)
{
    if (!testsupport::haveCommand("openssl"))
        GTEST_SKIP() << "openssl not installed";
    using testsupport::runCommand;
    for (const char *curve : {"P-256", "P-384", "P-521", "secp256k1", "brainpoolP256r1"}) {
        SCOPED_TRACE(curve);
        RecordingLog log;
        // Ours in theirs: the SPKI forms and PKCS#8 give the same public key.
        _voEccKey key;
        _voPrngR250 prng;
        StringBuffer name;
        name.setString(curve);
        ASSERT_TRUE(key.generateNewKey_ecc(name, prng, log));
        DataBuffer named, full, pkcs8;
        ASSERT_TRUE(key.toPublicKeyDer_shortFmt(named, log));
        ASSERT_TRUE(key.toPublicKeyDer(full, log));
        ASSERT_TRUE(key.toEccPkcs8PrivateKeyDer(pkcs8, log));
        testsupport::TempFile namedFile("named.der"), fullFile("full.der"), keyFile("key.der"), out("out.der");
        ASSERT_TRUE(testsupport::writeFile(namedFile.path(), named.getData(), named.getSize()));
        ASSERT_TRUE(testsupport::writeFile(fullFile.path(), full.getData(), full.getSize()));
        ASSERT_TRUE(testsupport::writeFile(keyFile.path(), pkcs8.getData(), pkcs8.getSize()));
        EXPECT_EQ(runCommand("openssl pkey -pubin -inform DER -in '" + fullFile.path() + "' -noout 2>&1").exit, 0);
        ASSERT_EQ(runCommand("openssl pkey -inform DER -in '" + keyFile.path() + "' -pubout -outform DER -out '" +
                             out.path() + "'").exit,
                  0);
        const auto theirPub = testsupport::readFileBytes(out.path());
        EXPECT_EQ(toHex(theirPub), hexOf(named));

        // Theirs in ours: PKCS#8 and SEC 1 (with [0] and [1]) private keys.
        testsupport::TempFile theirKey("their.der"), theirSec1("their-sec1.der"), theirSpki("their-pub.der");
        ASSERT_EQ(runCommand(std::string("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:") + curve +
                             " -outform DER -out '" + theirKey.path() + "' 2>/dev/null").exit,
                  0);
        ASSERT_EQ(runCommand("openssl ec -inform DER -in '" + theirKey.path() + "' -outform DER -out '" +
                             theirSec1.path() + "' 2>/dev/null").exit,
                  0);
        ASSERT_EQ(runCommand("openssl pkey -inform DER -in '" + theirKey.path() + "' -pubout -outform DER -out '" +
                             theirSpki.path() + "'").exit,
                  0);
        const auto spki = testsupport::readFileBytes(theirSpki.path());
        for (const std::string &path : {theirKey.path(), theirSec1.path()}) {
            const auto der = testsupport::readFileBytes(path);
            uint32_t consumed = 0;
            Asn1 *root = DecodeToAsn(der.data(), static_cast<uint32_t>(der.size()), consumed, log);
            ASSERT_NE(root, nullptr);
            RefCountedObjectOwner holder;
            holder.set(root);
            _voEccKey loaded;
            ASSERT_TRUE(loaded.loadAnyEccAsn(root, log));
            EXPECT_EQ(loaded.m_isPrivate, 1u);
            DataBuffer ourSpki;
            ASSERT_TRUE(loaded.toPublicKeyDer_shortFmt(ourSpki, log));
            EXPECT_EQ(hexOf(ourSpki), toHex(spki));
        }
    }
}

TEST(PubkeyInterop, DsaKeyEncodingsWithOpensslPkey)
{
    if (!testsupport::haveCommand("openssl"))
        GTEST_SKIP() << "openssl not installed";
    using testsupport::runCommand;
    testsupport::TempFile params("dsa.params"), theirOwn("dsa-own.der"), theirKey("dsa.der"), theirPub("dsa-pub.der"),
        ourKey("our.der"), out("out.der");
    ASSERT_EQ(runCommand("openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 "
                         "-pkeyopt dsa_paramgen_q_bits:256 -out '" + params.path() + "' 2>/dev/null").exit,
              0);
    // genpkey writes the six-INTEGER form in DER; pkcs8 turns it into PrivateKeyInfo.
    ASSERT_EQ(runCommand("openssl genpkey -paramfile '" + params.path() + "' -outform DER -out '" + theirOwn.path() +
                         "' 2>/dev/null").exit,
              0);
    ASSERT_EQ(runCommand("openssl pkcs8 -topk8 -nocrypt -inform DER -in '" + theirOwn.path() +
                         "' -outform DER -out '" + theirKey.path() + "'").exit,
              0);
    ASSERT_EQ(runCommand("openssl pkey -inform DER -in '" + theirKey.path() + "' -pubout -outform DER -out '" +
                         theirPub.path() + "'").exit,
              0);
    RecordingLog log;
    auto load = [&log](const std::string &path, dsa_key &key, bool ownForm) {
        const auto der = testsupport::readFileBytes(path);
        uint32_t consumed = 0;
        Asn1 *root = DecodeToAsn(der.data(), static_cast<uint32_t>(der.size()), consumed, log);
        RefCountedObjectOwner holder;
        holder.set(root);
        return root != nullptr && (ownForm ? loadDsaPkcs1Asn(key, root, log) : loadDsaPkcs8Asn(key, root, log));
    };
    dsa_key key, own, pub;
    ASSERT_TRUE(load(theirKey.path(), key, false));
    ASSERT_TRUE(load(theirOwn.path(), own, true));
    ASSERT_TRUE(load(theirPub.path(), pub, false));
    EXPECT_EQ(mp_cmp(key.m_y.raw(), pub.m_y.raw()), MP_EQ);
    EXPECT_EQ(mp_cmp(own.m_x.raw(), key.m_x.raw()), MP_EQ);
    DataBuffer ownDer;
    ASSERT_TRUE(own.toDsaPkcs1PrivateKeyDer(ownDer, log));
    EXPECT_EQ(hexOf(ownDer), toHex(testsupport::readFileBytes(theirOwn.path())));

    // Ours, written back, are the same bytes openssl writes for the key.
    DataBuffer pkcs8, spki;
    ASSERT_TRUE(key.toDsaPkcs8PrivateKeyDer(pkcs8, log));
    ASSERT_TRUE(key.toDsaPkcs8PublicKeyDer(spki, log));
    EXPECT_EQ(hexOf(spki), toHex(testsupport::readFileBytes(theirPub.path())));
    ASSERT_TRUE(testsupport::writeFile(ourKey.path(), pkcs8.getData(), pkcs8.getSize()));
    ASSERT_EQ(runCommand("openssl pkey -inform DER -in '" + ourKey.path() + "' -pubout -outform DER -out '" +
                         out.path() + "'").exit,
              0);
    EXPECT_EQ(toHex(testsupport::readFileBytes(out.path())), hexOf(spki));
}

TEST(PubkeyInterop, SshDssSignaturesWith160BitGroup)
{
    if (!havePeer())
        GTEST_SKIP() << "python3 cryptography not installed";
    auto m = exchange("from cryptography.hazmat.primitives.asymmetric import dsa\n"
                      "k = dsa.generate_private_key(1024)\n"
                      "n = k.private_numbers(); pn = n.public_numbers.parameter_numbers\n"
                      "for name, v in (('p', pn.p), ('q', pn.q), ('g', pn.g), ('y', n.public_numbers.y), ('x', n.x)):\n"
                      "    out(name, v.to_bytes((v.bit_length() + 7) // 8, 'big'))\n",
                      {});
    dsa_key key;
    for (auto [name, target] : {std::pair{"p", &key.m_p}, std::pair{"q", &key.m_q}, std::pair{"g", &key.m_g},
                                std::pair{"y", &key.m_y}, std::pair{"x", &key.m_x}}) {
        const auto b = hexBytes(m[name]);
        ASSERT_TRUE(target->setFromBigEndianBytes(b.data(), static_cast<uint32_t>(b.size())));
    }
    key.m_isPrivate = 1;
    const std::string data = "exchange hash";
    unsigned char sha1[20];
    _voSha1::digestBytes(data.data(), static_cast<uint32_t>(data.size()), sha1);
    RecordingLog log;
    DataBuffer sig;
    ASSERT_TRUE(dsaSignHashSsh(sha1, 20, key, sig, log));
    ASSERT_EQ(sig.getSize(), 40u);
    bool valid = false;
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
    ASSERT_TRUE(dssVerifySig(key, sig.getData(), 40, false, bytes, static_cast<uint32_t>(data.size()), valid, log));
    EXPECT_TRUE(valid);
    // The blob form, and the other side's check of the same r and s.
    DataBuffer blob;
    blob.appendUint32Be(7);
    blob.appendStr("ssh-dss");
    blob.appendUint32Be(40);
    blob.appendDb(sig);
    ASSERT_TRUE(dssVerifySig(key, blob.getData(), blob.getSize(), false, bytes, static_cast<uint32_t>(data.size()),
                             valid, log));
    EXPECT_TRUE(valid);
    auto v = exchange("from cryptography.hazmat.primitives.asymmetric import dsa, utils\n"
                      "from cryptography.hazmat.primitives import hashes\n"
                      "i = lambda k: int.from_bytes(h(inp[k]), 'big')\n"
                      "pk = dsa.DSAPublicNumbers(i('y'), dsa.DSAParameterNumbers(i('p'), i('q'), i('g'))).public_key()\n"
                      "sig = h(inp['sig'])\n"
                      "der = utils.encode_dss_signature(int.from_bytes(sig[:20], 'big'), int.from_bytes(sig[20:], 'big'))\n"
                      "pk.verify(der, h(inp['data']), hashes.SHA1())\n"
                      "out('ok', b'\\x01')\n",
                      {{"p", m["p"]}, {"q", m["q"]}, {"g", m["g"]}, {"y", m["y"]}, {"sig", hexOf(sig)},
                       {"data", toHex(data.data(), data.size())}});
    EXPECT_EQ(v["ok"], "01");
}

} // namespace vorlane
