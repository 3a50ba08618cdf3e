/*
 * Tests provider acquisition and encryption-algorithm choice by swapping the platform's crypto
 * provider service for ScriptedProviders, which logs each acquire call, fails from a queue of
 * error codes and lists whatever algorithms a case sets. Installed puts the script in place for
 * one test scope and removes it on destruction, so a test that installs nothing sees the default
 * service, which acquires no provider. The checks read back the logged calls, the release count
 * and the fields of the acquired CryptoSP and of the chosen CryptoAlg.
 */
#include "lib/core/StringBuffer.h"
#include "lib/crypto/CryptoProvider.h"
#include "platform/posix/CryptoProviders.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace vorlane;
using vorlane::testsupport::RecordingLog;

namespace {

// A provider service that answers from a script and records what it was asked.
class ScriptedProviders : public platform::CryptoProviderService {
public:
    // Logs every call, writing "(none)" for a null provider or container; while failures is
    // non-empty each call takes the front code, stores it in error and returns 0, otherwise it
    // returns the handle 42.
    uintptr_t acquire(const char *provider, uint32_t, const char *container, uint32_t flags, uint32_t &error) override
    {
        calls.push_back({provider ? provider : "(none)", container ? container : "(none)", flags});
        if (!failures.empty()) {
            error = failures.front();
            failures.erase(failures.begin());
            return 0;
        }
        return 42;
    }
    bool getText(uintptr_t, uint32_t param, std::string &out) override
    {
        // Any parameter other than kPpName answers "container-1".
        out = param == platform::kPpName ? "Scripted Provider" : "container-1";
        return true;
    }
    bool getNumber(uintptr_t, uint32_t param, uint32_t &out) override
    {
        // Only kPpVersion is known: it yields 0x200 and true, while any other parameter returns
        // false with out untouched.
        if (param == platform::kPpVersion)
            out = 0x200;
        return param == platform::kPpVersion;
    }
    bool enumAlgorithms(uintptr_t, bool first, platform::ProviderAlgorithm &out, uint32_t &error) override
    {
        // A call with first set rewinds the cursor, so a list swapped in per case is read from its
        // start.
        if (first)
            next = 0;
        if (next >= algorithms.size()) {
            // Past the last entry it reports kErrorNoMoreItems and returns false, which ends the
            // walk.
            error = platform::kErrorNoMoreItems;
            return false;
        }
        out = algorithms[next++];
        return true;
    }
    // Counts released handles; the test below expects one per destroyed CryptoSP.
    void release(uintptr_t) override { ++released; }

    struct Call {
        std::string provider, container;
        uint32_t flags;
    };
    std::vector<Call> calls;
    // Error codes handed out in order by acquire, one per call; an empty queue means the call
    // succeeds.
    std::vector<uint32_t> failures;
    std::vector<platform::ProviderAlgorithm> algorithms;
    // Index of the next entry enumAlgorithms returns.
    size_t next = 0;
    int released = 0;
};

// Declared after the script, it is destroyed first, so the service is reset to null before the
// script it points at goes away, and later tests see the default service.
struct Installed {
    explicit Installed(ScriptedProviders &s) { platform::setCryptoProviders(&s); }
    ~Installed() { platform::setCryptoProviders(nullptr); }
};

} // namespace

TEST(CryptoProvider, DefaultServiceHasNoProviders)
{
    RecordingLog log;
    // With no script installed, acquisition fails, returns null and logs an error containing
    // "Failed".
    EXPECT_EQ(acquireCSP("Microsoft Enhanced Cryptographic Provider v1.0", 1, "c", false, false, log), nullptr);
    EXPECT_TRUE(log.hasError("Failed"));
}

TEST(CryptoProvider, AcquireRetriesWithANewKeyset)
{
    ScriptedProviders script;
    Installed installed(script);
    // One bad-keyset code is queued, so the first acquire fails and exactly one retry follows and
    // succeeds.
    script.failures = {platform::kNteBadKeyset};
    RecordingLog log;
    // Provider and container names carry spaces that must be trimmed before they reach the
    // service; the first true asks for the machine keyset.
    std::unique_ptr<CryptoSP> sp(acquireCSP("  Prov  ", 24, " box ", true, false, log));
    ASSERT_NE(sp, nullptr);
    ASSERT_EQ(script.calls.size(), 2u);
    EXPECT_EQ(script.calls[0].provider, "Prov");
    EXPECT_EQ(script.calls[0].container, "box");
    EXPECT_EQ(script.calls[0].flags, platform::kCryptMachineKeyset);
    // The retry keeps the machine-keyset flag and adds the new-keyset flag.
    EXPECT_EQ(script.calls[1].flags, platform::kCryptMachineKeyset | platform::kCryptNewKeyset);
    EXPECT_STREQ(sp->m_providerName.getString(), "Scripted Provider");
    EXPECT_EQ(sp->m_version, 0x200u);
    EXPECT_EQ(sp->m_implementationType, 4u);
    EXPECT_EQ(sp->m_providerType, 24u);

    // With a verify context no container goes to the provider.
    std::unique_ptr<CryptoSP> verify(acquireCSP("Prov", 24, "box", false, true, log));
    EXPECT_EQ(script.calls.back().container, "(none)");
    EXPECT_EQ(script.calls.back().flags, platform::kCryptVerifyContext);
    sp.reset();
    verify.reset();
    // Each of the two acquired providers releases its handle when its owner is reset.
    EXPECT_EQ(script.released, 2);

    // Any queued code other than bad keyset ends acquisition after a single call, so the count
    // goes from 3 to 4.
    script.failures = {0x80090020};
    RecordingLog failed;
    EXPECT_EQ(acquireCSP("Prov", 24, "box", false, false, failed), nullptr);
    EXPECT_TRUE(failed.hasError("Failed"));
    EXPECT_EQ(script.calls.size(), 4u); // other errors are not retried
}

TEST(CryptoProvider, ChoosesTheStrongestAlgorithm)
{
    ScriptedProviders script;
    Installed installed(script);
    LogNull log;
    // A verify-context provider with a null container is enough for algorithm choice.
    std::unique_ptr<CryptoSP> sp(acquireCSP("Prov", 24, nullptr, false, true, log));
    ASSERT_NE(sp, nullptr);
    // Each case sets the offered list and the name and OID expected of the choice; in the first,
    // the 128-bit AES entry wins over the 168-bit 3DES entry, so bit length alone does not decide.
    struct Case {
        std::vector<platform::ProviderAlgorithm> offered;
        const char *name; // null: nothing chosen
        const char *oid;
    } cases[] = {
        {{{0x6601, 56, "DES"}, {0x6603, 168, "3DES"}, {0x660E, 128, "AES 128"}, {0x8004, 160, "SHA-1"}}, "AES 128",
         "2.16.840.1.101.3.4.1.2"},
        {{{0x6602, 128, "RC2"}, {0x6801, 128, "RC4"}}, "RC4", "1.2.840.113549.3.4"},
        {{{0x661E, 256, "GOST 28147-89"}}, "GOST 28147-89", "1.2.643.2.2.21"},
        {{{0x8004, 160, "SHA-1"}}, nullptr, nullptr},
        {{{0x660F, 192, "AES 192"}}, "AES 192", "2.16.840.1.101.3.4.1.22"},
    };
    for (const Case &c : cases) {
        script.algorithms = c.offered;
        std::unique_ptr<CryptoAlg> alg(sp->chooseEncryptAlg());
        // A list holding only the SHA-1 entry yields no algorithm.
        if (c.name == nullptr) {
            EXPECT_EQ(alg, nullptr);
            continue;
        }
        ASSERT_NE(alg, nullptr) << c.name;
        EXPECT_STREQ(alg->getName(), c.name);
        StringBuffer oid;
        EXPECT_TRUE(alg->getOid(oid));
        EXPECT_STREQ(oid.getString(), c.oid);
    }
    StringBuffer oid;
    // The OID depends on bit length as well as id: the same id with 64 bits gives another OID than
    // with 128.
    EXPECT_TRUE(CryptoAlg(0x660E, 64, "AES").getOid(oid));
    EXPECT_STREQ(oid.getString(), "2.16.840.1.101.3.4.1.42");
    oid.clear();
    // An unknown id returns false but still writes an OID into the buffer.
    EXPECT_FALSE(CryptoAlg(0x6699, 64, "Mystery").getOid(oid));
    EXPECT_STREQ(oid.getString(), "1.2.840.113549.3.2");
}
