#include "plugin/shell/ActivityLog.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/FileReplace.h"
#include "plugin/shell/PathUtils.h"

namespace {

constexpr long long kRotationThreshold = 2000000;

struct LogState {
    int fd = -1;
    std::string pending; // bytes not yet written to the file
    uint32_t counter = 1;
    // Where this opening began: the file's size before it, whether the open made the file, and
    // the number of the first line after the opening line.
    off_t sizeBeforeOpen = 0;
    bool createdByOpen = false;
    std::string path; // the file's path on this system
    uint32_t firstLineAfterOpen = 0;
    int banner = 1;
    LogHostInfo host{CStringA(), CStringA(), 0, 0, CStringA(__DATE__)};
    LogClock clock;
    CStringW documentPath; // named whole: a relative path has no mark that finds it in a line
};

LogState &state() {
    static LogState s;
    return s;
}

// Day, month, year, hour, minute, second of the local time; 0 for the date and -1 for the time
// when it is not available.
struct LocalStamp {
    int day = 0, month = 0, year = 0, hour = -1, minute = -1, second = -1;
};

LocalStamp localStamp() {
    std::tm tm{};
    bool ok;
    if (state().clock) {
        ok = state().clock(tm);
    } else {
        std::time_t now = std::time(nullptr);
        ok = ::localtime_r(&now, &tm) != nullptr;
    }
    LocalStamp s;
    if (ok) {
        s.day = tm.tm_mday;
        s.month = tm.tm_mon + 1;
        s.year = tm.tm_year + 1900;
        s.hour = tm.tm_hour;
        s.minute = tm.tm_min;
        s.second = tm.tm_sec;
    }
    return s;
}

void flushPending() {
    LogState &s = state();
    if (s.fd >= 0 && !s.pending.empty())
        // A failed write (disk full, file gone) is dropped: callers never hear of it.
        platform::writeAll(s.fd, s.pending.data(), s.pending.size());
    s.pending.clear();
}

CStringA tabs(int indent) { return indent > 0 ? CStringA('\t', indent) : CStringA(); }

} // namespace

bool LogOpen(const char *path, bool append) {
    if (!path)
        return false;
    if (IsLogOpen())
        LogClose(nullptr);
    const std::string posix = WindowsPathToPosixA(path);
    if (append) {
        struct stat st;
        if (::stat(posix.c_str(), &st) == 0 && st.st_size > kRotationThreshold) {
            LocalStamp t = localStamp();
            CStringA rotated;
            rotated.Format("%s-%d-%d-%d-%d-%d-%d.log", RemoveExtensionA(path).GetString(), t.day, t.month, t.year,
                           t.second, t.minute, t.hour);
            // The old log is moved aside only where nothing is in the way.
            if (::renameat2(AT_FDCWD, posix.c_str(), AT_FDCWD, WindowsPathToPosixA(rotated).c_str(), RENAME_NOREPLACE) != 0) {
                LogClose(nullptr);
                return false;
            }
        }
    }
    struct stat before;
    const bool existed = ::stat(posix.c_str(), &before) == 0;
    int fd = ::open(posix.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | (append ? 0 : O_TRUNC), 0600);
    if (fd < 0)
        return false;
    // Other writers are kept out while the log is open (advisory on this system).
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    const off_t start = append ? ::lseek(fd, 0, SEEK_END) : 0;
    state().fd = fd;
    state().sizeBeforeOpen = start < 0 ? 0 : start;
    state().createdByOpen = !existed;
    state().path = posix;
    state().firstLineAfterOpen = state().counter + 1;
    LocalStamp t = localStamp();
    CStringA line;
    line.Format("LOG STARTED: %d/%d/%d , TIME: %d:%d:%d", t.day, t.month, t.year, t.hour, t.minute, t.second);
    LogWriteLine(line);
    LogFlush();
    return true;
}

bool LogClose(const char *pluginPath) {
    LogState &s = state();
    if (s.fd < 0)
        return true;
    LocalStamp t = localStamp();
    CStringA line;
    line.Format("LOG STOPPED: %d/%d/%d , TIME: %d:%d:%d", t.day, t.month, t.year, t.hour, t.minute, t.second);
    LogWriteLine(line);
    if (s.banner == 1) {
        if (pluginPath)
            LogWriteNameValue("Plugin", pluginPath, 0);
        LogWriteNameValue("Acrobat viewer host application", s.host.appName, 0);
        LogWriteNameValue("Language", s.host.language, 0);
        line.Format("Software build date: %s, Adobe Acrobat version: %d.%d ", s.host.buildDate.GetString(),
                    s.host.majorVersion, s.host.minorVersion);
        LogWriteLine(line);
    }
    flushPending();
    ::close(s.fd);
    s.fd = -1;
    return true;
}

bool LogCloseUnlessUsed(const char *pluginPath) {
    LogState &s = state();
    if (s.fd < 0 || s.counter != s.firstLineAfterOpen)
        return LogClose(pluginPath);
    // Nothing but the opening line: the file goes back to what it was.
    s.pending.clear();
    if (::ftruncate(s.fd, s.sizeBeforeOpen) != 0) {
        // The line cannot be taken back: the session ends as any other.
        return LogClose(pluginPath);
    }
    ::close(s.fd);
    s.fd = -1;
    --s.counter;
    if (s.createdByOpen && s.sizeBeforeOpen == 0 && !s.path.empty())
        ::unlink(s.path.c_str());
    return true;
}

void LogFlush() {
    if (!IsLogOpen())
        return;
    flushPending();
    ::fsync(state().fd);
}

bool IsLogOpen() { return state().fd >= 0; }

void SetLogBanner(int flag) { state().banner = flag; }

bool LogWriteLine(const char *text) {
    LogState &s = state();
    if (s.fd < 0)
        return false;
    // Files are named as the user finds them on disk, whichever road wrote the line.
    const CStringA shown(PosixPathsInText(CStringW(text ? text : ""), s.documentPath));
    CStringA line;
    line.Format("%d: %s\r\n", static_cast<int>(s.counter), shown.GetString());
    s.pending += line.Str();
    ++s.counter;
    if (s.pending.size() >= 65536)
        flushPending();
    return true;
}

void SetLogDocumentPath(const CStringW &path) { state().documentPath = path; }

bool LogWriteLineW(const char16_t *text) {
    if (!IsLogOpen())
        return false;
    return LogWriteLine(CStringA(text ? text : u""));
}

bool LogWriteNameValue(const char *name, const char *value, int indent) {
    if (!IsLogOpen())
        return false;
    CStringA line = tabs(indent);
    line.AppendFormat("%s : %s", name ? name : "", value ? value : "");
    return LogWriteLine(line);
}

bool LogWriteNameNumber(const char *name, int32_t number, int indent) {
    if (!IsLogOpen())
        return false;
    CStringA line = tabs(indent);
    line.AppendFormat("%s : %d", name ? name : "", static_cast<int>(number));
    return LogWriteLine(line);
}

bool LogWriteNameTime(const char *name, int indent) {
    if (!IsLogOpen())
        return false;
    LocalStamp t = localStamp();
    CStringA line = tabs(indent);
    line.AppendFormat("%s : %02d/%02d/%d , %02d:%02d:%02d", name ? name : "", t.day, t.month, t.year, t.hour, t.minute,
                      t.second);
    return LogWriteLine(line);
}

bool LogWriteTime(const char *name) { return LogWriteNameTime(name, 0); }

bool LogWriteSeparator() { return LogWriteLine(CStringA('-', 76)); }

void SetLogHostInfo(const LogHostInfo &info) { state().host = info; }

const LogHostInfo &GetLogHostInfo() { return state().host; }

void SetLogClock(LogClock clock) { state().clock = std::move(clock); }

uint32_t GetLogLineCounter() { return state().counter; }

void SetLogLineCounter(uint32_t next) { state().counter = next; }
