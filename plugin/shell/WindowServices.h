// The window services the plug-in's dialogs and user-interface utilities use: the host's (its
// "Win" table), or the ones a test or an embedding program put in their place.
#pragma once

#include "platform/host/HostWindows.h"

// Never fails: without a host and without a replacement, services of a program without windows
// (messages go to standard error).
hostwin::WindowSystem &Windows();

// Puts other window services in place for its lifetime (tests: a recording set of services).
class ScopedWindowSystem {
public:
    explicit ScopedWindowSystem(hostwin::WindowSystem &windows);
    ~ScopedWindowSystem();
    ScopedWindowSystem(const ScopedWindowSystem &) = delete;
    ScopedWindowSystem &operator=(const ScopedWindowSystem &) = delete;

private:
    hostwin::WindowSystem *m_previous;
};
