// Writing a whole archive onto an output: every entry's local header and data, then the
// central directory, the ZIP64 end records when needed and the end record with the comment.
#pragma once

#include "lib/archive/ZipEntry.h"

#include <cstdint>
#include <string>

namespace vorlane {

class LogBase;
class ProgressEvent;
class ZipSystem;
class _voOutput;

struct ZipArchiveWrite {
    explicit ZipArchiveWrite(ZipSystem &s) : system(s) {}

    ZipSystem &system;
    ZipWriteOptions options;
    std::string comment; // UTF-8
    ProgressEvent *sink = nullptr;
    uint32_t heartbeatMs = 0;
    uint32_t percentScale = 100;
    // Entries and their central records only (the caller adds the rest).
    bool centralDirOnly = false;

    // Results.
    bool allWritten = true;
    uint64_t centralDirOffset = 0;
    uint64_t centralDirSize = 0;
    uint64_t centralDirCount = 0;
};

bool writeZipToOutput(ZipArchiveWrite &w, _voOutput &output, LogBase &log);
// Writes the ZIP64 end record and locator (when needed or forced) and the end record with the
// comment's bytes as given.
bool writeZipEndRecords(_voOutput &output, uint64_t count, uint64_t cdOffset, uint64_t cdSize, bool forceZip64,
                        uint16_t versionNeeded, const std::string &rawComment, LogBase &log);

} // namespace vorlane
