/*
 * Carries out the header's operating-system requests on a POSIX system. Windows-form paths are
 * turned into slash form before fopen. When a UTF-8 path is not found, its ANSI and then its OEM
 * encoding are tried in turn. The computer and user names are looked up on the first call and kept
 * in function-local statics for the rest of the process. The sleep, tick, code-page, error-text
 * and registry calls pass straight to the platform layer, and the registry options argument is
 * ignored.
 */
#include "lib/runtime/WindowsWrappers.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/runtime/ProgressMonitor.h"
#include "platform/posix/CodePage.h"
#include "platform/posix/System.h"

#include <cerrno>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace vorlane {

namespace {

// A Windows-form path as the system call wants it: the long-path prefix dropped and
// backslashes turned into slashes.
std::string systemForm(const std::string &path)
{
    std::string s = path;
    // Both four-character prefixes are removed, so the loop below turns "\\?\C:\x" into "C:/x".
    if (s.compare(0, 4, "\\\\?\\") == 0 || s.compare(0, 4, "\\\\.\\") == 0)
        s = s.substr(4);
    for (char &c : s)
        if (c == '\\')
            c = '/';
    return s;
}

FILE *openAs(const std::string &path, const char *mode) { return std::fopen(systemForm(path).c_str(), mode); }

} // namespace

FILE *fopenUtf8(const char *path, const char *mode)
{
    if (path == nullptr || mode == nullptr)
        return nullptr;
    FILE *f = openAs(path, mode);
    // Only a not-found error goes on to the other encodings; a success or any other errno, such as
    // a permission error, is returned as it is.
    if (f != nullptr || errno != ENOENT)
        return f;
    bool ascii = true;
    // Only the first 400 bytes are checked, so a path whose first non-ASCII byte lies past that
    // counts as ASCII and gets no fallback.
    for (int i = 0; path[i] != '\0' && i < 400; ++i)
        if (static_cast<unsigned char>(path[i]) >= 0x80)
            ascii = false;
    if (ascii)
        return nullptr;
    XString x;
    x.setFromUtf8(path);
    f = openAs(x.getAnsi(), mode);
    if (f != nullptr || errno != ENOENT)
        return f;
    DataBuffer oem;
    // The charset name is built from the OEM code page number, so code page 437 gives "cp437".
    const std::string oemName = "cp" + std::to_string(platform::oemCodePage());
    if (!x.getConvertedToCharsetName(oemName.c_str(), false, oem))
        return nullptr;
    return openAs(std::string(reinterpret_cast<const char *>(oem.getData()), oem.getSize()), mode);
}

void appendComputerName(StringBuffer &sb)
{
    static std::string name;
    static bool read = false;
    if (!read) {
        char buf[256] = {};
        // The size passed is one less than the zeroed buffer, so the last byte stays a terminator;
        // a failure or an empty name caches "Win32".
        name = ::gethostname(buf, sizeof buf - 1) == 0 && buf[0] != '\0' ? buf : "Win32";
        read = true;
    }
    sb.clear();
    sb.append(name.c_str());
}

void appendUserName(StringBuffer &sb)
{
    static std::string name;
    static bool read = false;
    if (!read) {
        struct passwd pw;
        struct passwd *found = nullptr;
        char buf[1024];
        if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr)
            name = found->pw_name;
        // The flag is set even when the lookup failed, so the lookup is never retried and later
        // calls append nothing.
        read = true;
    }
    sb.append(name.c_str());
}

void sleepAbortable(uint32_t milliseconds, ProgressMonitor *monitor, LogBase &log)
{
    if (monitor == nullptr) {
        platform::sleepMs(milliseconds);
        return;
    }
    while (milliseconds != 0) {
        const uint32_t slice = milliseconds < 50 ? milliseconds : 50;
        platform::sleepMs(slice);
        milliseconds -= slice;
        // The abort check follows each slice, so 120 ms sleeps 50, 50 and 20, and at least one
        // slice passes even when the monitor already asks to stop.
        if (monitor->abortCheck(log))
            return;
    }
}

uint32_t formatMessageAnsi(uint32_t code, StringBuffer &out)
{
    const uint32_t before = out.getSize();
    out.appendWindowsError(code);
    return out.getSize() - before;
}

uint32_t regOpenKeyAnsiOrWide(platform::RegKey parent, const char *subKeyName, uint32_t /*options*/,
                              uint32_t access, platform::RegKey *result)
{
    return platform::regOpenKey(parent, subKeyName, access, result);
}

uint32_t regCreateKeyAnsi(platform::RegKey parent, const char *subKeyName, uint32_t access,
                          platform::RegKey *result)
{
    return platform::regCreateKey(parent, subKeyName, access, result);
}

uint32_t getAnsiCodePage() { return platform::ansiCodePage(); }
uint32_t getOemCodePage() { return platform::oemCodePage(); }
uint32_t getTickCount32() { return platform::tickCount32(); }
void sleepMs(uint32_t milliseconds) { platform::sleepMs(milliseconds); }

} // namespace vorlane
