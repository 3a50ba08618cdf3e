// Helpers of the HTTP interop tests.
#pragma once

#include "testsupport/Process.h"

#include <string>

namespace vorlane::httptest {

// python3 with the words on its command line; standard error joins the output.
inline std::string pyRun(const std::string &script, const std::string &args, int &rc)
{
    const testsupport::CommandResult r = testsupport::runPython(script, {}, args + " 2>&1");
    rc = r.exit;
    return r.out;
}

// The text as one single-quoted shell word.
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

// Scripts that need Debian's python modules (python3-oauthlib, python3-jwt) find them even under
// another python3 first on the PATH.
inline const char *debianModules() { return "import sys\nsys.path.append('/usr/lib/python3/dist-packages')\n"; }

} // namespace vorlane::httptest
