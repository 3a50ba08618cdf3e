/*
 * Attaches the plug-in to the host and sets up its menus and toolbar. PlugInMain checks its
 * arguments, starts the application object if needed and hands back SetupHostInterface. The host
 * calls SetupHostInterface next: it imports every host table into the shared globals and then
 * installs HandshakeCallback. HandshakeCallback names the extension and installs the init and
 * unload callbacks. Init builds the menus, toolbar and batch command and reads the configuration
 * name; unload saves that name, runs the engine's unload work and closes the log.
 */
#include "plugin/shell/PlugInEntry.h"

#include "plugin/shell/ActivityLog.h"
#include "plugin/shell/DispatcheryApp.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/MenuCommands.h"

namespace {

// RequestHostTable compares a table's reported version with this value and drops any table that
// reports it.
constexpr ASUns32 kBadVersion = 0xFFFFFFFFu;
// Zero until SetupHostInterface probes the AcroSupport table. RequestHostTable asks the host
// directly for the version it wants only when this is at least 0x60000; otherwise it falls back to
// its fixed version list.
ASUns32 gAcroSupportVersion = 0;
// Set by CreateToolbar; until then HostMajorVersion returns 0.
int gHostMajor = 0;
// Kept after CreateToolbar so the button stays reachable; it is never released here.
AVToolButton gToolButton = nullptr;

// Tables that no operation calls; imported so that a host without them refuses the plug-in.
HFT gUnusedTables[6] = {};

// One import: the table name, the version asked for, and where RequestHostTable stores the table
// it obtains.
struct TableRequest {
    const char *name;
    ASUns32 versionAsked;
    HFT *table;
};

// Handed to the host in the handshake. Both export and register nothing and report success.
bool exportHFTs() { return true; }
bool importReplaceAndRegister() { return true; }

// The toolbar's position record.
struct ToolBarPosition {
    ASInt32 size = 64;
    ASBool inDoc = false;
    ASInt32 dockPosition = 0;
    const char *floatingWindowName = "Dispatchery Plug-in";
    ASInt32 stackNum = 1;
    ASInt32 offset = 2147483647;
    ASInt32 order = 2147483647;
    ASFixedRect windowFrame{};
    ASInt32 layout = 0;
    ASBool hidden = false;
    ASBool windowHidden = false;
};

} // namespace

// Negotiates the smaller of the host's and the plug-in's handshake versions. SetupHostInterface
// later accepts only kHandshakeVersion itself, so a host offering less fails at setup. The
// m_initialised test keeps InitInstance from running a second time.
extern "C" __attribute__((visibility("default"))) bool PlugInMain(ASUns32 appHandshakeVersion, ASUns32 *handshakeVersion,
                                                                   PISetupProc *setupProc, void *) {
    if (!handshakeVersion || !setupProc)
        return false;
    if (gInitialiseApplication && !theApp.m_initialised && !theApp.InitInstance())
        return false; // an application that cannot start makes the load fail
    *handshakeVersion = appHandshakeVersion < kHandshakeVersion ? appHandshakeVersion : kHandshakeVersion;
    *setupProc = &SetupHostInterface;
    return true;
}

// Both outputs are cleared first, so every failure leaves a null table and version 0.
bool RequestHostTable(const char *name, ASUns32 versionAsked, ASUns32 *versionObtained, HFT *table) {
    *versionObtained = 0;
    *table = nullptr;
    bool ok = HostGuard([&] {
        ASAtom atom = gCoreHFT->ASAtomFromString(name);
        HFT found = nullptr;
        ASUns32 foundVersion = 0;
        // Hosts whose AcroSupport version is at least 0x60000 are asked for the exact version
        // requested. The reported version then comes from AcroSupport's HFTGetVersion or, when
        // that table is absent, from the table itself.
        if (gAcroSupportVersion >= 0x60000) {
            found = gCoreHFT->ASExtensionMgrGetHFT(atom, versionAsked);
            if (found) {
                ASUns32 own = gAcroSupportHFT ? gAcroSupportHFT->HFTGetVersion(found) : found->Version();
                if (own != kBadVersion)
                    foundVersion = own;
                else
                    found = nullptr;
            }
        }
        // Only the list entries at or above versionAsked are tried, largest first. Asked for
        // 0x40000, it tries 0x50001, 0x50000, 0x40005 and 0x40000, then stops at 0x20003. Asked
        // for 0x80000, it stops at once because 0x50001 is smaller.
        if (!found) {
            // Older hosts: the newest version at or below the one asked that the host gives.
            static const ASUns32 kVersions[] = {0x50001, 0x50000, 0x40005, 0x40000, 0x20003, 0x20002, 0x20001};
            for (ASUns32 v : kVersions) {
                if (v < versionAsked)
                    break;
                if (HFT t = gCoreHFT->ASExtensionMgrGetHFT(atom, v)) {
                    found = t;
                    foundVersion = v;
                    break;
                }
            }
        }
        *table = found;
        *versionObtained = found ? foundVersion : 0;
    });
    // Success needs HostGuard's true result, a non-null table and a non-zero version.
    return ok && *table && *versionObtained != 0;
}

// The core table must really be a CoreTable, or setup fails before any import.
bool SetupHostInterface(ASUns32 handshakeVersion, PISetupData *data) {
    if (handshakeVersion != kHandshakeVersion || !data || data->handshakeVersion != kHandshakeVersion || !data->coreHFT)
        return false;
    gExtensionID = data->extensionID;
    gCoreHFT = dynamic_cast<CoreTable *>(data->coreHFT);
    if (!gCoreHFT)
        return false;
    // AcroSupport first: its version decides how the other tables are asked for.
    gAcroSupportVersion = 0;
    gAcroSupportHFT = nullptr;
    // Probes AcroSupport at 0x60000 to learn its version before the real request. If the probe
    // finds nothing, gAcroSupportVersion stays 0. The request for 0x80000 then takes the list
    // path, which stops at once, so setup fails.
    HostGuard([&] {
        HFT support = gCoreHFT->ASExtensionMgrGetHFT(gCoreHFT->ASAtomFromString("AcroSupport"), 0x60000);
        if (support) {
            gAcroSupportVersion = 0x60000;
            gAcroSupportHFT = dynamic_cast<AcroSupportTable *>(support);
            if (gAcroSupportHFT)
                gAcroSupportVersion = gAcroSupportHFT->HFTGetVersion(support);
        }
    });
    ASUns32 version = 0;
    HFT table = nullptr;
    if (!RequestHostTable("AcroSupport", 0x80000, &version, &table) ||
        !(gAcroSupportHFT = dynamic_cast<AcroSupportTable *>(table)))
        return false;
    // Replaces the probed version with the one actually obtained; later RequestHostTable calls
    // depend on it.
    gAcroSupportVersion = version;

    HFT core = nullptr, cos = nullptr, pdModel = nullptr, acroView = nullptr, asExtra = nullptr, editRead = nullptr,
        pageContent = nullptr, win = nullptr;
    // Any entry that fails aborts the whole setup. The entries stored in gUnusedTables still have
    // to succeed. version is only scratch here.
    const TableRequest requests[] = {
        {"Core", 0x50000, &core},          {"Cos", 0x60000, &cos},
        {"PDModel", 0x60000, &pdModel},    {"PDFEditWrite", 0x60000, &gUnusedTables[0]},
        {"PDFEditRead", 0x60000, &editRead}, {"PDSysFont", 0x40000, &gUnusedTables[1]},
        {"PagePDEContent", 0x60000, &pageContent}, {"AcroView", 0x60000, &acroView},
        {"PDSWrite", 0x60000, &gUnusedTables[2]}, {"PDSRead", 0x60000, &gUnusedTables[3]},
        {"Win", 0x50000, &win},      {"ASExtra", 0x60000, &asExtra},
        {"PDMetadata", 0x60000, &gUnusedTables[5]},
    };
    for (const TableRequest &r : requests)
        if (!RequestHostTable(r.name, r.versionAsked, &version, r.table))
            return false;
    // gCoreHFT switches from the setup-data table to the imported Core table.
    gCoreHFT = dynamic_cast<CoreTable *>(core);
    gCosHFT = dynamic_cast<CosTable *>(cos);
    gPDModelHFT = dynamic_cast<PDModelTable *>(pdModel);
    gAcroViewHFT = dynamic_cast<AcroViewTable *>(acroView);
    gASExtraHFT = dynamic_cast<ASExtraTable *>(asExtra);
    gPDFEditReadHFT = dynamic_cast<PDFEditReadTable *>(editRead);
    gPagePDEContentHFT = dynamic_cast<PagePDEContentTable *>(pageContent);
    gWinHFT = dynamic_cast<WinTable *>(win);
    if (!HostTablesReady())
        return false;
    // Installed only after every import and HostTablesReady succeeded, so the host never reaches
    // the handshake with partial tables.
    data->handshakeCallback = &HandshakeCallback;
    return true;
}

bool HandshakeCallback(ASUns32 handshakeVersion, PIHandshakeData *data) {
    if (handshakeVersion != kHandshakeVersion || !data)
        return false;
    // The callback's result is HostGuard's, so a failure while filling data fails the handshake.
    return HostGuard([&] {
        data->extensionName = gCoreHFT->ASAtomFromString("TLVN:Dispatchery");
        data->exportHFTsCallback = &exportHFTs;
        data->importReplaceAndRegisterCallback = &importReplaceAndRegister;
        data->initCallback = &PluginInitCallback;
        data->unloadCallback = &PluginUnloadCallback;
    });
}

namespace {
// Constant-initialised: installed while the shared object loads.
UnloadWork gUnloadWork = nullptr;
// Null until the mail-job engine installs them through SetConfigurationNameStore and
// SetUnloadWork. Each caller tests the pointer before calling it.
ConfigurationNameWork gLoadConfigurationName = nullptr;
ConfigurationNameWork gSaveConfigurationName = nullptr;
} // namespace

// Steps run in this order: menus, toolbar, batch command, configuration name, host facts for the
// log. The callback reports true even when steps inside HostGuard fail.
bool PluginInitCallback() {
    struct Item {
        const char *menu, *title, *name;
        AVExecuteProc proc;
    };
    static const Item kItems[] = {
        {"Extensions", "Auto-Email Documents...", "TLVN:Dispatchery", &MainCommand},
        {"UsingExtensions", "Dispatchery...", "TLVN:DispatcheryHelp", &HelpCommand},
        {"UsingExtensions", "Dispatchery Getting Started Guide...", "TLVN:DispatcheryGuide", &GuideCommand},
        {"AboutExtensions", "Dispatchery...", "TLVN:AboutDispatchery", &AboutCommand},
    };
    HostGuard([&] {
        AVMenubar bar = gAcroViewHFT->AVAppGetMenubar();
        // Each menu is acquired once, receives its matching items and is released. A menu the host
        // lacks simply skips its items.
        for (const char *menuName : {"Extensions", "UsingExtensions", "AboutExtensions"}) {
            AVMenu menu = gAcroViewHFT->AVMenubarAcquireMenuByName(bar, menuName);
            if (!menu)
                continue; // a host without this menu: its items are skipped
            for (const Item &item : kItems) {
                // Compared as text because the two literals need not share an address.
                if (std::string(item.menu) != menuName)
                    continue;
                // Each item is released after being added, balancing AVMenuItemNew.
                AVMenuItem mi =
                    gAcroViewHFT->AVMenuItemNew(item.title, item.name, nullptr, false, 0, 0, nullptr, gExtensionID);
                gAcroViewHFT->AVMenuItemSetExecuteProc(mi, item.proc, nullptr);
                gAcroViewHFT->AVMenuAddMenuItem(menu, mi, 9999);
                gAcroViewHFT->AVMenuItemRelease(mi);
            }
            gAcroViewHFT->AVMenuRelease(menu);
        }
    });
    CreateToolbar();
    RegisterBatchCommand();
    // The load's return value is ignored; init goes on either way.
    if (gLoadConfigurationName)
        gLoadConfigurationName();
    // What the log's closing banner says about the host.
    HostGuard([] {
        // Starts from the stored info so its other fields survive. The zeroed 16-byte buffer gives
        // an empty language when the host writes nothing.
        LogHostInfo info = GetLogHostInfo();
        info.appName = gCoreHFT->ASAtomGetString(gAcroViewHFT->AVAppGetName());
        char language[16] = "";
        gAcroViewHFT->AVAppGetLanguage(language, sizeof language);
        info.language = language;
        ASInt16 major = 0, minor = 0;
        gAcroViewHFT->AVAppGetVersion(&major, &minor);
        info.majorVersion = major;
        info.minorVersion = minor;
        SetLogHostInfo(info);
    });
    return true;
}

// Registers the toolbar's position record under the toolbar's own name before the button is added.
// It also caches the host's major version for HostMajorVersion.
void CreateToolbar() {
    HostGuard([&] {
        AVToolBar bar = gAcroViewHFT->AVToolBarNew("TLVN:DispatcheryToolbar", "Dispatchery");
        ToolBarPosition position;
        gAcroViewHFT->AVAppRegisterToolBarPosition("TLVN:DispatcheryToolbar", false, &position);
        // The button picture is the user interface's: no bitmap here.
        gToolButton = gAcroViewHFT->AVToolButtonNew(gCoreHFT->ASAtomFromString("TLVN:Dispatchery"), nullptr, true, false);
        ASInt16 major = 0, minor = 0;
        gAcroViewHFT->AVAppGetVersion(&major, &minor);
        gHostMajor = major;
        gAcroViewHFT->AVToolBarAddButton(bar, gToolButton, false, nullptr);
        gAcroViewHFT->AVToolButtonSetExecuteProc(gToolButton, &MainCommand, nullptr);
        gAcroViewHFT->AVToolButtonSetHelpText(gToolButton, "Auto-Email Documents...");
        // Label text is set only when the host's major version is above 9. The text is converted
        // through the host encoding of script code 0 and destroyed once set.
        if (major > 9) {
            ASText label = gAcroSupportHFT->ASTextFromEncoded("Auto-Email Documents...", gAcroSupportHFT->ASScriptToHostEncoding(0));
            gAcroViewHFT->AVToolButtonSetLabelText(gToolButton, label, 0);
            gAcroSupportHFT->ASTextDestroy(label);
        }
    });
}

void SetUnloadWork(UnloadWork work) { gUnloadWork = work; }

void SetConfigurationNameStore(ConfigurationNameWork load, ConfigurationNameWork save) {
    gLoadConfigurationName = load;
    gSaveConfigurationName = save;
}

// The name is saved first, then the engine's unload work runs, and the log closes last so both
// earlier steps can still write to it.
bool PluginUnloadCallback() {
    if (gSaveConfigurationName)
        gSaveConfigurationName();
    if (gUnloadWork)
        gUnloadWork();
    theApp.CloseLog();
    return true;
}

int HostMajorVersion() { return gHostMajor; }
