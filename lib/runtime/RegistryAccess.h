// Reading the few registry values the library uses: the current user's Internet Settings proxy
// and a value of a company and product key under HKEY_LOCAL_MACHINE\Software. Paths are written
// with "/" between key names. Keys opened here are closed on every way out; the predefined roots
// are never closed.
#pragma once

#include "platform/posix/RegistryStore.h"

namespace vorlane {

class LogBase;
class StringBuffer;

platform::RegKey openRegistryPath(platform::RegKey root, const char *path, bool readOnly, LogBase *log,
                                  bool logSteps);
bool queryRegistryValue(platform::RegKey key, const char *valueName, StringBuffer &out, LogBase *log);
bool readCurrentUserValue(const char *path, const char *valueName, StringBuffer &out, LogBase *log);
// The proxy for a scheme ("http", "https") and whether the proxy is enabled.
bool readIeProxySetting(const char *scheme, StringBuffer &out, bool &enabled, LogBase *log);
platform::RegKey openCompanyKey(const char *company, LogBase *log);
platform::RegKey openProductSubKey(platform::RegKey companyKey, const char *product);
platform::RegKey openCompanyProductKey(const char *company, const char *product, LogBase *log);
bool readCompanyProductValue(const char *company, const char *product, const char *valueName, StringBuffer &out,
                             LogBase *log);

} // namespace vorlane
