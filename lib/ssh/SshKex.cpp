// Algorithm negotiation, the key exchanges (fixed and exchanged Diffie-Hellman groups, ECDH,
// Curve25519), the exchange hash, key derivation, NEWKEYS and the server-started rekey.
#include "lib/ssh/SshTransport.h"
#include "lib/text/LogResultJson.h"

#include "lib/core/LogBase.h"
#include "lib/core/MemUtils.h"
#include "lib/crypto/GlobalRandom.h"
#include "lib/crypto/HashIds.h"
#include "lib/crypto/Random.h"
#include "lib/net/SocketParams.h"
#include "lib/pubkey/SshWire.h"
#include "lib/pubkey/X25519.h"
#include "lib/ssh/KnownHosts.h"
#include "lib/ssh/SshAlgorithms.h"
#include "lib/ssh/SshReadParams.h"

#include <algorithm>
#include <cstring>

namespace vorlane {

namespace {

// Splits a comma-separated name list and drops empty items, so "a,,b" gives {"a","b"} and an empty
// string gives an empty vector; the loop runs while start <= size so the last item is taken when
// no comma follows it, and ends once start passes the end.
std::vector<std::string> splitList(const std::string &list)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos)
            comma = list.size();
        if (comma > start)
            out.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

// Joins the names with commas and no trailing comma, which gives the exact name-list text that
// goes into KEXINIT and is logged.
std::string joinList(const std::vector<std::string> &names)
{
    std::string out;
    for (const std::string &n : names) {
        if (!out.empty())
            out += ',';
        out += n;
    }
    return out;
}

// Compares byte by byte after tolower; the cast to unsigned char keeps bytes above 0x7F valid
// arguments for tolower.
bool equalsIgnoreCase(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Exact, case-sensitive membership test, unlike chooseName.
bool listHas(const std::vector<std::string> &list, const char *name)
{
    for (const std::string &s : list)
        if (s == name)
            return true;
    return false;
}

// The first client name (offer order) that the server also lists, compared ignoring case.
const std::string *chooseName(const std::vector<std::string> &client, const std::vector<std::string> &server)
{
    // The client list is the outer loop, so client preference decides: client {x,y} against server
    // {y,x} returns x. The pointer refers into the client vector and stays valid only while that
    // vector is not rebuilt.
    for (const std::string &c : client)
        for (const std::string &s : server)
            if (equalsIgnoreCase(c, s))
                return &c;
    return nullptr;
}

// Any value that is not P384 or P521, P256 included, maps to secp256r1, so callers must first
// check isEcdh.
const char *ecdhCurveName(int32_t keyAlg)
{
    switch (keyAlg) {
    case ssh::kKexEcdhP384:
        return "secp384r1";
    case ssh::kKexEcdhP521:
        return "secp521r1";
    default:
        return "secp256r1";
    }
}

bool isEcdh(int32_t keyAlg)
{
    return keyAlg == ssh::kKexEcdhP256 || keyAlg == ssh::kKexEcdhP384 || keyAlg == ssh::kKexEcdhP521;
}

// Both exchanged-group variants share one message flow; only the hash differs.
bool isGex(int32_t keyAlg) { return keyAlg == ssh::kKexGexSha1 || keyAlg == ssh::kKexGexSha256; }

// Messages a key exchange may carry: transport-generic ones (1 to 19 minus the ones with
// content elsewhere) and the key-exchange numbers 20 to 49.
bool isKexMessage(uint8_t t) { return t >= 20 && t <= 49; }

// Bounds on the group size in bits, used both in the group request and to check the prime the
// server returns; the exchange hash repeats them, so the three uses must agree.
constexpr uint32_t kGexMin = 1024;
constexpr uint32_t kGexMax = 8192;

} // namespace

// ---- KEXINIT ----

void SshTransport::preferKnownHostKeys(std::vector<std::string> &hostKeys) const
{
    // The algorithms of the keys the known-hosts file holds for this host go first (their
    // order kept), so a server with several host keys shows the one that can be checked.
    const std::vector<std::string> known = knownHostKeyTypes(m_knownHostsPath.getString(), m_hostname, m_port);
    // With no known-hosts entry for this host and port, the offer order is left as built.
    if (known.empty())
        return;
    // The lambda maps each offered signature algorithm to the key type that appears in
    // known-hosts.
    auto isKnown = [&known](const std::string &alg) {
        // An RSA key signs as rsa-sha2-512, rsa-sha2-256 or ssh-rsa.
        const char *keyType = alg.rfind("rsa-sha2-", 0) == 0 ? "ssh-rsa" : alg.c_str();
        // The key type text is compared exactly against the known-hosts types.
        return std::find(known.begin(), known.end(), keyType) != known.end();
    };
    // stable_partition moves known types to the front and keeps the relative order inside both
    // groups, so {ssh-dss, rsa-sha2-512, ssh-ed25519} with only ssh-rsa known becomes
    // {rsa-sha2-512, ssh-dss, ssh-ed25519}.
    std::stable_partition(hostKeys.begin(), hostKeys.end(), isKnown);
}

// Builds the client KEXINIT payload and, as a side effect, rebuilds the four preference members
// that serverKex later matches against; the g flags test the server's version string so that
// certain servers get a different kex, cipher or MAC order.
bool SshTransport::build_kexInit(DataBuffer &payload, LogBase &log)
{
    const StringBuffer &v = m_serverVersion;
    auto has = [&v](const char *w) { return v.containsSubstring(w); };
    // The flags are tested in order below, so when a version string matches more than one flag,
    // the earlier flag decides that list.
    const bool g1 = has("Cleo") || has("Erlang");
    const bool g2 = has("wodFTPD 3") || has("SSHD-CORE-0");
    const bool g3 = has("7.7.1.0_openssh") && !has("7.7.1.0_openssh TDI");
    const bool g4 = has("SSH-2.0-EIKONA");
    const bool g5 = v.beginsWith("SSH-2.0-ISS_SSH");
    const bool g6 = has("wodFTPD 2.1.4");
    const bool g7 = has("SSH-2.0-CoreFTP-0.3");
    const bool g8 = has("S-Filer Portal Server version 4");

    std::string kex;
    if (g1)
        kex = "curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-sha2-nistp521,"
              "diffie-hellman-group14-sha1,diffie-hellman-group1-sha1,diffie-hellman-group-exchange-sha256,"
              "diffie-hellman-group-exchange-sha1,diffie-hellman-group14-sha256";
    else if (g2)
        kex = "curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-sha2-nistp521,"
              "diffie-hellman-group14-sha1,diffie-hellman-group1-sha1,diffie-hellman-group-exchange-sha256,"
              "diffie-hellman-group-exchange-sha1";
    else if (g3)
        kex = "curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-sha2-nistp521,"
              "diffie-hellman-group14-sha256,diffie-hellman-group14-sha1,diffie-hellman-group1-sha1";
    else if (g4)
        kex = "curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-sha2-nistp521,"
              "diffie-hellman-group-exchange-sha256,diffie-hellman-group-exchange-sha1,diffie-hellman-group1-sha1,"
              "diffie-hellman-group14-sha1";
    else
        kex = "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,"
              "ecdh-sha2-nistp521,diffie-hellman-group14-sha256,diffie-hellman-group1-sha1,"
              "diffie-hellman-group14-sha1,diffie-hellman-group16-sha512,diffie-hellman-group18-sha512,"
              "diffie-hellman-group-exchange-sha256,diffie-hellman-group-exchange-sha1";
    // Names that the algorithm table marks weak are dropped unless weak algorithms are allowed;
    // names not found in the table are kept as they are.
    std::vector<std::string> kexList;
    for (const std::string &n : splitList(kex)) {
        const ssh::KexInfo *k = ssh::kexByName(n.c_str());
        if (k != nullptr && k->weak && !m_allowWeakAlgorithms)
            continue;
        // The two specific removals apply only when the general "no-diffie-hellman" option is also
        // set.
        if (log.hasOption("no-diffie-hellman")) {
            if (n == "diffie-hellman-group-exchange-sha1" && log.hasOption("no-diffie-hellman-group-exchange-sha1"))
                continue;
            if (n == "diffie-hellman-group1-sha1" && log.hasOption("no-diffie-hellman-group1-sha1"))
                continue;
        }
        kexList.push_back(n);
    }
    // Strict key exchange is offered in the first KEXINIT of a connection only.
    if (!m_firstKexDone)
        kexList.push_back(ssh::kStrictKexClient);
    // m_kexPrefs includes the strict-kex marker on the first exchange; chooseName could only pick
    // it if the server listed that same name, and kexByName then decides whether it is usable.
    m_kexPrefs = kexList;

    // The SHA-2 signatures of an RSA key come before SHA-1's (RFC 8332).
    std::vector<std::string> hostKeys = splitList(
        m_preferRsaHostKey
            ? "rsa-sha2-512,rsa-sha2-256,ssh-rsa,ssh-dss,ecdsa-sha2-nistp256,ssh-ed25519,ecdsa-sha2-nistp384,"
              "ecdsa-sha2-nistp521"
            : "ssh-dss,rsa-sha2-512,rsa-sha2-256,ssh-rsa,ecdsa-sha2-nistp256,ssh-ed25519,ecdsa-sha2-nistp384,"
              "ecdsa-sha2-nistp521");
    // Known-hosts reordering is skipped when a fingerprint to accept has already been supplied.
    if (m_acceptedFingerprint.getSize() == 0)
        preferKnownHostKeys(hostKeys);
    // The host key list is rebuilt from scratch on every KEXINIT, including a rekey.
    m_hostKeyPrefs.clear();
    for (const std::string &n : hostKeys) {
        const ssh::HostKeyInfo *h = ssh::hostKeyByName(n.c_str());
        if (h != nullptr && h->weak && !m_allowWeakAlgorithms)
            continue;
        m_hostKeyPrefs.push_back(n);
    }

    std::string ciphers;
    if (g5)
        ciphers = "aes256-ctr,aes256-cbc,chacha20-poly1305@openssh.com,aes128-ctr,aes192-ctr,aes128-cbc,aes192-cbc";
    else if (g6)
        ciphers = "aes128-cbc,twofish128-cbc,blowfish-cbc,3des-cbc,arcfour128,arcfour256";
    else if (m_preferCtr && g7)
        ciphers = "aes128-ctr,aes256-ctr,aes192-ctr,aes128-cbc,aes256-cbc,aes192-cbc,twofish256-cbc,twofish128-cbc,"
                  "blowfish-cbc,3des-cbc,arcfour128,arcfour256";
    else if (m_preferCtr)
        ciphers = "chacha20-poly1305@openssh.com,aes128-ctr,aes256-ctr,aes192-ctr,aes128-cbc,aes256-cbc,aes192-cbc,"
                  "twofish256-cbc,twofish128-cbc,blowfish-cbc,3des-cbc,arcfour128,arcfour256";
    else
        ciphers = "chacha20-poly1305@openssh.com,aes128-cbc,aes256-cbc,aes192-cbc,twofish256-cbc,twofish128-cbc,"
                  "blowfish-cbc,3des-cbc,arcfour128,arcfour256,aes128-ctr,aes256-ctr,aes192-ctr";
    // Cipher preferences are cleared first because this runs again on each rekey.
    m_cipherPrefs.clear();
    for (const std::string &n : splitList(ciphers)) {
        const ssh::CipherInfo *c = ssh::cipherByName(n.c_str());
        if (c != nullptr && c->weak && !m_allowWeakAlgorithms)
            continue;
        // The GCM entries pushed below skip the weak check and are added only when the ChaCha20
        // entry itself survives filtering.
        m_cipherPrefs.push_back(n);
        // The AES-GCM forms follow the AEAD cipher they stand beside.
        if (n == "chacha20-poly1305@openssh.com") {
            m_cipherPrefs.push_back("aes128-gcm@openssh.com");
            m_cipherPrefs.push_back("aes256-gcm@openssh.com");
        }
    }

    // The ETM prefixes end with a comma so the plain MAC list can be appended directly; with
    // NoSshEtm the list starts empty and only the plain MACs are offered.
    std::string macs;
    if (!log.hasOption("NoSshEtm")) {
        if (log.hasOption("PreferSshSha256"))
            macs = "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha1-etm@openssh.com,";
        else if (log.hasOption("PreferSshSha512"))
            macs = "hmac-sha2-512-etm@openssh.com,hmac-sha1-etm@openssh.com,hmac-sha2-256-etm@openssh.com,";
        else
            macs = "hmac-sha1-etm@openssh.com,hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,";
    }
    // Two of the version flags move the SHA-2 MACs ahead of hmac-sha1 in the plain list.
    macs += (g5 || g7) ? "hmac-sha2-256,hmac-sha2-512,hmac-sha1,hmac-ripemd160,hmac-sha1-96,hmac-md5,none"
                       : "hmac-sha1,hmac-sha2-256,hmac-sha2-512,hmac-ripemd160,hmac-sha1-96,hmac-md5,none";
    m_macPrefs.clear();
    for (const std::string &n : splitList(macs)) {
        const ssh::MacInfo *m = ssh::macByName(n.c_str());
        if (m != nullptr && m->weak && !m_allowWeakAlgorithms)
            continue;
        m_macPrefs.push_back(n);
    }

    // The "SSH-2.0-Unknown" test comes second, so it wins if both match; both change the member,
    // which keeps the new value for later key exchanges.
    if (g8)
        m_allowCompression = false;
    if (has("SSH-2.0-Unknown"))
        m_allowCompression = true;
    const char *compression = m_allowCompression ? "zlib,zlib@openssh.com,none" : "none";

    const std::string kexText = joinList(m_kexPrefs), hostText = joinList(m_hostKeyPrefs),
                      cipherText = joinList(m_cipherPrefs), macText = joinList(m_macPrefs);
    if (log.isVerbose()) {
        log.logData("kexPrefList", kexText.c_str());
        log.logDataBool("preferRsaHostKeyAlgorithm", m_preferRsaHostKey);
        log.logData("hostKeyPrefList", hostText.c_str());
        log.logData("cipherPrefList", cipherText.c_str());
        log.logData("macPrefList", macText.c_str());
        log.logDataBool("allowCompression", m_allowCompression);
    }

    // The payload is built from empty, so a reused buffer does not carry old bytes into the hashed
    // KEXINIT.
    payload.clear();
    m_kexCookie.clear();
    // The 16-byte cookie is required; a short or failed random read aborts the KEXINIT rather than
    // sending a partial one.
    if (!GlobalRandom::genRandomBytes(16, m_kexCookie) || m_kexCookie.getSize() != 16) {
        log.logError("Failed to generate the KEXINIT cookie.");
        return false;
    }
    // Layout: type 20, cookie, ten name-lists (kex, host key, cipher c2s and s2c, MAC c2s and s2c,
    // compression c2s and s2c, two empty language lists), first_kex_packet_follows, then a
    // reserved uint32 of zero.
    sshPackByte(20, payload);
    payload.appendDb(m_kexCookie);
    sshPackString(kexText.c_str(), payload);
    sshPackString(hostText.c_str(), payload);
    sshPackString(cipherText.c_str(), payload);
    // The same cipher, MAC and compression lists are offered for both directions.
    sshPackString(cipherText.c_str(), payload);
    sshPackString(macText.c_str(), payload);
    sshPackString(macText.c_str(), payload);
    sshPackString(compression, payload);
    sshPackString(compression, payload);
    sshPackString("", payload);
    sshPackString("", payload);
    // A zero byte means no guessed key-exchange packet follows, so the client never sends one
    // early.
    sshPackByte(0, payload);
    // The result of the last pack is the function's result; the earlier pack calls are not
    // checked.
    return sshPackUint32(0, payload);
}

bool SshTransport::sendKexInit(SocketParams &params, LogBase &log)
{
    DataBuffer payload;
    if (!build_kexInit(payload, log))
        return false;
    // The exact bytes sent are kept, because the exchange hash must cover the client KEXINIT as
    // sent.
    m_clientKexInit.clear();
    m_clientKexInit.appendDb(payload);
    uint32_t total = 0;
    if (!sendPacket("KEXINIT", nullptr, payload, total, params, log)) {
        log.logError("Error sending KEXINIT message to server");
        return false;
    }
    return true;
}

// Parses the server KEXINIT and picks every algorithm. Each category is tried even after a
// failure, ok collects the outcome, and failCode keeps the code of the last category that failed
// in the order cipher 4, MAC 5, compression 1, kex 3, host key 2.
bool SshTransport::serverKex(const DataBuffer &payload, int32_t &failCode, LogBase &log)
{
    LogContextExitor ctx(log, "serverKex");
    failCode = 0;
    // The raw payload is stored before any checks; computeExchangeHash later hashes it as the
    // server KEXINIT.
    m_serverKexInit.clear();
    m_serverKexInit.appendDb(payload);
    if (payload.getSize() == 0 || payload.getData()[0] != 20) {
        log.logError("Unexpected message received.  Expected KEXINIT.");
        StringBuffer name;
        // 999999 is passed only as a name lookup value when the payload is empty.
        ssh::sshMessageName(payload.getSize() != 0 ? payload.getData()[0] : 999999, name);
        log.logDataSb("msgType", name);
        log.logDataHexDb("payload", payload);
        return false;
    }
    // Offset 17 skips the type byte and the 16-byte cookie.
    uint32_t at = 17;
    static const char *const kTags[10] = {"KeyExchangeAlgs", "HostKeyAlgs", "EncCS", "EncSC", "MacCS",
                                          "MacSC",           "CompCS",      "CompSC", "LangCS", "LangSC"};
    std::vector<std::string> lists[10];
    DataBuffer raw;
    // The ten lists are read in wire order, so lists[0] is kex, lists[1] host key, lists[2] and
    // [3] ciphers client-to-server and server-to-client, [4] and [5] MACs, [6] and [7]
    // compression, [8] and [9] languages.
    for (int i = 0; i < 10; ++i) {
        LogNull quiet;
        // Parse errors go to a LogNull sink so a malformed list logs only the single error below.
        if (payload.getSize() < 17 || !sshParseBinaryString(payload, at, raw, quiet)) {
            log.logError("Error in KEXINIT message from server");
            return false;
        }
        // Name-lists are not NUL-terminated on the wire, so the text is built with the explicit
        // length.
        std::string text(reinterpret_cast<const char *>(raw.getData()), raw.getSize());
        log.logData(kTags[i], text.c_str());
        lists[i] = splitList(text);
    }
    bool follows = false;
    // The follows flag is parsed for framing only; its value is not used afterwards.
    if (!sshParseBool(payload, at, follows)) {
        log.logError("Error in KEXINIT message from server");
        return false;
    }
    // Strict mode is decided once, from the server's first KEXINIT; later KEXINITs on the same
    // connection leave it unchanged.
    if (!m_firstKexDone)
        m_strictKex = listHas(lists[0], ssh::kStrictKexServer);

    // All choices reset to 0 first, so a failed category is left at 0 rather than keeping the
    // previous exchange's value.
    m_chosenInCipher = m_chosenOutCipher = m_chosenInMac = m_chosenOutMac = 0;
    m_chosenInCompression = m_chosenOutCompression = 0;
    bool ok = true;
    auto chooseCipher = [&](const std::vector<std::string> &server, uint32_t &out, const char *tag,
                            const char *fail) {
        // Client order decides, and the chosen name must also be in the cipher table, otherwise
        // this counts as no match with failCode 4.
        const std::string *name = chooseName(m_cipherPrefs, server);
        const ssh::CipherInfo *c = name != nullptr ? ssh::cipherByName(name->c_str()) : nullptr;
        if (c == nullptr) {
            log.logError("No matching crypt algorithms supported.");
            log.logError(fail);
            failCode = 4;
            ok = false;
            return;
        }
        out = c->id;
        log.logData(tag, c->name);
    };
    auto chooseMac = [&](const std::vector<std::string> &server, uint32_t &out, const char *tag, const char *fail) {
        const std::string *name = chooseName(m_macPrefs, server);
        const ssh::MacInfo *m = name != nullptr ? ssh::macByName(name->c_str()) : nullptr;
        if (m == nullptr) {
            log.logError("No matching mac algorithms supported.");
            log.logError(fail);
            failCode = 5;
            ok = false;
            return;
        }
        out = m->id;
        log.logData(tag, m->name);
    };
    auto chooseCompression = [&](const std::vector<std::string> &server, uint32_t &out, const char *tag,
                                 const char *fail) {
        if (m_allowCompression && listHas(server, "zlib")) {
            out = 1;
            m_delayedCompression = false;
        } else if (m_allowCompression && listHas(server, "zlib@openssh.com")) {
            out = 2;
            m_delayedCompression = true;
        } else if (listHas(server, "none")) {
            out = 0;
        } else {
            log.logError(fail);
            failCode = 1;
            ok = false;
            return;
        }
        log.logData(tag, out == 1 ? "zlib" : (out == 2 ? "zlib@openssh.com" : "none"));
    };
    // Incoming means server-to-client, so it uses lists[3] (and lists[5] and lists[7] below);
    // outgoing uses lists[2], lists[4] and lists[6].
    chooseCipher(lists[3], m_chosenInCipher, "ChosenIncomingEncryption",
                 "Unable to agree upon server-to-client encryption algorithm.");
    chooseCipher(lists[2], m_chosenOutCipher, "ChosenOutgoingEncryptoin",
                 "Unable to agree upon client-to-server encryption algorithm.");
    chooseMac(lists[5], m_chosenInMac, "ChosenIncomingMac", "Unable to agree upon server-to-client MAC algorithm.");
    chooseMac(lists[4], m_chosenOutMac, "ChosenOutgoingMac", "Unable to agree upon client-to-server MAC algorithm.");
    chooseCompression(lists[7], m_chosenInCompression, "ChosenIncomingCompression",
                      "Unable to agree upon server-to-client compression algorithm.");
    chooseCompression(lists[6], m_chosenOutCompression, "ChosenOutgoingCompression",
                      "Unable to agree upon client-to-server compression algorithm.");

    {
        const std::string *name = chooseName(m_kexPrefs, lists[0]);
        const ssh::KexInfo *k = name != nullptr ? ssh::kexByName(name->c_str()) : nullptr;
        // A name agreed with the server but missing from the kex table is reported separately,
        // with the same failCode 3.
        if (name == nullptr) {
            log.logError("Unable to agree upon key exchange algorithm.");
            failCode = 3;
            ok = false;
        } else if (k == nullptr) {
            log.logError("Unsupported KEX algorithm.");
            log.logData("kexAlg", name->c_str());
            log.logError("Unable to agree upon key exchange algorithm.");
            failCode = 3;
            ok = false;
        } else {
            // m_keyAlg selects the message flow and m_kexHash selects the hash used for the
            // exchange hash, the key derivation and kexKeyBits.
            m_keyAlg = k->id;
            m_kexHash = k->hash;
            log.logData("ChosenKexAlgorithm", k->name);
            resultJsonUpdateString(log, "keyExchangeAlg", k->name);
        }
    }

    // Value 1 is the default for user-auth RSA signatures; two exact server version strings and
    // the ForceUserAuthRsaSha1 option keep it.
    m_userAuthRsaSigAlg = 1;
    if (!m_serverVersion.equals("SSH-2.0-OpenSSH-7.5p1") && !m_serverVersion.equals("SSH-2.0-srtSSHServer_19.00") &&
        !log.hasOption("ForceUserAuthRsaSha1")) {
        // Scanning stops at rsa-sha2-256, which gives 2, so {rsa-sha2-512, rsa-sha2-256} yields 2
        // and a list with only rsa-sha2-512 yields 3.
        for (const std::string &n : lists[1]) {
            if (n == "rsa-sha2-256") {
                m_userAuthRsaSigAlg = 2;
                break;
            }
            if (n == "rsa-sha2-512")
                m_userAuthRsaSigAlg = 3;
        }
    }
    {
        // Host key choice comes from m_hostKeyPrefs, which preferKnownHostKeys may have reordered.
        const std::string *name = chooseName(m_hostKeyPrefs, lists[1]);
        const ssh::HostKeyInfo *h = name != nullptr ? ssh::hostKeyByName(name->c_str()) : nullptr;
        if (name == nullptr) {
            log.logError("Unable to agree upon host key algorithm.");
            failCode = 2;
            ok = false;
        } else if (h == nullptr) {
            log.logError("Unsupported host key algorithm.");
            log.logData("hostKeyAlg", name->c_str());
            failCode = 2;
            ok = false;
        } else {
            m_hostKeyAlg = h->id;
            log.logData("ChosenHostKeyAlgorithm", h->name);
        }
    }
    return ok;
}

// Derives numBits, the private exponent size, from the outgoing cipher, capped by the kex hash,
// and pbits, the group size for a GEX request, as 512 << ((numBits - 1) / 64).
void SshTransport::kexKeyBits(uint32_t &numBits, uint32_t &pbits, LogBase &log) const
{
    const ssh::CipherInfo *c = ssh::cipherById(m_chosenOutCipher);
    // When the cipher is not in the table, 128 bits are assumed.
    numBits = c != nullptr ? c->kexBits : 128;
    pbits = 0;
    switch (m_kexHash) {
    case ssh::kKexHashSha256:
        if (numBits > 256)
            numBits = 256;
        break;
    case ssh::kKexHashSha384:
        if (numBits > 384) {
            // Only SHA-384 sets pbits directly: above 384 bits it caps at 384 and asks for 16384.
            numBits = 384;
            pbits = 16384;
        }
        break;
    // SHA-512 applies no cap.
    case ssh::kKexHashSha512:
        break;
    default:
        // Any other hash, SHA-1 included, caps at 160 bits.
        if (numBits > 160)
            numBits = 160;
        break;
    }
    // Worked values: 128 gives (127/64)=1, so 1024; 160 gives 2048; 256 gives 4096; 384 gives
    // 16384.
    if (pbits == 0)
        pbits = 512u << ((numBits - 1) / 64);
    if (log.isVerbose()) {
        log.logDataUInt32("numBits", numBits);
        log.logDataUInt32("pbits", pbits);
    }
}

// ---- the client's key-exchange messages ----

bool SshTransport::loadKexGroup(bool rekey, LogBase &log)
{
    // The fixed groups are loaded here; ECDH, Curve25519 and GEX only log, because their
    // parameters come later, GEX from the server's group message. The rekey flag changes only the
    // log text.
    switch (m_keyAlg) {
    // The kex named group1 uses Oakley group 2, and group14 with either hash uses Oakley group 14.
    case ssh::kKexGroup1:
        log.logInfo(rekey ? "Using Oakley Group 2" : "Using Oakley Group 2.");
        return m_dh.useOakleyGroup(2);
    case ssh::kKexGroup14Sha1:
        log.logInfo(rekey ? "Using Oakley Group 14" : "Using Oakley Group 14.");
        return m_dh.useOakleyGroup(14);
    case ssh::kKexGroup14Sha256:
        log.logInfo(rekey ? "Using Oakley Group 14" : "Using Oakley Group 14 with SHA256.");
        return m_dh.useOakleyGroup(14);
    case ssh::kKexGroup16:
        log.logInfo(rekey ? "Using Oakley Group 16" : "Using Oakley Group 16 with SHA512.");
        return m_dh.useOakleyGroup(16);
    case ssh::kKexGroup18:
        log.logInfo(rekey ? "Using Oakley Group 18" : "Using Oakley Group 18 with SHA512.");
        return m_dh.useOakleyGroup(18);
    case ssh::kKexCurve25519:
        if (!rekey || log.isVerbose())
            log.logInfo("Using Curve25519.");
        return true;
    case ssh::kKexEcdhP256:
    case ssh::kKexEcdhP384:
    case ssh::kKexEcdhP521:
        if (!rekey || log.isVerbose())
            log.logInfo("Using ECDH.");
        return true;
    case ssh::kKexGexSha1:
    case ssh::kKexGexSha256:
        log.logInfo(rekey ? "Using GEX Group" : "Using GEX Group.");
        return true;
    default:
        log.logError(rekey ? "Unexpected key exchange algorithm!" : "Unexpected key exchange algorithm.");
        return false;
    }
}

// Sends the group request in one of two forms. The old form, type 30, carries only the wanted size
// and skips the range check; the new form, type 34, carries min, wanted and max.
// computeExchangeHash must hash the same form, which it chooses by the same m_useOldGexRequest
// flag.
bool SshTransport::sendGexRequest(uint32_t pbits, SocketParams &params, LogBase &log)
{
    DataBuffer msg;
    if (m_useOldGexRequest) {
        sshPackByte(30, msg);
        sshPackUint32(pbits, msg);
    } else {
        // In the new form, a wanted size outside [1024, 8192] fails before anything is sent.
        if (pbits < kGexMin || pbits > kGexMax) {
            log.logError("group bit size is out of range.");
            log.logDataUInt32("pbits", pbits);
            return false;
        }
        sshPackByte(34, msg);
        sshPackUint32(kGexMin, msg);
        sshPackUint32(pbits, msg);
        sshPackUint32(kGexMax, msg);
    }
    if (log.isVerbose())
        log.logInfo("Sending KEX_DH_GEX_REQUEST...");
    uint32_t total = 0;
    if (!sendPacket("KEX_DH_GEX_REQUEST", nullptr, msg, total, params, log)) {
        log.logError("Error sending KEX_DH_GEX_REQUEST message to server");
        return false;
    }
    return true;
}

bool SshTransport::parseGexGroup(const DataBuffer &payload, LogBase &log)
{
    // Offset 1 skips the message type; p and g follow as strings.
    uint32_t at = 1;
    DataBuffer p, g;
    // The prime's buffer is marked secure.
    p.setSecure(true);
    VorlaneBignum bp, bg;
    // The && chain stops at the first failure: p and g must parse, convert to bignums, p's bit
    // length must lie within [1024, 8192], and the DH object must accept the group.
    const bool ok = sshParseBinaryString(payload, at, p, log) && sshParseBinaryString(payload, at, g, log) &&
                    bp.setFromBytes(p.getData(), p.getSize()) && bg.setFromBytes(g.getData(), g.getSize()) &&
                    bp.bitLength() >= kGexMin && bp.bitLength() <= kGexMax && m_dh.setGroup(bp, bg);
    if (!ok) {
        log.logError("Failed to parse KEX_DH_GEX_GROUP.");
        return false;
    }
    log.logInfo("Received GEX Group.");
    return true;
}

// Creates the client DH value e and sends it in a message of the given type, 30 for fixed groups
// or 32 for GEX; msgName is used only for logging.
bool SshTransport::sendDhInit(uint8_t msgType, uint32_t numBits, const char *msgName, SocketParams &params,
                              LogBase &log)
{
    // numBits must lie in 1..10000 before it is scaled.
    if (numBits < 1 || numBits > 10000) {
        log.logError("Invalid number of bits for e.");
        log.logDataUInt32("numBits", numBits);
        return false;
    }
    // create_E receives numBits * 8, so 128 becomes 1024.
    if (!m_dh.create_E(static_cast<int32_t>(numBits * 8), log))
        return false;
    DataBuffer msg;
    sshPackByte(msgType, msg);
    // e is packed as a bignum and must match what computeExchangeHash hashes later.
    sshPackBignum(m_dh.m_e, msg);
    uint32_t total = 0;
    const bool ok = sendPacket(msgName, nullptr, msg, total, params, log);
    log.logData(ok ? "Sent" : "Error_Sending", msgName);
    return ok;
}

bool SshTransport::sendEcDhInit(SocketParams &params, LogBase &log)
{
    // The member PRNG is reset and reseeded with 32 fresh random bytes before each ECDH key, and
    // the local seed is wiped on both success and failure.
    unsigned char seed[32];
    if (!m_prng.resetState(log) || !GlobalRandom::fillRandomBytes(32, seed) || !m_prng.addEntropy(seed, 32, log) ||
        !m_prng.reseed(log)) {
        secureWipe(seed, sizeof seed);
        log.logError("PRNG initialization failed.");
        return false;
    }
    secureWipe(seed, sizeof seed);
    // The curve name comes from the agreed kex, so the key matches the curve the server uses.
    StringBuffer curve(ecdhCurveName(m_keyAlg));
    if (!m_ecdhKey.generateNewKey_ecc(curve, m_prng, log)) {
        log.logError("Failed to generate ECDH key.");
        return false;
    }
    DataBuffer point;
    if (!m_ecdhKey.exportPublicPoint(point, log)) {
        log.logError("Failed to export ECDH public key.");
        return false;
    }
    DataBuffer msg;
    // ECDH init reuses type 30, with the public point as a string.
    sshPackByte(30, msg);
    sshPackDb(point, msg);
    uint32_t total = 0;
    const bool ok = sendPacket("SSH2_MSG_KEX_ECDH_INIT", nullptr, msg, total, params, log);
    log.logData(ok ? "Sent" : "Error_Sending", "SSH2_MSG_KEX_ECDH_INIT");
    return ok;
}

bool SshTransport::sendCurve25519Init(SocketParams &params, LogBase &log)
{
    // The random bytes become the X25519 private input; the buffer is marked secure.
    DataBuffer random;
    random.setSecure(true);
    if (!GlobalRandom::genRandomBytes(32, random)) {
        log.logError("Failed to generate 32 random bytes.");
        return false;
    }
    // A result shorter or longer than 32 bytes is rejected, since exactly 32 are copied next.
    if (random.getSize() != 32) {
        log.logError("Failed to generate 32 random bytes!");
        return false;
    }
    unsigned char priv[32];
    memcpy(priv, random.getData(), 32);
    // This computes the public key and the stored private value from the random bytes, after which
    // the local copy is wiped.
    x25519PublicFromPrivate(priv, m_x25519Public, m_x25519Private);
    secureWipe(priv, sizeof priv);
    DataBuffer msg;
    sshPackByte(30, msg);
    // The message is sent with type 30 and the 32-byte public key as a string.
    sshPackBinaryString(m_x25519Public, 32, msg);
    uint32_t total = 0;
    const bool ok = sendPacket("SSH2_MSG_KEX_ECDH_INIT", nullptr, msg, total, params, log);
    log.logData(ok ? "Sent" : "Error_Sending", "SSH2_MSG_KEX_ECDH_INIT");
    return ok;
}

// Dispatch by kex family: GEX sends type 32, ECDH and Curve25519 send type 30 with a public key,
// and every other algorithm falls through to the fixed-group type 30 with e.
bool SshTransport::sendClientKexMessage(uint32_t numBits, SocketParams &params, LogBase &log)
{
    if (isGex(m_keyAlg))
        return sendDhInit(32, numBits, "SSH2_MSG_KEX_DH_GEX_INIT", params, log);
    if (isEcdh(m_keyAlg))
        return sendEcDhInit(params, log);
    if (m_keyAlg == ssh::kKexCurve25519)
        return sendCurve25519Init(params, log);
    return sendDhInit(30, numBits, "SSH_MSG_KEXDH_INIT", params, log);
}

// ---- the server's reply ----

bool SshTransport::parseKexReply(const DataBuffer &payload, LogBase &log)
{
    // The reply is read in order: host key blob, the server's ephemeral value (EC point, 32-byte
    // X25519 key or f), then the signature over the exchange hash; the signature is only stored
    // here and checked later by verifyHostKey.
    uint32_t at = 1;
    // Both outputs are cleared first, so a failed parse leaves no host key or signature from a
    // previous exchange.
    m_hostKey.clear();
    m_sigH.clear();
    if (!sshParseBinaryString(payload, at, m_hostKey, log) || m_hostKey.getSize() == 0) {
        log.logError("Failed to parse server host key.");
        return false;
    }
    // The shared secret is computed as soon as the server's value is parsed, before the signature
    // is read.
    if (isEcdh(m_keyAlg)) {
        m_ecdhServerPoint.clear();
        if (!sshParseBinaryString(payload, at, m_ecdhServerPoint, log) || m_ecdhServerPoint.getSize() == 0) {
            log.logError("Invalid server public key.");
            return false;
        }
        _voEccKey server;
        if (!server.loadSshPubKey(ecdhCurveName(m_keyAlg), m_ecdhServerPoint.getData(), m_ecdhServerPoint.getSize(),
                                  log)) {
            log.logError("Failed to load SSH server's ECDH KEX public key.");
            return false;
        }
        // The shared secret is cleared before sharedSecret writes into it.
        m_ecdhShared.clear();
        if (!m_ecdhKey.sharedSecret(server, m_ecdhShared, log)) {
            log.logError("Failed to generate the ECDH shared secret.");
            return false;
        }
    } else if (m_keyAlg == ssh::kKexCurve25519) {
        DataBuffer q;
        // An X25519 key must be exactly 32 bytes, because a fixed 32-byte copy follows.
        if (!sshParseBinaryString(payload, at, q, log) || q.getSize() != 32) {
            log.logError("Invalid server public key.");
            return false;
        }
        memcpy(m_x25519ServerPublic, q.getData(), 32);
        // A false result from x25519SharedSecret fails the exchange with "Invalid shared secret".
        if (!x25519SharedSecret(m_x25519Private, m_x25519ServerPublic, m_x25519Shared)) {
            log.logError("Invalid shared secret.");
            return false;
        }
    } else {
        DataBuffer f;
        // f is kept in m_dhF because the exchange hash needs it after K is computed.
        if (!sshParseBinaryString(payload, at, f, log) || !m_dhF.setFromBytes(f.getData(), f.getSize())) {
            log.logError("Failed to parse F.");
            return false;
        }
        if (!m_dh.computeSharedK(m_dhF)) {
            log.logError("Failed to find K.");
            return false;
        }
    }
    if (!sshParseBinaryString(payload, at, m_sigH, log) || m_sigH.getSize() == 0) {
        log.logError("Failed to parse server host key.");
        return false;
    }
    return true;
}

// Appends the shared secret K as an mpint from whichever exchange was used; both the exchange hash
// and every derived key use this same encoding.
bool SshTransport::appendSharedSecret(DataBuffer &out) const
{
    if (isEcdh(m_keyAlg))
        return sshPackMpint(m_ecdhShared.getData(), m_ecdhShared.getSize(), out);
    if (m_keyAlg == ssh::kKexCurve25519)
        return sshPackMpint(m_x25519Shared, 32, out);
    // For DH, K is first written to a secure buffer as bytes and then packed.
    DataBuffer k;
    k.setSecure(true);
    return m_dh.m_K.appendBytes(k) && sshPackMpint(k.getData(), k.getSize(), out);
}

// Builds the exchange hash H as the hash of V_C, V_S, I_C, I_S, K_S, the exchange-specific values
// and K. The field order must match the server's exactly, or host key verification fails.
bool SshTransport::computeExchangeHash(uint32_t replyMsgType, uint32_t pbits, LogBase &log)
{
    LogContextExitor ctx(log, "computeExchangeHash", log.isVerbose());
    const int hashId = ssh::kexHashId(m_kexHash);
    static const char *const kHashLog[] = {"Using SHA-1 for Key Exchange Hash", "Using SHA256 for Key Exchange Hash",
                                           "Using SHA384 for Key Exchange Hash", "Using SHA512 for Key Exchange Hash"};
    // The log table has four entries, so only m_kexHash values 1 to 4 are logged.
    if (m_kexHash >= 1 && m_kexHash <= 4)
        log.logInfo(kHashLog[m_kexHash - 1]);
    if (log.isVerbose()) {
        log.logDataUInt32("dhReplyMsgType", replyMsgType);
        log.logDataBracketed("serverVersion", m_serverVersion.getString());
    }
    DataBuffer h;
    h.setSecure(true);
    // Both version strings are hashed as they are held in the two members.
    sshPackSb(m_clientVersion, h);
    sshPackSb(m_serverVersion, h);
    sshPackDb(m_clientKexInit, h);
    sshPackDb(m_serverKexInit, h);
    sshPackDb(m_hostKey, h);
    // For ECDH, the client point is exported again from the key instead of being kept from the
    // init message.
    if (isEcdh(m_keyAlg)) {
        if (log.isVerbose())
            log.logInfo("Computing exchange hash for ECDH");
        DataBuffer qc;
        if (!m_ecdhKey.exportPublicPoint(qc, log))
            return false;
        sshPackDb(qc, h);
        sshPackDb(m_ecdhServerPoint, h);
    } else if (m_keyAlg == ssh::kKexCurve25519) {
        if (log.isVerbose())
            log.logInfo("Computing exchange hash for Curve25519");
        sshPackBinaryString(m_x25519Public, 32, h);
        sshPackBinaryString(m_x25519ServerPublic, 32, h);
    } else {
        // Reply type 33 marks GEX: min and max are included only for the new request form, then p
        // and g, so the hashed fields mirror what sendGexRequest sent.
        if (replyMsgType == 33) {
            if (!m_useOldGexRequest)
                sshPackUint32(kGexMin, h);
            sshPackUint32(pbits, h);
            if (!m_useOldGexRequest)
                sshPackUint32(kGexMax, h);
            sshPackBignum(m_dh.m_p, h);
            sshPackBignum(m_dh.m_g, h);
        }
        // Fixed groups hash only e and f.
        sshPackBignum(m_dh.m_e, h);
        sshPackBignum(m_dhF, h);
    }
    if (!appendSharedSecret(h))
        return false;
    // The previous exchange hash is cleared before the new one is written.
    m_exchangeHash.clear();
    return _voHash::hashToBuffer(h.getData(), h.getSize(), hashId, m_exchangeHash);
}

// Derives one key as HASH(K || H || letter || session_id) and extends it with HASH(K || H ||
// output so far) until it reaches needed bytes. It relies on hashToBuffer appending to out, since
// the loop waits for out to grow.
bool SshTransport::calculateKey(uint32_t needed, char letter, DataBuffer &out, LogBase &log)
{
    // The output is securely cleared first, so leftovers from an earlier key cannot count toward
    // needed.
    out.secureClear();
    const int hashId = ssh::kexHashId(m_kexHash);
    DataBuffer k;
    k.setSecure(true);
    if (!appendSharedSecret(k))
        return false;
    DataBuffer input;
    input.setSecure(true);
    input.appendDb(k);
    input.appendDb(m_exchangeHash);
    input.appendByte(static_cast<uint8_t>(letter));
    input.appendDb(m_sessionId);
    if (!_voHash::hashToBuffer(input.getData(), input.getSize(), hashId, out))
        return false;
    // At most three extension rounds are allowed (four digests in all). Example with SHA-1 and
    // needed 32: 20 bytes, then 40 after round one, then trimmed to 32; asking for more than four
    // digest lengths fails.
    for (int block = 1; out.getSize() < needed; ++block) {
        if (block >= 4) {
            log.logError("Failed to calculate key.");
            return false;
        }
        // Each extension input is rebuilt from K and H plus the whole output so far.
        input.secureClear();
        input.appendDb(k);
        input.appendDb(m_exchangeHash);
        input.appendDb(out);
        if (!_voHash::hashToBuffer(input.getData(), input.getSize(), hashId, out))
            return false;
    }
    // The output is trimmed to exactly needed bytes; when needed is 0 a digest is still computed
    // and then dropped entirely.
    out.shorten(out.getSize() - needed);
    return true;
}

// Derives the six keys with letters A to F: IVs, cipher keys and MAC keys, client-to-server and
// server-to-client in that order. The && chain stops at the first failure.
bool SshTransport::calculateKeys(LogBase &log)
{
    const ssh::CipherInfo *outC = ssh::cipherById(m_chosenOutCipher);
    const ssh::CipherInfo *inC = ssh::cipherById(m_chosenInCipher);
    const ssh::MacInfo *outM = ssh::macById(m_chosenOutMac);
    const ssh::MacInfo *inM = ssh::macById(m_chosenInMac);
    // Outgoing values use the client-to-server cipher and MAC, incoming use the server-to-client
    // ones.
    const bool ok = outC != nullptr && inC != nullptr && calculateKey(outC->ivBytes, 'A', m_ivC2S, log) &&
                    calculateKey(inC->ivBytes, 'B', m_ivS2C, log) &&
                    calculateKey(outC->keyBytes, 'C', m_keyC2S, log) &&
                    calculateKey(inC->keyBytes, 'D', m_keyS2C, log) &&
                    calculateKey(outM != nullptr ? outM->keyBytes : 0, 'E', m_macKeyC2S, log) &&
                    calculateKey(inM != nullptr ? inM->keyBytes : 0, 'F', m_macKeyS2C, log);
    if (!ok)
        log.logError("Failed to calculate keys.");
    return ok;
}

// Sends NEWKEYS with the current keys and sequence number; installing the new keys happens later.
bool SshTransport::sendNewKeys(SocketParams &params, LogBase &log)
{
    DataBuffer msg;
    sshPackByte(21, msg);
    uint32_t total = 0;
    if (!sendPacket("NEWKEYS", nullptr, msg, total, params, log)) {
        log.logError("Error sending newkeys to server");
        return false;
    }
    // Strict key exchange: sequence numbers start again at every NEWKEYS.
    if (m_strictKex)
        m_sendSeq = 0;
    // The send counter is reset only after NEWKEYS itself has gone out under the old count.
    return true;
}

// Reads the next packet for a key exchange step, skipping IGNORE packets.
bool SshTransport::readKexMessage(DataBuffer &payload, const char *reasonTag, SocketParams &params, LogBase &log)
{
    for (;;) {
        if (!readSshPacket(payload, false, 0, params, log)) {
            params.logFailureReasons(reasonTag, log);
            return false;
        }
        const uint8_t t = payload.getData()[0];
        // The strict check comes before the IGNORE skip, so during a strict first exchange any
        // type outside 20 to 49, IGNORE included, refuses the connection.
        if (m_strictKex && !m_firstKexDone && !isKexMessage(t)) {
            StringBuffer name;
            ssh::sshMessageName(t, name);
            log.logError("Unexpected message during strict key exchange.");
            log.logDataSb("msgType", name);
            refuseConnection(params, log);
            return false;
        }
        if (t == 2) {
            if (log.isVerbose())
                log.logInfo("Received IGNORE while waiting for KEX init response.");
            continue;
        }
        return true;
    }
}

// Runs the whole first key exchange in order: group setup, optional GEX group request, client
// init, reply, exchange hash, host key check, key derivation, NEWKEYS both ways, then installing
// the keys. retryGex is set only on read failures, group-message problems and host key failures
// that did not refuse the connection.
bool SshTransport::firstKeyExchange(bool &retryGex, SocketParams &params, LogBase &log)
{
    if (!loadKexGroup(false, log))
        return false;
    // 33 is the GEX reply type and 31 the fixed-group and ECDH reply type.
    const uint32_t replyType = isGex(m_keyAlg) ? 33 : 31;
    uint32_t numBits = 0, pbits = 0;
    kexKeyBits(numBits, pbits, log);
    DataBuffer payload;
    if (isGex(m_keyAlg)) {
        if (!sendGexRequest(pbits, params, log))
            return false;
        if (!readKexMessage(payload, "sshDhGex", params, log)) {
            log.logError("Failed to read KEX_DH_GEX_REQUEST response");
            retryGex = true;
            return false;
        }
        // The GEX group message shares the number 31 with the fixed-group reply.
        if (payload.getData()[0] != 31) {
            StringBuffer name;
            ssh::sshMessageName(payload.getData()[0], name);
            log.logError("Unexpected message received.  Expected KEX_DH_GEX_GROUP/KEXDH_REPLY.");
            log.logDataSb("msgType", name);
            retryGex = true;
            return false;
        }
        if (!parseGexGroup(payload, log)) {
            retryGex = true;
            return false;
        }
    }
    if (!sendClientKexMessage(numBits, params, log))
        return false;
    if (!readKexMessage(payload, "sshKexInitResponse", params, log)) {
        log.logError("Failed to read KEX init response");
        retryGex = true;
        return false;
    }
    // A reply of the wrong type fails without setting retryGex.
    if (payload.getData()[0] != replyType) {
        StringBuffer expected, got;
        ssh::sshMessageName(replyType, expected);
        ssh::sshMessageName(payload.getData()[0], got);
        log.logError("Unexpected message received.");
        log.logDataSb("expected", expected);
        log.logDataSb("msgType", got);
        return false;
    }
    if (!parseKexReply(payload, log) || !computeExchangeHash(replyType, pbits, log))
        return false;
    // The first exchange hash becomes the session id here, before calculateKeys, which reads
    // m_sessionId; later exchanges leave it unchanged.
    m_sessionId.clear();
    m_sessionId.appendDb(m_exchangeHash);
    // When verifyHostKey fails, a refused host ends the connection; otherwise retryGex is set.
    if (!verifyHostKey(log)) {
        if (m_refused)
            refuseConnection(params, log);
        else
            retryGex = true;
        return false;
    }
    if (!calculateKeys(log))
        return false;
    log.logInfo("Sending newkeys to server...");
    if (!sendNewKeys(params, log))
        return false;
    log.logInfo("Expecting newkeys from server...");
    if (!readKexMessage(payload, "sshNewKeys", params, log)) {
        log.logError("Failed to read newkeys response");
        return false;
    }
    if (payload.getData()[0] != 21) {
        log.logError("Expected newkeys message");
        log.logDataUInt32("received", payload.getData()[0]);
        return false;
    }
    // The receive counter restarts only after the server's NEWKEYS has been read.
    if (m_strictKex)
        m_recvSeq = 0;
    log.logInfo("SSH Key Exchange Success.");
    if (!installNewKeys(log))
        return false;
    // The first-exchange flag is set only after the new keys are installed, so strict checking and
    // the strict-kex marker cover the whole first exchange.
    m_firstKexDone = true;
    ++m_kexCount;
    return true;
}

// ---- rekey started by the server ----

bool SshTransport::rekeyStart(const DataBuffer &payload, SshReadParams &, SocketParams &params, LogBase &log)
{
    // Starts a rekey after the server's KEXINIT arrives and leaves the rest to the message
    // handlers below. m_rekeyReplyType carries the state: 33 or 31 while the reply is awaited, 21
    // while NEWKEYS is awaited, and 0 when done.
    LogContextExitor ctx(log, "rekeyStart");
    m_isRekey = true;
    m_kexInProgress = true;
    m_rekeyGexPending = false;
    // The client KEXINIT is built and sent before the server's is parsed, because build_kexInit
    // rebuilds the preference lists and m_clientKexInit that serverKex and the exchange hash use.
    if (!sendKexInit(params, log))
        return false;
    // The failure code is collected here but not used.
    int32_t failCode = 0;
    if (!serverKex(payload, failCode, log)) {
        log.logError("Failed to parse KEX_INIT");
        return false;
    }
    // The sizes are kept in members because the later handlers need them after this call returns.
    kexKeyBits(m_rekeyNumBits, m_rekeyPbits, log);
    log.logDataInt("m_keyAlg", m_keyAlg);
    if (!loadKexGroup(true, log))
        return false;
    m_rekeyReplyType = isGex(m_keyAlg) ? 33 : 31;
    if (isGex(m_keyAlg)) {
        if (log.isVerbose()) {
            log.logInfo("Sending KEX_DH_GEX_REQUEST..");
            log.logDataUInt32("kex_pbits", m_rekeyPbits);
        }
        if (!sendGexRequest(m_rekeyPbits, params, log)) {
            log.logDataUInt32("m_rekex_pbits", m_rekeyPbits);
            return false;
        }
        // For GEX, the DH init waits until rekeyKexDhGexGroup receives the server's group.
        m_rekeyGexPending = true;
    } else if (isEcdh(m_keyAlg) || m_keyAlg == ssh::kKexCurve25519) {
        if (!sendClientKexMessage(m_rekeyNumBits, params, log))
            return false;
    } else if (!sendDhInit(30, m_rekeyNumBits, "SSH2_MSG_KEXDH_INIT", params, log)) {
        return false;
    }
    log.logInfo("rekey procedure successfully started...");
    return true;
}

bool SshTransport::rekeyKexDhGexGroup(const DataBuffer &payload, SshReadParams &, SocketParams &params,
                                      LogBase &log)
{
    // The pending flag is cleared before parsing, so it is cleared whether or not the group is
    // accepted.
    m_rekeyGexPending = false;
    if (!parseGexGroup(payload, log))
        return false;
    return sendDhInit(32, m_rekeyNumBits, "SSH2_MSG_KEX_DH_GEX_INIT", params, log);
}

bool SshTransport::rekeyKexDhReply(const DataBuffer &payload, SshReadParams &, SocketParams &params, LogBase &log)
{
    // The reply must arrive during a rekey and match the type recorded by rekeyStart.
    if (!m_isRekey || payload.getData()[0] != m_rekeyReplyType) {
        log.logError("Key-exchange reply without a key exchange.");
        return false;
    }
    // Same order as the first exchange, but the session id stays the one from the first exchange
    // hash, and a failure does not set any retry flag.
    if (!parseKexReply(payload, log) || !computeExchangeHash(m_rekeyReplyType, m_rekeyPbits, log) ||
        !verifyHostKey(log) || !calculateKeys(log))
        return false;
    log.logInfo("[SSH] Sending newkeys to server...");
    if (!sendNewKeys(params, log))
        return false;
    log.logInfo("Expecting newkeys from server...");
    // 21 marks that only the server's NEWKEYS is still awaited.
    m_rekeyReplyType = 21;
    return true;
}

bool SshTransport::rekeyNewKeys(const DataBuffer &, SshReadParams &, SocketParams &, LogBase &log)
{
    // NEWKEYS is accepted only once rekeyKexDhReply has run.
    if (m_rekeyReplyType != 21) {
        log.logError("NEWKEYS before the key exchange completed.");
        return false;
    }
    m_rekeyReplyType = 0;
    m_kexInProgress = false;
    // As in the first exchange, the receive counter restarts before the new keys are installed.
    if (m_strictKex)
        m_recvSeq = 0;
    log.logInfo("SSH Key Exchange Success.");
    if (!installNewKeys(log))
        return false;
    ++m_kexCount;
    return true;
}

} // namespace vorlane
