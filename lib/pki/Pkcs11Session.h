// A session on a PKCS#11 token reached through a module loaded from a path: login with one
// PIN or a JSON object of role PINs, signing with a private key that stays on the token, and
// closing. Linux modules use the native CK_ULONG (64-bit here). PINs are never logged.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"

#include <cstdint>
#include <mutex>
#include <vector>
#include <string>

namespace vorlane {

class LogBase;

class Pkcs11Session {
public:
    static constexpr unsigned long kUserSo = 0;
    static constexpr unsigned long kUserNormal = 1;
    static constexpr unsigned long kUserContextSpecific = 2;
    static constexpr int kKeyRsa = 1;
    static constexpr int kKeyDsa = 2;
    static constexpr int kKeyEc = 3;

    Pkcs11Session();
    ~Pkcs11Session();
    Pkcs11Session(const Pkcs11Session &) = delete;
    Pkcs11Session &operator=(const Pkcs11Session &) = delete;

    XString SharedLibPath;

    bool loadPkcs11Dll_windows(bool fileNameOnly, LogBase &log);
    // The opening step: initialises the module, finds the token with that label (the first
    // token present when the label is empty), reads its information and opens a read-write
    // session.
    bool openSession(const char *tokenLabel, LogBase &log);
    // The handle of the private key with that label (any private key when empty) and its type
    // (kKeyRsa, kKeyDsa, kKeyEc); needs a logged-in user.
    bool findPrivateKey(const char *label, unsigned long &handle, int &keyType, LogBase &log);

    bool pkcs11Login(int userType, const char *pin, bool allowRelogin, LogBase &log);
    bool pkcs11_sign(unsigned long keyHandle, int keyType, uint32_t maxSigSize, bool usePss, int pssHashId,
                     bool wrapInDigestInfo, int hashId, const DataBuffer &data, DataBuffer &sigOut, LogBase &log);
    // RSA decryption on the token: PKCS #1 v1.5 (CKM_RSA_PKCS) or OAEP (CKM_RSA_PKCS_OAEP with the
    // hash and MGF1 of oaepHashId and the label as its source data).
    bool pkcs11_decrypt(unsigned long keyHandle, bool oaep, int oaepHashId, const DataBuffer &label,
                        const DataBuffer &encrypted, DataBuffer &out, LogBase &log);
    bool closePkcs11Session(LogBase &log);
    bool CloseSession();
    bool lacksPssSupport() const;
    void logCkrName(unsigned long rv, LogBase &log);
    // The standard name of a return value, or "" for one PKCS #11 does not define.
    static const char *ckrName(unsigned long rv);

    unsigned long lastReturnValue() const { return m_lastRv; }
    bool userLoggedIn() const { return m_userLoggedIn; }
    bool soLoggedIn() const { return m_soLoggedIn; }
    unsigned long sessionHandle() const { return m_session; }
    const StringBuffer &manufacturer() const { return m_manufacturer; }
    const StringBuffer &libraryDescription() const { return m_libDesc; }

private:
    bool loadModule(LogBase &log);
    void *function(const char *name, LogBase &log);
    bool loginOne(unsigned long type, const char *pin, LogBase &log);
    // The module loaded, a session open and a key handle given (each failure logged).
    bool readyForKey(unsigned long keyHandle, LogBase &log);
    void unloadModule();

    std::mutex m_lock;
    void *m_module = nullptr;
    std::string m_modulePath;
    bool m_initializedByUs = false;
    StringBuffer m_manufacturer;
    StringBuffer m_libDesc;
    unsigned long m_session = 0;
    bool m_userLoggedIn = false;
    bool m_soLoggedIn = false;
    XString m_userPin;
    XString m_soPin;
    XString m_contextPin;
    unsigned long m_lastRv = 0;
};

} // namespace vorlane
