// Extracting the entries of an archive into a folder: selection (pattern, only-newer, overwrite
// rule, the application's callback), then extraction entry by entry. An entry that fails makes
// the run fail; the run goes on with the next one.
#pragma once

#include <cstdint>
#include <string>

namespace vorlane {

class LogBase;
class ProgressEvent;
class ProgressMonitor;
class ZipSystem;

struct ZipUnzipRequest {
    std::string baseDir;
    bool ignoreZipDirs = false;
    bool hasPattern = false;
    std::string pattern;
    bool onlyNewer = false;
};

// True when every selected entry was extracted; countOut is the number of files written.
bool unzipFromBaseDir(ZipSystem &system, const ZipUnzipRequest &request, ProgressEvent *sink,
                      ProgressMonitor *monitor, int32_t &countOut, LogBase &log);

} // namespace vorlane
