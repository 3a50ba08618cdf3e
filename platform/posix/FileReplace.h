// Whole-file writes that never leave a half-written file behind: the new content goes into a
// temporary file beside the target (mode 0600 while it is written), is flushed to disk and then
// renamed over the target.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

namespace platform {

// Writes every byte, retrying after interruptions; false when the descriptor refuses.
bool writeAll(int fd, const void *data, size_t size);

// `fill` writes the new content into the open temporary file (through fd, or by its path); the
// file then gets `mode` and takes the target's name. False when anything fails; the target is
// then as it was.
bool replaceFileWith(const std::string &target, mode_t mode,
                     const std::function<bool(int fd, const std::string &tempPath)> &fill);
bool replaceFileContent(const std::string &target, const std::string &bytes, mode_t mode);

} // namespace platform
