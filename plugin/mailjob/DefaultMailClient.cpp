/*
 * Finds the default mail client in the registry store: the empty-named value of
 * Software\Clients\Mail names the client, and that client's key gives its "DLLPath". When there is
 * no "Software" or "Clients" key, the configured submission program found by FindProgram serves
 * instead, named after the file its path resolves to. On any failure, false is returned with a
 * message in dllPath and clientName left empty. Each Key closes what it opened when it goes out of
 * scope.
 */
#include "plugin/mailjob/Messenger.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/posix/RegistryStore.h"
#include "plugin/shell/ProcessRunner.h"

namespace {

// Owns one opened registry key and closes it on destruction. It keeps the last open's error code,
// so the caller can tell a missing key from other failures.
class Key {
public:
    ~Key() {
        if (m_key)
            platform::regCloseKey(m_key);
    }
    bool open(platform::RegKey parent, const char *name) { return (m_error = platform::regOpenKey(parent, name, platform::kKeyRead, &m_key)) == 0; }
    uint32_t error() const { return m_error; }
    platform::RegKey get() const { return m_key; }

private:
    platform::RegKey m_key = 0;
    uint32_t m_error = 0;
};

// Only this error from opening "Software" lets an absent key be treated as nothing registered.
constexpr uint32_t kNotFound = 2;

// Makes two queries: the first learns the type and byte size without a buffer, and the second
// fills a buffer of that size. Only string and expandable-string values count, and expandable ones
// are not expanded.
bool readText(platform::RegKey key, const char *valueName, size_t limit, CStringA &text) {
    uint32_t type = 0, size = 0;
    if (platform::regQueryValue(key, valueName, &type, nullptr, &size) != 0 ||
        (type != platform::kRegSz && type != platform::kRegExpandSz) || size == 0)
        return false;
    std::string data(size, '\0');
    if (platform::regQueryValue(key, valueName, &type, reinterpret_cast<unsigned char *>(data.data()), &size) != 0)
        return false;
    // A 300-byte value read with limit 255 keeps 255 bytes, then is cut at the first NUL. An empty
    // result gives false.
    data.resize(std::min<size_t>(size, limit));
    data.resize(data.find('\0') == std::string::npos ? data.size() : data.find('\0'));
    text = data.c_str();
    return !text.IsEmpty();
}

// The system's mail submission program as the mail client; false when there is none.
bool submissionProgram(CStringA &path, CStringA &name) {
    // The path is empty when FindProgram does not find the program.
    path = FindProgram(CMessenger::GetSendmailProgram());
    if (path.IsEmpty())
        return false;
    // "sendmail" is usually a link to the mail system that provides it: name that one.
    char resolved[PATH_MAX];
    // If realpath fails, the unresolved path is named instead. For example, a link resolving to
    // /usr/lib/mta/mailer names the client "mailer".
    const char *real = ::realpath(path.GetString(), resolved) != nullptr ? resolved : path.GetString();
    const char *slash = std::strrchr(real, '/');
    name = slash != nullptr ? slash + 1 : real;
    return true;
}

} // namespace

bool GetDefaultMailClient(CStringA &dllPath, CStringA &clientName) {
    dllPath.Empty();
    clientName.Empty();
    Key software, clients, mail, client;
    // The registry stand-in starts empty: a missing "Software" key means nothing is registered.
    if (!software.open(platform::kRegLocalMachine, "Software") && software.error() != kNotFound) {
        dllPath = "Cannot access registry";
        return false;
    }
    // The first test also covers an absent "Software" key, whose get() stays 0.
    if (!software.get() || !clients.open(software.get(), "Clients")) {
        // Nothing registered: the mail submission program serves as the client.
        if (submissionProgram(dllPath, clientName))
            return true;
        dllPath = "Cannot access Clients keys";
        return false;
    }
    if (!mail.open(clients.get(), "Mail")) {
        dllPath = "Cannot access Mail keys";
        return false;
    }
    // The value with the empty name under Mail names the client, up to 255 bytes.
    if (!readText(mail.get(), "", 255, clientName)) {
        dllPath = "Default email application is not registered";
        return false;
    }
    // The client's own key is the subkey of Mail with that name.
    if (!client.open(mail.get(), clientName)) {
        clientName.Empty();
        dllPath = "Cannot access default email applications keys";
        return false;
    }
    if (!readText(client.get(), "DLLPath", 511, dllPath)) {
        clientName.Empty();
        dllPath = "Path to default email application is not specified";
        return false;
    }
    return true;
}
