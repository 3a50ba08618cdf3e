/*
 * Holds the provider service the library uses: cryptoProviders returns the installed service, or,
 * while none is installed, a built-in one. Its acquire fails with kNteProvTypeNotDef, its reads
 * fail and its enumeration ends at once with kErrorNoMoreItems.
 */
#include "platform/posix/CryptoProviders.h"

#include <atomic>

namespace platform {

namespace {

class NoProviders : public CryptoProviderService {
public:
    uintptr_t acquire(const char *, uint32_t, const char *, uint32_t, uint32_t &error) override
    {
        error = kNteProvTypeNotDef;
        return 0;
    }
    bool getText(uintptr_t, uint32_t, std::string &) override { return false; }
    bool getNumber(uintptr_t, uint32_t, uint32_t &) override { return false; }
    bool enumAlgorithms(uintptr_t, bool, ProviderAlgorithm &, uint32_t &error) override
    {
        error = kErrorNoMoreItems;
        return false;
    }
    void release(uintptr_t) override {}
};

NoProviders g_none;
// Atomic, so one thread may install a service while another reads it.
std::atomic<CryptoProviderService *> g_service{nullptr};

} // namespace

CryptoProviderService &cryptoProviders()
{
    CryptoProviderService *service = g_service.load();
    return service != nullptr ? *service : g_none;
}

void setCryptoProviders(CryptoProviderService *service) { g_service.store(service); }

} // namespace platform
