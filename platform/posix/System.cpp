#include "platform/posix/System.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sys/random.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace platform {

void sleepMs(uint32_t milliseconds)
{
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

uint64_t tickCount64()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint32_t tickCount32() { return static_cast<uint32_t>(tickCount64()); }

bool getEnvVar(const char *name, std::string &value)
{
    if (name == nullptr)
        return false;
    const char *v = std::getenv(name);
    if (v == nullptr)
        return false;
    value.assign(v);
    return true;
}

bool osRandomBytes(void *buffer, size_t n)
{
    auto *p = static_cast<unsigned char *>(buffer);
    while (n > 0) {
        ssize_t got = getrandom(p, n, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

uint64_t currentThreadId() { return static_cast<uint64_t>(syscall(SYS_gettid)); }

} // namespace platform
