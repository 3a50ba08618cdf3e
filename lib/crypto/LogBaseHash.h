// The logging helper that writes a digest. It lives here, not with the log in core, because it
// needs this module's hashes.
#pragma once

#include <cstdint>

namespace vorlane {

class LogBase;

// Logs the digest of the bytes under the named hash, in the named encoding ("hex", "base64"
// ...) as a data line of the tag; true without a line while the log is muted. False, nothing
// logged, for an unknown hash name.
bool logDataHashOfBytes(LogBase &log, const char *tag, const char *hashName, const char *encodingName,
                        const void *bytes, uint32_t n);

} // namespace vorlane
