/*
 * Checks Windows-style command-line splitting, running programs from argument arrays with no shell
 * in between, time limits, running scripts through a replaceable interpreter, and the lookups of
 * application-data, documents and plug-in folders driven by environment variables. ScopedEnv
 * changes a variable only for a scope, and writeScript creates executable shell scripts, so the
 * tests can steer the code without touching the real environment.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

#include "platform/posix/System.h"
#include "plugin/shell/ProcessRunner.h"
#include "plugin/shell/tests/TempFolder.h"

namespace {

// Sets an environment variable for the scope of the object.
class ScopedEnv {
public:
    // Records whether the variable existed and its old value before changing it; a null value
    // unsets the variable.
    ScopedEnv(const char *name, const char *value) : m_name(name) {
        const char *old = std::getenv(name);
        m_had = old != nullptr;
        if (old)
            m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Restores the old value or unsets it; objects nested in one scope are destroyed in reverse
    // order, so later changes are undone first and the first object's saved value ends up in
    // place.
    ~ScopedEnv() {
        if (m_had)
            ::setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }

private:
    std::string m_name, m_old;
    bool m_had = false;
};

// The script gets a /bin/sh first line and mode 0755 so it can be run directly as a program.
void writeScript(const std::string &path, const std::string &body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
}

} // namespace

// Rows cover quoted runs holding spaces, 2n backslashes before a quote giving n backslashes while
// the quote still toggles, a backslash-escaped quote, backslashes elsewhere kept as they are, and
// "" inside quotes giving one quote; an empty line gives no arguments.
TEST(CommandLine, WindowsSplittingRules) {
    struct Case {
        const char16_t *line;
        std::vector<std::u16string> args;
    } cases[] = {
        {u" -a  \"b c\" d", {u"-a", u"b c", u"d"}},
        {u"\"C:\\x y\\s.ps1\" -xmlfile \"C:\\t\\Email.xml\"", {u"C:\\x y\\s.ps1", u"-xmlfile", u"C:\\t\\Email.xml"}},
        {u"a\\\\\"b c\" \\\"q\\\" x\\y", {u"a\\b c", u"\"q\"", u"x\\y"}},
        {u"\"say \"\"hi\"\"\"", {u"say \"hi\""}},
        {u"", {}},
    };
    for (const Case &c : cases) {
        CArray<CStringW> out;
        SplitCommandLine(c.line, out);
        ASSERT_EQ(out.GetSize(), static_cast<int>(c.args.size())) << CStringW(c.line);
        for (size_t i = 0; i < c.args.size(); ++i)
            EXPECT_EQ(out[static_cast<int>(i)].Str(), c.args[i]);
    }
    // The parameters start with a space, bypass the execution policy, quote the script path, and
    // append the given arguments unchanged.
    EXPECT_EQ(BuildPowerShellParameters(u"C:\\a b\\s.ps1", u"-xmlfile \"x\""),
              u" -ExecutionPolicy Bypass -file \"C:\\a b\\s.ps1\" -xmlfile \"x\"");
}

// With sh -c, the third argument "ignored" becomes $0 rather than a command; output and error text
// are captured separately along with exit status 3.
TEST(ProcessRunnerTest, ExitStatusAndOutputWithoutAShell) {
    CProcessResult r;
    CStringA args[] = {"-c", "echo out; echo err >&2; exit 3", "ignored"};
    ASSERT_TRUE(RunProgram("sh", args, 3, 10000, r));
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_STREQ(r.standardOutput, "out\n");
    EXPECT_STREQ(r.standardError, "err\n");
    // Shell characters in an argument reach the program as they are.
    CStringA echoArgs[] = {"$HOME; rm -rf /tmp/x | `id`"};
    ASSERT_TRUE(RunProgram("echo", echoArgs, 1, 10000, r));
    EXPECT_STREQ(r.standardOutput, "$HOME; rm -rf /tmp/x | `id`\n");
}

// A program that cannot be found makes RunProgram return false with started false, and FindProgram
// gives an empty result for it.
TEST(ProcessRunnerTest, MissingProgramIsNotStarted) {
    CProcessResult r;
    EXPECT_FALSE(RunProgram("no-such-program-here", nullptr, 0, 1000, r));
    EXPECT_FALSE(r.started);
    EXPECT_TRUE(FindProgram("no-such-program-here").IsEmpty());
    EXPECT_FALSE(FindProgram("sh").IsEmpty());
}

// The 100 ms limit ends the wait with finished false, yet the program keeps running; the loop then
// polls up to 100 times 50 ms, five seconds, for the file it writes.
TEST(ProcessRunnerTest, TimeLimitLeavesTheProgramRunning) {
    TempFolder t;
    // The program outlives the limit, then leaves a mark: it was not killed.
    CStringA args[] = {"-c", ("sleep 1; echo done > " + t.posix() + "/mark").c_str()};
    CProcessResult r;
    ASSERT_TRUE(RunProgram("sh", args, 2, 100, r));
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.finished);
    for (int i = 0; i < 100 && t.read("mark").empty(); ++i)
        platform::sleepMs(50);
    EXPECT_EQ(t.read("mark"), "done\n");
}

// The interpreter script records each argument in brackets and exits with 2, which shows the
// script path converted to POSIX form, the argument text split with quoting so "/tmp/E mail.xml"
// stays one argument, and the policy options put first.
TEST(ProcessRunnerTest, ScriptInterpreterStandIn) {
    TempFolder t;
    // A stand-in interpreter that records the arguments it was given.
    writeScript(t.posix() + "/interp", "for a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$(dirname \"$0\")/args\"\n"
                                       "echo 'ERROR: no Outlook' >&2; exit 2\n");
    CStringA saved = GetScriptInterpreter();
    SetScriptInterpreter(CStringA((t.posix() + "/interp").c_str()));
    EXPECT_TRUE(IsScriptInterpreterAvailable());
    CProcessResult r;
    ASSERT_TRUE(RunPowerShellScriptEx(t.win() + u"my scripts\\sendxml.ps1", u"-xmlfile \"/tmp/E mail.xml\" -logfile \"/tmp/l.txt\"",
                                      10000, r));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_STREQ(r.standardError, "ERROR: no Outlook\n");
    EXPECT_EQ(t.read("args"), "[-ExecutionPolicy][Bypass][-file][" + t.posix() +
                                  "/my scripts/sendxml.ps1][-xmlfile][/tmp/E mail.xml][-logfile][/tmp/l.txt]");
    // RunPowerShellScript returns true here even though the interpreter exits with 2.
    EXPECT_TRUE(RunPowerShellScript(t.win() + u"s.ps1", u""));
    SetScriptInterpreter("no-such-interpreter");
    EXPECT_FALSE(IsScriptInterpreterAvailable());
    EXPECT_FALSE(RunPowerShellScript(t.win() + u"s.ps1", u""));
    EXPECT_FALSE(RunPowerShellScriptShell(t.win() + u"s.ps1", u""));
    // The saved interpreter is put back so later tests run with the usual one.
    SetScriptInterpreter(saved);
}

// The trailing slash of XDG_CONFIG_HOME is dropped and the folder is created; with the variable
// unset the folder is HOME/.config.
TEST(UserFolders, ApplicationDataIsCreated) {
    TempFolder t;
    ScopedEnv xdg("XDG_CONFIG_HOME", (t.posix() + "/cfg/").c_str());
    CStringA folder;
    ASSERT_TRUE(GetAppDataFolderA(folder));
    EXPECT_EQ(folder, PosixPathToWindowsA(t.posix() + "/cfg"));
    struct stat st;
    EXPECT_EQ(::stat((t.posix() + "/cfg").c_str(), &st), 0);
    ScopedEnv noXdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", (t.posix() + "/home").c_str());
    ASSERT_TRUE(GetAppDataFolderA(folder));
    EXPECT_EQ(folder, PosixPathToWindowsA(t.posix() + "/home/.config"));
}

// When the user-dirs tool cannot be run, the documents folder falls back to HOME/Documents and is
// created.
TEST(UserFolders, DocumentsFallBackWithoutTheTool) {
    TempFolder t;
    ScopedEnv home("HOME", t.posix().c_str());
    SetUserDirTool("no-such-user-dir-tool");
    CStringA folder;
    ASSERT_TRUE(GetDocumentsFolder(folder));
    EXPECT_EQ(folder, PosixPathToWindowsA(t.posix() + "/Documents"));
    EXPECT_TRUE(FolderExistsW(CStringW(folder)));
    // Restores the tool name for the tests that follow.
    SetUserDirTool("xdg-user-dir");
}

// The plug-in folder ends with a backslash and exists; user and computer names are read without
// failing and stay under 16 characters.
TEST(UserFolders, PluginFolderAndNames) {
    CStringA folder;
    ASSERT_TRUE(GetPluginFolderA(folder));
    EXPECT_EQ(folder.Right(1), "\\");
    EXPECT_TRUE(FolderExistsW(CStringW(folder)));
    CStringA user, computer;
    GetUserNameString(user);
    GetComputerNameString(computer);
    EXPECT_LT(user.GetLength(), 16);
    EXPECT_LT(computer.GetLength(), 16);
}
