// The registry stand-in: a small typed key store in one file under the settings folder
// ($XDG_CONFIG_HOME/Tolvane/Dispatchery/Registry.cfs, XDG_CONFIG_HOME defaulting to ~/.config).
// Keys are paths below the predefined roots, compared without regard to ASCII case; values are
// typed (text, expandable text, 32-bit number, bytes). The file is written atomically with mode
// 0600. The current user's Internet Settings proxy is seeded from the http_proxy and https_proxy
// environment variables: a value stored in the file wins, the environment fills what is missing.
// Functions answer Windows error codes (0 success, 2 not found, 5 access denied, 234 more data).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

using RegKey = uintptr_t;

constexpr RegKey kRegClassesRoot = 0x80000000;
constexpr RegKey kRegCurrentUser = 0x80000001;
constexpr RegKey kRegLocalMachine = 0x80000002;
constexpr RegKey kRegUsers = 0x80000003;

constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegExpandSz = 2;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;

constexpr uint32_t kKeyRead = 0x20019;
constexpr uint32_t kKeySetValue = 0x0002;
constexpr uint32_t kKeyCreateSubKey = 0x0004;

bool isPredefinedRegKey(RegKey key);

// Opens an existing key (one or more '\' separated names) below parent.
uint32_t regOpenKey(RegKey parent, const char *subKey, uint32_t access, RegKey *result);
// Opens or creates the key; creation needs a parent opened with create rights (or a root).
uint32_t regCreateKey(RegKey parent, const char *subKey, uint32_t access, RegKey *result);
// Type and size when data is null; 234 when size is too small (size then holds the need).
uint32_t regQueryValue(RegKey key, const char *valueName, uint32_t *type, unsigned char *data, uint32_t *size);
// Needs a key opened with set-value rights.
uint32_t regSetValue(RegKey key, const char *valueName, uint32_t type, const unsigned char *data, uint32_t size);
uint32_t regCloseKey(RegKey key);

// The file of the store (tests point XDG_CONFIG_HOME elsewhere).
std::string registryStorePath();

} // namespace platform
