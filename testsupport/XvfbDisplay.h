// A private X display for tests of windows: starts Xvfb on a free display number (Xvfb picks it
// and writes it to a pipe, -displayfd), points DISPLAY at it, and stops it again. Tests that use
// it are interop tests (Xvfb is an outside program).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace vorlane::testsupport {

class XvfbDisplay {
public:
    // Width, height and depth of the one screen.
    explicit XvfbDisplay(int width = 1280, int height = 1024, int depth = 24) {
        int fds[2];
        if (::pipe(fds) != 0) {
            m_error = "pipe failed";
            return;
        }
        std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
        std::string fd = std::to_string(fds[1]);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(fds[0]);
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", geometry.c_str(), "-nolisten", "tcp",
                     "-nolisten", "unix", "-noreset", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        if (m_pid < 0) {
            ::close(fds[0]);
            m_error = "fork failed";
            return;
        }
        // The display number arrives as a line once the server accepts clients.
        std::string number;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (number.find('\n') == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0)
                break;
            char buf[32];
            ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            number.append(buf, size_t(n));
        }
        ::close(fds[0]);
        if (number.find('\n') == std::string::npos) {
            m_error = "Xvfb did not start (is the xvfb package installed?)";
            stop();
            return;
        }
        m_display = ":" + number.substr(0, number.find('\n'));
        ::setenv("DISPLAY", m_display.c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
    }
    ~XvfbDisplay() { stop(); }
    XvfbDisplay(const XvfbDisplay &) = delete;
    XvfbDisplay &operator=(const XvfbDisplay &) = delete;

    bool ok() const { return !m_display.empty(); }
    const std::string &display() const { return m_display; }
    const std::string &error() const { return m_error; }

private:
    void stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }
    pid_t m_pid = -1;
    std::string m_display;
    std::string m_error;
};

} // namespace vorlane::testsupport
