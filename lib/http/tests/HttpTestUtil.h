// Helpers of the HTTP interop tests: running a python3 script with Debian's own modules.
#pragma once

#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

#include <string>

namespace vorlane::httptest {

// Debian's interpreter, whose dist-packages hold python3-oauthlib and friends.
inline std::string python() { return "/usr/bin/python3"; }

// Runs the script with the arguments; stdout comes back, exit status in rc.
inline std::string runPython(const std::string &script, const std::string &args, int &rc)
{
    testsupport::TempFile file("script.py");
    testsupport::writeFile(file.path(), script);
    const testsupport::CommandResult r = testsupport::runCommand(python() + " '" + file.path() + "' " + args + " 2>&1");
    rc = r.exit;
    return r.out;
}

inline std::string quoted(const std::string &s)
{
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

} // namespace vorlane::httptest
