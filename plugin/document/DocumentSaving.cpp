// Saving the document to a file (paths of 260 characters or more go through a host temporary
// file that is copied into place) and putting the standard security handler on it.
#include <cstring>

#include "plugin/document/AcrobatDoc.h"
#include "plugin/document/SecuritySettings.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/HostPathNames.h"
#include "plugin/shell/HostPaths.h"
#include "plugin/shell/PathUtils.h"

namespace {

// Paths longer than this, i.e. 260 characters or more, are saved to a host temporary file that is
// then copied to the requested path.
constexpr int kMaxHostPath = 259;
constexpr int kMaxPassword = 255; // bytes

// plain uses PDDocSave and is the only kind that records error text. version saves with the given
// PDF version; sameVersion saves with the document's current version.
enum class SaveKind { plain, version, sameVersion };

} // namespace

// kind must be a SaveKind value. The steps run in order: pick the host path (a temporary file for
// long paths), create its parent folder, save, release the path name, then copy the temporary file
// to the requested path. Returns false when saving or copying fails.
bool CAcrobatDoc::saveTo(const CStringW &requested, int kind, ASInt16 major, ASInt16 minor) {
    const SaveKind how = SaveKind(kind);
    const bool report = how == SaveKind::plain;
    if (!m_doc) {
        if (report)
            AddErrorA("SaveAs() failed, input document is invalid.");
        return false;
    }
    CStringW path(requested);
    bool viaTemp = false;
    if (path.GetLength() > kMaxHostPath) {
        CStringA temp;
        if (!GetHostTempPathA(temp)) {
            if (report)
                AddErrorA(CStringA("Cannot create output path name for ") + CStringA(path));
            return false;
        }
        path = CStringW(temp);
        viaTemp = true;
    }
    ASFileSys fs = nullptr;
    ASPathName name = MakeHostPathNameByVersion(path, fs);
    if (!name && report) {
        CStringA text;
        text.Format("Cannot create output path name for %s", CStringA(path).GetString());
        AddErrorA(text);
        return false;
    }
    // A version save passes a null file system to the save, and the folder calls use the host's
    // default file system, whatever MakeHostPathNameByVersion returned.
    if (how == SaveKind::version)
        fs = nullptr;
    ASFileSys callFs = fs ? fs : gCoreHFT->ASGetDefaultFileSys();
    bool saved = HostGuard([&] {
        // The output folder is created first so the save finds its directory; the parent path name
        // is released again right after.
        if (ASPathName parent = gCoreHFT->ASFileSysAcquireParent(callFs, name)) {
            gCoreHFT->ASFileSysCreateFolder(callFs, parent, true);
            gCoreHFT->ASFileSysReleasePath(callFs, parent);
        }
        ASProgressMonitor monitor = GetProgressMonitor();
        void *clientData = reinterpret_cast<void *>(m_progressClientData);
        if (how == SaveKind::plain) {
            gPDModelHFT->PDDocSave(m_doc, m_saveFlags, name, fs);
            return;
        }
        PDDocSaveParamsRec params;
        params.saveFlags = m_saveFlags;
        params.newPath = name;
        params.fileSys = fs;
        params.mon = monitor;
        params.monClientData = clientData;
        params.major = major;
        params.minor = minor;
        // For sameVersion the document's own version replaces the passed one, so major and minor
        // are ignored.
        if (how == SaveKind::sameVersion)
            gPDModelHFT->PDDocGetVersion(m_doc, &params.major, &params.minor);
        gPDModelHFT->PDDocSaveWithParams(m_doc, &params);
    });
    if (name)
        HostGuard([&] { gCoreHFT->ASFileSysReleasePath(callFs, name); });
    if (!saved) {
        if (report)
            AddErrorA("SaveAs() failed during PDDocSave call.");
        return false;
    }
    if (viaTemp) {
        // The folders were made for the temporary file; the requested path needs its own.
        AcroCreateParentFolderW(requested);
        DWORD error = 0;
        // error receives the code from the failed copy, which goes into the message.
        if (!CopyFileLongPath(path, requested, error)) {
            if (report) {
                CStringA text;
                text.Format("Failed to copy %s to %s (error code %d)", CStringA(path).GetString(),
                            CStringA(requested).GetString(), int(error));
                AddErrorA(text);
            }
            return false;
        }
    }
    return true;
}

bool CAcrobatDoc::SaveAs(const CStringW &path) { return saveTo(path, int(SaveKind::plain), 0, 0); }
bool CAcrobatDoc::SaveAsVersion(const CStringW &path, ASInt16 major, ASInt16 minor) {
    return saveTo(path, int(SaveKind::version), major, minor);
}
bool CAcrobatDoc::SaveAsSameVersion(const CStringW &path) { return saveTo(path, int(SaveKind::sameVersion), 0, 0); }
bool CAcrobatDoc::SaveAsSameVersionA(const CStringA &path) { return SaveAsSameVersion(CStringW(path)); }

namespace {

// Drops leading and trailing white space, then cuts the password to 255 bytes.
void trimPassword(CStringA &password) {
    password.Trim();
    if (password.GetLength() > kMaxPassword)
        password = password.Left(kMaxPassword);
}

// The whole buffer is zeroed first, so the bytes after the password are zero. The passwords passed
// in have already been cut by trimPassword.
void copyPassword(char (&to)[kStdPasswordSize], const CStringA &from) {
    std::memset(to, 0, sizeof to);
    std::memcpy(to, from.GetString(), size_t(from.GetLength()));
}

} // namespace

// Puts the standard security handler, with the settings' passwords and permissions, on the
// document. It takes effect on the next save, which the flag set below makes a full save. Returns
// true with nothing done when no security is asked for. Returns false when neither password is
// usable, when the host gives no security data, or on a host error.
bool CAcrobatDoc::SetStandardSecurity(const CSecuritySettings &settings) {
    if (!settings.IsSecurityNeeded())
        return true;
    ASInt16 major = 0, minor = 0;
    HostGuard([&] { gAcroViewHFT->AVAppGetVersion(&major, &minor); });
    // The encryption table below is used only on a host of major version 9 or later with a method
    // chosen; otherwise the defaults set below stay.
    const bool fullForm = major >= 9 && settings.EncryptionMethod != kEncryptNone;
    const uint32_t permissions = settings.GetPermissions();
    CStringA open(settings.Password), owner(settings.PermPassword);
    // With file mapping, a password found for this document's file name replaces the open
    // password; with no entry, the settings' password is kept.
    if (settings.UseFileMapping) {
        CStringA fileName, mapped;
        GetFileNameA(fileName, true);
        if (settings.LookupFileMapping(fileName, mapped))
            open = mapped;
    }
    trimPassword(open);
    trimPassword(owner);
    // A password counts only when it is non-empty after trimming and PasswordProtect is on, so
    // with PasswordProtect off the function always returns false here.
    const bool useOpen = !open.IsEmpty() && settings.PasswordProtect;
    const bool useOwner = !owner.IsEmpty() && settings.PasswordProtect;
    if (!useOpen && !useOwner)
        return false;
    bool applied = false;
    HostGuard([&] {
        // The crypt handler is set before new security data is requested.
        gPDModelHFT->PDDocSetNewCryptHandler(m_doc, gCoreHFT->ASAtomFromString("Standard"));
        StdSecurityData data = gPDModelHFT->PDDocNewSecurityData(m_doc);
        if (!data)
            return;
        data->newUserPW = data->hasUserPW = useOpen;
        if (useOpen)
            copyPassword(data->userPW, open);
        data->newOwnerPW = data->hasOwnerPW = useOwner;
        if (useOwner)
            copyPassword(data->ownerPW, owner);
        data->perms = permissions;
        // This default key length stays for the older form and for a method missing from the
        // table.
        data->keyLength = 16;
        if (fullForm) {
            data->encryptAttachmentsOnly = 0;
            data->plainMetadata = 0;
            // AES-256 is revision 6: revision 5 is deprecated and its password check is weak.
            const struct {
                int32_t method, keyLength, revision, cryptMethod, handlerVersion;
            } kForms[] = {{kEncryptRC4_128, 16, 3, kStdCryptRC4, 3},
                          {kEncryptAES_128, 16, 4, kStdCryptAESV2, 4},
                          {kEncryptAES_256, 32, 6, kStdCryptAESV3, 5}};
            // Example: kEncryptAES_256 gets a 32-byte key, revision 6, kStdCryptAESV3 and handler
            // version 5.
            for (const auto &f : kForms)
                if (f.method == settings.EncryptionMethod) {
                    data->keyLength = f.keyLength;
                    data->revision = f.revision;
                    data->cryptMethod = f.cryptMethod;
                    data->handlerVersion = f.handlerVersion;
                }
        }
        gPDModelHFT->PDDocSetNewSecurityData(m_doc, data);
        // Marks the document so that its next save is a full save.
        gPDModelHFT->PDDocSetFlags(m_doc, PDDocRequiresFullSave);
        applied = true;
    });
    return applied;
}
