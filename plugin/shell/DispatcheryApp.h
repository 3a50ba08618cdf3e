// The application object: the plug-in's paths, its activity log, and the name of the current
// configuration.
#pragma once

#include "platform/framework/FrameworkString.h"

class CDispatcheryApp {
public:
    // Works out the paths from the plug-in's own file, opens the log, loads the language table.
    // False when the plug-in cannot start.
    bool InitInstance();
    bool ExitInstance() { return true; }
    void OpenLog();
    void CloseLog();
    // Paths from a given plug-in file (the module path); InitInstance asks the system for it.
    void SetPaths(const CStringA &modulePath, const CStringA &appDataFolder);

    CStringA m_modulePath;
    CStringA m_settingsPath;
    CStringA m_guidePath;
    CStringA m_logPath;
    CStringA m_helpPath;
    bool m_initialised = false;
};

extern CDispatcheryApp theApp;
// Set when the plug-in is loaded as a shared object: the entry point then initialises the
// application object first (static objects of the shared object are all built by then).
extern bool gInitialiseApplication;
// The configuration the main dialog preselects.
extern CStringA CurrentConfigurationName;
