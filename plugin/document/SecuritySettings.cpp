/*
 * Keeps the security options of written documents in a host settings cabinet, and derives from
 * them the PDF permission mask and whether encryption is needed. ReadFromCabinet and
 * WriteToCabinet use the same key names. The two passwords go through host text, and the other
 * fields go through the cabinet helpers. GetPermissions feeds IsSecurityNeeded, and
 * LookupFileMapping searches the map that ReadFromCabinet refills.
 */
#include "plugin/document/SecuritySettings.h"

#include "plugin/shell/Cabinets.h"
#include "plugin/shell/HostAccess.h"

namespace {

// A missing key gives an empty string. The converted bytes belong to the caller and are handed
// back with ASfree once they are copied.
CStringA hostText(ASCab cab, const char *key) {
    CStringA out;
    if (ASText text = gASExtraHFT->ASCabGetText(cab, key)) {
        char *bytes = HostTextToStringA(text);
        out = bytes;
        gCoreHFT->ASfree(bytes);
    }
    // Only leading white space is dropped, so trailing spaces stay part of a password.
    out.TrimLeft();
    return out;
}

} // namespace

bool CSecuritySettings::ReadFromCabinet(ASCab cab) {
    EncryptionMethod = CabGetInt(cab, "EncryptionMethod", 0);
    PasswordProtect = CabGetBool(cab, "PasswordProtect", false);
    Password = hostText(cab, "Password");
    PermPassword = hostText(cab, "PermPassword");
    UseDataSourceForOpenPassword = CabGetBool(cab, "UseDataSourceForOpenPassword", false);
    CabGetStringA(PasswordField, "PasswordField", cab, "");
    UseDataSourceForPermissionsPassword = CabGetBool(cab, "UseDataSourceForPermissionsPassword", false);
    CabGetStringA(PermPasswordField, "PermPasswordField", cab, "");
    CanCopy = CabGetBool(cab, "CanCopy", true);
    CanEdit = CabGetBool(cab, "CanEdit", true);
    CanEditNotes = CabGetBool(cab, "CanEditNotes", true);
    CanPrint = CabGetBool(cab, "CanPrint", true);
    CanFillForms = CabGetBool(cab, "CanFillForms", true);
    CanAssemble = CabGetBool(cab, "CanAssemble", true);
    CanCreateTemplates = CabGetBool(cab, "CanCreateTemplates", true);
    AllowAll = CabGetBool(cab, "AllowAll", false);
    HiResPrinting = CabGetBool(cab, "HiResPrinting", true);
    // CanExtractPages is read with false, where the other grants are read with true.
    CanExtractPages = CabGetBool(cab, "CanExtractPages", false);
    // Cleared first, so the map holds only this cabinet's entries and none from an earlier read.
    FileMapping.RemoveAll();
    CabGetStringMapA("FileMapping", cab, FileMapping);
    UseFileMapping = CabGetBool(cab, "UseFileMapping", false);
    CabGetStringA(SearchRegex, "SearchRegex", cab, "");
    SearchForPassword = CabGetBool(cab, "SearchForPassword", false);
    FirstPageToSearch = CabGetInt(cab, "FirstPageToSearch", 0);
    LastPageToSearch = CabGetInt(cab, "LastPageToSearch", -1);
    CabGetFixedRect("ExtractionArea", cab, ExtractionArea);
    ExtractPasswordFromPage = CabGetBool(cab, "ExtractPasswordFromPage", false);
    return true;
}

bool CSecuritySettings::WriteToCabinet(ASCab cab) const {
    // Emptied first, so nothing of an earlier record survives.
    struct Keys {
        CArray<CStringA> names;
    } keys;
    // Key names are gathered during ASCabEnum and removed afterwards, so the cabinet is not
    // changed while it is being walked. The callback returns true to go on to the next key.
    gASExtraHFT->ASCabEnum(
        cab,
        [](ASCab, const char *key, ASCabValueType, void *data) {
            static_cast<Keys *>(data)->names.Add(key);
            return true;
        },
        &keys);
    for (const CStringA &key : keys.names)
        gASExtraHFT->ASCabRemove(cab, key);
    auto b = [&](const char *key, bool value) { gASExtraHFT->ASCabPutBool(cab, key, value); };
    b("CanExtractPages", CanExtractPages);
    b("PasswordProtect", PasswordProtect);
    b("CanCopy", CanCopy);
    b("CanEdit", CanEdit);
    b("CanEditNotes", CanEditNotes);
    b("CanPrint", CanPrint);
    b("HiResPrinting", HiResPrinting);
    b("CanFillForms", CanFillForms);
    b("CanAssemble", CanAssemble);
    b("CanCreateTemplates", CanCreateTemplates);
    b("AllowAll", AllowAll);
    // The passwords go in as host text, the form that hostText reads back.
    gASExtraHFT->ASCabPutText(cab, "Password", HostTextFromStringA(Password));
    gASExtraHFT->ASCabPutText(cab, "PermPassword", HostTextFromStringA(PermPassword));
    b("UseDataSourceForOpenPassword", UseDataSourceForOpenPassword);
    b("UseDataSourceForPermissionsPassword", UseDataSourceForPermissionsPassword);
    CabPutStringA("PasswordField", cab, PasswordField);
    CabPutStringA("PermPasswordField", cab, PermPasswordField);
    b("SearchForPassword", SearchForPassword);
    CabPutStringA("SearchRegex", cab, SearchRegex);
    b("ExtractPasswordFromPage", ExtractPasswordFromPage);
    CabPutFixedRect("ExtractionArea", cab, ExtractionArea);
    b("UseFileMapping", UseFileMapping);
    CabPutStringMapA("FileMapping", cab, FileMapping);
    gASExtraHFT->ASCabPutInt(cab, "FirstPageToSearch", FirstPageToSearch);
    gASExtraHFT->ASCabPutInt(cab, "LastPageToSearch", LastPageToSearch);
    gASExtraHFT->ASCabPutInt(cab, "EncryptionMethod", EncryptionMethod);
    return true;
}

// AllowAll returns every bit at once. Otherwise the result starts from a fixed base that holds
// none of the nine grant bits, and ORs in the bit of each granted permission, so a denied one
// stays clear. With only CanPrint granted: 0xFFFDF243 | 0x04 = 0xFFFDF247. Granting all nine fills
// every remaining bit, so the result then equals kPermAll.
uint32_t CSecuritySettings::GetPermissions() const {
    if (AllowAll)
        return kPermAll;
    uint32_t p = 0xFFFDF240u | 0x01 | 0x02;
    const struct {
        bool granted;
        uint32_t bit;
    } grants[] = {{CanPrint, kPermPrint},           {CanEdit, kPermEdit},           {CanCopy, kPermCopy},
                  {CanEditNotes, kPermEditNotes},   {CanExtractPages, kPermExtractPages}, {CanFillForms, kPermFillForms},
                  {CanAssemble, kPermAssemble},     {HiResPrinting, kPermHiResPrint}, {CanCreateTemplates, kPermCreateTemplates}};
    for (const auto &g : grants)
        if (g.granted)
            p |= g.bit;
    return p;
}

// Any denied permission needs security even without a password. With everything allowed, security
// is needed only when protection is on and some password source exists: a stored password or a
// data-source field.
bool CSecuritySettings::IsSecurityNeeded() const {
    if (GetPermissions() != kPermAll)
        return true;
    return PasswordProtect && (!Password.IsEmpty() || !PermPassword.IsEmpty() || UseDataSourceForOpenPassword ||
                               UseDataSourceForPermissionsPassword);
}

// A null name is looked up as an empty one. The name is lower-cased first, so FileMapping is
// searched with the lower-case form.
bool CSecuritySettings::LookupFileMapping(const char *fileName, CStringA &password) const {
    CStringA key(fileName ? fileName : "");
    key.MakeLower();
    return FileMapping.Lookup(key, password);
}
