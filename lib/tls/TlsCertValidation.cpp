/*
 * Checks a TLS peer's certificates. validateChain builds a certificate store for one call from the
 * peer's certificates plus the trusted roots their issuers name, and maps the chain verdict to an
 * alert value. matchesHostname compares the host with the leaf's subjectAltName DNS and IP
 * entries, and uses the subject CN only when no DNS entry exists. readTlv is the small DER reader
 * behind both the SAN walk and readDerElement. addTrustedRoot adds a DER root to the trusted-roots
 * cache under its subject DN.
 */
#include "lib/tls/TlsCertValidation.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/XString.h"
#include "lib/pki/CertChainVerify.h"
#include "lib/pki/Certificate.h"
#include "lib/pki/RootCertCaches.h"
#include "lib/pki/SystemCerts.h"
#include "lib/pki/VorlaneX509.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cstring>
#include <string>

namespace vorlane {

namespace {

std::string dnText(VorlaneX509 &cert, bool subject, LogBase &log)
{
    XString dn;
    LogNull quiet(log);
    // The result of dn_getDN is not checked, and errors go to a LogNull; a failed read gives
    // whatever dn holds.
    cert.dn_getDN(subject, false, dn, quiet);
    return dn.getUtf8();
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
    // Long-form length: only 1 to 3 length bytes are allowed. Example: 30 82 01 2C gives k = 2,
    // len = 300, hdr = 4 and total = 304. k == 0, an indefinite length, is rejected.
    if (len & 0x80) {
        const uint32_t k = len & 0x7F;
        if (k == 0 || k > 3 || n < 2 + k)
            return false;
        len = 0;
        for (uint32_t i = 0; i < k; ++i)
            len = (len << 8) | p[2 + i];
        hdr += k;
    }
    // hdr never exceeds n after the checks above, so n - hdr cannot wrap around.
    if (len > n - hdr)
        return false;
    content = p + hdr;
    total = hdr + len;
    return true;
}

} // namespace

bool TlsCertValidation::readDerElement(const unsigned char *p, uint32_t n, uint8_t &tag, const unsigned char *&content,
                                       uint32_t &len, uint32_t &total)
{
    return readTlv(p, n, tag, content, len, total);
}

bool TlsCertValidation::addTrustedRoot(const DataBuffer &der, LogBase &log)
{
    VorlaneX509 *c = VorlaneX509::create();
    if (c == nullptr)
        return false;
    // The root is cached only if it loads, keyed by its subject DN. The reference from create is
    // released on every path.
    const bool ok = c->loadX509Der(der, log) && trustedRootsCacheAdd(dnText(*c, true, log).c_str(), der);
    c->decRefCount();
    return ok;
}

int32_t TlsCertValidation::validateChain(const std::vector<VorlaneX509 *> &peerCerts, int32_t minRsaKeyBits,
                                         LogBase &log)
{
    // Every return below leaves this context first.
    log.enterContext("validateCerts", true);
    if (peerCerts.empty()) {
        log.logError("There are no server certificates to validate.");
        log.leaveContext();
        return 42;
    }
    // A repository of this check alone: what the server sent is offered as intermediates
    // (never as anchors), with the process's trusted roots their issuers may name.
    SystemCertsHolder holder;
    SystemCerts *sc = holder.getSystemCerts();
    Certificate *leaf = nullptr;
    LogNull quiet(log);
    // With no system store, the loop is skipped, leaf stays null, and the result is the alert for
    // a failed load.
    for (size_t i = 0; sc != nullptr && i < peerCerts.size(); ++i) {
        Certificate *c = Certificate::createFromX509(peerCerts[i], log);
        if (c == nullptr)
            continue;
        // For each peer certificate, the trusted roots whose subject equals that certificate's
        // issuer DN are added.
        addFromTrustedRootsBySubjectDN(*sc, dnText(*peerCerts[i], false, log).c_str(), quiet);
        addCertificate_2(*sc, c, quiet);
        // Only the leaf stays referenced until the verification below; the others are released
        // once added.
        if (i == 0)
            leaf = c;
        else
            c->decRefCount();
    }
    if (leaf == nullptr) {
        log.logError("Failed to load the server certificate.");
        log.leaveContext();
        return 42;
    }
    const ChainVerdict verdict = verifyCertChainForUse(*sc, leaf, CertUse::TlsServer, 0, nullptr, log, minRsaKeyBits);
    leaf->decRefCount();
    int32_t alert = 0;
    // Verdicts not listed here, including any added later, map to the general alert value.
    switch (verdict) {
    case ChainVerdict::Trusted:
        break;
    case ChainVerdict::NotTimeValid:
        alert = 45;
        break;
    case ChainVerdict::NoIssuer:
    case ChainVerdict::UntrustedRoot:
    case ChainVerdict::TooLong:
        alert = 48;
        break;
    case ChainVerdict::WrongUsage:
    case ChainVerdict::UnhandledCriticalExtension:
        alert = 43;
        break;
    default:
        alert = 42;
        break;
    }
    if (alert != 0) {
        log.logError(chainVerdictText(verdict));
        if (verdict == ChainVerdict::NotTimeValid) {
            XString dn;
            peerCerts[0]->dn_getDN(true, false, dn, quiet);
            log.logDataXs("expiredCert", dn);
        }
    } else if (log.isVerbose()) {
        log.logInfo("All certificate signatures verified.");
    }
    log.leaveContext();
    return alert;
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
    // dot > 0 refuses a host that starts with a dot.
    return dot != std::string::npos && dot > 0 && h.substr(dot) == suffix;
}

bool TlsCertValidation::matchesHostname(VorlaneX509 &leaf, const char *host, LogBase &log)
{
    if (host == nullptr || *host == '\0')
        return false;
    std::string name(host);
    // A bracketed IPv6 literal such as "[::1]" is compared without its brackets.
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
    // The subjectAltName extension; its value is a SEQUENCE of GeneralNames.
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
                // A dNSName entry, compared only when the host is not an IP address. A name with
                // an embedded NUL never matches.
                if (tag == 0x82) {
                    anyDns = true;
                    const std::string dns(reinterpret_cast<const char *>(c), len);
                    if (ipLen == 0 && dns.find('\0') == std::string::npos && dnsNameMatches(dns.c_str(), name.c_str()))
                        return true;
                } else if (tag == 0x87 && ipLen != 0 && len == static_cast<uint32_t>(ipLen) &&
                           std::memcmp(c, ip, len) == 0) {
                    // An iPAddress entry matches only when its bytes equal the host's 4 or 16
                    // address bytes.
                    return true;
                }
            }
        }
    }
    // An IP host never falls back to the CN, and neither does a leaf with any DNS entry.
    if (ipLen != 0 || anyDns)
        return false;
    // Without DNS names the subject's common name stands for the host (RFC 6125 section 6.4.4).
    XString cn;
    LogNull quiet(log);
    return leaf.getSubjectCN(cn, quiet) && dnsNameMatches(cn.getUtf8(), name.c_str());
}

} // namespace vorlane
