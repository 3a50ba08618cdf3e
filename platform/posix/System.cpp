#include "platform/posix/System.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <malloc.h>
#include <sys/mman.h>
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

void adviseLargeBlock(void *block, size_t n)
{
#if defined(MADV_HUGEPAGE)
    if (block == nullptr || n < kLargeBlockSize)
        return;
    // The advice covers every page of the block as the allocator holds it (its header and
    // tail included): a block mapped on its own then stays one mapping, which realloc can
    // still grow by remapping. Advice on part of it would split the mapping and turn every
    // later growth into a copy.
    const size_t usable = malloc_usable_size(block);
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = reinterpret_cast<uintptr_t>(block) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + (usable > n ? usable : n) + page - 1) & ~(page - 1);
    (void)madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)block;
    (void)n;
#endif
}

} // namespace platform
