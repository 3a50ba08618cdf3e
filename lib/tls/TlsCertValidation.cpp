#include "lib/tls/TlsCertValidation.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/XString.h"
#include "lib/pki/RootCertCaches.h"
#include "lib/pki/VorlaneX509.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

namespace vorlane {

namespace {

constexpr int kMaxChainLength = 10;

std::mutex g_storeLock;
std::string g_storePath = "/etc/ssl/certs/ca-certificates.crt";
bool g_storeLoaded = false;
// The parsed system store, by subject DN; released when the process ends.
struct SystemRoots : std::multimap<std::string, VorlaneX509 *> {
    ~SystemRoots() { releaseAll(); }
    void releaseAll()
    {
        for (auto &e : *this)
            e.second->decRefCount();
        clear();
    }
} g_systemRoots;

std::string dnText(VorlaneX509 &cert, bool subject, LogBase &log)
{
    XString dn;
    LogNull quiet(log);
    cert.dn_getDN(subject, false, dn, quiet);
    return dn.getUtf8();
}

void loadSystemStoreLocked(LogBase &log)
{
    if (g_storeLoaded)
        return;
    g_storeLoaded = true;
    if (g_storePath.empty())
        return;
    std::ifstream f(g_storePath, std::ios::binary);
    if (!f)
        return;
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string text = ss.str();
    const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
    size_t pos = 0;
    LogNull quiet(log);
    while ((pos = text.find(begin, pos)) != std::string::npos) {
        const size_t stop = text.find(end, pos);
        if (stop == std::string::npos)
            break;
        DataBuffer der;
        der.appendEncoded(text.substr(pos + begin.size(), stop - pos - begin.size()).c_str(), "base64");
        pos = stop + end.size();
        VorlaneX509 *cert = VorlaneX509::create();
        if (cert == nullptr)
            continue;
        if (!cert->loadX509Der(der, quiet)) {
            cert->decRefCount();
            continue;
        }
        g_systemRoots.emplace(dnText(*cert, true, log), cert);
    }
}

// Trusted anchors whose subject is the DN, with a reference each: the process's trusted roots,
// and the system store unless systemStore is off.
std::vector<VorlaneX509 *> anchorsBySubject(const std::string &dn, bool systemStore, LogBase &log)
{
    std::vector<VorlaneX509 *> out;
    DataBuffer der;
    bool implicit = false;
    LogNull quiet(log);
    if (trustedRootsFindBySubjectDN(dn.c_str(), der, implicit, quiet) && der.getSize() != 0) {
        VorlaneX509 *c = VorlaneX509::create();
        if (c != nullptr && c->loadX509Der(der, quiet))
            out.push_back(c);
        else if (c != nullptr)
            c->decRefCount();
    }
    if (!systemStore)
        return out;
    std::lock_guard<std::mutex> lock(g_storeLock);
    loadSystemStoreLocked(log);
    auto range = g_systemRoots.equal_range(dn);
    for (auto it = range.first; it != range.second; ++it) {
        it->second->incRefCount();
        out.push_back(it->second);
    }
    return out;
}

void release(std::vector<VorlaneX509 *> &v)
{
    for (VorlaneX509 *c : v)
        c->decRefCount();
    v.clear();
}

bool sameDer(VorlaneX509 &a, VorlaneX509 &b)
{
    DataBuffer da, db;
    a.getDer(da);
    b.getDer(db);
    return da.equalsDb(db);
}

// basicConstraints cA = TRUE (an issuer that is not a CA must not sign certificates).
bool isCa(VorlaneX509 &cert)
{
    DataBuffer ext;
    if (!cert.getExtensionDer("2.5.29.19", ext))
        return false;
    const unsigned char *p = ext.getData();
    return ext.getSize() >= 5 && p[0] == 0x30 && p[2] == 0x01 && p[3] == 0x01 && p[4] != 0;
}

// One DER TLV at p (n bytes left): tag, contents and the total size; false when malformed.
bool readTlv(const unsigned char *p, uint32_t n, uint8_t &tag, const unsigned char *&content, uint32_t &len,
             uint32_t &total)
{
    if (n < 2)
        return false;
    tag = p[0];
    uint32_t hdr = 2;
    len = p[1];
    if (len & 0x80) {
        const uint32_t k = len & 0x7F;
        if (k == 0 || k > 3 || n < 2 + k)
            return false;
        len = 0;
        for (uint32_t i = 0; i < k; ++i)
            len = (len << 8) | p[2 + i];
        hdr += k;
    }
    if (len > n - hdr)
        return false;
    content = p + hdr;
    total = hdr + len;
    return true;
}

} // namespace

void TlsCertValidation::setSystemStorePath(const char *path)
{
    std::lock_guard<std::mutex> lock(g_storeLock);
    g_systemRoots.releaseAll();
    g_storeLoaded = false;
    g_storePath = path != nullptr ? path : "";
}

bool TlsCertValidation::addTrustedRoot(const DataBuffer &der, LogBase &log)
{
    VorlaneX509 *c = VorlaneX509::create();
    if (c == nullptr)
        return false;
    const bool ok = c->loadX509Der(der, log) && trustedRootsCacheAdd(dnText(*c, true, log).c_str(), der);
    c->decRefCount();
    return ok;
}

int32_t TlsCertValidation::validateChain(const std::vector<VorlaneX509 *> &peerCerts, LogBase &log)
{
    log.enterContext("validateCerts", true);
    int32_t result = 0;
    std::vector<VorlaneX509 *> held;
    VorlaneX509 *cur = peerCerts.empty() ? nullptr : peerCerts[0];
    const bool checkAnchorExpiry = log.hasOption("CheckTrustAnchorExpiration");
    bool anchored = false;
    if (cur == nullptr) {
        log.logError("There are no server certificates to validate.");
        log.leaveContext();
        return 42;
    }
    for (int depth = 0; depth < kMaxChainLength && !anchored && result == 0; ++depth) {
        if (cur->isExpired(log)) {
            XString dn;
            cur->dn_getDN(true, false, dn, log);
            log.logDataXs("expiredCert", dn);
            result = 45;
            break;
        }
        const std::string issuerDn = dnText(*cur, false, log);
        // A trusted anchor first: the certificate itself, or its issuer. The system store is
        // read only when the process's own trusted roots do not settle it.
        std::vector<VorlaneX509 *> anchors = anchorsBySubject(issuerDn, false, log);
        if (anchors.empty())
            anchors = anchorsBySubject(issuerDn, true, log);
        for (VorlaneX509 *a : anchors) {
            if (sameDer(*a, *cur) || (a->isIssuerSelf(log) && cur->verifyX509CertSignature(a, log) &&
                                      (sameDer(*a, *cur) || isCa(*a)))) {
                if (checkAnchorExpiry && a->isExpired(log)) {
                    result = 45;
                    break;
                }
                anchored = true;
                break;
            }
        }
        // Intermediates in the trusted stores are not anchors: only self-issued roots are.
        for (VorlaneX509 *a : anchors)
            if (!anchored && !a->isIssuerSelf(log) && cur->isIssuerOf(*a, log) && cur->verifyX509CertSignature(a, log) &&
                isCa(*a)) {
                a->incRefCount();
                held.push_back(a);
                cur = a;
                release(anchors);
                anchors.clear();
                goto nextLevel;
            }
        release(anchors);
        if (anchored || result != 0)
            break;
        if (cur->isIssuerSelf(log)) {
            log.logError("The chain ends in a self-signed certificate that is not in a trusted store.");
            result = 48;
            break;
        }
        {
            VorlaneX509 *next = nullptr;
            for (VorlaneX509 *c : peerCerts)
                if (c != cur && dnText(*c, true, log) == issuerDn && cur->verifyX509CertSignature(c, log)) {
                    next = c;
                    break;
                }
            if (next == nullptr) {
                log.logError("Unable to build certificate chain to root..");
                log.logData("issuerDN_notFound", issuerDn.c_str());
                result = 48;
                break;
            }
            if (!isCa(*next)) {
                log.logError("An issuing certificate is not a CA.");
                result = 42;
                break;
            }
            cur = next;
        }
    nextLevel:;
    }
    if (result == 0 && !anchored) {
        log.logError("The chain of authentication is too long.");
        result = 48;
    }
    release(held);
    if (result == 0 && log.isVerbose())
        log.logInfo("All certificate signatures verified.");
    log.leaveContext();
    return result;
}

bool TlsCertValidation::dnsNameMatches(const char *pattern, const char *host)
{
    auto norm = [](const char *s) {
        std::string out(s != nullptr ? s : "");
        for (char &c : out)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!out.empty() && out.back() == '.')
            out.pop_back();
        return out;
    };
    const std::string p = norm(pattern), h = norm(host);
    if (p.empty() || h.empty())
        return false;
    if (p.rfind("*.", 0) != 0)
        return p == h;
    // "*" stands for exactly one whole left-most label, and at least two labels must follow.
    const std::string suffix = p.substr(1);
    if (std::count(suffix.begin(), suffix.end(), '.') < 2 || p.find('*', 1) != std::string::npos)
        return false;
    const size_t dot = h.find('.');
    return dot != std::string::npos && dot > 0 && h.substr(dot) == suffix;
}

bool TlsCertValidation::matchesHostname(VorlaneX509 &leaf, const char *host, LogBase &log)
{
    if (host == nullptr || *host == '\0')
        return false;
    std::string name(host);
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    unsigned char ip[16];
    int ipLen = 0;
    if (inet_pton(AF_INET, name.c_str(), ip) == 1)
        ipLen = 4;
    else if (inet_pton(AF_INET6, name.c_str(), ip) == 1)
        ipLen = 16;

    DataBuffer san;
    bool anyDns = false;
    if (leaf.getExtensionDer("2.5.29.17", san)) {
        uint8_t tag = 0;
        const unsigned char *seq = nullptr;
        uint32_t seqLen = 0, total = 0;
        if (readTlv(san.getData(), san.getSize(), tag, seq, seqLen, total) && tag == 0x30) {
            uint32_t pos = 0;
            while (pos < seqLen) {
                const unsigned char *c = nullptr;
                uint32_t len = 0, t = 0;
                if (!readTlv(seq + pos, seqLen - pos, tag, c, len, t))
                    break;
                pos += t;
                if (tag == 0x82) {
                    anyDns = true;
                    const std::string dns(reinterpret_cast<const char *>(c), len);
                    if (ipLen == 0 && dns.find('\0') == std::string::npos && dnsNameMatches(dns.c_str(), name.c_str()))
                        return true;
                } else if (tag == 0x87 && ipLen != 0 && len == static_cast<uint32_t>(ipLen) &&
                           std::memcmp(c, ip, len) == 0) {
                    return true;
                }
            }
        }
    }
    if (ipLen != 0 || anyDns)
        return false;
    // Without DNS names the subject's common name stands for the host (RFC 6125 section 6.4.4).
    XString cn;
    LogNull quiet(log);
    return leaf.getSubjectCN(cn, quiet) && dnsNameMatches(cn.getUtf8(), name.c_str());
}

} // namespace vorlane
