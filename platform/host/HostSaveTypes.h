// Records a plug-in hands the host to save a document with parameters and to put the standard
// security handler on it.
#pragma once

#include "platform/host/HostTypes.h"

struct PDDocSaveParamsRec {
    ASUns32 size = sizeof(PDDocSaveParamsRec);
    ASUns16 saveFlags = 0;
    ASPathName newPath = nullptr;
    ASFileSys fileSys = nullptr;
    ASProgressMonitor mon = nullptr;
    void *monClientData = nullptr;
    // The PDF version to write; 0.0 keeps the document's.
    ASInt16 major = 0;
    ASInt16 minor = 0;
};
using PDDocSaveParams = PDDocSaveParamsRec *;

// Crypt methods of the standard handler.
constexpr ASInt32 kStdCryptRC4 = 2;
constexpr ASInt32 kStdCryptAESV2 = 6; // AES-128
constexpr ASInt32 kStdCryptAESV3 = 7; // AES-256
constexpr int kStdPasswordSize = 256; // with the closing zero

// The standard security handler's settings for the next save. The host fills a new record with
// its defaults (128-bit RC4, revision 3, nothing protected).
struct StdSecurityDataRec {
    ASUns32 size = sizeof(StdSecurityDataRec);
    ASBool newUserPW = false;
    ASBool hasUserPW = false;
    char userPW[kStdPasswordSize] = {};
    ASBool newOwnerPW = false;
    ASBool hasOwnerPW = false;
    char ownerPW[kStdPasswordSize] = {};
    ASUns32 perms = 0xFFFFFFFFu; // the host's permission word
    ASInt32 keyLength = 16;      // bytes
    ASInt32 revision = 3;
    ASInt16 encryptAttachmentsOnly = 0;
    ASInt32 cryptMethod = kStdCryptRC4;
    ASInt16 plainMetadata = 0;
    ASInt32 handlerVersion = 2; // the encryption dictionary's V
};
using StdSecurityData = StdSecurityDataRec *;

// Document flag: the next save must be a full save.
constexpr ASInt32 PDDocRequiresFullSave = 0x02;
