// Process services the library asks of the operating system: sleeping, the tick count,
// environment variables, OS entropy and the paging of large blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Sleeps the calling thread for the given number of milliseconds (0 yields).
void sleepMs(uint32_t milliseconds);

// Milliseconds since an arbitrary start, wrapping at 2^32 like the Windows tick count.
uint32_t tickCount32();

// Milliseconds since an arbitrary start, 64-bit.
uint64_t tickCount64();

// Reads an environment variable; false when it is not set.
bool getEnvVar(const char *name, std::string &value);

// Fills the buffer from the kernel's random generator; false when it cannot.
bool osRandomBytes(void *buffer, size_t n);

// Numeric id of the calling thread.
uint64_t currentThreadId();

// Blocks at least this large are worth backing with large pages.
constexpr size_t kLargeBlockSize = size_t(4) << 20;

// Asks that a freshly allocated or grown block of n bytes be backed by large pages where the
// system allows it: the first write to each small page costs a fault, which for a block of
// tens of megabytes filled once outweighs the writing itself. Nothing for blocks below
// kLargeBlockSize; a refusal changes nothing but the speed.
void adviseLargeBlock(void *block, size_t n);

} // namespace platform
