/*
 * Checks a host's SSH key against a known-hosts file and lists the key types the file records for
 * a host. Each line is split into words. Comments, blank lines and lines whose key does not decode
 * from base64 are skipped, and a leading @ word is set aside as a marker. Host patterns are comma
 * lists of case-insensitive globs with ! negation, or a hashed |1|salt|mac entry compared by
 * HMAC-SHA1. A host on port 22 is matched by bare name, one on any other port as [host]:port.
 */
#include "lib/ssh/KnownHosts.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/crypto/Cipher.h"
#include "lib/crypto/HashIds.h"
#include "lib/crypto/Hmac.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vorlane {

namespace {

bool globMatch(const char *p, const char *s)
{
    // Case-insensitive, as host names are.
    while (*p != '\0') {
        if (*p == '*') {
            // A star tries every remaining suffix of s, the empty one included, against the rest
            // of the pattern. For "*.ex" against "a.ex", the suffix "a.ex" fails and ".ex"
            // matches.
            for (const char *t = s;; ++t) {
                if (globMatch(p + 1, t))
                    return true;
                if (*t == '\0')
                    return false;
            }
        }
        if (*s == '\0')
            return false;
        // A question mark matches any one character but not the end of the host.
        if (*p != '?' && tolower(static_cast<unsigned char>(*p)) != tolower(static_cast<unsigned char>(*s)))
            return false;
        ++p;
        ++s;
    }
    return *s == '\0';
}

bool base64Decode(const std::string &text, DataBuffer &out)
{
    out.clear();
    // A decode that yields no bytes counts as a failure.
    return out.appendEncoded(text.c_str(), "base64") && out.getSize() > 0;
}

bool hashedMatch(const std::string &entry, const StringBuffer &hostText)
{
    // |1|base64(salt)|base64(HMAC-SHA1(salt, host))
    const size_t bar = entry.find('|', 3);
    if (entry.compare(0, 3, "|1|") != 0 || bar == std::string::npos)
        return false;
    DataBuffer salt, expected;
    // The stored MAC must be exactly 20 bytes, the length of an HMAC-SHA1 output.
    if (!base64Decode(entry.substr(3, bar - 3), salt) || !base64Decode(entry.substr(bar + 1), expected) ||
        expected.getSize() != 20)
        return false;
    unsigned char mac[20];
    LogNull log;
    if (!Hmac::hmacSha1(salt.getData(), salt.getSize(), hostText.getString(), hostText.getSize(), mac, log))
        return false;
    // The comparison takes the same time wherever the bytes differ.
    return constantTimeEquals(mac, expected.getData(), 20);
}

std::vector<std::string> splitWords(const std::string &line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string w;
    while (in >> w)
        words.push_back(w);
    return words;
}

} // namespace

bool knownHostPatternsMatch(const char *patterns, const StringBuffer &hostText)
{
    if (patterns == nullptr)
        return false;
    // A leading bar means the whole field is one hashed entry, not a comma list.
    if (patterns[0] == '|')
        return hashedMatch(patterns, hostText);
    bool matched = false;
    std::string list(patterns);
    size_t start = 0;
    // Using <= lets the last piece after the final comma be read. Empty pieces, as in "a,,b", are
    // skipped.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos)
            comma = list.size();
        std::string pat = list.substr(start, comma - start);
        start = comma + 1;
        if (pat.empty())
            continue;
        const bool negated = pat[0] == '!';
        if (negated)
            pat.erase(0, 1);
        if (globMatch(pat.c_str(), hostText.getString())) {
            // A matching negated pattern rejects the host outright, even after an earlier match:
            // "*.ex,!bad.ex" gives false for "bad.ex".
            if (negated)
                return false;
            matched = true;
        }
    }
    return matched;
}

namespace {

// The host as the file names it: "host" on port 22, "[host]:port" on any other.
void knownHostText(const StringBuffer &host, uint32_t port, StringBuffer &out)
{
    out.clear();
    if (port == 22) {
        out.appendSb(host);
        return;
    }
    out.append("[");
    out.appendSb(host);
    out.append("]:");
    out.appendUint(port);
}

// One entry of the file: its marker ("" when none), host patterns, key type and key blob.
struct KnownHostLine {
    std::string marker, patterns, keyType;
    DataBuffer blob;
};

// Calls visit for each well-formed entry until it answers false.
template <class Visit> void forEachKnownHostLine(std::ifstream &in, Visit visit)
{
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> w = splitWords(line);
        // A first word starting with '#' marks a comment line.
        if (w.empty() || w[0][0] == '#')
            continue;
        KnownHostLine entry;
        if (w[0][0] == '@') {
            entry.marker = w[0];
            w.erase(w.begin());
        }
        // After any marker is removed, a usable entry needs patterns, a key type and a key that
        // decodes.
        if (w.size() < 3 || !base64Decode(w[2], entry.blob))
            continue;
        entry.patterns = w[0];
        entry.keyType = w[1];
        if (!visit(entry))
            return;
    }
}

} // namespace

KnownHostStatus checkKnownHost(const char *path, const StringBuffer &host, uint32_t port, const char *keyType,
                               const DataBuffer &keyBlob, LogBase &log)
{
    // A null path opens "", which fails, so it is reported as NoFile.
    std::ifstream in(path != nullptr ? path : "");
    if (!in) {
        log.logError("Cannot read the known-hosts file.");
        log.logData("knownHostsPath", path != nullptr ? path : "");
        return KnownHostStatus::NoFile;
    }
    StringBuffer hostText;
    knownHostText(host, port, hostText);
    bool known = false, changed = false, revoked = false;
    forEachKnownHostLine(in, [&](const KnownHostLine &e) {
        const bool sameKey = e.blob.equalsDb(keyBlob);
        // A @revoked line applies to the key whatever its host patterns say. A match stops the
        // scan, and a non-matching revoked line changes nothing.
        if (e.marker == "@revoked") {
            revoked = sameKey;
            return !revoked;
        }
        // Lines with any other marker, and lines for other hosts, are passed over.
        if (!e.marker.empty() || !knownHostPatternsMatch(e.patterns.c_str(), hostText))
            return true;
        if (sameKey)
            known = true;
        else if (e.keyType == keyType)
            changed = true;
        return true;
    });
    // Revoked outranks Known, which outranks Changed. A host with one line holding this key and
    // another holding a different key of the same type is therefore Known.
    if (revoked)
        return KnownHostStatus::Revoked;
    if (known)
        return KnownHostStatus::Known;
    return changed ? KnownHostStatus::Changed : KnownHostStatus::Unknown;
}

std::vector<std::string> knownHostKeyTypes(const char *path, const StringBuffer &host, uint32_t port)
{
    std::vector<std::string> types;
    std::ifstream in(path != nullptr ? path : "");
    if (!in)
        return types;
    StringBuffer hostText;
    knownHostText(host, port, hostText);
    forEachKnownHostLine(in, [&](const KnownHostLine &e) {
        // Only unmarked lines for this host count. Each type is listed once, in the order it first
        // appears in the file.
        if (e.marker.empty() && knownHostPatternsMatch(e.patterns.c_str(), hostText) &&
            std::find(types.begin(), types.end(), e.keyType) == types.end())
            types.push_back(e.keyType);
        return true;
    });
    return types;
}

} // namespace vorlane
