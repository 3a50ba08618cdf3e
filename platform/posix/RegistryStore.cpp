/*
 * Keeps registry keys and values in one text file in the user's config folder. Every call reads
 * the whole file under g_lock, and nothing is cached between calls; a write loads the file,
 * changes one entry and rewrites it through replaceFileContent. A handle is the address of a heap
 * OpenKey holding the lowercased path and the requested access, and regCloseKey frees it;
 * predefined roots become short root names. Reads also see proxy values seeded from the
 * environment, but writes start from the file alone, so seeded values are never written out.
 */
#include "platform/posix/RegistryStore.h"

#include "platform/posix/FileReplace.h"

#include "platform/posix/System.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// Windows error codes returned to callers.
constexpr uint32_t kErrSuccess = 0;
constexpr uint32_t kErrNotFound = 2;
constexpr uint32_t kErrAccessDenied = 5;
constexpr uint32_t kErrInvalidHandle = 6;
constexpr uint32_t kErrMoreData = 234;

// Text values are kept without their terminating zero: setting strips it and querying adds it
// back.
struct Value {
    uint32_t type = kRegSz;
    std::string bytes;
};

// key path (lower-case, "ROOT\a\b") -> value name (lower-case) -> value; keys without values
// are present with an empty map.
using Store = std::map<std::string, std::map<std::string, Value>>;

struct OpenKey {
    std::string path;
    uint32_t access;
};

// Serializes each call's load, change and save within this process.
std::mutex g_lock;

std::string lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return s;
}

const char *rootName(RegKey root)
{
    switch (root) {
    case kRegClassesRoot: return "hkcr";
    case kRegCurrentUser: return "hkcu";
    case kRegLocalMachine: return "hklm";
    case kRegUsers: return "hku";
    default: return nullptr;
    }
}

// The full path of parent + subKey, or false for an unknown parent handle.
bool joinPath(RegKey parent, const char *subKey, std::string &path)
{
    // Example: root kRegCurrentUser with "Software//Foo\Bar\" gives hkcu\software\foo\bar. Both
    // separators split the path, empty parts are dropped, and a null subKey gives the parent's own
    // path.
    if (isPredefinedRegKey(parent)) {
        path = rootName(parent);
    } else if (parent != 0) {
        path = reinterpret_cast<OpenKey *>(parent)->path;
    } else {
        return false;
    }
    std::string part;
    for (const char *p = subKey != nullptr ? subKey : "";; ++p) {
        if (*p == '\\' || *p == '/' || *p == '\0') {
            if (!part.empty()) {
                path += '\\';
                path += lower(part);
            }
            part.clear();
            if (*p == '\0')
                break;
        } else {
            part += *p;
        }
    }
    return true;
}

std::string hexOf(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

int hexDigit(char c)
{
    return (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
}

// A damaged file loses the damaged value only: bad digits end the value.
std::string bytesOfHex(const std::string &hex)
{
    std::string out;
    // Pairs are read two digits at a time; a trailing odd digit is ignored.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        int hi = hexDigit(hex[i]);
        int lo = hexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            break;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

// One line per key ("[path]") and per value ("name=type:hex"); names and values in hex so that
// any byte survives.
Store loadStore()
{
    Store store;
    FILE *f = std::fopen(registryStorePath().c_str(), "rb");
    // A missing file gives an empty store. Value lines before the first key header are skipped,
    // and a header alone still creates its key.
    if (f == nullptr)
        return store;
    char line[65536];
    std::string key;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        if (s.size() >= 2 && s.front() == '[' && s.back() == ']') {
            key = s.substr(1, s.size() - 2);
            store[key];
            continue;
        }
        size_t eq = s.find('=');
        size_t colon = s.find(':', eq);
        if (key.empty() || eq == std::string::npos || colon == std::string::npos)
            continue;
        Value v;
        // The type is a decimal number between '=' and ':'; the name before '=' and the data after
        // ':' are hex.
        v.type = static_cast<uint32_t>(std::strtoul(s.substr(eq + 1, colon - eq - 1).c_str(), nullptr, 10));
        v.bytes = bytesOfHex(s.substr(colon + 1));
        store[key][bytesOfHex(s.substr(0, eq))] = v;
    }
    std::fclose(f);
    return store;
}

bool makeFolders(const std::string &path)
{
    // Example: "/h/.config/x" tries "/h", "/h/.config", then "/h/.config/x". Starting at 1 skips
    // the root, and folders that already exist are accepted.
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            std::string part = path.substr(0, i);
            if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
        }
    }
    return true;
}

bool saveStore(const Store &store)
{
    std::string path = registryStorePath();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || !makeFolders(path.substr(0, slash)))
        return false;
    std::string text;
    // The map is sorted, so keys and values are written in the same order each time.
    for (const auto &[key, values] : store) {
        // Piece by piece: g++ -O3 misreads literal-first concatenations as overlapping copies.
        text += '[';
        text += key;
        text += "]\n";
        for (const auto &[name, v] : values) {
            text += hexOf(name);
            text += '=';
            text += std::to_string(v.type);
            text += ':';
            text += hexOf(v.bytes);
            text += '\n';
        }
    }
    return replaceFileContent(path, text, 0600);
}

const char *kInternetSettings = "hkcu\\software\\microsoft\\windows\\currentversion\\internet settings";

// host:port of a proxy URL ("http://user:pw@host:3128/" gives "host:3128").
std::string proxyHostPort(std::string url)
{
    size_t scheme = url.find("://");
    if (scheme != std::string::npos)
        url = url.substr(scheme + 3);
    // The last '@' is used, so credentials that contain an '@' are still cut off; an empty URL
    // gives an empty result.
    size_t at = url.rfind('@');
    if (at != std::string::npos)
        url = url.substr(at + 1);
    size_t slash = url.find('/');
    if (slash != std::string::npos)
        url = url.substr(0, slash);
    return url;
}

// Fills the proxy values the file lacks from the environment.
void seedProxy(Store &store)
{
    std::string http;
    std::string https;
    // The lowercase variable wins; the uppercase one is read only when the lowercase one is unset
    // or empty.
    if (!getEnvVar("http_proxy", http) || http.empty())
        getEnvVar("HTTP_PROXY", http);
    if (!getEnvVar("https_proxy", https) || https.empty())
        getEnvVar("HTTPS_PROXY", https);
    http = proxyHostPort(http);
    https = proxyHostPort(https);
    auto &values = store[kInternetSettings];
    if (values.find("proxyserver") == values.end() && (!http.empty() || !https.empty())) {
        std::string server;
        if (!http.empty()) {
            server = "http=";
            server += http;
        }
        if (!https.empty()) {
            if (!server.empty())
                server += ';';
            server += "https=";
            server += https;
        }
        values["proxyserver"] = Value{kRegSz, server};
    }
    if (values.find("proxyenable") == values.end()) {
        uint32_t on = (!http.empty() || !https.empty()) ? 1 : 0;
        // The DWORD data is the four bytes of on, in host byte order.
        values["proxyenable"] = Value{kRegDword, std::string(reinterpret_cast<const char *>(&on), 4)};
    }
}

Store loadSeeded()
{
    Store store = loadStore();
    seedProxy(store);
    return store;
}

// A key exists when it is stored or lies on the path of a stored key.
bool keyExists(const Store &store, const std::string &path)
{
    // Example: with only hkcu\a\b stored, hkcu\a exists by prefix. A stored hkcu\ab does not make
    // hkcu\a exist, because the prefix ends in a separator.
    if (store.find(path) != store.end())
        return true;
    std::string prefix = path + "\\";
    auto it = store.lower_bound(prefix);
    return it != store.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

// Existence is checked against the seeded store, but a created key is added to the file as loaded
// alone, so no seeded value is saved with it. Keys above it are not written and exist by prefix.
uint32_t openOrCreate(RegKey parent, const char *subKey, uint32_t access, RegKey *result, bool create)
{
    if (result == nullptr)
        return kErrInvalidHandle;
    *result = 0;
    std::string path;
    if (!joinPath(parent, subKey, path))
        return kErrInvalidHandle;
    std::lock_guard<std::mutex> guard(g_lock);
    Store store = loadSeeded();
    if (!keyExists(store, path)) {
        if (!create)
            return kErrNotFound;
        bool parentMayCreate =
            isPredefinedRegKey(parent) || (reinterpret_cast<OpenKey *>(parent)->access & kKeyCreateSubKey) != 0;
        if (!parentMayCreate)
            return kErrAccessDenied;
        Store file = loadStore();
        file[path];
        // A failed save leaves no handle and is reported as access denied.
        if (!saveStore(file))
            return kErrAccessDenied;
    }
    *result = reinterpret_cast<RegKey>(new OpenKey{path, access});
    return kErrSuccess;
}

} // namespace

// The predefined roots are taken as one contiguous range of handle values.
bool isPredefinedRegKey(RegKey key) { return key >= kRegClassesRoot && key <= kRegUsers; }

std::string registryStorePath()
{
    std::string base;
    // XDG_CONFIG_HOME counts only when set to an absolute path; otherwise HOME plus /.config is
    // used.
    if (!getEnvVar("XDG_CONFIG_HOME", base) || base.empty() || base[0] != '/') {
        std::string home;
        getEnvVar("HOME", home);
        base = home + "/.config";
    }
    return base + "/Tolvane/Dispatchery/Registry.cfs";
}

uint32_t regOpenKey(RegKey parent, const char *subKey, uint32_t access, RegKey *result)
{
    // Opens existing keys only, with no access check on the parent.
    return openOrCreate(parent, subKey, access, result, false);
}

uint32_t regCreateKey(RegKey parent, const char *subKey, uint32_t access, RegKey *result)
{
    return openOrCreate(parent, subKey, access, result, true);
}

uint32_t regQueryValue(RegKey key, const char *valueName, uint32_t *type, unsigned char *data, uint32_t *size)
{
    // Predefined roots are refused here, so values are read only through an opened subkey; access
    // rights are not checked for reads.
    if (key == 0 || isPredefinedRegKey(key) || size == nullptr)
        return kErrInvalidHandle;
    const std::string &path = reinterpret_cast<OpenKey *>(key)->path;
    std::lock_guard<std::mutex> guard(g_lock);
    Store store = loadSeeded();
    auto k = store.find(path);
    if (k == store.end())
        return kErrNotFound;
    auto v = k->second.find(lower(valueName != nullptr ? valueName : ""));
    if (v == k->second.end())
        return kErrNotFound;
    // Text values are handed out with their terminating zero, as the system does.
    std::string bytes = v->second.bytes;
    if (v->second.type == kRegSz || v->second.type == kRegExpandSz)
        bytes.push_back('\0');
    if (type != nullptr)
        *type = v->second.type;
    uint32_t need = static_cast<uint32_t>(bytes.size());
    // Example: "abc" stored as kRegSz needs 4 bytes. Null data just returns 4, and a buffer of
    // size 3 gets kErrMoreData with *size set to 4.
    if (data == nullptr) {
        *size = need;
        return kErrSuccess;
    }
    if (*size < need) {
        *size = need;
        return kErrMoreData;
    }
    std::memcpy(data, bytes.data(), need);
    *size = need;
    return kErrSuccess;
}

uint32_t regSetValue(RegKey key, const char *valueName, uint32_t type, const unsigned char *data, uint32_t size)
{
    if (key == 0 || isPredefinedRegKey(key))
        return kErrInvalidHandle;
    const OpenKey *open = reinterpret_cast<OpenKey *>(key);
    // Writing needs kKeySetValue in the access the key was opened with.
    if ((open->access & kKeySetValue) == 0)
        return kErrAccessDenied;
    std::string bytes(reinterpret_cast<const char *>(data), data != nullptr ? size : 0);
    // Null data stores an empty value; only one trailing zero of text data is dropped.
    if ((type == kRegSz || type == kRegExpandSz) && !bytes.empty() && bytes.back() == '\0')
        bytes.pop_back();
    std::lock_guard<std::mutex> guard(g_lock);
    Store file = loadStore();
    // Setting a value under a key known only by prefix adds that key to the file.
    file[open->path][lower(valueName != nullptr ? valueName : "")] = Value{type, bytes};
    return saveStore(file) ? kErrSuccess : kErrAccessDenied;
}

uint32_t regCloseKey(RegKey key)
{
    // Roots are never allocated, so closing one does nothing; after closing, the handle must not
    // be used again.
    if (isPredefinedRegKey(key))
        return kErrSuccess;
    if (key == 0)
        return kErrInvalidHandle;
    delete reinterpret_cast<OpenKey *>(key);
    return kErrSuccess;
}

} // namespace platform
