/*
 * Checks that RunProgramWithTimeLimit stops a program that runs past its limit together with the
 * processes it started, and that a program ending in time reports its exit status, output and
 * error text. The helpers watch a process through its /proc stat file, so the test can see a
 * process end even when nobody has collected it yet.
 */
#include <gtest/gtest.h>


#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "plugin/shell/ProcessRunner.h"
#include "plugin/shell/tests/TempFolder.h"

namespace {

// True once the process has ended: gone, or dead and waiting for its new parent to collect it.
bool ended(pid_t pid) {
    // A process that no longer exists has no stat file, which leaves the text empty and counts as
    // ended.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The state letter follows ") " after the command name; rfind is used because the name itself
    // may contain ")".
    const size_t close = text.rfind(')');
    return text.empty() || (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z');
}

// Polls with yield, not sleep, until the process has ended, returning false once the limit has
// passed.
bool endsWithin(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!ended(pid)) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace

// The script starts a 30-second sleep in the background, writes both process ids, prints, and
// waits, so the 300 ms limit is hit while both are running.
TEST(ProcessTimeLimit, ProgramStillRunningIsStoppedWithWhatItStarted) {
    TempFolder t;
    CArray<CStringA> args;
    args.Add(CStringA("-c"));
    args.Add(CStringA(("sleep 30 & echo $! > '" + t.posix() + "/child'; echo $$ > '" + t.posix() +
                       "/parent'; echo started; wait")
                          .c_str()));
    CProcessResult result;
    ASSERT_TRUE(RunProgramWithTimeLimit("/bin/sh", args, 300, result));
    EXPECT_TRUE(result.started);
    EXPECT_FALSE(result.finished);
    EXPECT_EQ(result.standardOutput, CStringA("started\n"));
    // The shell has already ended when the call returns; its background child only has to end
    // within five seconds.
    EXPECT_TRUE(ended(std::stoi(t.read("parent"))));
    // The signal reached the whole group at once; only the collecting of the child is left to others.
    EXPECT_TRUE(endsWithin(std::stoi(t.read("child")), std::chrono::milliseconds(5000)));
}

// A program ending within its limit reports finished, its exit code and both outputs; a program
// that does not exist returns false.
TEST(ProcessTimeLimit, ProgramThatEndsInTimeGivesItsStatus) {
    CArray<CStringA> args;
    args.Add(CStringA("-c"));
    args.Add(CStringA("echo out; echo err >&2; exit 4"));
    CProcessResult result;
    ASSERT_TRUE(RunProgramWithTimeLimit("/bin/sh", args, 10000, result));
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_EQ(result.standardOutput, CStringA("out\n"));
    EXPECT_EQ(result.standardError, CStringA("err\n"));
    EXPECT_FALSE(RunProgramWithTimeLimit("/no/such/program", args, 1000, result));
}
