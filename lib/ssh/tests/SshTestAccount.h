// A local account per test for sshd logins: made with useradd and chpasswd, named after the
// running test (tests run in parallel, and one test's userdel must not take another's
// account), removed again at the end.
#pragma once

#include "testsupport/Process.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <unistd.h>

namespace vorlane::testsupport {

// A local account for the test, removed again at the end.
class TestAccount {
public:
    TestAccount(const std::string &name, const std::string &password) : m_name(name)
    {
        // A group left by an account removed half-way would make useradd refuse the name.
        runCommand("userdel " + name + " >/dev/null 2>&1");
        runCommand("groupdel " + name + " >/dev/null 2>&1");
        m_made = runCommand("useradd -M -s /bin/sh " + name + " >/dev/null 2>&1").exit == 0 &&
                 runCommand("chpasswd", name + ":" + password + "\n").exit == 0;
    }
    ~TestAccount() { runCommand("userdel " + m_name + " >/dev/null 2>&1"); }
    bool made() const { return m_made; }
    bool expire() { return runCommand("chage -d 0 " + m_name).exit == 0; }

private:
    std::string m_name;
    bool m_made = false;
};

// The running test's own account name: tests run in parallel (and other test runs on the same
// machine too), and one test's userdel must not take the account from under another.
struct CurrentTestUser {
    std::string name() const
    {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string full = (info ? std::string(info->test_suite_name()) + "." + info->name() : "") + "@" +
                                 std::to_string(::getpid());
        return "vossh" + std::to_string(std::hash<std::string>{}(full) % 1000000);
    }
    operator std::string() const { return name(); }
    operator const char *() const
    {
        static thread_local std::string held;
        held = name();
        return held.c_str();
    }
};

} // namespace vorlane::testsupport
