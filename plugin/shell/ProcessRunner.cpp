/*
 * Runs external programs directly with execve, captures their output within a size limit and
 * enforces time limits. It also supplies the user's standard folders and names. Every run goes
 * through runProgram: FindProgram resolves the path, pipes carry standard output, standard error
 * and any exec failure, and a poll loop reads until the deadline. A program that outlives its
 * deadline is either killed with its process group or handed to a detached thread that drains and
 * reaps it. The script helpers split a built command line and run the configurable interpreter
 * through RunProgram. The interpreter and folder-tool settings are shared and guarded by one
 * mutex.
 */
#include "plugin/shell/ProcessRunner.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/posix/System.h"
#include "plugin/shell/PathUtils.h"

extern char **environ;

namespace {

// Limit per captured stream. Output past it is read and discarded, so the child never blocks on a
// full pipe.
constexpr size_t kCaptureLimit = 64 * 1024;

// One instance, created on first use. Every read and write of its two fields holds lock, and
// values are returned as copies.
struct Settings {
    std::mutex lock;
    CStringA interpreter = "pwsh";
    CStringA userDirTool = "xdg-user-dir";
};

Settings &settings() {
    static Settings s;
    return s;
}

// Requires a regular file, so a directory with the program's name is skipped even when it is
// searchable.
bool isExecutable(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A signal death maps to 128 plus the signal, so a program killed by SIGKILL (9) reports 137. Any
// other status gives -1.
int exitCodeOf(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// Drains what the program still writes and collects its exit, so that a program left running
// neither blocks on a full pipe nor stays a zombie.
void leaveRunning(pid_t pid, int outFd, int errFd) {
    // The thread owns both descriptors. It reads standard output to its end, then standard error,
    // then blocks in waitpid until the program exits.
    std::thread([pid, outFd, errFd] {
        char buf[4096];
        for (int fd : {outFd, errFd})
            if (fd >= 0) {
                for (;;) {
                    ssize_t r = ::read(fd, buf, sizeof buf);
                    if (r > 0 || (r < 0 && errno == EINTR))
                        continue;
                    break;
                }
                ::close(fd);
            }
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

void appendCapped(CStringA &out, const char *data, size_t n) {
    // Example: with 65,000 bytes already held and 4,096 read, room is 536 and only 536 are
    // appended. When the stream is full, room is 0 and nothing is added.
    size_t room = kCaptureLimit > static_cast<size_t>(out.GetLength()) ? kCaptureLimit - static_cast<size_t>(out.GetLength()) : 0;
    out.Append(data, static_cast<int>(std::min(n, room)));
}

bool makeRunnerFolders(const std::string &posix) {
    std::string partial;
    // Starting at 1 skips the root. "/home/u/.config" creates "/home", "/home/u" and
    // "/home/u/.config" in turn, and an existing level is fine. The final stat also rejects a path
    // that exists as a file.
    for (size_t pos = 1; pos <= posix.size(); ++pos) {
        if (pos == posix.size() || posix[pos] == '/') {
            partial = posix.substr(0, pos);
            if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
        }
    }
    struct stat st;
    return ::stat(posix.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string homeFolder() {
    std::string home;
    if (platform::getEnvVar("HOME", home) && !home.empty())
        return home;
    struct passwd pw, *found = nullptr;
    char buf[4096];
    // Falls back to the effective user's password entry when HOME is unset or empty.
    if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return std::string();
}

} // namespace

CStringA FindProgram(const CStringA &program) {
    if (program.IsEmpty())
        return CStringA();
    // A name containing a slash is never looked up on PATH; it is only checked in place.
    if (program.Find('/') >= 0)
        return isExecutable(program.GetString()) ? program : CStringA();
    std::string path;
    if (!platform::getEnvVar("PATH", path) || path.empty())
        path = "/usr/local/bin:/usr/bin:/bin";
    // An empty PATH entry means the current directory. With "/bin:", the loop checks "/bin/x",
    // then "./x" for the trailing empty entry, and ends once pos passes the end.
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t colon = path.find(':', pos);
        if (colon == std::string::npos)
            colon = path.size();
        std::string dir = path.substr(pos, colon - pos);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program.GetString();
        if (isExecutable(candidate))
            return CStringA(candidate.c_str());
        pos = colon + 1;
    }
    return CStringA();
}

bool RunProgram(const CStringA &program, const CStringA *arguments, int argumentCount, uint32_t timeoutMs,
                CProcessResult &result) {
    return RunProgramWithInput(program, arguments, argumentCount, nullptr, timeoutMs, result);
}

namespace {

bool runProgram(const CStringA &program, const CStringA *arguments, int argumentCount, const char *inputPath,
                uint32_t timeoutMs, bool stopAtTimeout, CProcessResult &result);

} // namespace

bool RunProgramWithInput(const CStringA &program, const CStringA *arguments, int argumentCount, const char *inputPath,
                         uint32_t timeoutMs, CProcessResult &result) {
    return runProgram(program, arguments, argumentCount, inputPath, timeoutMs, false, result);
}

bool RunProgramWithTimeLimit(const CStringA &program, const CArray<CStringA> &arguments, uint32_t timeoutMs,
                             CProcessResult &result) {
    std::vector<CStringA> args(arguments.begin(), arguments.end());
    return runProgram(program, args.data(), static_cast<int>(args.size()), nullptr, timeoutMs, true, result);
}

namespace {

bool runProgram(const CStringA &program, const CStringA *arguments, int argumentCount, const char *inputPath,
                uint32_t timeoutMs, bool stopAtTimeout, CProcessResult &result) {
    // The result is reset first, so a false return leaves started false.
    result = CProcessResult();
    const CStringA path = FindProgram(program);
    if (path.IsEmpty())
        return false;
    std::vector<std::string> args;
    // argv[0] is the name as given, not the resolved path, and the vector stays alive until
    // execve.
    args.emplace_back(program.GetString());
    for (int i = 0; i < argumentCount; ++i)
        args.emplace_back(arguments[i].GetString());
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int outPipe[2], errPipe[2], execPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]), ::close(outPipe[1]);
        return false;
    }
    // The exec pipe is close-on-exec: a successful execve closes its write end and the parent
    // reads end-of-file. A failed execve writes errno into it instead.
    if (::pipe2(execPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]), ::close(outPipe[1]), ::close(errPipe[0]), ::close(errPipe[1]);
        return false;
    }
    // Only a named input file that cannot be opened fails the call.
    const int devNull = ::open(inputPath != nullptr ? inputPath : "/dev/null", O_RDONLY | O_CLOEXEC);
    if (devNull < 0 && inputPath != nullptr) {
        ::close(outPipe[0]), ::close(outPipe[1]), ::close(errPipe[0]), ::close(errPipe[1]);
        ::close(execPipe[0]), ::close(execPipe[1]);
        return false;
    }
    // Between fork and execve the child only dups descriptors and calls execve. On failure it
    // reports errno and leaves with _exit(127).
    pid_t pid = ::fork();
    if (pid == 0) {
        // Child: only async-signal-safe calls until execve.
        if (stopAtTimeout)
            ::setpgid(0, 0); // its own group, so that what it starts is stopped with it
        if (devNull >= 0)
            ::dup2(devNull, 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        ::execve(path.GetString(), argv.data(), environ);
        int err = errno;
        ssize_t ignored = ::write(execPipe[1], &err, sizeof err);
        (void)ignored;
        ::_exit(127);
    }
    // The parent must close its copies of the write ends. Otherwise the exec-pipe read below would
    // never see end-of-file, and the output pipes would never report hang-up.
    if (devNull >= 0)
        ::close(devNull);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ::close(execPipe[1]);
    if (pid < 0) {
        ::close(outPipe[0]), ::close(errPipe[0]), ::close(execPipe[0]);
        return false;
    }
    int execErr = 0;
    ssize_t got;
    do
        got = ::read(execPipe[0], &execErr, sizeof execErr);
    while (got < 0 && errno == EINTR);
    ::close(execPipe[0]);
    // A full errno means execve failed. The child is reaped at once and the call returns false
    // with started still false.
    if (got == static_cast<ssize_t>(sizeof execErr)) {
        int status;
        ::waitpid(pid, &status, 0);
        ::close(outPipe[0]), ::close(errPipe[0]);
        return false;
    }
    result.started = true;

    // A timeout of 0 puts the deadline at now, so the loop exits immediately. Without
    // stopAtTimeout the program is left running, which is how RunPowerShellScriptShell avoids
    // waiting.
    const uint64_t deadline = platform::tickCount64() + timeoutMs;
    int fds[2] = {outPipe[0], errPipe[0]};
    CStringA *sinks[2] = {&result.standardOutput, &result.standardError};
    char buf[4096];
    int status = 0;
    bool exited = false;
    while (true) {
        uint64_t now = platform::tickCount64();
        if (now >= deadline)
            break;
        // Each wait lasts at most 50 ms, so the deadline is checked at least that often.
        const int wait = static_cast<int>(std::min<uint64_t>(deadline - now, 50));
        struct pollfd p[2];
        int n = 0;
        for (int fd : fds)
            if (fd >= 0)
                p[n++] = {fd, POLLIN, 0};
        // The exit is collected only after both streams have reached end-of-file. Until then the
        // loop keeps polling for the child with WNOHANG and sleeps through poll with no
        // descriptors.
        if (n == 0) {
            pid_t w = ::waitpid(pid, &status, WNOHANG);
            if (w == pid) {
                exited = true;
                break;
            }
            ::poll(nullptr, 0, wait);
            continue;
        }
        int ready = ::poll(p, static_cast<nfds_t>(n), wait);
        if (ready < 0 && errno != EINTR)
            break;
        for (int i = 0; i < n; ++i) {
            // Hang-up and error wake the read too; a read of 0 or a non-EINTR error closes that
            // stream and drops it from polling.
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            int which = p[i].fd == fds[0] ? 0 : 1;
            ssize_t r = ::read(p[i].fd, buf, sizeof buf);
            if (r > 0) {
                appendCapped(*sinks[which], buf, static_cast<size_t>(r));
            } else if (r == 0 || errno != EINTR) {
                ::close(fds[which]);
                fds[which] = -1;
            }
        }
    }
    // Only this branch sets finished and exitCode; a timed-out run returns true with finished
    // false.
    if (exited) {
        result.finished = true;
        result.exitCode = exitCodeOf(status);
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    } else if (stopAtTimeout) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    } else {
        // The detached thread takes over the still-open streams and the reaping.
        leaveRunning(pid, fds[0], fds[1]);
    }
    return true;
}

} // namespace

bool RunProgram(const CStringA &program, const CArray<CStringA> &arguments, uint32_t timeoutMs, CProcessResult &result) {
    std::vector<CStringA> args(arguments.begin(), arguments.end());
    return RunProgram(program, args.data(), static_cast<int>(args.size()), timeoutMs, result);
}

// A run of 2n backslashes before a quote yields n backslashes, and the quote still toggles
// quoting. A run of 2n+1 yields n backslashes and a literal quote. So a\\\"b (three backslashes)
// becomes a\"b. Inside quotes, "x""y" becomes x"y. Backslashes not followed by a quote are kept as
// they are.
void SplitCommandLine(const CStringW &commandLine, CArray<CStringW> &arguments) {
    arguments.RemoveAll();
    const std::u16string &s = commandLine.Str();
    size_t i = 0;
    while (true) {
        while (i < s.size() && (s[i] == u' ' || s[i] == u'\t'))
            ++i;
        if (i >= s.size())
            break;
        std::u16string arg;
        bool quoted = false;
        while (i < s.size() && (quoted || (s[i] != u' ' && s[i] != u'\t'))) {
            if (s[i] == u'\\') {
                size_t n = 0;
                while (i < s.size() && s[i] == u'\\')
                    ++n, ++i;
                if (i < s.size() && s[i] == u'"') {
                    arg.append(n / 2, u'\\');
                    if (n % 2) {
                        arg += u'"';
                        ++i;
                    }
                } else {
                    arg.append(n, u'\\');
                }
            } else if (s[i] == u'"') {
                if (quoted && i + 1 < s.size() && s[i + 1] == u'"') {
                    arg += u'"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += s[i++];
            }
        }
        arguments.Add(CStringW(arg));
    }
}

void SetScriptInterpreter(const CStringA &program) {
    std::lock_guard<std::mutex> g(settings().lock);
    settings().interpreter = program;
}

CStringA GetScriptInterpreter() {
    std::lock_guard<std::mutex> g(settings().lock);
    return settings().interpreter;
}

// True only when the current interpreter setting resolves through FindProgram.
bool IsScriptInterpreterAvailable() { return !FindProgram(GetScriptInterpreter()).IsEmpty(); }

CStringW BuildPowerShellParameters(const CStringW &scriptPath, const CStringW &arguments) {
    return CStringW(u" -ExecutionPolicy Bypass -file \"") + scriptPath + u"\" " + arguments;
}

namespace {

bool runScript(const CStringW &scriptPath, const CStringW &arguments, uint32_t timeoutMs, bool wait, CProcessResult &result) {
    result = CProcessResult();
    CArray<CStringW> parts;
    SplitCommandLine(BuildPowerShellParameters(scriptPath, arguments), parts);
    std::vector<CStringA> args;
    for (int i = 0; i < parts.GetSize(); ++i) {
        // The script path is a path of ours; the interpreter gets it as a POSIX path.
        if (i == 3)
            args.emplace_back(WindowsPathToPosix(parts[i]).c_str());
        else
            args.emplace_back(parts[i]);
    }
    // When not waiting, the limit is 0, so the interpreter is started and left running.
    return RunProgram(GetScriptInterpreter(), args.data(), static_cast<int>(args.size()), wait ? timeoutMs : 0, result);
}

} // namespace

bool RunPowerShellScript(const CStringW &scriptPath, const CStringW &arguments) {
    CProcessResult result;
    return runScript(scriptPath, arguments, kScriptWaitMs, true, result);
}

bool RunPowerShellScriptEx(const CStringW &scriptPath, const CStringW &arguments, uint32_t timeoutMs, CProcessResult &result) {
    return runScript(scriptPath, arguments, timeoutMs, true, result);
}

bool RunPowerShellScriptShell(const CStringW &scriptPath, const CStringW &arguments) {
    CProcessResult result;
    return runScript(scriptPath, arguments, 0, false, result);
}

bool GetAppDataFolderA(CStringA &folder) {
    folder.Empty();
    std::string base;
    // XDG_CONFIG_HOME is used only when it is absolute. Otherwise the folder is ~/.config, and the
    // call fails when no home folder is known.
    if (!platform::getEnvVar("XDG_CONFIG_HOME", base) || base.empty() || base[0] != '/') {
        std::string home = homeFolder();
        if (home.empty())
            return false;
        base = home + "/.config";
    }
    // Trailing slashes are stripped but a lone "/" is kept, so the converted folder ends without a
    // separator.
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    if (!makeRunnerFolders(base))
        return false;
    folder = PosixPathToWindowsA(base);
    return true;
}

void SetUserDirTool(const CStringA &program) {
    std::lock_guard<std::mutex> g(settings().lock);
    settings().userDirTool = program;
}

bool GetDocumentsFolder(CStringA &folder) {
    folder.Empty();
    // The tool name is copied under the lock and run outside it, so the lock is not held during
    // the run of up to 5 seconds.
    CStringA tool;
    {
        std::lock_guard<std::mutex> g(settings().lock);
        tool = settings().userDirTool;
    }
    std::string docs;
    CProcessResult result;
    CStringA arg("DOCUMENTS");
    // The tool's answer is used only when it exited 0 within 5 seconds and printed an absolute
    // path once CR and LF are trimmed.
    if (RunProgram(tool, &arg, 1, 5000, result) && result.finished && result.exitCode == 0) {
        CStringA out = result.standardOutput;
        out.TrimRight("\r\n");
        if (!out.IsEmpty() && out[0] == '/')
            docs = out.GetString();
    }
    if (docs.empty()) {
        std::string home = homeFolder();
        if (home.empty())
            return false;
        docs = home + "/Documents";
    }
    if (!makeRunnerFolders(docs))
        return false;
    folder = PosixPathToWindowsA(docs);
    return true;
}

bool GetPluginFolderA(CStringA &folder) {
    folder.Empty();
    Dl_info info;
    // dladdr on a function of this module finds the shared object that holds this code.
    if (!::dladdr(reinterpret_cast<void *>(&GetPluginFolderA), &info) || !info.dli_fname)
        return false;
    char resolved[PATH_MAX];
    // Symbolic links are resolved when possible; otherwise the loaded name is used as it stands.
    std::string path = ::realpath(info.dli_fname, resolved) ? std::string(resolved) : std::string(info.dli_fname);
    // The module name is read into 255 characters; a longer one is not cut into a wrong folder.
    if (path.size() >= 255)
        return false;
    CStringA winPath = PosixPathToWindowsA(path);
    int slash = winPath.ReverseFind('\\');
    if (slash < 0)
        return false;
    // Keeps everything up to and including the last backslash, so the folder ends with one.
    folder = winPath.Left(slash + 1);
    return true;
}

void GetComputerNameString(CStringA &name) {
    name.Empty();
    char buf[256] = {};
    // Passing one byte less keeps the zeroed last byte as a terminator even when the name is
    // truncated.
    if (::gethostname(buf, sizeof buf - 1) != 0)
        return;
    if (std::strlen(buf) < 16)
        name = buf;
}

void GetUserNameString(CStringA &name) {
    name.Empty();
    struct passwd pw, *found = nullptr;
    char buf[4096];
    // The effective user's login name is used, and it stays empty when it is 16 characters or
    // longer.
    if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name &&
        std::strlen(found->pw_name) < 16)
        name = found->pw_name;
}
