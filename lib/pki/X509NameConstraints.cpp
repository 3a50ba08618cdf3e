#include "lib/pki/X509NameConstraints.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/pki/VorlaneX509.h"
#include "lib/pubkey/Asn1.h"

#include <algorithm>
#include <cctype>

namespace vorlane {

namespace {

constexpr uint32_t kRfc822 = 1;
constexpr uint32_t kDns = 2;
constexpr uint32_t kDirectory = 4;
constexpr uint32_t kIp = 7;

const char kEmailAddressOid[] = "1.2.840.113549.1.9.1";
const char kCommonNameOid[] = "2.5.4.3";

std::string lower(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string contentOf(Asn1 &node)
{
    DataBuffer b;
    node.getContent(b);
    return std::string(reinterpret_cast<const char *>(b.getData()), b.getSize());
}

bool isTextString(Asn1 &v)
{
    if (v.tagClass() != Asn1::kUniversal)
        return false;
    switch (v.tagNumber()) {
    case 12: // UTF8String
    case 19: // PrintableString
    case 20: // TeletexString
    case 22: // IA5String
    case 26: // VisibleString
        return true;
    default:
        return false;
    }
}

// An attribute value as names compare (RFC 5280 section 7.1, the common part of it): text
// case-folded with white space collapsed, whatever string type carries it; other values as
// their DER.
std::string comparableValue(Asn1 &v, LogBase &log)
{
    if (isTextString(v)) {
        std::string out;
        bool space = false;
        for (char c : contentOf(v)) {
            if (std::isspace(static_cast<unsigned char>(c))) {
                space = !out.empty();
                continue;
            }
            if (space)
                out.push_back(' ');
            space = false;
            out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        }
        return out;
    }
    DataBuffer der;
    v.encodeToDer(der, false, log);
    return "#" + std::string(reinterpret_cast<const char *>(der.getData()), der.getSize());
}

// A Name as one comparable text per RDN (the attributes of a multi-valued RDN sorted);
// false when it is not a Name.
bool readName(Asn1 *name, std::vector<std::string> &rdns, LogBase &log)
{
    rdns.clear();
    if (name == nullptr || !name->isSequence())
        return false;
    for (int32_t i = 0; i < name->numParts(); ++i) {
        Asn1 *rdn = name->getPart(i);
        if (rdn == nullptr || rdn->tagNumber() != 17)
            return false;
        std::vector<std::string> avas;
        for (int32_t j = 0; j < rdn->numParts(); ++j) {
            Asn1 *ava = rdn->getPart(j);
            Asn1 *oid = ava != nullptr ? ava->getPart(0) : nullptr;
            Asn1 *value = ava != nullptr ? ava->getPart(1) : nullptr;
            StringBuffer text;
            if (oid == nullptr || value == nullptr || !oid->isOid() || !oid->getOidStr(text))
                return false;
            avas.push_back(std::string(text.getString()) + "=" + comparableValue(*value, log));
        }
        std::sort(avas.begin(), avas.end());
        std::string joined;
        for (const std::string &a : avas)
            joined += a + "+";
        rdns.push_back(joined);
    }
    return true;
}

// The attribute values of a Name with the given type, as text.
std::vector<std::string> attributeValues(Asn1 *name, const char *wanted)
{
    std::vector<std::string> out;
    for (int32_t i = 0; name != nullptr && i < name->numParts(); ++i) {
        Asn1 *rdn = name->getPart(i);
        for (int32_t j = 0; rdn != nullptr && j < rdn->numParts(); ++j) {
            Asn1 *ava = rdn->getPart(j);
            Asn1 *oid = ava != nullptr ? ava->getPart(0) : nullptr;
            Asn1 *value = ava != nullptr ? ava->getPart(1) : nullptr;
            StringBuffer text;
            if (oid != nullptr && value != nullptr && oid->isOid() && oid->getOidStr(text) && text.equals(wanted))
                out.push_back(contentOf(*value));
        }
    }
    return out;
}

// One GeneralName node; false when it is malformed.
bool readGeneralName(Asn1 *node, X509NameConstraints::Name &out, LogBase &log)
{
    if (node == nullptr || node->tagClass() != Asn1::kContextSpecific)
        return false;
    out.form = node->tagNumber();
    if (out.form == kDirectory)
        return readName(node->getPart(0), out.rdns, log);
    if (node->isPrimitive())
        out.value = contentOf(*node);
    if (out.form == kIp)
        return out.value.size() == 4 || out.value.size() == 16 || out.value.size() == 8 || out.value.size() == 32;
    return true;
}

Asn1 *decodeWhole(const DataBuffer &der, LogBase &log)
{
    uint32_t consumed = 0;
    Asn1 *node = DecodeToAsn(der.getData(), der.getSize(), consumed, log);
    if (node != nullptr && consumed != der.getSize()) {
        node->decRefCount();
        return nullptr;
    }
    return node;
}

// A DNS name of a certificate: labels of letters, digits and hyphens, none empty (a trailing
// dot aside), a "*" only as the whole first label.
bool wellFormedDnsName(std::string s)
{
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    if (s.empty())
        return false;
    size_t start = 0;
    for (size_t label = 0;; ++label) {
        const size_t dot = s.find('.', start);
        const std::string l = s.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (l.empty())
            return false;
        if (l == "*") {
            if (label != 0 || dot == std::string::npos)
                return false;
        } else {
            for (char c : l)
                if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
                    return false;
        }
        if (dot == std::string::npos)
            return true;
        start = dot + 1;
    }
}

// local@host with exactly one "@" and neither part empty.
bool wellFormedEmail(const std::string &s)
{
    const size_t at = s.find('@');
    return at != std::string::npos && at != 0 && at + 1 < s.size() && s.find('@', at + 1) == std::string::npos;
}

// A mask of leading one bits (an address range in CIDR form).
bool contiguousMask(const std::string &baseAndMask)
{
    bool zeros = false;
    for (size_t i = baseAndMask.size() / 2; i < baseAndMask.size(); ++i)
        for (int bit = 7; bit >= 0; --bit) {
            const bool one = (static_cast<unsigned char>(baseAndMask[i]) >> bit) & 1;
            if (one && zeros)
                return false;
            zeros |= !one;
        }
    return true;
}

bool judgeable(const X509NameConstraints::Name &n)
{
    switch (n.form) {
    case kDns:
        return wellFormedDnsName(n.value);
    case kRfc822:
        return wellFormedEmail(n.value);
    case kIp:
    case kDirectory:
        return true;
    default:
        return false;
    }
}

// Whether a wildcard name ("*.example.com") can stand for a name inside an excluded subtree
// that lies one label below its base ("bar.example.com").
bool wildcardReaches(const std::string &name, const std::string &excludedBase)
{
    if (name.rfind("*.", 0) != 0)
        return false;
    const size_t dot = excludedBase.find('.');
    return dot != std::string::npos && dot > 0 && lower(excludedBase.substr(dot + 1)) == lower(name.substr(2));
}

// Text a host name may hold (what a common name must look like to stand for the host).
bool looksLikeHostName(const std::string &s)
{
    if (s.empty() || s.find('.') == std::string::npos)
        return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '*')
            return false;
    return true;
}

// The names a certificate claims; false when its names do not read.
bool namesOf(VorlaneX509 &cert, bool endCertificate, std::vector<X509NameConstraints::Name> &names, LogBase &log)
{
    DataBuffer subjectDer;
    if (!cert.getNameDer(true, subjectDer, log))
        return false;
    AsnHold subject(decodeWhole(subjectDer, log));
    X509NameConstraints::Name dn;
    dn.form = kDirectory;
    if (!readName(subject.p, dn.rdns, log))
        return false;
    // An empty subject (the names are all in subjectAltName) claims no directory name.
    if (!dn.rdns.empty())
        names.push_back(dn);
    for (const std::string &email : attributeValues(subject.p, kEmailAddressOid))
        names.push_back({kRfc822, email, {}});
    bool anyDns = false;
    DataBuffer san;
    if (cert.getExtensionDer("2.5.29.17", san)) {
        AsnHold list(decodeWhole(san, log));
        if (list.p == nullptr || !list.p->isSequence())
            return false;
        for (int32_t i = 0; i < list.p->numParts(); ++i) {
            X509NameConstraints::Name n;
            if (!readGeneralName(list.p->getPart(i), n, log) || (n.form == kIp && n.value.size() > 16))
                return false;
            anyDns |= n.form == kDns;
            names.push_back(n);
        }
    }
    if (endCertificate && !anyDns)
        for (const std::string &cn : attributeValues(subject.p, kCommonNameOid))
            if (looksLikeHostName(cn))
                names.push_back({kDns, cn, {}});
    return true;
}

bool readSubtrees(Asn1 *list, std::vector<X509NameConstraints::Name> &out, LogBase &log)
{
    if (list == nullptr)
        return false;
    for (int32_t i = 0; i < list->numParts(); ++i) {
        Asn1 *subtree = list->getPart(i);
        X509NameConstraints::Name n;
        if (subtree == nullptr || !subtree->isSequence() || !readGeneralName(subtree->getPart(0), n, log))
            return false;
        // Malformed bases: a DNS pattern, a range not in CIDR form, an address as a mailbox.
        if (n.form == kIp && ((n.value.size() != 8 && n.value.size() != 32) || !contiguousMask(n.value)))
            return false;
        // A DNS base is a host name: "example.com" stands for itself and every name below
        // it, so a leading period (the mailbox form) has no meaning here.
        if (n.form == kDns && (n.value.find('*') != std::string::npos || (!n.value.empty() && n.value.front() == '.')))
            return false;
        if (n.form == kRfc822 && std::count(n.value.begin(), n.value.end(), '@') > 1)
            return false;
        out.push_back(n);
    }
    // GeneralSubtrees has at least one member.
    return list->numParts() > 0;
}

} // namespace

bool X509NameConstraints::dnsWithin(const std::string &name, const std::string &base)
{
    std::string n = lower(name), b = lower(base);
    if (!n.empty() && n.back() == '.')
        n.pop_back();
    if (b.empty())
        return true;
    // "example.com" stands for itself and the names below it; a base with a leading period is
    // refused when the constraints are read.
    if (b.front() == '.')
        return false;
    if (n == b)
        return true;
    return n.size() > b.size() && n[n.size() - b.size() - 1] == '.' &&
           n.compare(n.size() - b.size(), b.size(), b) == 0;
}

bool X509NameConstraints::emailWithin(const std::string &address, const std::string &base)
{
    if (!wellFormedEmail(address))
        return false;
    const size_t at = address.find('@');
    const std::string host = lower(address.substr(at + 1));
    // A mailbox compares whole (its local part as written); a host or a domain (".host")
    // stands for every mailbox there.
    const size_t baseAt = base.rfind('@');
    if (baseAt != std::string::npos)
        return address.substr(0, at) == base.substr(0, baseAt) && host == lower(base.substr(baseAt + 1));
    const std::string b = lower(base);
    if (b.empty())
        return true;
    if (b.front() == '.')
        return host.size() > b.size() && host.compare(host.size() - b.size(), b.size(), b) == 0;
    return host == b;
}

bool X509NameConstraints::ipWithin(const std::string &address, const std::string &baseAndMask)
{
    const size_t n = address.size();
    if (baseAndMask.size() != 2 * n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char mask = static_cast<unsigned char>(baseAndMask[n + i]);
        if ((static_cast<unsigned char>(address[i]) & mask) != (static_cast<unsigned char>(baseAndMask[i]) & mask))
            return false;
    }
    return true;
}

bool X509NameConstraints::within(const Name &name, const Name &base)
{
    switch (name.form) {
    case kDns:
        return dnsWithin(name.value, base.value);
    case kRfc822:
        return emailWithin(name.value, base.value);
    case kIp:
        return ipWithin(name.value, base.value);
    case kDirectory:
        return base.rdns.size() <= name.rdns.size() &&
               std::equal(base.rdns.begin(), base.rdns.end(), name.rdns.begin());
    default:
        return false;
    }
}

bool X509NameConstraints::load(VorlaneX509 &ca, LogBase &log)
{
    m_permitted.clear();
    m_excluded.clear();
    DataBuffer der;
    if (!ca.getExtensionDer("2.5.29.30", der))
        return true;
    // Enforced whether marked critical or not: CAs in use issue them non-critical, and
    // honouring them either way is what keeps the constrained CA from naming anything.
    AsnHold value(decodeWhole(der, log));
    if (value.p == nullptr || !value.p->isSequence() || value.p->numParts() == 0)
        return false;
    for (int32_t i = 0; i < value.p->numParts(); ++i) {
        Asn1 *part = value.p->getPart(i);
        if (part == nullptr || part->tagClass() != Asn1::kContextSpecific || part->tagNumber() > 1 ||
            !readSubtrees(part, part->tagNumber() == 0 ? m_permitted : m_excluded, log))
            return false;
    }
    return true;
}

bool X509NameConstraints::permits(VorlaneX509 &cert, bool endCertificate, uint64_t &comparisonsLeft,
                                   LogBase &log) const
{
    std::vector<Name> names;
    if (!namesOf(cert, endCertificate, names, log)) {
        log.logError("The names of a certificate under name constraints do not read.");
        return false;
    }
    // Names times subtrees bounds the work; a chain built to pass the bound is refused before
    // any of it is done.
    const uint64_t comparisons =
        static_cast<uint64_t>(names.size()) * static_cast<uint64_t>(m_permitted.size() + m_excluded.size());
    if (comparisons > comparisonsLeft) {
        log.logError("Too many names and name constraints to compare in the chain.");
        comparisonsLeft = 0;
        return false;
    }
    comparisonsLeft -= comparisons;
    for (const Name &n : names) {
        // A malformed name cannot be shown to lie within any subtree, nor outside one.
        const bool judged = judgeable(n);
        bool restricted = false, allowed = false;
        for (const Name &p : m_permitted) {
            if (p.form != n.form || (n.form == kIp && p.value.size() != 2 * n.value.size()))
                continue;
            restricted = true;
            allowed |= judged && within(n, p);
        }
        // An IPv4 address where only IPv6 ranges are permitted (or the reverse) is outside them.
        if (n.form == kIp && !restricted)
            for (const Name &p : m_permitted)
                restricted |= p.form == kIp;
        if (restricted && !allowed) {
            log.logError("A name is outside the permitted subtrees of an issuer.");
            log.logData("name", n.form == kDirectory || n.form == kIp ? "(binary)" : n.value.c_str());
            return false;
        }
        for (const Name &e : m_excluded) {
            if (e.form != n.form)
                continue;
            if (!judged || within(n, e) || (n.form == kDns && wildcardReaches(n.value, e.value))) {
                log.logError("A name is within the excluded subtrees of an issuer.");
                log.logData("name", n.form == kDirectory || n.form == kIp ? "(binary)" : n.value.c_str());
                return false;
            }
        }
    }
    return true;
}

} // namespace vorlane
