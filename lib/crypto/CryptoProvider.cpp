/*
 * Wraps the platform's cryptographic provider service. acquireCSP opens a provider by name, type
 * and key container, retrying with a new keyset when the container is missing. It returns a
 * CryptoSP that owns the handle and releases it on destruction. CryptoSP reads the provider's
 * descriptive properties when constructed. chooseEncryptAlg enumerates the provider's algorithms
 * and returns the highest-ranked content-encryption one as a new CryptoAlg, which maps its name
 * and bit length to an object identifier string.
 */
#include "lib/crypto/CryptoProvider.h"

#include "lib/core/LogBase.h"
#include "platform/posix/CryptoProviders.h"

#include <new>
#include <string>

namespace vorlane {

namespace {

bool isEncryptionClass(uint32_t algId)
{
    // The top three bits of the id select its class.
    uint32_t cls = algId & 0xE000;
    return cls == 0x6000 || cls == 0x4000; // data encryption, message encryption
}

// Higher numbers mark stronger choices. Listed ids get fixed ranks, any other encryption-class id
// gets 1, and every other id gets -1, which excludes it.
int rankOf(uint32_t algId)
{
    switch (algId) {
    case 0x6610: return 100;
    case 0x660F: return 90;
    case 0x660E: return 80;
    case 0x6603: return 30;
    case 0x6609: return 10;
    case 0x6601: return 8;
    case 0x6801: return 6;
    case 0x6602: return 5;
    default: return isEncryptionClass(algId) ? 1 : -1;
    }
}

std::string trimmed(const char *text)
{
    // Null becomes empty, and an all-whitespace string also yields empty, which acquireCSP turns
    // into a null argument.
    std::string s = text != nullptr ? text : "";
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

} // namespace

CryptoAlg::CryptoAlg(uint32_t algId, uint32_t bitLength, const char *name) : m_algId(algId), m_bitLength(bitLength)
{
    m_name.append(name != nullptr ? name : "");
}

bool CryptoAlg::getOid(StringBuffer &out) const
{
    const StringBuffer &n = m_name;
    if (n.equalsIgnoreCase("des"))
        return out.append("1.3.14.3.2.7");
    if (n.equalsIgnoreCase("3des") || n.equalsIgnoreCase("3DES TWO KEY"))
        return out.append("1.2.840.113549.3.7");
    if (n.equalsIgnoreCase("rc2"))
        return out.append("1.2.840.113549.3.2");
    // Any name ending in c4 or C4 maps here, whatever comes before it.
    if (n.endsWith("c4") || n.endsWith("C4"))
        return out.append("1.2.840.113549.3.4");
    if (n.equalsIgnoreCase("GOST 28147-89"))
        return out.append("1.2.643.2.2.21");
    // The bit length, not the name, picks among the three identifiers; any length other than 128
    // or 192 gets the third.
    if (n.equalsIgnoreCase("aes") || n.equalsIgnoreCase("aes 128") || n.equalsIgnoreCase("aes 192") ||
        n.equalsIgnoreCase("aes 256"))
        return out.append(m_bitLength == 128   ? "2.16.840.1.101.3.4.1.2"
                          : m_bitLength == 192 ? "2.16.840.1.101.3.4.1.22"
                                               : "2.16.840.1.101.3.4.1.42");
    // An unmatched name still gets an identifier appended, but false tells the caller it is only a
    // fallback.
    out.append("1.2.840.113549.3.2");
    return false;
}

CryptoSP::CryptoSP(uintptr_t handle) : m_handle(handle)
{
    // With a zero handle the names stay empty, the type stays 0 and the implementation type keeps
    // its default.
    if (handle == 0)
        return;
    platform::CryptoProviderService &service = platform::cryptoProviders();
    std::string text;
    if (service.getText(handle, platform::kPpContainer, text))
        m_containerName.append(text.c_str());
    text.clear();
    if (service.getText(handle, platform::kPpName, text))
        m_providerName.append(text.c_str());
    uint32_t number = 0;
    // number is reused for both reads; a failed read leaves the field at its default.
    if (service.getNumber(handle, platform::kPpImpType, number))
        m_implementationType = number;
    if (service.getNumber(handle, platform::kPpVersion, number))
        m_version = number;
}

CryptoSP::~CryptoSP()
{
    if (m_handle != 0)
        platform::cryptoProviders().release(m_handle);
    m_handle = 0;
}

CryptoAlg *CryptoSP::chooseEncryptAlg()
{
    platform::CryptoProviderService &service = platform::cryptoProviders();
    uint32_t chosen = 0x6601; // DES until something better shows up
    int chosenRank = 0;
    bool anyChosen = false;
    platform::ProviderAlgorithm alg;
    uint32_t error = 0;
    // Passing first as true restarts the enumeration. The loop ends when the service returns false
    // and sets error.
    for (bool first = true; service.enumAlgorithms(m_handle, first, alg, error); first = false) {
        // Example: if the provider lists 0x6602 (rank 5) and then 0x6603 (rank 30), the second
        // replaces the first, and a later unlisted encryption id of rank 1 is ignored.
        int rank = rankOf(alg.algId);
        // An unlisted encryption algorithm counts only while nothing has been chosen.
        if (rank < 0 || (rank == 1 && anyChosen) || rank <= chosenRank)
            continue;
        chosen = alg.algId;
        chosenRank = rank;
        anyChosen = true;
    }
    // Any end other than the no-more-items code means enumeration failed, so no algorithm is
    // returned.
    if (error != platform::kErrorNoMoreItems)
        return nullptr;
    // A second pass fetches the chosen id's bit length and name. If the provider never listed that
    // id, as with the starting default when nothing ranked, null is returned.
    for (bool first = true; service.enumAlgorithms(m_handle, first, alg, error); first = false)
        if (alg.algId == chosen && isEncryptionClass(alg.algId))
            return new (std::nothrow) CryptoAlg(alg.algId, alg.bitLength, alg.name.c_str());
    return nullptr;
}

CryptoSP *acquireCSP(const char *providerName, uint32_t providerType, const char *keyContainer, bool machineKeyset,
                     bool verifyContext, LogBase &log)
{
    LogContextExitor ctx(log, "acquireCSP");
    log.logDataQpText("providerName", providerName != nullptr ? providerName : "");
    log.logDataQpText("keyContainer", keyContainer != nullptr ? keyContainer : "");
    log.logDataInt("verifyContext", verifyContext ? 1 : 0);
    log.logDataInt("machineKeyset", machineKeyset ? 1 : 0);
    log.logDataHexInt("providerType", providerType);

    const std::string provider = trimmed(providerName);
    const std::string container = trimmed(keyContainer);
    uint32_t flags = 0;
    if (machineKeyset)
        flags |= platform::kCryptMachineKeyset;
    if (verifyContext)
        flags |= platform::kCryptVerifyContext;
    const char *providerArg = provider.empty() ? nullptr : provider.c_str();
    // A verify context works without a key container.
    const char *containerArg = verifyContext || container.empty() ? nullptr : container.c_str();

    platform::CryptoProviderService &service = platform::cryptoProviders();
    uint32_t error = 0;
    // The service fills error when it returns a zero handle.
    uintptr_t handle = service.acquire(providerArg, providerType, containerArg, flags, error);
    if (handle == 0) {
        log.logWindowsError(error);
        // Only the missing or undefined keyset errors justify a retry with the new-keyset flag;
        // any other failure is final.
        if (error != platform::kNteBadKeyset && error != platform::kNteKeysetNotDef) {
            log.logError("Failed");
            return nullptr;
        }
        log.logInfo("Retry with new keyset...");
        handle = service.acquire(providerArg, providerType, containerArg, flags | platform::kCryptNewKeyset, error);
        if (handle == 0) {
            log.logError("Failed");
            return nullptr;
        }
    }
    // If the holder cannot be allocated, the handle is released here, because no destructor will
    // run to do it.
    auto *sp = new (std::nothrow) CryptoSP(handle);
    if (sp == nullptr) {
        service.release(handle);
        return nullptr;
    }
    // The type and verify flag are set after construction because the constructor takes only the
    // handle.
    sp->m_providerType = providerType;
    sp->m_verifyContext = verifyContext;
    return sp;
}

} // namespace vorlane
