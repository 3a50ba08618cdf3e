// The plug-in's activity log: one process-wide text file of numbered CR LF lines in the ANSI code
// page. Every writer silently does nothing while the log is closed.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>

#include "platform/framework/FrameworkString.h"

// What the closing banner says about the host; the host attachment fills it at start-up.
struct LogHostInfo {
    CStringA appName;   // "Acrobat viewer host application"
    CStringA language;  // "Language"
    int majorVersion = 0;
    int minorVersion = 0;
    CStringA buildDate; // the plug-in's build date, as the compiler writes it ("Dec 12 2023")
};

// Opens (append: keeps the content; a log above 2,000,000 bytes is first moved aside under
// "<path without extension>-D-M-YYYY-s-m-h.log"). True when the log is open afterwards.
bool LogOpen(const char *path, bool append);
// Writes the closing line and, while the banner flag is 1, the banner; closes. Always true.
bool LogClose(const char *pluginPath);
// As LogClose, except that a log in which nothing was written since it was opened is closed
// without a trace: its opening line is taken back (a file the open made is removed), so that a
// start that ran no command leaves the log as it was. Always true.
bool LogCloseUnlessUsed(const char *pluginPath);
void LogFlush();
bool IsLogOpen();
void SetLogBanner(int flag);

// The document whose lines follow, in the plug-in's path form; every line names it whole in POSIX
// form, as it does a rooted path, also when it was given relative ("in\a.pdf" is "in/a.pdf").
// Empty: none.
void SetLogDocumentPath(const CStringW &path);

bool LogWriteLine(const char *text);
bool LogWriteLineW(const char16_t *text);
bool LogWriteNameValue(const char *name, const char *value, int indent);
bool LogWriteNameNumber(const char *name, int32_t number, int indent);
bool LogWriteNameTime(const char *name, int indent);
bool LogWriteTime(const char *name);
bool LogWriteSeparator();

void SetLogHostInfo(const LogHostInfo &info);
const LogHostInfo &GetLogHostInfo();

// The source of the local time (the system's by default); false means "not available". Tests
// set a fixed clock.
using LogClock = std::function<bool(std::tm &)>;
void SetLogClock(LogClock clock);

// The number the next line gets. It starts at 1 and is never reset by the log itself.
uint32_t GetLogLineCounter();
void SetLogLineCounter(uint32_t next);
