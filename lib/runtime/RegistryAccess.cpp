/*
 * Reads registry values through the platform registry calls. openRegistryPath walks a
 * "/"-separated path one key at a time, and queryRegistryValue turns a value into text. The
 * readers built on them open a key, query it and close it. The Internet Settings proxy is read
 * from the current user's hive first, and from the local machine hive only when ProxyServer is
 * missing there. The company and product helpers open Software, then the company key, then the
 * product key, creating either when it cannot be opened; the returned key is the caller's to
 * close.
 */
#include "lib/runtime/RegistryAccess.h"

#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/runtime/WindowsWrappers.h"

#include <cstring>
#include <vector>

namespace vorlane {

using platform::RegKey;

namespace {

constexpr uint32_t kReadCreate = 0x2001D;
constexpr uint32_t kReadWriteCreate = 0x2001F;
constexpr const char *kInternetSettings = "/Software/Microsoft/Windows/CurrentVersion/Internet Settings";

// Zero and predefined roots are skipped, so every exit path can call this without checking what it
// holds.
void closeKey(RegKey key)
{
    if (key != 0 && !platform::isPredefinedRegKey(key))
        platform::regCloseKey(key);
}

// The given log, or a discarding one.
class LogOrNull {
public:
    // m_null is declared before m_log, so it is constructed before anything uses the reference;
    // get() stays valid only while this holder lives, which is why each function keeps it as a
    // local for its whole body.
    explicit LogOrNull(LogBase *log) : m_log(log != nullptr ? *log : m_null) {}
    LogBase &get() { return m_log; }

private:
    LogNull m_null;
    LogBase &m_log;
};

// Reads one value of a key below root, opening and closing the key.
bool readValueBelow(RegKey root, const char *path, const char *valueName, StringBuffer &out, LogBase &log)
{
    RegKey key = openRegistryPath(root, path, true, &log, false);
    if (key == 0)
        return false;
    bool ok = queryRegistryValue(key, valueName, out, &log);
    closeKey(key);
    return ok;
}

} // namespace

RegKey openRegistryPath(RegKey root, const char *path, bool readOnly, LogBase *logIn, bool logSteps)
{
    LogOrNull logHolder(logIn);
    LogBase &log = logHolder.get();
    if (path == nullptr)
        return 0;
    // Empty segments are skipped, so "/a//b/" and "a/b" both split into the two names a and b.
    std::vector<std::string> parts;
    std::string part;
    for (const char *p = path;; ++p) {
        if (*p == '/' || *p == '\0') {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
            if (*p == '\0')
                break;
        } else {
            part += *p;
        }
    }
    // A path with no names returns 0 without opening or closing anything, not the root itself.
    if (parts.empty())
        return 0;
    RegKey current = root;
    for (size_t i = 0; i < parts.size(); ++i) {
        bool last = i + 1 == parts.size();
        // Every key above the last one is opened with plain read access; only the last one gets
        // kReadWriteCreate, and only when readOnly is false.
        uint32_t access = !last || readOnly ? platform::kKeyRead : kReadWriteCreate;
        RegKey next = 0;
        if (regOpenKeyAnsiOrWide(current, parts[i].c_str(), 0, access, &next) != 0) {
            // The key walked so far is closed on failure and on each success; on the first step
            // that key is root, so a root that is not predefined is closed by this call either
            // way.
            closeKey(current);
            if (logSteps) {
                log.logError("RegOpenKeyExA function failed.");
                log.logLastWindowsError();
            }
            return 0;
        }
        closeKey(current);
        current = next;
        if (logSteps)
            log.logData("openedKey", parts[i].c_str());
    }
    return current;
}

bool queryRegistryValue(RegKey key, const char *valueName, StringBuffer &out, LogBase *logIn)
{
    LogOrNull logHolder(logIn);
    LogBase &log = logHolder.get();
    uint32_t type = 0;
    uint32_t size = 0;
    // The first query passes no buffer to learn the type and size; the second fills a buffer of
    // exactly that size.
    uint32_t err = platform::regQueryValue(key, valueName, &type, nullptr, &size);
    if (err != 0) {
        StringBuffer text;
        text.appendWindowsError(err);
        log.logData("RegistryQueryError", text.getString());
        log.logData("ValueName", valueName);
        return false;
    }
    if (size == 0)
        return false;
    std::vector<unsigned char> data(size);
    err = platform::regQueryValue(key, valueName, &type, data.data(), &size);
    if (err != 0) {
        StringBuffer text;
        text.appendWindowsError(err);
        log.logData("RegistryQueryError2", text.getString());
        log.logData("ValueName", valueName);
        return false;
    }
    if (type == platform::kRegSz || type == platform::kRegExpandSz) {
        // The stored text ends at its first zero byte.
        size_t n = strnlen(reinterpret_cast<const char *>(data.data()), size);
        return out.appendN(data.data(), static_cast<uint32_t>(n));
    }
    // A 4-byte DWORD becomes decimal text, so 1 becomes "1"; any other type, or a DWORD of another
    // size, is appended as a hex dump.
    if (type == platform::kRegDword && size == 4) {
        uint32_t v;
        std::memcpy(&v, data.data(), 4);
        return out.appendUint(v);
    }
    return out.appendHexDump(data.data(), size);
}

bool readCurrentUserValue(const char *path, const char *valueName, StringBuffer &out, LogBase *logIn)
{
    LogOrNull logHolder(logIn);
    LogBase &log = logHolder.get();
    if (path == nullptr || valueName == nullptr)
        return false;
    RegKey key = openRegistryPath(platform::kRegCurrentUser, path, true, &log, false);
    if (key == 0) {
        log.logError("Failed to open CURRENT USER key");
        log.logData("path", path);
        return false;
    }
    bool ok = queryRegistryValue(key, valueName, out, &log);
    if (!ok) {
        log.logError("Failed to get key value");
        log.logData("valueName", valueName);
    }
    closeKey(key);
    return ok;
}

bool readIeProxySetting(const char *scheme, StringBuffer &out, bool &enabled, LogBase *logIn)
{
    LogOrNull logHolder(logIn);
    LogBase &log = logHolder.get();
    // out and enabled are reset first, so every failure leaves no proxy and enabled false.
    out.clear();
    enabled = false;
    StringBuffer server;
    StringBuffer enable;
    // Both values come from the same hive: once ProxyServer is found under the current user, a
    // missing ProxyEnable there fails the call instead of falling back to the local machine.
    if (readCurrentUserValue(kInternetSettings, "ProxyServer", server, &log)) {
        if (!readCurrentUserValue(kInternetSettings, "ProxyEnable", enable, &log)) {
            log.logError("Failed to read registry: "
                         "CURRENT_USER/Software/Microsoft/Windows/CurrentVersion/Internet Settings/ProxyEnable");
            return false;
        }
    } else {
        log.logError("Failed to read registry: "
                     "CURRENT_USER/Software/Microsoft/Windows/CurrentVersion/Internet Settings/ProxyServer");
        log.logInfo("Retry with LOCAL_MACHINE...");
        server.clear();
        if (!readValueBelow(platform::kRegLocalMachine, kInternetSettings, "ProxyServer", server, log)) {
            log.logError("Retry with LOCAL_MACHINE failed.");
            return false;
        }
        if (!readValueBelow(platform::kRegLocalMachine, kInternetSettings, "ProxyEnable", enable, log)) {
            log.logError("Failed to read registry: "
                         "LOCAL_MACHINE/Software/Microsoft/Windows/CurrentVersion/Internet Settings/ProxyEnable");
            return false;
        }
    }
    // A DWORD 1 arrives here as "1" through queryRegistryValue; any other text, "0" included,
    // leaves enabled false.
    enabled = enable.equals("1");
    // A value with '=' is taken as per-scheme entries, and only the entry for scheme is copied;
    // without '=' the one server applies to every scheme.
    if (server.containsChar('='))
        server.getParamValue(scheme, out);
    else
        out.setFromSb(server);
    return true;
}

RegKey openCompanyKey(const char *company, LogBase *logIn)
{
    LogOrNull logHolder(logIn);
    LogBase &log = logHolder.get();
    RegKey software = 0;
    if (regOpenKeyAnsiOrWide(platform::kRegLocalMachine, "Software", 0, platform::kKeyRead, &software) != 0) {
        log.logError("Failed to open HKEY_LOCAL_MACHINE/Software");
        return 0;
    }
    RegKey key = 0;
    // The company key is tried with kReadCreate first and plain read second; Software is closed on
    // both outcomes.
    if (regOpenKeyAnsiOrWide(software, company, 0, kReadCreate, &key) != 0 &&
        regOpenKeyAnsiOrWide(software, company, 0, platform::kKeyRead, &key) != 0) {
        log.logError("Failed to open company key");
        log.logData("companyName", company);
        key = 0;
    }
    closeKey(software);
    return key;
}

RegKey openProductSubKey(RegKey companyKey, const char *product)
{
    RegKey key = 0;
    // The masks are tried from kReadWriteCreate down to plain read, and the first that opens wins;
    // after three failures 0 is returned with nothing logged.
    for (uint32_t access : {kReadWriteCreate, kReadCreate, platform::kKeyRead}) {
        if (regOpenKeyAnsiOrWide(companyKey, product, 0, access, &key) == 0)
            return key;
    }
    return 0;
}

RegKey openCompanyProductKey(const char *company, const char *product, LogBase *logIn)
{
    LogOrNull logHolder(logIn);
    LogBase &log = logHolder.get();
    RegKey companyKey = openCompanyKey(company, &log);
    if (companyKey == 0)
        companyKey = openCompanyKey(company, &log);
    // When the company key cannot be opened it is created below Software; the product key gets the
    // same treatment below the company key, and the company key is closed on every path after it.
    if (companyKey == 0) {
        RegKey software = 0;
        if (regOpenKeyAnsiOrWide(platform::kRegLocalMachine, "Software", 0, platform::kKeyRead, &software) != 0 ||
            regCreateKeyAnsi(software, company, kReadWriteCreate, &companyKey) != 0) {
            closeKey(software);
            log.logError("Failed to open or create Vorlane company registry key");
            return 0;
        }
        closeKey(software);
    }
    RegKey productKey = openProductSubKey(companyKey, product);
    if (productKey == 0)
        productKey = openProductSubKey(companyKey, product);
    if (productKey == 0 && regCreateKeyAnsi(companyKey, product, kReadWriteCreate, &productKey) != 0) {
        log.logError("Failed to open or create Vorlane product registry key");
        log.logData("product", product);
        closeKey(companyKey);
        return 0;
    }
    closeKey(companyKey);
    return productKey;
}

bool readCompanyProductValue(const char *company, const char *product, const char *valueName, StringBuffer &out,
                             LogBase *logIn)
{
    LogOrNull logHolder(logIn);
    LogBase &log = logHolder.get();
    // out is cleared first, so it ends up holding only this value instead of appending to earlier
    // content.
    out.clear();
    RegKey key = openCompanyProductKey(company, product, &log);
    if (key == 0)
        return false;
    bool ok = queryRegistryValue(key, valueName, out, &log);
    closeKey(key);
    return ok;
}

} // namespace vorlane
