/*
 * Windows() looks in a fixed order: first a replacement set by ScopedWindowSystem, then the host's
 * services fetched through gWinHFT under HostGuard, then one static headless set that writes to
 * standard error.
 */
#include "plugin/shell/WindowServices.h"

#include <cstdio>

#include "plugin/shell/HostAccess.h"

namespace {

hostwin::WindowSystem *gReplacement = nullptr;

} // namespace

hostwin::WindowSystem &Windows() {
    if (gReplacement)
        return *gReplacement;
    hostwin::WindowSystem *host = nullptr;
    if (gWinHFT)
        HostGuard([&] { host = gWinHFT->WinAppGetWindowSystem(); });
    if (host)
        return *host;
    static hostwin::HeadlessWindowSystem headless([](const std::string &text) { std::fprintf(stderr, "%s\n", text.c_str()); });
    return headless;
}

// Keeps the replacement it displaced, so nested scopes restore each other in reverse order.
ScopedWindowSystem::ScopedWindowSystem(hostwin::WindowSystem &windows) : m_previous(gReplacement) { gReplacement = &windows; }

ScopedWindowSystem::~ScopedWindowSystem() { gReplacement = m_previous; }
