/*
 * Drives a PKCS #11 module loaded at run time: it loads the shared library, initializes it, picks
 * a slot by token label, opens a read-write session, finds a private key, logs in and signs or
 * decrypts with that key. Module functions are looked up by name with dlsym on each use through
 * function(), and every call's return value is kept in m_lastRv. The module handle, session
 * handle, login flags, stored PINs, manufacturer ID and library description are shared by all the
 * methods; the last two pick vendor-specific paths during signing. openSession must come before
 * findPrivateKey, pkcs11Login, pkcs11_sign and pkcs11_decrypt. closePkcs11Session drops the
 * session, and unloadModule (also run by the destructor) finalizes the module only if this object
 * initialized it.
 */
#include "lib/pki/Pkcs11Session.h"

#include "lib/core/LogBase.h"
#include "lib/crypto/HashIds.h"
#include "lib/pubkey/RsaOps.h"
#include "lib/text/ClsJson.h"

#include <p11-kit-1/p11-kit/pkcs11.h>

#include <cstring>
#include <dlfcn.h>
#include <memory>

namespace vorlane {

namespace {

// One return code with its symbolic name, for logging.
struct CkrEntry {
    CK_RV rv;
    const char *name;
};

// Searched linearly by ckrName. The last three codes are given by number because the included
// header does not define them.
const CkrEntry kCkrNames[] = {
    {CKR_OK, "CKR_OK"},
    {CKR_CANCEL, "CKR_CANCEL"},
    {CKR_HOST_MEMORY, "CKR_HOST_MEMORY"},
    {CKR_SLOT_ID_INVALID, "CKR_SLOT_ID_INVALID"},
    {CKR_GENERAL_ERROR, "CKR_GENERAL_ERROR"},
    {CKR_FUNCTION_FAILED, "CKR_FUNCTION_FAILED"},
    {CKR_ARGUMENTS_BAD, "CKR_ARGUMENTS_BAD"},
    {CKR_NO_EVENT, "CKR_NO_EVENT"},
    {CKR_NEED_TO_CREATE_THREADS, "CKR_NEED_TO_CREATE_THREADS"},
    {CKR_CANT_LOCK, "CKR_CANT_LOCK"},
    {CKR_ATTRIBUTE_READ_ONLY, "CKR_ATTRIBUTE_READ_ONLY"},
    {CKR_ATTRIBUTE_SENSITIVE, "CKR_ATTRIBUTE_SENSITIVE"},
    {CKR_ATTRIBUTE_TYPE_INVALID, "CKR_ATTRIBUTE_TYPE_INVALID"},
    {CKR_ATTRIBUTE_VALUE_INVALID, "CKR_ATTRIBUTE_VALUE_INVALID"},
    {CKR_ACTION_PROHIBITED, "CKR_ACTION_PROHIBITED"},
    {CKR_DATA_INVALID, "CKR_DATA_INVALID"},
    {CKR_DATA_LEN_RANGE, "CKR_DATA_LEN_RANGE"},
    {CKR_DEVICE_ERROR, "CKR_DEVICE_ERROR"},
    {CKR_DEVICE_MEMORY, "CKR_DEVICE_MEMORY"},
    {CKR_DEVICE_REMOVED, "CKR_DEVICE_REMOVED"},
    {CKR_ENCRYPTED_DATA_INVALID, "CKR_ENCRYPTED_DATA_INVALID"},
    {CKR_ENCRYPTED_DATA_LEN_RANGE, "CKR_ENCRYPTED_DATA_LEN_RANGE"},
    {CKR_FUNCTION_CANCELED, "CKR_FUNCTION_CANCELED"},
    {CKR_FUNCTION_NOT_PARALLEL, "CKR_FUNCTION_NOT_PARALLEL"},
    {CKR_FUNCTION_NOT_SUPPORTED, "CKR_FUNCTION_NOT_SUPPORTED"},
    {CKR_KEY_HANDLE_INVALID, "CKR_KEY_HANDLE_INVALID"},
    {CKR_KEY_SIZE_RANGE, "CKR_KEY_SIZE_RANGE"},
    {CKR_KEY_TYPE_INCONSISTENT, "CKR_KEY_TYPE_INCONSISTENT"},
    {CKR_KEY_NOT_NEEDED, "CKR_KEY_NOT_NEEDED"},
    {CKR_KEY_CHANGED, "CKR_KEY_CHANGED"},
    {CKR_KEY_NEEDED, "CKR_KEY_NEEDED"},
    {CKR_KEY_INDIGESTIBLE, "CKR_KEY_INDIGESTIBLE"},
    {CKR_KEY_FUNCTION_NOT_PERMITTED, "CKR_KEY_FUNCTION_NOT_PERMITTED"},
    {CKR_KEY_NOT_WRAPPABLE, "CKR_KEY_NOT_WRAPPABLE"},
    {CKR_KEY_UNEXTRACTABLE, "CKR_KEY_UNEXTRACTABLE"},
    {CKR_MECHANISM_INVALID, "CKR_MECHANISM_INVALID"},
    {CKR_MECHANISM_PARAM_INVALID, "CKR_MECHANISM_PARAM_INVALID"},
    {CKR_OBJECT_HANDLE_INVALID, "CKR_OBJECT_HANDLE_INVALID"},
    {CKR_OPERATION_ACTIVE, "CKR_OPERATION_ACTIVE"},
    {CKR_OPERATION_NOT_INITIALIZED, "CKR_OPERATION_NOT_INITIALIZED"},
    {CKR_PIN_INCORRECT, "CKR_PIN_INCORRECT"},
    {CKR_PIN_INVALID, "CKR_PIN_INVALID"},
    {CKR_PIN_LEN_RANGE, "CKR_PIN_LEN_RANGE"},
    {CKR_PIN_EXPIRED, "CKR_PIN_EXPIRED"},
    {CKR_PIN_LOCKED, "CKR_PIN_LOCKED"},
    {CKR_SESSION_CLOSED, "CKR_SESSION_CLOSED"},
    {CKR_SESSION_COUNT, "CKR_SESSION_COUNT"},
    {CKR_SESSION_HANDLE_INVALID, "CKR_SESSION_HANDLE_INVALID"},
    {CKR_SESSION_PARALLEL_NOT_SUPPORTED, "CKR_SESSION_PARALLEL_NOT_SUPPORTED"},
    {CKR_SESSION_READ_ONLY, "CKR_SESSION_READ_ONLY"},
    {CKR_SESSION_EXISTS, "CKR_SESSION_EXISTS"},
    {CKR_SESSION_READ_ONLY_EXISTS, "CKR_SESSION_READ_ONLY_EXISTS"},
    {CKR_SESSION_READ_WRITE_SO_EXISTS, "CKR_SESSION_READ_WRITE_SO_EXISTS"},
    {CKR_SIGNATURE_INVALID, "CKR_SIGNATURE_INVALID"},
    {CKR_SIGNATURE_LEN_RANGE, "CKR_SIGNATURE_LEN_RANGE"},
    {CKR_TEMPLATE_INCOMPLETE, "CKR_TEMPLATE_INCOMPLETE"},
    {CKR_TEMPLATE_INCONSISTENT, "CKR_TEMPLATE_INCONSISTENT"},
    {CKR_TOKEN_NOT_PRESENT, "CKR_TOKEN_NOT_PRESENT"},
    {CKR_TOKEN_NOT_RECOGNIZED, "CKR_TOKEN_NOT_RECOGNIZED"},
    {CKR_TOKEN_WRITE_PROTECTED, "CKR_TOKEN_WRITE_PROTECTED"},
    {CKR_UNWRAPPING_KEY_SIZE_RANGE, "CKR_UNWRAPPING_KEY_SIZE_RANGE"},
    {CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT, "CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT"},
    {CKR_USER_ALREADY_LOGGED_IN, "CKR_USER_ALREADY_LOGGED_IN"},
    {CKR_USER_NOT_LOGGED_IN, "CKR_USER_NOT_LOGGED_IN"},
    {CKR_USER_PIN_NOT_INITIALIZED, "CKR_USER_PIN_NOT_INITIALIZED"},
    {CKR_USER_TYPE_INVALID, "CKR_USER_TYPE_INVALID"},
    {CKR_USER_ANOTHER_ALREADY_LOGGED_IN, "CKR_USER_ANOTHER_ALREADY_LOGGED_IN"},
    {CKR_USER_TOO_MANY_TYPES, "CKR_USER_TOO_MANY_TYPES"},
    {CKR_WRAPPED_KEY_INVALID, "CKR_WRAPPED_KEY_INVALID"},
    {CKR_WRAPPED_KEY_LEN_RANGE, "CKR_WRAPPED_KEY_LEN_RANGE"},
    {CKR_WRAPPING_KEY_HANDLE_INVALID, "CKR_WRAPPING_KEY_HANDLE_INVALID"},
    {CKR_WRAPPING_KEY_SIZE_RANGE, "CKR_WRAPPING_KEY_SIZE_RANGE"},
    {CKR_WRAPPING_KEY_TYPE_INCONSISTENT, "CKR_WRAPPING_KEY_TYPE_INCONSISTENT"},
    {CKR_RANDOM_SEED_NOT_SUPPORTED, "CKR_RANDOM_SEED_NOT_SUPPORTED"},
    {CKR_RANDOM_NO_RNG, "CKR_RANDOM_NO_RNG"},
    {CKR_DOMAIN_PARAMS_INVALID, "CKR_DOMAIN_PARAMS_INVALID"},
    {CKR_CURVE_NOT_SUPPORTED, "CKR_CURVE_NOT_SUPPORTED"},
    {CKR_BUFFER_TOO_SMALL, "CKR_BUFFER_TOO_SMALL"},
    {CKR_SAVED_STATE_INVALID, "CKR_SAVED_STATE_INVALID"},
    {CKR_INFORMATION_SENSITIVE, "CKR_INFORMATION_SENSITIVE"},
    {CKR_STATE_UNSAVEABLE, "CKR_STATE_UNSAVEABLE"},
    {CKR_CRYPTOKI_NOT_INITIALIZED, "CKR_CRYPTOKI_NOT_INITIALIZED"},
    {CKR_CRYPTOKI_ALREADY_INITIALIZED, "CKR_CRYPTOKI_ALREADY_INITIALIZED"},
    {CKR_MUTEX_BAD, "CKR_MUTEX_BAD"},
    {CKR_MUTEX_NOT_LOCKED, "CKR_MUTEX_NOT_LOCKED"},
    {CKR_NEW_PIN_MODE, "CKR_NEW_PIN_MODE"},
    {CKR_NEXT_OTP, "CKR_NEXT_OTP"},
    {CKR_EXCEEDED_MAX_ITERATIONS, "CKR_EXCEEDED_MAX_ITERATIONS"},
    {CKR_FIPS_SELF_TEST_FAILED, "CKR_FIPS_SELF_TEST_FAILED"},
    {CKR_LIBRARY_LOAD_FAILED, "CKR_LIBRARY_LOAD_FAILED"},
    {CKR_PIN_TOO_WEAK, "CKR_PIN_TOO_WEAK"},
    {CKR_PUBLIC_KEY_INVALID, "CKR_PUBLIC_KEY_INVALID"},
    {CKR_FUNCTION_REJECTED, "CKR_FUNCTION_REJECTED"},
    {0x42, "CKR_AEAD_DECRYPT_FAILED"},
    {0x201, "CKR_TOKEN_RESOURCE_EXCEEDED"},
    {0x202, "CKR_OPERATION_CANCEL_FAILED"},
};

// Token texts are blank-padded, not terminated.
void paddedText(const unsigned char *bytes, size_t n, StringBuffer &out)
{
    // Strips trailing blanks and NULs, e.g. a 32-byte label holding "Token1" and 26 spaces gives
    // "Token1"; an all-blank field gives an empty string.
    while (n > 0 && (bytes[n - 1] == ' ' || bytes[n - 1] == '\0'))
        --n;
    out.clear();
    out.appendN(reinterpret_cast<const char *>(bytes), static_cast<uint32_t>(n));
}

bool startsWith(const StringBuffer &sb, const char *prefix)
{
    // Compares only the prefix's length, so an empty prefix matches any string.
    return std::strncmp(sb.getString(), prefix, std::strlen(prefix)) == 0;
}

// PKCS #11 v3.0 values the 2.40-level header lacks.
constexpr CK_MECHANISM_TYPE kCkmSha3_256 = 0x2B0;
constexpr CK_MECHANISM_TYPE kCkmSha3_384 = 0x2C0;
constexpr CK_MECHANISM_TYPE kCkmSha3_512 = 0x2D0;
constexpr CK_RSA_PKCS_MGF_TYPE kMgf1Sha3_256 = 7;
constexpr CK_RSA_PKCS_MGF_TYPE kMgf1Sha3_384 = 8;
constexpr CK_RSA_PKCS_MGF_TYPE kMgf1Sha3_512 = 9;

// The hash mechanism, MGF1 variant and salt length for one PSS or OAEP choice; the salt length
// equals the digest length.
struct PssChoice {
    CK_MECHANISM_TYPE hash;
    CK_RSA_PKCS_MGF_TYPE mgf;
    CK_ULONG saltLen;
};

// Any ID not listed, SHA-256 included, gives SHA-256 with a 32-byte salt. pkcs11_decrypt also uses
// this for OAEP, where the salt length is not used.
PssChoice pssChoice(int pssHashId)
{
    switch (pssHashId) {
    case _voHash::kSha1: return {CKM_SHA_1, CKG_MGF1_SHA1, 20};
    case _voHash::kSha384: return {CKM_SHA384, CKG_MGF1_SHA384, 48};
    case _voHash::kSha512: return {CKM_SHA512, CKG_MGF1_SHA512, 64};
    case _voHash::kSha3_256: return {kCkmSha3_256, kMgf1Sha3_256, 32};
    case _voHash::kSha3_384: return {kCkmSha3_384, kMgf1Sha3_384, 48};
    case _voHash::kSha3_512: return {kCkmSha3_512, kMgf1Sha3_512, 64};
    default: return {CKM_SHA256, CKG_MGF1_SHA256, 32};
    }
}

// The module's ABI is that of this platform's C compiler: CK_ULONG is the native unsigned long
// (64 bits on Linux), which the handles and lengths of this class use as well.
static_assert(sizeof(CK_ULONG) == sizeof(unsigned long), "PKCS #11 CK_ULONG is the native unsigned long");

} // namespace

Pkcs11Session::Pkcs11Session()
{
    // The three PINs are marked secure before any value is stored in them.
    m_userPin.setSecure(true);
    m_soPin.setSecure(true);
    m_contextPin.setSecure(true);
}

Pkcs11Session::~Pkcs11Session()
{
    unloadModule();
}

void Pkcs11Session::unloadModule()
{
    if (m_module == nullptr)
        return;
    // C_Finalize is called only when this object's C_Initialize succeeded. A module that was
    // already initialized elsewhere in the process is left initialized.
    if (m_initializedByUs) {
        if (auto fin = reinterpret_cast<CK_C_Finalize>(dlsym(m_module, "C_Finalize")))
            fin(nullptr);
    }
    // After dlclose, the session handle and login flags are reset because they referred to the
    // unloaded module.
    dlclose(m_module);
    m_module = nullptr;
    m_modulePath.clear();
    m_initializedByUs = false;
    m_session = 0;
    m_userLoggedIn = m_soLoggedIn = false;
}

const char *Pkcs11Session::ckrName(unsigned long rv)
{
    for (const auto &e : kCkrNames)
        if (e.rv == rv)
            return e.name;
    // An empty string means the code is unknown; logCkrName tests for that and logs the number
    // instead.
    return "";
}

void Pkcs11Session::logCkrName(unsigned long rv, LogBase &log)
{
    const char *name = ckrName(rv);
    if (*name != '\0')
        log.logData("pkcs11_error_code", name);
    else
        log.logDataHexInt("pkcs11_error_code", static_cast<uint32_t>(rv));
    if (rv == CKR_TOKEN_NOT_PRESENT)
        log.logInfo("(There is no smart card in the reader)");
    // Clears the user login flag so that a later pkcs11Login without allowRelogin is not refused
    // as already logged in.
    if (rv == CKR_USER_NOT_LOGGED_IN)
        m_userLoggedIn = false;
}

bool Pkcs11Session::lacksPssSupport() const
{
    // True for one exact manufacturer ID or for a library description beginning with one prefix.
    // Both strings are compared after paddedText trimmed them.
    return std::strcmp(m_manufacturer.getString(), "bit4id srl") == 0 ||
           startsWith(m_libDesc, "AKD eID Middleware");
}

bool Pkcs11Session::loadPkcs11Dll_windows(bool fileNameOnly, LogBase &log)
{
    LogContextExitor ctx(log, "loadPkcs11Dll_windows");
    std::string name = SharedLibPath.getUtf8();
    // Keeps only the part after the last slash or backslash, e.g. "/opt/lib/p11.so" becomes
    // "p11.so", so that dlopen searches its default path.
    if (fileNameOnly) {
        const size_t slash = name.find_last_of("/\\");
        if (slash != std::string::npos) {
            name.erase(0, slash + 1);
            log.logData("filename", name.c_str());
        }
    }
    // The same name already loaded is reused without reloading, so the session and login state
    // survive.
    if (m_module != nullptr && m_modulePath == name)
        return true;
    // A different name unloads the current module first, which finalizes it if needed and drops
    // the session.
    unloadModule();
    if (name.empty()) {
        log.logError("The SharedLibPath property is not yet set.");
        return false;
    }
    // RTLD_NOW resolves all symbols at load time, so a module with missing symbols fails here.
    // RTLD_LOCAL keeps its symbols out of the global namespace.
    m_module = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_module == nullptr) {
        log.logError("LoadLibraryW failed.");
        const char *why = dlerror();
        log.logData("dlerror", why != nullptr ? why : "");
        log.logData("dllFilename", name.c_str());
        return false;
    }
    m_modulePath = name;
    return true;
}

bool Pkcs11Session::loadModule(LogBase &log)
{
    // Tries the full SharedLibPath first, then its file name alone.
    return loadPkcs11Dll_windows(false, log) || loadPkcs11Dll_windows(true, log);
}

void *Pkcs11Session::function(const char *name, LogBase &log)
{
    // Null when no module is loaded or the symbol is missing; either case is logged with the
    // function name and path.
    void *fn = m_module != nullptr ? dlsym(m_module, name) : nullptr;
    if (fn == nullptr) {
        log.logError("Function not found");
        log.logData("functionName", name);
        log.logDataXs("sharedLibPath", SharedLibPath);
    }
    return fn;
}

bool Pkcs11Session::openSession(const char *tokenLabel, LogBase &log)
{
    LogContextExitor ctx(log, "openPkcs11Session");
    if (!loadModule(log))
        return false;
    // All five functions are resolved before any is called, so a module missing one of them fails
    // before initialization.
    auto init = reinterpret_cast<CK_C_Initialize>(function("C_Initialize", log));
    auto getInfo = reinterpret_cast<CK_C_GetInfo>(function("C_GetInfo", log));
    auto slots = reinterpret_cast<CK_C_GetSlotList>(function("C_GetSlotList", log));
    auto tokenInfo = reinterpret_cast<CK_C_GetTokenInfo>(function("C_GetTokenInfo", log));
    auto open = reinterpret_cast<CK_C_OpenSession>(function("C_OpenSession", log));
    if (!init || !getInfo || !slots || !tokenInfo || !open)
        return false;
    // The module may be shared with another user in this process.
    CK_C_INITIALIZE_ARGS args{};
    // CKF_OS_LOCKING_OK lets the module use the operating system's locks for its own thread
    // safety.
    args.flags = CKF_OS_LOCKING_OK;
    m_lastRv = init(&args);
    // CKR_CRYPTOKI_ALREADY_INITIALIZED is accepted but leaves m_initializedByUs as it was, so
    // unloadModule will not finalize an initialization it did not make.
    if (m_lastRv == CKR_OK)
        m_initializedByUs = true;
    else if (m_lastRv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
        log.logError("C_Initialize failed.");
        logCkrName(m_lastRv, log);
        return false;
    }
    CK_INFO info{};
    // The library description is updated only when C_GetInfo succeeds; otherwise the earlier value
    // stays.
    if (getInfo(&info) == CKR_OK)
        paddedText(info.libraryDescription, sizeof info.libraryDescription, m_libDesc);

    CK_ULONG count = 0;
    // Standard two-call pattern: the first call with a null array returns the count, the second
    // fills the array. CK_TRUE limits the list to slots with a token present.
    m_lastRv = slots(CK_TRUE, nullptr, &count);
    // One extra element keeps the allocation non-empty when the count is 0.
    std::unique_ptr<CK_SLOT_ID[]> ids(new CK_SLOT_ID[count + 1]);
    if (m_lastRv == CKR_OK)
        m_lastRv = slots(CK_TRUE, ids.get(), &count);
    if (m_lastRv != CKR_OK) {
        log.logError("C_GetSlotList failed.");
        logCkrName(m_lastRv, log);
        return false;
    }
    // A null or empty label selects the first slot whose token information can be read.
    const std::string wanted = tokenLabel != nullptr ? tokenLabel : "";
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_TOKEN_INFO ti{};
        // Slots whose token information cannot be read are skipped rather than failing the search.
        if (tokenInfo(ids[i], &ti) != CKR_OK)
            continue;
        StringBuffer label;
        paddedText(ti.label, sizeof ti.label, label);
        if (!wanted.empty() && wanted != label.getString())
            continue;
        // Recorded before the session opens, so it stays set even when C_OpenSession then fails.
        paddedText(ti.manufacturerID, sizeof ti.manufacturerID, m_manufacturer);
        CK_SESSION_HANDLE h = 0;
        // Opens a serial read-write session with no notification callback.
        m_lastRv = open(ids[i], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h);
        if (m_lastRv != CKR_OK) {
            log.logError("C_OpenSession failed.");
            logCkrName(m_lastRv, log);
            return false;
        }
        m_session = h;
        log.logData("tokenLabel", label.getString());
        return true;
    }
    // Reached when no slot has a token, or when no token carries the wanted label.
    log.logError("No matching token found.");
    return false;
}

bool Pkcs11Session::findPrivateKey(const char *label, unsigned long &handle, int &keyType, LogBase &log)
{
    LogContextExitor ctx(log, "findPrivateKey");
    // Outputs are zeroed first, so every failure returns handle 0 and key type 0.
    handle = 0;
    keyType = 0;
    if (m_session == 0) {
        log.logError("No PKCS11 session is open.");
        return false;
    }
    auto findInit = reinterpret_cast<CK_C_FindObjectsInit>(function("C_FindObjectsInit", log));
    auto find = reinterpret_cast<CK_C_FindObjects>(function("C_FindObjects", log));
    auto findFinal = reinterpret_cast<CK_C_FindObjectsFinal>(function("C_FindObjectsFinal", log));
    auto getAttr = reinterpret_cast<CK_C_GetAttributeValue>(function("C_GetAttributeValue", log));
    if (!findInit || !find || !findFinal || !getAttr)
        return false;
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    // The template always filters on the private key class and adds the label only when one is
    // given; the label length excludes the terminator.
    CK_ATTRIBUTE tmpl[2] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_LABEL, nullptr, 0}};
    CK_ULONG n = 1;
    if (label != nullptr && *label != '\0') {
        tmpl[1].pValue = const_cast<char *>(label);
        tmpl[1].ulValueLen = std::strlen(label);
        n = 2;
    }
    m_lastRv = findInit(m_session, tmpl, n);
    if (m_lastRv != CKR_OK) {
        log.logError("C_FindObjectsInit failed.");
        logCkrName(m_lastRv, log);
        return false;
    }
    CK_OBJECT_HANDLE obj = 0;
    CK_ULONG found = 0;
    // Only the first match is fetched. C_FindObjectsFinal is called whatever the result, so the
    // search is always ended before the next operation.
    m_lastRv = find(m_session, &obj, 1, &found);
    findFinal(m_session);
    if (m_lastRv != CKR_OK || found == 0) {
        log.logError("No private key found on the token.");
        return false;
    }
    CK_KEY_TYPE kt = 0;
    CK_ATTRIBUTE a = {CKA_KEY_TYPE, &kt, sizeof kt};
    m_lastRv = getAttr(m_session, obj, &a, 1);
    if (m_lastRv != CKR_OK) {
        logCkrName(m_lastRv, log);
        return false;
    }
    // Maps the token's key type to the class's constants; any other type gives 0, which
    // pkcs11_sign rejects.
    keyType = kt == CKK_RSA ? kKeyRsa : kt == CKK_EC ? kKeyEc : kt == CKK_DSA ? kKeyDsa : 0;
    handle = obj;
    return true;
}

bool Pkcs11Session::loginOne(unsigned long type, const char *pin, LogBase &log)
{
    auto login = reinterpret_cast<CK_C_Login>(function("C_Login", log));
    if (login == nullptr)
        return false;
    // The PIN length is taken with strlen, so pin must be non-null and terminated; pkcs11Login
    // checks for null before calling this.
    m_lastRv = login(m_session, type, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(pin)), std::strlen(pin));
    // An existing login counts as success, and m_lastRv keeps that code.
    if (m_lastRv == CKR_USER_ALREADY_LOGGED_IN) {
        log.logInfo("C_Login -- already logged in.");
        return true;
    }
    if (m_lastRv != CKR_OK) {
        log.logError("C_Login failed.");
        logCkrName(m_lastRv, log);
        return false;
    }
    return true;
}

bool Pkcs11Session::pkcs11Login(int userType, const char *pin, bool allowRelogin, LogBase &log)
{
    LogContextExitor ctx(log, "pkcs11Login");
    if (m_session == 0) {
        log.logError("No PKCS11 session is open.");
        return false;
    }
    // A negative user type means the normal user.
    const unsigned long u = userType < 0 ? kUserNormal : static_cast<unsigned long>(userType);
    // Without allowRelogin, a second login for the same role is refused before the token is asked.
    if (u == kUserNormal && m_userLoggedIn && !allowRelogin) {
        log.logError("User already logged in.  Must first logout.");
        return false;
    }
    if (u == kUserSo && m_soLoggedIn && !allowRelogin) {
        log.logError("Security officer already logged in.  Must first logout.");
        return false;
    }
    if (pin == nullptr) {
        log.logError("Null PIN.");
        return false;
    }
    // A PIN containing any of { } : or a double quote is read as a JSON object mapping roles to
    // PINs, e.g. {"user":"1111","so":"2222"}.
    if (std::strpbrk(pin, "{}:\"") != nullptr) {
        ClsJsonObject *json = ClsJsonObject::createNewCls();
        if (json == nullptr)
            return false;
        DataBuffer text;
        text.setSecure(true);
        text.appendStr(pin);
        const bool parsed = json->loadJson(text, log);
        struct Member {
            XString role;
            XString pin;
        };
        std::vector<std::unique_ptr<Member>> members;
        // Every member is collected whatever role was asked for. A role of "so" (any case) is
        // renamed "admin", and any role other than user or admin sets the context-specific PIN;
        // the last such member wins.
        const int32_t size = parsed ? json->get_Size() : 0;
        for (int32_t i = 0; i < size; ++i) {
            auto m = std::make_unique<Member>();
            json->NameAt(i, m->role);
            json->StringAt(i, m->pin);
            if (m->role.equalsIgnoreCaseUsAscii("so"))
                m->role.setFromUtf8("admin");
            log.logDataXs("role", m->role);
            if (!m->role.equalsUtf8("user") && !m->role.equalsUtf8("admin"))
                m_contextPin.copyFromXs(m->pin);
            members.push_back(std::move(m));
        }
        // The JSON object is released before the parse result is checked, so both paths release
        // it.
        json->decRefCount();
        if (!parsed) {
            log.logError("The PIN JSON does not parse.");
            return false;
        }
        // Members whose role matches the requested type are logged in, in order: "user" for the
        // normal user, "admin" for the security officer, and any other role for other types. The
        // first failed login ends the call.
        for (auto &m : members) {
            const bool isUser = m->role.equalsUtf8("user");
            const bool isAdmin = m->role.equalsUtf8("admin");
            if (u == kUserNormal ? !isUser : u == kUserSo ? !isAdmin : (isUser || isAdmin))
                continue;
            log.logDataUInt32("userType", static_cast<uint32_t>(u));
            if (u == kUserNormal)
                m_userPin.copyFromXs(m->pin);
            else if (u == kUserSo)
                m_soPin.copyFromXs(m->pin);
            if (!loginOne(u, m->pin.getUtf8(), log))
                return false;
            log.logInfo("PIN authentication succeeded for the role.");
        }
        // The flag is set once the loop ends, including when no member matched the requested role.
        if (u == kUserNormal)
            m_userLoggedIn = true;
        else if (u == kUserSo)
            m_soLoggedIn = true;
        log.logDataBool("userLoggedIn", m_userLoggedIn);
        return true;
    }
    // A plain PIN with a type above context-specific is treated as the normal user.
    const unsigned long type = u > kUserContextSpecific ? kUserNormal : u;
    log.logDataUInt32("userType", static_cast<uint32_t>(type));
    if (!loadModule(log) || !loginOne(type, pin, log))
        return false;
    // The user and security officer PINs are kept for a later re-login during signing. A
    // context-specific login sets no flag and stores no PIN.
    if (type == kUserNormal) {
        m_userLoggedIn = true;
        m_userPin.setFromUtf8(pin);
    } else if (type == kUserSo) {
        m_soLoggedIn = true;
        m_soPin.setFromUtf8(pin);
    }
    // After an existing login, m_lastRv holds CKR_USER_ALREADY_LOGGED_IN, so "Success." is logged
    // only for a new login.
    if (m_lastRv == CKR_OK)
        log.logInfo("Success.");
    return true;
}

bool Pkcs11Session::pkcs11_sign(unsigned long keyHandle, int keyType, uint32_t maxSigSize, bool usePss,
                                int pssHashId, bool wrapInDigestInfo, int hashId, const DataBuffer &data,
                                DataBuffer &sigOut, LogBase &log)
{
    LogContextExitor ctx(log, "pkcs11_sign");
    if (m_manufacturer.getSize() != 0 || m_libDesc.getSize() != 0) {
        log.logDataSb("cardManufacturer", m_manufacturer);
        log.logDataSb("cardLibDesc", m_libDesc);
    }
    log.logDataBool("asnEncode", wrapInDigestInfo);
    log.logDataUInt32("szData", data.getSize());
    sigOut.clear();
    // The buffer is reserved 32 bytes beyond maxSigSize; C_Sign is told only maxSigSize.
    if (!sigOut.ensureCapacity(maxSigSize + 32)) {
        log.logError("Out of memory error.");
        return false;
    }
    if (!readyForKey(keyHandle, log))
        return false;
    log.logDataInt("certKeyType", keyType);
    CK_MECHANISM mech{};
    CK_RSA_PKCS_PSS_PARAMS pss{};
    // RSA with PSS takes its parameters from pssChoice (e.g. SHA-384 gives CKM_SHA384, MGF1-SHA384
    // and a 48-byte salt). Other RSA signing uses CKM_RSA_PKCS. EC and DSA use CKM_ECDSA and
    // CKM_DSA. Each of these mechanisms signs a value the caller has already hashed.
    if (keyType == kKeyRsa) {
        log.logDataBool("rsaPss", usePss);
        log.logDataInt("pssHashAlg", pssHashId);
        if (usePss) {
            const PssChoice c = pssChoice(pssHashId);
            pss.hashAlg = c.hash;
            pss.mgf = c.mgf;
            pss.sLen = c.saltLen;
            mech = {CKM_RSA_PKCS_PSS, &pss, sizeof pss};
        } else {
            mech = {CKM_RSA_PKCS, nullptr, 0};
        }
    } else if (keyType == kKeyEc) {
        mech = {CKM_ECDSA, nullptr, 0};
    } else if (keyType == kKeyDsa) {
        mech = {CKM_DSA, nullptr, 0};
    } else {
        log.logError("PKCS11 signing not supported for this key type");
        return false;
    }
    auto signInit = reinterpret_cast<CK_C_SignInit>(function("C_SignInit", log));
    if (signInit == nullptr)
        return false;
    m_lastRv = signInit(m_session, &mech, keyHandle);
    if (m_lastRv != CKR_OK) {
        log.logError("C_SignInit failed.");
        logCkrName(m_lastRv, log);
        return false;
    }
    // For one library description prefix, the normal user logs in again with the stored user PIN
    // after C_SignInit; a failure there is only logged. Otherwise a context-specific PIN from the
    // JSON form logs in after C_SignInit, which is when PKCS #11 expects that login, and a failure
    // there stops signing.
    if (startsWith(m_libDesc, "Portugal eID")) {
        log.logInfo("PIN authenticating after the signing operation has been initialized...");
        if (!pkcs11Login(static_cast<int>(kUserNormal), m_userPin.getUtf8(), true, log))
            log.logError("Context specific user PIN authentication failed.");
    } else if (!m_contextPin.isEmpty()) {
        LogContextExitor pinCtx(log, "contextSpecificPinAuth");
        if (!pkcs11Login(static_cast<int>(kUserContextSpecific), m_contextPin.getUtf8(), true, log)) {
            log.logError("Context specific PIN authentication failed.");
            return false;
        }
    }
    DataBuffer input;
    // The DigestInfo is added only for RSA PKCS #1 v1.5 when asked; encoding fails for a hash ID
    // that has no OID. PSS, ECDSA and DSA get the data unchanged.
    if (keyType == kKeyRsa && !usePss && wrapInDigestInfo) {
        if (!RsaDigestInfo::encode(hashId, data.getData(), data.getSize(), input)) {
            log.logError("No OID available for selected hash algorithm");
            log.logDataInt("pkcsv15_hashAlg", hashId);
            return false;
        }
        log.logDataUInt32("asn_size", input.getSize());
    } else {
        input.appendDb(data);
        log.logDataUInt32("data_size", input.getSize());
    }
    auto sign = reinterpret_cast<CK_C_Sign>(function("C_Sign", log));
    if (sign == nullptr)
        return false;
    // In and out: the capacity on entry, the signature's actual length on return.
    CK_ULONG sigLen = maxSigSize;
    m_lastRv = sign(m_session, input.getData(), input.getSize(), sigOut.getData(), &sigLen);
    // Success needs CKR_OK and a length that fits the reserved buffer.
    if (m_lastRv == CKR_OK && sigLen <= maxSigSize + 32) {
        sigOut.setDataSize(static_cast<uint32_t>(sigLen));
        log.logDataUInt32("sigSize", static_cast<uint32_t>(sigLen));
        return true;
    }
    log.logError("C_Sign failed.");
    logCkrName(m_lastRv, log);
    // These are hints only; the call fails either way.
    if (m_lastRv == CKR_DATA_LEN_RANGE && keyType == kKeyRsa && usePss) {
        log.logInfo("Try using PKCSv15 padding instead of PSS");
        log.logInfo("It may be that your smart card does not support RSA PSS padding.");
    }
    if (m_lastRv == CKR_FUNCTION_FAILED && hashId != _voHash::kSha1) {
        StringBuffer name;
        _voHash::hashNameFromId(hashId, name);
        StringBuffer text("Try using SHA1 instead of ");
        text.append(name.getString());
        log.logInfo(text.getString());
    }
    return false;
}

bool Pkcs11Session::readyForKey(unsigned long keyHandle, LogBase &log)
{
    // Checks run in order: module loaded, session open, non-zero key handle.
    if (!loadModule(log))
        return false;
    if (m_session == 0) {
        log.logError("No PKCS11 session is open.");
        return false;
    }
    if (keyHandle == 0) {
        log.logError("No PKCS11 private key handle.");
        return false;
    }
    return true;
}

bool Pkcs11Session::pkcs11_decrypt(unsigned long keyHandle, bool oaep, int oaepHashId, const DataBuffer &label,
                                   const DataBuffer &encrypted, DataBuffer &out, LogBase &log)
{
    LogContextExitor ctx(log, "pkcs11_decrypt");
    // Marked secure and wiped first, so a failure returns nothing.
    out.setSecure(true);
    out.secureClear();
    if (!readyForKey(keyHandle, log))
        return false;
    log.logDataBool("oaep", oaep);
    // PKCS #1 v1.5 is the default. OAEP takes its hash and MGF from pssChoice and uses the label
    // as the encoding parameter; an empty label is passed as a null pointer with length 0.
    CK_MECHANISM mech{CKM_RSA_PKCS, nullptr, 0};
    CK_RSA_PKCS_OAEP_PARAMS params{};
    if (oaep) {
        const PssChoice c = pssChoice(oaepHashId);
        params.hashAlg = c.hash;
        params.mgf = c.mgf;
        params.source = CKZ_DATA_SPECIFIED;
        params.pSourceData = label.getSize() > 0 ? const_cast<unsigned char *>(label.getData()) : nullptr;
        params.ulSourceDataLen = label.getSize();
        mech = {CKM_RSA_PKCS_OAEP, &params, sizeof params};
    }
    auto decryptInit = reinterpret_cast<CK_C_DecryptInit>(function("C_DecryptInit", log));
    auto decrypt = reinterpret_cast<CK_C_Decrypt>(function("C_Decrypt", log));
    if (decryptInit == nullptr || decrypt == nullptr)
        return false;
    m_lastRv = decryptInit(m_session, &mech, keyHandle);
    if (m_lastRv != CKR_OK) {
        log.logError("C_DecryptInit failed.");
        logCkrName(m_lastRv, log);
        return false;
    }
    // The plaintext is never longer than the modulus, which the ciphertext's length gives.
    CK_ULONG size = encrypted.getSize() + 32;
    // For example, a 256-byte ciphertext reserves 288 bytes.
    if (!out.ensureCapacity(static_cast<uint32_t>(size))) {
        log.logError("Out of memory error.");
        return false;
    }
    m_lastRv = decrypt(m_session, const_cast<unsigned char *>(encrypted.getData()), encrypted.getSize(),
                       out.getData(), &size);
    // The result is accepted only when it fits the reserved size; on failure the buffer is wiped.
    if (m_lastRv != CKR_OK || size > encrypted.getSize() + 32) {
        log.logError("C_Decrypt failed.");
        logCkrName(m_lastRv, log);
        out.secureClear();
        return false;
    }
    out.setDataSize(static_cast<uint32_t>(size));
    log.logDataUInt32("decryptedSize", static_cast<uint32_t>(size));
    return true;
}

bool Pkcs11Session::closePkcs11Session(LogBase &log)
{
    LogContextExitor ctx(log, "closePkcs11Session");
    if (m_session == 0) {
        log.logError("No PKCS11 session is open.");
        return false;
    }
    // The module is reloaded if needed so that C_CloseSession can be looked up.
    if (!loadModule(log))
        return false;
    auto close = reinterpret_cast<CK_C_CloseSession>(function("C_CloseSession", log));
    if (close == nullptr)
        return false;
    m_lastRv = close(m_session);
    if (m_lastRv != CKR_OK) {
        log.logError("C_CloseSession failed.");
        logCkrName(m_lastRv, log);
        return false;
    }
    // The handle and login flags are reset only after the module reports success; on failure they
    // stay unchanged.
    m_session = 0;
    m_userLoggedIn = m_soLoggedIn = false;
    return true;
}

bool Pkcs11Session::CloseSession()
{
    // Takes m_lock for the close; none of the other methods shown here take it. Log output is
    // discarded through LogNull.
    std::lock_guard<std::mutex> guard(m_lock);
    LogNull log;
    LogContextExitor ctx(log, "CloseSession");
    return closePkcs11Session(log);
}

} // namespace vorlane
