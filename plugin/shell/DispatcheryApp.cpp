#include "plugin/shell/DispatcheryApp.h"

#include <dlfcn.h>

#include "plugin/shell/ActivityLog.h"
#include "plugin/shell/HostPaths.h"
#include "plugin/shell/LanguageTable.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/ProcessRunner.h"

CDispatcheryApp theApp;
bool gInitialiseApplication = false;
CStringA CurrentConfigurationName("Default");

namespace {

// Every ".API" of the path, found in any letter case, replaced. The path keeps its own case:
// file names here are case-sensitive, so an upper-cased path would name nothing.
CStringA replaceApi(const CStringA &path, const char *replacement) {
    std::string s = path.Str(), out;
    for (size_t i = 0; i < s.size();) {
        if (i + 4 <= s.size() && s[i] == '.' && framework::ToUpperAscii(s[i + 1]) == 'A' &&
            framework::ToUpperAscii(s[i + 2]) == 'P' && framework::ToUpperAscii(s[i + 3]) == 'I') {
            out += replacement;
            i += 4;
        } else {
            out += s[i++];
        }
    }
    return CStringA(out);
}

CStringA ownModulePath() {
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void *>(&ownModulePath), &info) || !info.dli_fname)
        return CStringA();
    return PosixPathToWindowsA(info.dli_fname);
}

} // namespace

void CDispatcheryApp::SetPaths(const CStringA &modulePath, const CStringA &appDataFolder) {
    m_modulePath = modulePath;
    // The user guide, an HTML file installed beside the plug-in.
    m_helpPath = replaceApi(modulePath, ".html");
    m_guidePath = replaceApi(modulePath, "Guide.PDF");
    m_settingsPath = appDataFolder + "\\Tolvane\\Dispatchery\\Dispatchery.cfs";
    m_logPath = appDataFolder + "\\Tolvane\\Dispatchery\\DispatcheryLog.txt";
}

bool CDispatcheryApp::InitInstance() {
    CStringA appData;
    GetAppDataFolderA(appData); // empty when the system cannot give it: the paths start with "\"
    SetPaths(ownModulePath(), appData);
    AcroCreateParentFolder(m_logPath);
    SetLogBanner(1);
    OpenLog(); // a log that cannot be opened leaves logging off
    CStringA folder;
    if (GetFolderOfPathA(m_modulePath, folder))
        LoadLanguageTable(folder + "LanguageTable.lan");
    m_initialised = true;
    return true;
}

void CDispatcheryApp::OpenLog() { LogOpen(m_logPath, true); }

// A start that ran nothing (the host only asked what the plug-in offers) leaves no lines.
void CDispatcheryApp::CloseLog() { LogCloseUnlessUsed(m_modulePath); }
