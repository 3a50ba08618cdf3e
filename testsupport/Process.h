// Runs outside programs (python3, openssl, xmllint, md5sum...) that serve tests as oracles.
#pragma once

#include "testsupport/Hex.h"
#include "testsupport/TempFiles.h"

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vorlane::testsupport {

struct CommandResult {
    int exit = -1; // the exit status; -1 when the command could not run or was killed
    std::string out; // what it wrote on standard output
};

// Runs a shell command and collects its standard output; standard error is left alone.
inline CommandResult runCommand(const std::string &command)
{
    CommandResult r;
    FILE *p = ::popen(command.c_str(), "r");
    if (p == nullptr)
        return r;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    const int status = ::pclose(p);
    r.exit = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// The same with the bytes of input on its standard input.
inline CommandResult runCommand(const std::string &command, const std::string &input)
{
    TempFile in("stdin");
    if (!writeFile(in.path(), input))
        return {};
    return runCommand("( " + command + " ) < '" + in.path() + "'");
}

// Only what a shell command writes on its standard output.
inline std::string commandOutput(const std::string &command) { return runCommand(command).out; }

// True when the program can be found on PATH.
inline bool haveCommand(const std::string &name)
{
    return runCommand("command -v '" + name + "' >/dev/null 2>&1").exit == 0;
}

inline std::vector<std::string> splitLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream ss(text);
    std::string line;
    while (std::getline(ss, line))
        lines.push_back(line);
    return lines;
}

// Runs a python3 script (written to a temporary file, so it may hold any quotes) with input on
// its standard input and extra words on its command line.
inline CommandResult runPython(const std::string &script, const std::string &input = {},
                               const std::string &arguments = {})
{
    TempFile file("script.py");
    if (!writeFile(file.path(), script))
        return {};
    std::string command = "python3 '" + file.path() + "'";
    if (!arguments.empty())
        command += " " + arguments;
    return runCommand(command, input);
}

// The lines a python3 script printed.
inline std::vector<std::string> runPythonLines(const std::string &script, const std::string &input = {})
{
    return splitLines(runPython(script, input).out);
}

// Hands each input to its python3 expression as the bytes object `x` (with `i`, its index) and
// returns the expressions' results (bytes, or text taken as Latin-1), one per pair, from one
// python3 process. prelude: statements run once (imports, helpers). An empty vector when
// python3 failed.
inline std::vector<std::string> pythonOracle(const std::string &prelude,
                                             const std::vector<std::pair<std::string, std::string>> &expressionsAndInputs)
{
    std::string requests;
    for (const auto &[expression, input] : expressionsAndInputs)
        requests += toHex(expression) + " " + toHex(input) + "\n";
    const std::string script = "import sys, binascii\n" + prelude + "\n" +
                               "out = sys.stdout\n"
                               "compiled = {}\n"
                               "for i, line in enumerate(sys.stdin):\n"
                               "    e, h = line.rstrip('\\n').split(' ')\n"
                               "    if e not in compiled:\n"
                               "        compiled[e] = compile(binascii.unhexlify(e).decode(), '<oracle>', 'eval')\n"
                               "    x = binascii.unhexlify(h)\n"
                               "    r = eval(compiled[e])\n"
                               "    if isinstance(r, str): r = r.encode('latin-1')\n"
                               "    out.write(binascii.hexlify(r).decode() + '\\n')\n";
    const CommandResult r = runPython(script, requests);
    std::vector<std::string> results;
    if (r.exit != 0)
        return results;
    for (const std::string &line : splitLines(r.out))
        results.push_back(fromHex(line));
    return results;
}

// The same with one expression for every input.
inline std::vector<std::string> pythonOracle(const std::string &prelude, const std::string &expression,
                                             const std::vector<std::string> &inputs)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const std::string &input : inputs)
        pairs.emplace_back(expression, input);
    return pythonOracle(prelude, pairs);
}

// Starts a server program (argv[0] a full path) that writes the port it listens on to portFile,
// and waits up to 15 s for that port. False, with pid -1, when it could not start or ended first.
inline bool startServerAwaitingPort(std::vector<std::string> args, const std::string &portFile, pid_t &pid, int &port)
{
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        pid = -1;
        return false;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream in(portFile);
        if (in >> port)
            return true;
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace vorlane::testsupport
