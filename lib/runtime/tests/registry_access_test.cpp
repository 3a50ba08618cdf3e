// Registry reads over the file-backed key store, with the proxy seeded from the environment.
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/runtime/RegistryAccess.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

using namespace vorlane;
using platform::RegKey;

namespace {

// Each test gets its own settings folder and proxy environment (tests run one per process).
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.ok());
        setenv("XDG_CONFIG_HOME", m_dir.path().c_str(), 1);
        for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"})
            unsetenv(name);
    }
    // Creates the key path below root and sets one value.
    static void store(RegKey root, const char *path, const char *name, uint32_t type, const void *data, uint32_t n)
    {
        RegKey key = 0;
        ASSERT_EQ(platform::regCreateKey(root, path, 0x2001F, &key), 0u);
        ASSERT_EQ(platform::regSetValue(key, name, type, static_cast<const unsigned char *>(data), n), 0u);
        platform::regCloseKey(key);
    }
    testsupport::TempDir m_dir{"registry"};
};

const char *kSettings = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

std::string proxyFor(const char *scheme, bool &enabled, bool *ok = nullptr)
{
    StringBuffer out;
    LogNull log;
    bool r = readIeProxySetting(scheme, out, enabled, &log);
    if (ok != nullptr)
        *ok = r;
    return out.getString();
}

} // namespace

TEST_F(RegistryTest, ProxySeededFromTheEnvironment)
{
    setenv("http_proxy", "http://user:secret@proxy.example:3128/", 1);
    setenv("HTTPS_PROXY", "http://secure.example:8443", 1);
    bool enabled = false;
    EXPECT_EQ(proxyFor("https", enabled), "secure.example:8443");
    EXPECT_TRUE(enabled);
    EXPECT_EQ(proxyFor("http", enabled), "proxy.example:3128");
    // Nothing of the environment is written to the store.
    struct stat st;
    EXPECT_NE(::stat(platform::registryStorePath().c_str(), &st), 0);
}

TEST_F(RegistryTest, NoProxyAnywhereFailsWithTheMessages)
{
    StringBuffer out;
    bool enabled = true;
    testsupport::RecordingLog log;
    EXPECT_FALSE(readIeProxySetting("http", out, enabled, &log));
    EXPECT_FALSE(enabled);
    EXPECT_TRUE(log.hasError("Retry with LOCAL_MACHINE failed."));
}

TEST_F(RegistryTest, StoredValuesWinAndReadByType)
{
    setenv("http_proxy", "http://env.example:1", 1);
    store(platform::kRegCurrentUser, kSettings, "ProxyServer", platform::kRegSz, "corp:80", 8);
    uint32_t off = 0;
    store(platform::kRegCurrentUser, kSettings, "ProxyEnable", platform::kRegDword, &off, 4);
    bool enabled = true;
    EXPECT_EQ(proxyFor("https", enabled), "corp:80");
    EXPECT_FALSE(enabled);

    const unsigned char blob[] = {0x01, 0xAB, 0xFF};
    store(platform::kRegCurrentUser, "Software\\Tolvane\\Test", "Blob", platform::kRegBinary, blob, 3);
    StringBuffer out;
    EXPECT_TRUE(readCurrentUserValue("//Software//Tolvane/Test/", "Blob", out, nullptr));
    EXPECT_EQ(std::string(out.getString()), "01AB FF");
    struct stat st;
    ASSERT_EQ(::stat(platform::registryStorePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    testsupport::RecordingLog log;
    out.clear();
    EXPECT_FALSE(readCurrentUserValue("Software/Nowhere", "x", out, &log));
    EXPECT_TRUE(log.hasError("Failed to open CURRENT USER key"));
    RegKey none = openRegistryPath(platform::kRegCurrentUser, "Software/Nowhere", true, &log, true);
    EXPECT_EQ(none, 0u);
    EXPECT_TRUE(log.hasError("RegOpenKeyExA function failed."));
    EXPECT_EQ(openRegistryPath(platform::kRegCurrentUser, "//", true, nullptr, false), 0u);
}

TEST_F(RegistryTest, CompanyAndProductKey)
{
    StringBuffer out("stale");
    testsupport::RecordingLog log;
    EXPECT_FALSE(readCompanyProductValue("Tolvane", "Relayvault", "QueueDir", out, &log));
    EXPECT_TRUE(out.isEmpty());
    EXPECT_TRUE(log.hasError("Failed to open or create Vorlane company registry key"));

    RegKey company = 0;
    ASSERT_EQ(platform::regCreateKey(platform::kRegLocalMachine, "Software\\Tolvane", 0x2001F, &company), 0u);
    platform::regCloseKey(company);
    // The product key is created below an existing company key; the value is still missing.
    EXPECT_FALSE(readCompanyProductValue("Tolvane", "Relayvault", "QueueDir", out, &log));
    store(platform::kRegLocalMachine, "Software\\Tolvane\\Relayvault", "QueueDir", platform::kRegSz, "C:\\q", 5);
    EXPECT_TRUE(readCompanyProductValue("Tolvane", "Relayvault", "QueueDir", out, &log));
    EXPECT_EQ(std::string(out.getString()), "C:\\q");
}
