/*
 * Translates errno values into Windows error codes through one switch. Several errno values share
 * a code, so the mapping cannot be reversed. lastWindowsErrorCode reads the calling thread's errno
 * at the moment it is called.
 */
#include "lib/core/WindowsErrorCodes.h"

#include <cerrno>

namespace vorlane {

uint32_t windowsCodeOfErrno(int err)
{
    switch (err) {
    case 0: return 0;
    case ENOENT: return 2;
    case ENOTDIR: return 3;
    // Two or three errno values collapse onto one code here and on the next lines.
    case EMFILE: case ENFILE: return 4;
    case EACCES: case EPERM: case EROFS: return 5;
    case EBADF: return 6;
    case ENOMEM: return 8;
    case EBUSY: case ETXTBSY: return 32;
    case EEXIST: return 80;
    case EINVAL: return 87;
    case EPIPE: return 109;
    case ENOSPC: return 112;
    case ENAMETOOLONG: return 206;
    case ENOTEMPTY: return 145;
    case EISDIR: return 267;
    case ETIMEDOUT: return 1460;
    case ECONNRESET: return 10054;
    case ECONNREFUSED: return 10061;
    default: return 31;
    }
}

uint32_t lastWindowsErrorCode() { return windowsCodeOfErrno(errno); }

} // namespace vorlane
