// The name constraints of a CA certificate (RFC 5280 section 4.2.1.10) and the check of the
// names a certificate below it claims: DNS names, e-mail addresses, IP addresses and directory
// names, from its subjectAltName and its subject (the subject Name itself, its emailAddress
// attributes, and for an end certificate without DNS names its common names that read as
// host names, since those stand for the host then).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorlane {

class LogBase;
class VorlaneX509;

class X509NameConstraints {
public:
    // Reads the CA's extension, critical or not; false when it is present but malformed (the
    // chain is then refused). Without the extension the object constrains nothing.
    bool load(VorlaneX509 &ca, LogBase &log);
    bool empty() const { return m_permitted.empty() && m_excluded.empty(); }
    // Whether every name of the certificate is within the permitted subtrees (of its form,
    // where any are given) and outside the excluded ones. A name of a form these constraints
    // restrict but this check cannot judge is refused.
    // Each call spends names x subtrees of comparisonsLeft; a call that would spend more than
    // is left refuses the certificate without comparing.
    bool permits(VorlaneX509 &cert, bool endCertificate, uint64_t &comparisonsLeft, LogBase &log) const;

    // The comparisons one chain may spend on name constraints.
    static constexpr uint64_t kMaxComparisons = 1048576;

    // One GeneralName: its context tag (1 rfc822Name, 2 dNSName, 4 directoryName, 7 iPAddress,
    // others kept only by tag) and its value (text, address bytes, or normalised RDNs).
    struct Name {
        uint32_t form = 0;
        std::string value;
        std::vector<std::string> rdns;
    };

    // The matching rules on their own (exposed for tests).
    static bool dnsWithin(const std::string &name, const std::string &base);
    static bool emailWithin(const std::string &address, const std::string &base);
    static bool ipWithin(const std::string &address, const std::string &baseAndMask);

private:
    static bool within(const Name &name, const Name &base);
    std::vector<Name> m_permitted;
    std::vector<Name> m_excluded;
};

} // namespace vorlane
