/*
 * Reads the kernel release string from uname and parses up to three leading numbers from it.
 * Parsing stops after a number not followed by '.' or '-', so "5.15" gives 5, 15, 0.
 */
#include "platform/posix/OsVersion.h"

#include <cstdlib>
#include <sys/utsname.h>

namespace platform {

void osVersion(uint32_t &major, uint32_t &minor, uint32_t &build)
{
    major = minor = build = 0;
    utsname u{};
    if (::uname(&u) != 0)
        return;
    char *p = u.release;
    uint32_t *fields[3] = {&major, &minor, &build};
    for (uint32_t *f : fields) {
        char *end = nullptr;
        *f = static_cast<uint32_t>(std::strtoul(p, &end, 10));
        if (end == p || (*end != '.' && *end != '-'))
            break;
        p = end + 1;
    }
}

} // namespace platform
