/*
 * Tests the Windows-style wrappers on POSIX. The fopenUtf8 cases cover exact names, null, falling
 * back to a name stored in code page 1252, and backslash separators. Other cases cover the
 * computer- and user-name helpers, message formatting, and registry keys read and written in a
 * temporary config directory.
 */
#include "lib/core/StringBuffer.h"
#include "lib/runtime/WindowsWrappers.h"
#include "platform/posix/CodePage.h"
#include "testsupport/TempFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace vorlane;
using namespace vorlane::testsupport;

TEST(WindowsWrappers, OpenByUtf8PathWithAnsiFallback)
{
    TempDir dir("fopen");
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(writeFile(dir.file("plain.txt"), "p"));
    FILE *f = fopenUtf8(dir.file("plain.txt").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // A stray CR is part of the name: the path is never cut short to reach another file.
    EXPECT_EQ(fopenUtf8((dir.file("plain.txt") + "\r").c_str(), "rb"), nullptr);
    EXPECT_EQ(fopenUtf8(nullptr, "rb"), nullptr);

    // A file whose name is stored in code page 1252 opens by its UTF-8 name.
    platform::ScopedAnsiCodePage cp(1252);
    ASSERT_TRUE(writeFile(dir.file("caf\xE9.txt"), "ansi"));
    f = fopenUtf8(dir.file("caf\xC3\xA9.txt").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[8] = {};
    // The read asks for 8 bytes but gets 4, the whole content of the file found through the
    // fallback.
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 4u);
    std::fclose(f);
    EXPECT_EQ(std::string(buf, 4), "ansi");
    // Windows-form paths reach the system with slashes.
    std::string windowsForm = dir.file("plain.txt");
    for (char &c : windowsForm)
        if (c == '/')
            c = '\\';
    f = fopenUtf8(windowsForm.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
}

TEST(WindowsWrappers, ComputerAndUserNames)
{
    StringBuffer sb;
    sb.append("old");
    appendComputerName(sb);
    EXPECT_NE(std::string(sb.getString()), "old");
    EXPECT_FALSE(sb.isEmpty());
    const std::string first = sb.getString();
    appendComputerName(sb);
    EXPECT_EQ(std::string(sb.getString()), first); // emptied each time, read once
    StringBuffer text;
    // Formatting message code 2 yields text of nonzero length.
    EXPECT_GT(formatMessageAnsi(2, text), 0u);
    StringBuffer user;
    user.append("user: ");
    appendUserName(user);
    // The user name is appended after the existing text, so "user: " must still start the buffer.
    EXPECT_EQ(std::string(user.getString()).rfind("user: ", 0), 0u);
}

TEST(WindowsWrappers, RegistryOpenAndCreateReachTheStore)
{
    testsupport::TempDir dir{"wrappers-registry"};
    ASSERT_TRUE(dir.ok());
    // XDG_CONFIG_HOME points at the empty temporary directory, so the key is absent at first and
    // the open returns 2.
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    platform::RegKey key = 0;
    EXPECT_EQ(regOpenKeyAnsiOrWide(platform::kRegCurrentUser, "Software\\Tolvane", 0, platform::kKeyRead, &key), 2u);
    ASSERT_EQ(regCreateKeyAnsi(platform::kRegCurrentUser, "Software\\Tolvane", 0x2001F, &key), 0u);
    const unsigned char value[] = "kept";
    // sizeof value includes the terminating NUL, so 5 bytes are stored and the value reads back as
    // a C string.
    ASSERT_EQ(platform::regSetValue(key, "Name", platform::kRegSz, value, sizeof value), 0u);
    platform::regCloseKey(key);
    ASSERT_EQ(regOpenKeyAnsiOrWide(platform::kRegCurrentUser, "Software\\Tolvane", 0, platform::kKeyRead, &key), 0u);
    uint32_t type = 0;
    unsigned char data[16] = {};
    // size goes in as the buffer capacity.
    uint32_t size = sizeof data;
    EXPECT_EQ(platform::regQueryValue(key, "Name", &type, data, &size), 0u);
    EXPECT_EQ(type, platform::kRegSz);
    EXPECT_STREQ(reinterpret_cast<const char *>(data), "kept");
    // A key opened for reading cannot be written through.
    EXPECT_EQ(platform::regSetValue(key, "Name", platform::kRegSz, value, sizeof value), 5u);
    platform::regCloseKey(key);
}
