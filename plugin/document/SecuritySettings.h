// The password protection and permissions put on the PDF documents the plug-in writes, with
// their settings-cabinet form, the permission bits of the standard security handler, and the
// per-file open passwords.
#pragma once

#include <cstdint>

#include "platform/framework/FrameworkMap.h"
#include "platform/framework/FrameworkString.h"
#include "platform/host/HostTypes.h"

// Encryption methods.
constexpr int32_t kEncryptNone = 0;
constexpr int32_t kEncryptRC4_128 = 1;
constexpr int32_t kEncryptAES_128 = 2;
constexpr int32_t kEncryptAES_256 = 3;

// Permission bits of the standard security handler (the PDF /P entry).
constexpr uint32_t kPermPrint = 0x04;
constexpr uint32_t kPermEdit = 0x08;
constexpr uint32_t kPermCopy = 0x10;
constexpr uint32_t kPermEditNotes = 0x20;
constexpr uint32_t kPermExtractPages = 0x80; // text and graphics for accessibility
constexpr uint32_t kPermFillForms = 0x100;
constexpr uint32_t kPermAssemble = 0x400;
constexpr uint32_t kPermHiResPrint = 0x800;
constexpr uint32_t kPermCreateTemplates = 0x20000;
constexpr uint32_t kPermAll = 0xFFFFFFFFu;

class CSecuritySettings {
public:
    bool ReadFromCabinet(ASCab cab);
    bool WriteToCabinet(ASCab cab) const;
    uint32_t GetPermissions() const;
    bool IsSecurityNeeded() const;
    bool LookupFileMapping(const char *fileName, CStringA &password) const;

    int32_t EncryptionMethod = kEncryptNone;
    bool PasswordProtect = false;
    CStringA Password;
    CStringA PermPassword;
    bool UseDataSourceForOpenPassword = false;
    CStringA PasswordField;
    bool UseDataSourceForPermissionsPassword = false;
    CStringA PermPasswordField;
    bool CanCopy = true;
    bool CanEdit = true;
    bool CanEditNotes = true;
    bool CanPrint = true;
    bool CanFillForms = true;
    bool CanAssemble = true;
    bool CanCreateTemplates = true;
    bool AllowAll = false;
    bool HiResPrinting = true;
    bool CanExtractPages = true;
    CMapStringToString FileMapping;
    bool UseFileMapping = false;
    CStringA SearchRegex;
    bool SearchForPassword = false;
    int32_t FirstPageToSearch = 0;
    int32_t LastPageToSearch = -1;
    ASFixedRect ExtractionArea;
    bool ExtractPasswordFromPage = false;
};
