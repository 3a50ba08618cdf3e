/*
 * Keeps the process-wide profile behind a mutex, handing out copies, and works out the user's
 * default address.
 */
#include "platform/mapi/MapiProfile.h"

#include <pwd.h>
#include <unistd.h>

#include <mutex>

namespace {

std::mutex gLock;
MapiProfile gProfile;

} // namespace

void MapiSetProfile(const MapiProfile &profile) {
    std::lock_guard<std::mutex> lock(gLock);
    gProfile = profile;
}

MapiProfile MapiGetProfile() {
    std::lock_guard<std::mutex> lock(gLock);
    return gProfile;
}

std::string MapiProfileUserAddress(const MapiProfile &profile) {
    if (!profile.userAddress.empty())
        return profile.userAddress;
    // The sender a local mail system gives the user: login name at the host name.
    struct passwd pw, *found = nullptr;
    char buf[4096];
    // Zero-filled, and the size minus one is passed on, so the host name always ends in a NUL even
    // when it is truncated.
    char host[256] = {};
    if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &found) != 0 || !found || !found->pw_name ||
        ::gethostname(host, sizeof host - 1) != 0 || host[0] == 0)
        return std::string();
    return std::string(found->pw_name) + "@" + host;
}
