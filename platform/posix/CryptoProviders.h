// Stand-in for the cryptographic service providers of the Windows CryptoAPI. The library
// needs of them only: acquire a provider by name, type, key container and flags (or fail with
// an error code), read a few provider facts, enumerate its algorithms, release it. This
// system has no such providers: the default service acquires nothing. Tests install a
// scripted one.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// CryptoAPI codes the callers tell apart.
constexpr uint32_t kCryptVerifyContext = 0xF0000000;
constexpr uint32_t kCryptNewKeyset = 0x8;
constexpr uint32_t kCryptMachineKeyset = 0x20;
constexpr uint32_t kNteBadKeyset = 0x80090016;
constexpr uint32_t kNteProvTypeNotDef = 0x80090017;
constexpr uint32_t kNteKeysetNotDef = 0x80090019;
constexpr uint32_t kErrorNoMoreItems = 259;
constexpr uint32_t kPpContainer = 6;
constexpr uint32_t kPpName = 4;
constexpr uint32_t kPpImpType = 3;
constexpr uint32_t kPpVersion = 5;

struct ProviderAlgorithm {
    uint32_t algId = 0;
    uint32_t bitLength = 0;
    std::string name;
};

class CryptoProviderService {
public:
    virtual ~CryptoProviderService() = default;
    // A non-zero handle, or 0 with the error code set.
    virtual uintptr_t acquire(const char *providerName, uint32_t providerType, const char *container, uint32_t flags,
                              uint32_t &error) = 0;
    virtual bool getText(uintptr_t handle, uint32_t param, std::string &out) = 0;
    virtual bool getNumber(uintptr_t handle, uint32_t param, uint32_t &out) = 0;
    // The first algorithm when first is set, else the next; false with the error code at the end
    // (kErrorNoMoreItems) or on failure.
    virtual bool enumAlgorithms(uintptr_t handle, bool first, ProviderAlgorithm &out, uint32_t &error) = 0;
    virtual void release(uintptr_t handle) = 0;
};

// The service in use: the installed one, else the default that has no providers.
CryptoProviderService &cryptoProviders();
// Installs a service (not owned); null restores the default.
void setCryptoProviders(CryptoProviderService *service);

} // namespace platform
