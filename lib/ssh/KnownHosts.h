// The check of a server's host key against a known-hosts file in OpenSSH's format: lines of
// "[@marker] patterns key-type base64-key [comment]", where patterns are host names with "*"
// and "?" wildcards, "!" negations, "[host]:port" for other ports than 22, or hashed entries
// "|1|salt|hmac-sha1".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorlane {

class DataBuffer;
class LogBase;
class StringBuffer;

enum class KnownHostStatus {
    Known,   // a line for the host holds this key
    Unknown, // no line for the host holds a key of this type
    Changed, // the host has a key of this type, and it is another one
    Revoked, // the key is marked @revoked
    NoFile,  // the file cannot be read
};

// keyType is the key's own type ("ssh-rsa" for every RSA signature form).
KnownHostStatus checkKnownHost(const char *path, const StringBuffer &host, uint32_t port, const char *keyType,
                               const DataBuffer &keyBlob, LogBase &log);

// The key types ("ssh-ed25519", "ssh-rsa", ...) of the file's entries for the host, in file
// order, each once; empty when there are none or the file cannot be read.
std::vector<std::string> knownHostKeyTypes(const char *path, const StringBuffer &host, uint32_t port);

// True when the host-pattern list (comma-separated) matches the host text.
bool knownHostPatternsMatch(const char *patterns, const StringBuffer &hostText);

} // namespace vorlane
