/*
 * Reads and writes the mail-job configurations kept in the settings cabinet file, along with the
 * current configuration's name and the installation-wide keys at the file's top. Every access to
 * the settings file holds a CSettingsFileLock. loadLocked holds it only while the file loads, and
 * updateCabinetFile holds it across a whole read-change-write. Host calls that may raise run
 * inside HostGuard. A file holds either a "Settings" list (a "NumItems" count and entries keyed
 * "0", "1", …) or an older single "MailDocSettings" cabinet, and forEachStoredConfiguration hides
 * that difference from readers. Saving writes the list form, and roots loaded here are destroyed
 * by the caller through destroy.
 */
#include "plugin/mailjob/ConfigurationStore.h"

#include "plugin/mailjob/SettingsFileLock.h"
#include "plugin/shell/ActivityLog.h"
#include "plugin/shell/Cabinets.h"
#include "plugin/shell/DispatcheryApp.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/HostPaths.h"
#include "plugin/shell/PathUtils.h"

// SaveCurrentConfigurationName and SaveAllConfigurations log this text when updateCabinetFile
// returns false.
const char kSettingsWriteError[] =
    "Error saving application settings into a file. Please verify that you have access permissions to write into AppData folder.";

namespace {

// What to do with a file that exists but does not read as a cabinet.
enum class Unreadable { StartNew, Refuse };

// One locked read-change-write of a cabinet file: the root read from the file (a new one when
// there is no file and missingOk), changed by the caller, written back whole. Writing an
// unreadable file over would lose it, so the settings file refuses that.
template <class Change>
bool updateCabinetFile(const CStringA &path, bool missingOk, Unreadable unreadable, Change &&change) {
    // The folder is created before the lock is taken, so a first write into a fresh location has
    // somewhere to go.
    AcroCreateParentFolder(path);
    // The lock lives until return, so load, change and write all happen under it, and another
    // holder of the lock cannot slip a write in between and have it overwritten.
    CSettingsFileLock lock(path);
    ASCab root = CabLoadFromFile(path);
    if (!root) {
        bool exists = PathExistsA(path);
        // There are three outcomes when the load fails. If the file exists and the mode is Refuse,
        // the result is false and the file is untouched. If it exists and the mode is StartNew, a
        // fresh root replaces it. If there is no file, a fresh root is made only when missingOk is
        // set, so SaveCurrentConfigurationName, which passes false, never creates the file here.
        if (exists ? unreadable == Unreadable::Refuse : !missingOk)
            return false;
        // A raise inside ASCabNew or a null result gives up before anything is written.
        if (!HostGuard([&] { root = gASExtraHFT->ASCabNew(); }) || !root)
            return false;
    }
    // If the change raises, HostGuard gives false and the short-circuit skips the write, so a
    // half-changed root never reaches the file.
    bool ok = HostGuard([&] { change(root); }) && CabWriteToFileA(path, root);
    // The root is destroyed whether or not the change and write succeeded, and ok carries the
    // outcome.
    HostGuard([&] { gASExtraHFT->ASCabDestroy(root); });
    return ok;
}

// The root of the file read under the lock, or null; the caller destroys it.
ASCab loadLocked(const CStringA &path) {
    AcroCreateParentFolder(path);
    CSettingsFileLock lock(path);
    // The load finishes before the lock's destructor runs at return.
    return CabLoadFromFile(path);
}

// Null is accepted, so callers can pass a root or reference that was never created.
void destroy(ASCab cab) {
    if (cab)
        HostGuard([&] { gASExtraHFT->ASCabDestroy(cab); });
}

// List entries are keyed by their decimal index: entry 0 is "0", entry 12 is "12".
CStringA itemKey(int i) {
    CStringA key;
    key.Format("%d", i);
    return key;
}

// Calls visit with each configuration's cabinet the root holds: the list's entries (missing ones
// are skipped) or, without a list, the older single configuration.
template <class Visit> void forEachStoredConfiguration(ASCab root, Visit &&visit) {
    // The list takes precedence: a file holding both "Settings" and "MailDocSettings" yields only
    // the list's entries.
    if (ASCab settings = gASExtraHFT->ASCabGetCab(root, "Settings")) {
        // A list without a count reads as 0 and visits nothing. A count larger than the stored
        // entries only skips the keys that are absent.
        const int n = gASExtraHFT->ASCabGetInt(settings, "NumItems", 0);
        for (int i = 0; i < n; ++i)
            if (ASCab item = gASExtraHFT->ASCabGetCab(settings, itemKey(i)))
                visit(item);
    } else if (ASCab single = gASExtraHFT->ASCabGetCab(root, "MailDocSettings")) {
        visit(single);
    }
}

} // namespace

// Sets the global CurrentConfigurationName from "DefaultConfiguration", falling back to "Default"
// when that key is absent. With no readable file the name stays as it was, and the result is true
// in every case.
bool LoadCurrentConfigurationName() {
    ASCab root = loadLocked(theApp.m_settingsPath);
    if (!root)
        return true;
    HostGuard([&] { CabGetStringA(CurrentConfigurationName, "DefaultConfiguration", root, "Default"); });
    destroy(root);
    return true;
}

SettingsFileState CheckSettingsFile(CStringW &reason) {
    reason.Empty();
    const CStringA &path = theApp.m_settingsPath;
    if (!PathExistsA(path))
        return SettingsFileState::Missing;
    ASErrorCode code = 0;
    ASCab root = nullptr;
    {
        // The inner block drops the lock right after the load, before the configurations are
        // counted or the error text is fetched.
        CSettingsFileLock lock(path);
        root = CabLoadFromFile(path, &code);
    }
    if (root) {
        bool holdsOne = false;
        // holdsOne becomes true at the first visit, so a list whose NumItems is 0 or whose entries
        // are all absent gives NoConfiguration.
        HostGuard([&] { forEachStoredConfiguration(root, [&](ASCab) { holdsOne = true; }); });
        destroy(root);
        return holdsOne ? SettingsFileState::Readable : SettingsFileState::NoConfiguration;
    }
    char text[512] = {0};
    // The host's words for the load's error code fill at most 511 characters plus the terminator,
    // and become the reason.
    HostGuard([&] { gCoreHFT->ASGetErrorString(code, text, sizeof text); });
    reason = CStringW(text);
    return SettingsFileState::Unreadable;
}

bool LoadSiteSettings() {
    ASCab root = loadLocked(theApp.m_settingsPath);
    if (!root)
        return true;
    HostGuard([&] {
        CStringA value;
        // Each key is checked with ASCabKnown first, and an empty value is ignored, so an absent
        // or blank key leaves the current setting in place.
        if (gASExtraHFT->ASCabKnown(root, "SendmailProgram")) {
            CabGetStringA(value, "SendmailProgram", root, "");
            if (!value.IsEmpty())
                CMessenger::SetSendmailProgram(value);
        }
        if (gASExtraHFT->ASCabKnown(root, "PasswordPassPhrase")) {
            CabGetStringA(value, "PasswordPassPhrase", root, "");
            if (!value.IsEmpty())
                CMailSender::SetPasswordPassPhrase(value);
        }
    });
    destroy(root);
    return true;
}

// Site settings come first and their result is ignored. The value returned is that of the name
// load, which is always true.
bool LoadSettingsAtStart() {
    LoadSiteSettings();
    return LoadCurrentConfigurationName();
}

// For example, lead "Cannot email documents." and name "Office" give "Cannot email documents. The
// selected configuration Office is missing or invalid."
CStringA MissingConfigurationText(const char *lead, const CStringA &name) {
    CStringA text;
    if (name.IsEmpty())
        text.Format("%s No configuration is selected: its name is empty.", lead);
    else
        text.Format("%s The selected configuration %s is missing or invalid.", lead, name.GetString());
    return text;
}

namespace {

// Collects every key whatever its value type, passing the array through the enumeration's data
// pointer.
CArray<CStringA> keysOf(ASCab cab) {
    CArray<CStringA> keys;
    gASExtraHFT->ASCabEnum(
        cab,
        [](ASCab, const char *key, ASCabValueType, void *data) {
            static_cast<CArray<CStringA> *>(data)->Add(key);
            return true;
        },
        &keys);
    return keys;
}

// The keys of the stored cabinet that the reference (what a configuration writes) does not have,
// prefixed with the path of the cabinet; the sub-cabinets named are compared the same way.
void compareKeys(ASCab stored, ASCab reference, const CStringA &prefix, std::initializer_list<const char *> legacy,
                 std::initializer_list<const char *> nested, CStringArray &unknown) {
    // A key counts as known when the reference holds it or it is one of the legacy names. For
    // example, a stored "Port2" under "Security" that the reference lacks is reported as
    // "Security/Port2".
    for (const CStringA &key : keysOf(stored)) {
        bool known = gASExtraHFT->ASCabKnown(reference, key);
        for (const char *old : legacy)
            known = known || key == old;
        if (!known)
            unknown.Add(prefix + key);
    }
    for (const char *name : nested) {
        ASCab storedSub = gASExtraHFT->ASCabGetCab(stored, name);
        ASCab referenceSub = gASExtraHFT->ASCabGetCab(reference, name);
        // A sub-cabinet missing on either side is not compared, so its keys go unreported. One
        // level down, the three password keys are the legacy ones, and nothing nests further.
        if (storedSub && referenceSub)
            compareKeys(storedSub, referenceSub, prefix + name + "/", {"Password", "PasswordEncoded", "PasswordSafe"}, {}, unknown);
    }
}

} // namespace

void FindUnknownSettingsKeys(const char *configurationName, CStringArray &unknown) {
    unknown.RemoveAll();
    ASCab root = loadLocked(theApp.m_settingsPath);
    if (!root)
        return;
    ASCab reference = nullptr;
    HostGuard([&] {
        // Top-level keys other than the five that this file reads or writes are reported as they
        // stand.
        for (const CStringA &key : keysOf(root))
            if (key != "DefaultConfiguration" && key != "Settings" && key != "MailDocSettings" &&
                key != "SendmailProgram" && key != "PasswordPassPhrase")
                unknown.Add(key);
        ASCab item = nullptr;
        if (ASCab settings = gASExtraHFT->ASCabGetCab(root, "Settings")) {
            const int n = gASExtraHFT->ASCabGetInt(settings, "NumItems", 0);
            // Every entry is scanned, so when several share the name the last one is compared.
            // Each entry's name is read with "Default" as the fallback.
            for (int i = 0; i < n; ++i) {
                ASCab candidate = gASExtraHFT->ASCabGetCab(settings, itemKey(i));
                CStringA name;
                if (candidate && CabGetStringA(name, "Name", candidate, "Default") && name == configurationName)
                    item = candidate;
            }
        } else {
            item = gASExtraHFT->ASCabGetCab(root, "MailDocSettings");
        }
        // This return leaves only the lambda: the reference stays null, and the cleanup below
        // still runs.
        if (!item)
            return;
        // The reference is what a new configuration writes, so the known keys are exactly the
        // current writer's keys plus the legacy ones.
        reference = gASExtraHFT->ASCabNew();
        CMailDocumentCommand().WriteToCabinet(reference);
        compareKeys(item, reference, "", {"EmailSubject", "EmailMessage"}, {"EmailServer", "Security"}, unknown);
    });
    destroy(reference);
    destroy(root);
}

bool SaveCurrentConfigurationName() {
    const CStringA &path = theApp.m_settingsPath;
    if (!PathExistsA(path))
        return true; // a missing file is not created here
    // An unreadable file is refused rather than replaced by one holding only the name.
    bool ok = updateCabinetFile(path, false, Unreadable::Refuse,
                                [](ASCab root) { CabPutStringA("DefaultConfiguration", root, CurrentConfigurationName); });
    if (!ok)
        LogWriteLine(kSettingsWriteError);
    return ok;
}

// Null entries are harmless because delete on null does nothing, and LoadConfigurationByName
// relies on that.
void FreeConfigurations(CConfigurationArray &configurations) {
    for (CMailDocumentCommand *c : configurations)
        delete c;
    configurations.RemoveAll();
}

bool LoadAllConfigurations(CConfigurationArray &configurations) {
    FreeConfigurations(configurations);
    ASCab root = loadLocked(theApp.m_settingsPath);
    // With no readable file there is one new configuration, and CurrentConfigurationName is not
    // touched.
    if (!root) {
        configurations.Add(new CMailDocumentCommand());
        return true;
    }
    const bool read = HostGuard([&] {
        CabGetStringA(CurrentConfigurationName, "DefaultConfiguration", root, "Default");
        forEachStoredConfiguration(root, [&](ASCab item) {
            auto *c = new CMailDocumentCommand();
            configurations.Add(c); // listed first, so a host error inside the read loses nothing
            c->ReadFromCabinet(item);
        });
    });
    destroy(root);
    // A file that holds no configuration (only the settings of the whole installation, say) offers
    // the new one, as no file does; a read that failed offers nothing in place of what it holds.
    if (read && configurations.IsEmpty())
        configurations.Add(new CMailDocumentCommand());
    // False only when the read raised before any entry was added.
    return !configurations.IsEmpty();
}

bool SaveAllConfigurations(const CConfigurationArray &configurations) {
    // With missingOk set, the first save creates the file, while an existing file that does not
    // read is left as it is and false is returned.
    bool ok = updateCabinetFile(theApp.m_settingsPath, true, Unreadable::Refuse, [&](ASCab root) {
        // Entry i is written under key i, with NumItems set to the count: three configurations
        // give "0", "1", "2" and NumItems 3.
        PutNewSubCabinet(root, "Settings", [&](ASCab settings) {
            gASExtraHFT->ASCabPutInt(settings, "NumItems", configurations.GetSize());
            for (int i = 0; i < configurations.GetSize(); ++i)
                PutNewSubCabinet(settings, itemKey(i), [&](ASCab item) { configurations[i]->WriteToCabinet(item); });
        });
        CabPutStringA("DefaultConfiguration", root, CurrentConfigurationName);
    });
    if (!ok)
        LogWriteLine(kSettingsWriteError);
    return ok;
}

CMailDocumentCommand *LoadConfigurationByName(const char *name) {
    if (!name)
        return nullptr;
    CConfigurationArray all;
    // The load's result is not needed, since an empty array simply finds nothing. The load also
    // sets CurrentConfigurationName from the file when the file reads.
    LoadAllConfigurations(all);
    CMailDocumentCommand *found = nullptr;
    for (CMailDocumentCommand *&c : all) {
        if (c->Name == name) {
            delete found; // the last one of several with the name wins
            found = c;
            // Nulling the slot takes the match out of the array, so FreeConfigurations below does
            // not destroy it.
            c = nullptr;
        }
    }
    FreeConfigurations(all);
    // The current name changes only on a hit. On a miss it keeps whatever LoadAllConfigurations
    // left in it.
    if (found)
        CurrentConfigurationName = name;
    return found;
}

bool CMailDocumentCommand::ExportToFile(const char *path) const {
    if (!path)
        return false;
    // In StartNew mode, a file that exists but does not read as a cabinet is written over with a
    // fresh root. A readable cabinet keeps its other keys and has "MailDocSettings" written into
    // it.
    return updateCabinetFile(CStringA(path), true, Unreadable::StartNew, [&](ASCab root) {
        PutNewSubCabinet(root, "MailDocSettings", [&](ASCab item) { WriteToCabinet(item); });
    });
}

bool CMailDocumentCommand::ImportFromFile(const char *path) {
    if (!path)
        return false;
    // This load takes no settings lock. The result is false when the file does not load, has no
    // "MailDocSettings", or ReadFromCabinet fails.
    ASCab root = CabLoadFromFile(path);
    if (!root)
        return false;
    bool ok = false;
    HostGuard([&] {
        ASCab item = gASExtraHFT->ASCabGetCab(root, "MailDocSettings");
        ok = item && ReadFromCabinet(item);
    });
    destroy(root);
    return ok;
}
