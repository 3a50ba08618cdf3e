/*
 * Converts the plug-in's Windows-form paths into host path names and back, reads file properties
 * through the host, and reads PDF string and name objects as text. Host calls run inside
 * HostGuard, so a host error becomes a false or null result instead of leaving the function. The
 * path helpers choose between a host-text path and a narrow C-string path by the host's major
 * version, where 8 or later counts as Unicode-capable.
 */
#include "plugin/shell/HostPathNames.h"

#include <cstring>
#include <vector>

#include "plugin/shell/Cabinets.h"
#include "plugin/shell/HostAccess.h"
#include "plugin/shell/HostPaths.h"
#include "plugin/shell/PathUtils.h"

namespace {

// If the version query raises, major stays 0 and the host counts as not Unicode.
bool unicodeHost() {
    ASInt16 major = 0, minor = 0;
    HostGuard([&] { gAcroViewHFT->AVAppGetVersion(&major, &minor); });
    return major >= 8;
}

ASPathName textPathName(ASFileSys fs, const CStringW &path) {
    ASPathName name = nullptr;
    // The path is turned into POSIX form, then back into wide text from UTF-8, because the host
    // names the path from a host text.
    CStringW posix(framework::Utf8ToWide(WindowsPathToPosix(path)));
    ASText text = HostTextFromStringW(posix);
    HostGuard([&] { name = gCoreHFT->ASFileSysCreatePathName(fs, gCoreHFT->ASAtomFromString("ASTextPath"), text); });
    // The text is destroyed after the guard whether or not the creation raised; on error, name
    // stays null.
    gAcroSupportHFT->ASTextDestroy(text);
    return name;
}

} // namespace

ASPathName MakeHostPathName(const CStringW &path) {
    // Paths have no length limit here, so no short form is needed first.
    ASFileSys fs = nullptr;
    if (!HostGuard([&] { fs = gCoreHFT->ASGetDefaultFileSys(); }))
        return nullptr;
    return textPathName(fs, path);
}

ASPathName MakeHostPathNameByVersion(const CStringW &path, ASFileSys &fs) {
    fs = GetHostFileSysForPaths();
    if (unicodeHost())
        return textPathName(fs, path);
    // Older hosts get the POSIX path as a narrow C string rather than as a host text.
    ASPathName name = nullptr;
    std::string narrow = WindowsPathToPosixA(CStringA(path));
    HostGuard([&] { name = gCoreHFT->ASFileSysCreatePathName(fs, gCoreHFT->ASAtomFromString("Cstring"), narrow.c_str()); });
    return name;
}

ASFileSys GetHostFileSysForPaths() {
    bool unicode = unicodeHost();
    ASFileSys fs = nullptr;
    HostGuard([&] { fs = unicode ? gCoreHFT->ASGetUnicodeFileSys() : gCoreHFT->ASGetDefaultFileSys(); });
    return fs;
}

bool HostPathToStringW(ASPathName path, CStringW &text) {
    text.Empty();
    ASText t = gAcroSupportHFT->ASTextNew();
    bool ok = HostGuard([&] {
        // A nonzero result is turned into a raised error, so the guard reports false and text
        // stays empty.
        if (gCoreHFT->ASFileSysDisplayASTextFromPath(gCoreHFT->ASGetDefaultFileSys(), path, t) != 0)
            gCoreHFT->ASRaise(hostErrBadPath);
        CStringW posix;
        HostTextToStringW(posix, t);
        text = PosixPathToWindowsW(framework::WideToUtf8(posix.Str()));
    });
    gAcroSupportHFT->ASTextDestroy(t);
    return ok;
}

bool GetHostFileProps(const CStringW &path, ASFileSysItemProps *props) {
    if (!props || path.IsEmpty())
        return false;
    ASPathName name = MakeHostPathName(path);
    if (!name)
        return false;
    ASErrorCode code = -1;
    HostGuard([&] {
        // The size field is filled in before the call. If the call raises, code keeps -1, so a
        // raised error also yields false.
        props->size = 80;
        code = gCoreHFT->ASFileSysGetItemProps(gCoreHFT->ASGetDefaultFileSys(), name, props);
    });
    // The release runs in its own guard, so a failed release cannot change the result.
    HostGuard([&] { gCoreHFT->ASFileSysReleasePath(gCoreHFT->ASGetDefaultFileSys(), name); });
    return code == 0;
}

bool CosStringToStringA(CosObj obj, CStringA &text, bool translate, bool blankControls) {
    text.Empty();
    return HostGuard([&] {
        if (!obj || gCosHFT->CosObjGetType(obj) != CosString)
            gCoreHFT->ASRaise(hostErrBadObject);
        ASInt32 length = 0;
        const char *bytes = gCosHFT->CosStringValue(obj, &length);
        // For the bytes "ab\0c" with length 4, n is 2 and only "ab" is used. A leading zero byte
        // or a zero length raises, so empty strings give false.
        size_t n = strnlen(bytes, size_t(length)); // up to the first zero byte
        if (n == 0)
            gCoreHFT->ASRaise(hostErrBadObject);
        if (translate) {
            // The output buffer holds 4 bytes per input byte plus 16, the same margin
            // XlateToPDFText allocates.
            std::vector<char> out(4 * n + 16);
            ASInt32 written = gPDModelHFT->PDXlateToHostEx(bytes, ASInt32(n), out.data(), ASInt32(out.size()));
            text = CStringA(out.data(), written);
        } else {
            text = CStringA(bytes, int(n));
        }
        if (blankControls)
            BlankControlCharsA(text);
    });
}

bool CosObjToStringW(CosObj obj, CStringW &text, bool blankControls) {
    text.Empty();
    return HostGuard([&] {
        if (!obj)
            gCoreHFT->ASRaise(hostErrBadObject);
        CosType type = gCosHFT->CosObjGetType(obj);
        // A name is read from its atom's string. A string goes through a host text, so PDF text
        // encodings become wide text. Any other type raises and the function returns false.
        if (type == CosName) {
            text = CStringW(gCoreHFT->ASAtomGetString(gCosHFT->CosNameValue(obj)));
        } else if (type == CosString) {
            ASInt32 length = 0;
            const char *bytes = gCosHFT->CosStringValue(obj, &length);
            if (length <= 0)
                gCoreHFT->ASRaise(hostErrBadObject);
            ASText t = gAcroSupportHFT->ASTextFromSizedPDText(bytes, length);
            HostTextToStringW(text, t);
            gAcroSupportHFT->ASTextDestroy(t);
        } else {
            gCoreHFT->ASRaise(hostErrBadObject);
        }
        if (blankControls)
            BlankControlCharsW(text);
    });
}
