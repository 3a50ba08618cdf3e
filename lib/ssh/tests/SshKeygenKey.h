// Client keys for sshd logins in tests and benchmarks: a key pair made by ssh-keygen and
// loaded by the library, and the authorized-keys file that lets it in.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/pubkey/OpenSshKey.h"
#include "lib/pubkey/PublicKey.h"
#include "lib/ssh/tests/SshdServer.h"
#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

#include <sys/stat.h>

#include <string>

namespace vorlane::testsupport {

// A key pair from ssh-keygen, loaded; empty when this ssh-keygen cannot make the type.
struct KeygenKey {
    KeygenKey(const TempDir &dir, const std::string &type, const std::string &bits)
    {
        static int made = 0;
        path = dir.path() + "/id_" + type + bits + "_" + std::to_string(++made);
        if (runCommand("ssh-keygen -q -t " + type + (bits.empty() ? "" : " -b " + bits) + " -N '' -C test -f '" +
                       path + "' </dev/null >/dev/null 2>&1")
                .exit != 0)
            return;
        const CommandResult body = runCommand("sed '1d;$d' '" + path + "' | base64 -d");
        DataBuffer bytes;
        bytes.append(body.out.data(), static_cast<uint32_t>(body.out.size()));
        LogNull log;
        loaded = loadOpenSshKeyV1(key, bytes, "", log);
    }
    std::string publicLine() const { return readFile(path + ".pub"); }
    std::string path;
    _voPublicKey key;
    bool loaded = false;
};

// Lets sshd, reading as the test account, see the authorized keys.
inline void authorize(const SshdServer &server, const std::string &lines)
{
    writeFile(server.authorizedKeysPath(), lines);
    ::chmod(server.dir().c_str(), 0755);
    ::chmod(server.authorizedKeysPath().c_str(), 0644);
}

} // namespace vorlane::testsupport
