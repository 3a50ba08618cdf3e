// The few places where the core asks the operating system directly: a C run-time file opened
// by a UTF-8 path with fallbacks to the ANSI and OEM forms of the path, the computer and user
// names, an interruptible sleep, and forwarders that keep the code-page, tick and sleep calls
// in one place, registry opens included.
#pragma once

#include "platform/posix/RegistryStore.h"

#include <cstdint>
#include <cstdio>

namespace vorlane {

class LogBase;
class ProgressMonitor;
class StringBuffer;

// Opens the path as given; when it is not found and not plain ASCII, its ANSI form and then
// its OEM form. A path is never cut short (a stray CR stays part of the name).
FILE *fopenUtf8(const char *path, const char *mode);

// Empties sb and appends the computer name (read once per process; "Win32" when unknown).
void appendComputerName(StringBuffer &sb);
// Appends the user name (read once per process; nothing when unknown).
void appendUserName(StringBuffer &sb);

// Sleeps in slices of at most 50 ms, stopping early when the monitor asks to abort.
void sleepAbortable(uint32_t milliseconds, ProgressMonitor *monitor, LogBase &log);

// Appends the system's text for a Windows error code; returns the number of bytes appended.
uint32_t formatMessageAnsi(uint32_t code, StringBuffer &out);

// Opens an existing registry key below parent; answers a Windows error code. The store has
// no separate ANSI and wide entry points and no link keys, so options selects nothing.
uint32_t regOpenKeyAnsiOrWide(platform::RegKey parent, const char *subKeyName, uint32_t options, uint32_t access,
                              platform::RegKey *result);
// Opens or creates a registry key below parent; answers a Windows error code.
uint32_t regCreateKeyAnsi(platform::RegKey parent, const char *subKeyName, uint32_t access,
                          platform::RegKey *result);

uint32_t getAnsiCodePage();
uint32_t getOemCodePage();
uint32_t getTickCount32();
void sleepMs(uint32_t milliseconds);

} // namespace vorlane
