/*
 * Reads the version numbers of shared libraries, file times and localized month names.
 * CDLLVersion::ReadVersion first asks the library through an exported DllGetVersion, then falls
 * back to the version text after ".so." in the library's file name, which ParseVersionText turns
 * into three numbers. File times come from statx as seconds since 1970, and month names from the
 * language table.
 */
#include "plugin/shell/VersionInfo.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "plugin/shell/LanguageTable.h"
#include "plugin/shell/PathUtils.h"

namespace {

// The record "DllGetVersion" fills: size, major, minor, build, platform.
struct DllVersionInfo {
    // Set to the record's size before the call.
    uint32_t cbSize;
    uint32_t dwMajorVersion;
    uint32_t dwMinorVersion;
    uint32_t dwBuildNumber;
    uint32_t dwPlatformID;
};
using DllGetVersionProc = int32_t (*)(DllVersionInfo *);

// The version text in a library's file name: what follows ".so.".
std::string versionFromFileName(const std::string &path) {
    char resolved[PATH_MAX];
    // Links are resolved, so libx.so.1 pointing at libx.so.1.2.3 gives "1.2.3".
    std::string real = ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
    std::string name = real.substr(real.rfind('/') == std::string::npos ? 0 : real.rfind('/') + 1);
    size_t so = name.find(".so.");
    if (so == std::string::npos)
        return std::string();
    std::string text = name.substr(so + 4);
    // Texts of 256 or more characters are cut to 250.
    if (text.size() >= 256)
        text.resize(250);
    return text;
}

} // namespace

bool ParseVersionText(const char *text, uint32_t &major, uint32_t &minor, uint32_t &build) {
    if (!text)
        return false;
    int a = 0, b = 0, c = 0;
    // Dots or commas; "1.2.3" gives 1, 2, 3, while "1.2" fails both and is rejected. A negative
    // part wraps, -1 becoming 4294967295.
    if (std::sscanf(text, "%d.%d.%d", &a, &b, &c) != 3 && std::sscanf(text, "%d,%d,%d", &a, &b, &c) != 3)
        return false;
    major = static_cast<uint32_t>(a);
    minor = static_cast<uint32_t>(b);
    build = static_cast<uint32_t>(c);
    return true;
}

int CDLLVersion::ReadVersion(const char *dllName, uint32_t &major, uint32_t &minor, uint32_t &build) {
    if (!dllName || !*dllName)
        return 0;
    std::string loadedPath;
    if (void *lib = ::dlopen(dllName, RTLD_LAZY | RTLD_LOCAL)) {
        auto proc = reinterpret_cast<DllGetVersionProc>(::dlsym(lib, "DllGetVersion"));
        if (proc) {
            DllVersionInfo info{sizeof(DllVersionInfo), 0, 0, 0, 0};
            // A non-negative result counts as success.
            if (proc(&info) >= 0) {
                major = info.dwMajorVersion;
                minor = info.dwMinorVersion;
                build = info.dwBuildNumber;
                ::dlclose(lib);
                return 1;
            }
        }
        struct link_map *map = nullptr;
        // The path the loader used is kept as the first fallback candidate.
        if (::dlinfo(lib, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name)
            loadedPath = map->l_name;
        ::dlclose(lib);
    }
    // The file's own version text: where the loader found it, then the current folder, then the
    // name as given.
    const std::string candidates[] = {loadedPath, std::string("./") + dllName, dllName};
    for (const std::string &candidate : candidates) {
        if (candidate.empty() || ::access(candidate.c_str(), F_OK) != 0)
            continue;
        std::string text = versionFromFileName(candidate);
        if (text.empty())
            continue;
        // Set even when parsing fails; a later candidate overwrites it.
        m_versionText = CStringA(text.c_str());
        if (ParseVersionText(text.c_str(), major, minor, build))
            return 1;
    }
    return 0;
}

bool GetFileTimesA(const char *path, int64_t &creation, int64_t &lastAccess, int64_t &lastWrite) {
    if (!path)
        return false;
    int fd = ::open(WindowsPathToPosixA(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct statx sx;
    // AT_EMPTY_PATH with "" describes the open descriptor itself.
    bool ok = ::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0;
    ::close(fd);
    if (!ok)
        return false;
    // Seconds since 1970; -2208988800 is the start of 1900.
    auto clamp = [](int64_t t) { return t < -2208988800LL ? int64_t(0) : t; };
    // The birth time when the file system reports one, else the status-change time.
    creation = clamp((sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_ctime.tv_sec);
    lastAccess = clamp(sx.stx_atime.tv_sec);
    lastWrite = clamp(sx.stx_mtime.tv_sec);
    return true;
}

void GetMonthName(CStringW &name, int month) {
    static const char *const keys[12] = {"IDS_MONTH_JAN", "IDS_MONTH_FEB", "IDS_MONTH_MAR", "IDS_MONTH_APR",
                                         "IDS_MONTH_MAY", "IDS_MONTH_JUN", "IDS_MONTH_JUL", "IDS_MONTH_AUG",
                                         "IDS_MONTH_SEP", "IDS_MONTH_OCT", "IDS_MONTH_NOV", "IDS_MONTH_DEC"};
    // Months run from 1 to 12; any other value gives the fixed text "Unknown".
    if (month < 1 || month > 12) {
        name = u"Unknown";
        return;
    }
    name = CStringW(GetLanguageText(keys[month - 1], ""));
}
