// Files that cost much to make (keys and certificates from openssl) for fixtures that many test
// processes use. CTest runs every test in its own process, so a fixture "made once per test
// program" is made once per test; here the first process of a run makes the files, under a lock
// the others wait on, and every process copies them into its own folder, where it may change
// them freely. The files are kept in the build folder per script and per day (certificates
// expire), so a later run the same day finds them made.
#pragma once

#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

namespace vorlane::testsupport {

// Runs the shell script in a folder of its own once per build folder and day, and copies what it
// made into dir (which exists). False when the script fails or the copy does.
inline bool copySharedFixture(const std::string &name, const std::string &script, const std::string &dir)
{
    namespace fs = std::filesystem;
#ifdef VO_BINARY_DIR
    const fs::path root = fs::path(VO_BINARY_DIR) / "test-fixtures";
#else
    const fs::path root = fs::path(tempRoot()) / "vo-test-fixtures";
#endif
    uint64_t hash = 1469598103934665603ull; // FNV-1a of the script: a changed script makes new files
    for (unsigned char c : script)
        hash = (hash ^ c) * 1099511628211ull;
    const std::time_t now = std::time(nullptr);
    std::tm day{};
    gmtime_r(&now, &day);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "-%016llx-%04d%02d%02d", static_cast<unsigned long long>(hash),
                  day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);
    const fs::path made = root / (name + stamp);

    std::error_code ec;
    fs::create_directories(root, ec);
    const int lock = ::open((root / (name + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0)
        return false;
    ::flock(lock, LOCK_EX); // waits for the process that is making the files
    bool ok = fs::exists(made / ".complete");
    if (!ok) {
        const fs::path work = root / (name + stamp + ".making");
        fs::remove_all(work, ec);
        fs::create_directories(work, ec);
        ok = writeFile((work / "make.sh").string(), script) &&
             runCommand("cd '" + work.string() + "' && sh make.sh >/dev/null 2>&1").exit == 0 &&
             writeFile((work / ".complete").string(), std::string()) && (fs::rename(work, made, ec), !ec);
        // Earlier days' files of this fixture are of no more use.
        for (const auto &entry : fs::directory_iterator(root, ec)) {
            const std::string other = entry.path().filename().string();
            if (entry.path() != made && other.rfind(name + "-", 0) == 0)
                fs::remove_all(entry.path(), ec);
        }
    }
    // Copied under the lock too: no other process removes the files meanwhile.
    if (ok) {
        fs::copy(made, dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
        ok = !ec;
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    return ok;
}

} // namespace vorlane::testsupport
