// Running programs (never through a shell), the script interpreter that stands in for
// PowerShell, and the user's standard folders and names.
#pragma once

#include <cstdint>

#include "platform/framework/FrameworkArray.h"
#include "platform/framework/FrameworkString.h"

// How long the scripts of the Outlook transport and the test e-mail may run before the caller
// goes on without them.
constexpr uint32_t kScriptWaitMs = 40000;

struct CProcessResult {
    bool started = false;  // the program was found and began to run
    bool finished = false; // it ended within the time limit (exitCode is then valid)
    int exitCode = -1;     // the exit status, or 128 + signal number
    CStringA standardOutput; // what it wrote, at most 64 KiB each
    CStringA standardError;
};

// The full path of a program: as given when it holds a slash, else the first executable of that
// name on PATH; empty when there is none.
CStringA FindProgram(const CStringA &program);

// Runs the program with the arguments (argv[1]...), standard input empty, and waits at most
// timeoutMs for it; a program still running then is left to finish on its own. False when the
// program could not be started.
bool RunProgram(const CStringA &program, const CStringA *arguments, int argumentCount, uint32_t timeoutMs,
                CProcessResult &result);
bool RunProgram(const CStringA &program, const CArray<CStringA> &arguments, uint32_t timeoutMs, CProcessResult &result);
// The same with standard input read from the file (a POSIX path); false also when it cannot be
// opened.
bool RunProgramWithInput(const CStringA &program, const CStringA *arguments, int argumentCount, const char *inputPath,
                         uint32_t timeoutMs, CProcessResult &result);

// The same, but a program (and what it started) still running when the time runs out is stopped;
// result.finished then stays false.
bool RunProgramWithTimeLimit(const CStringA &program, const CArray<CStringA> &arguments, uint32_t timeoutMs,
                             CProcessResult &result);

// Splits a command-line text into arguments by the Windows rules: blanks separate, double quotes
// group, backslashes escape only quotes, "" inside quotes is one quote.
void SplitCommandLine(const CStringW &commandLine, CArray<CStringW> &arguments);

// The script interpreter that runs the ".ps1" scripts: a setting, "pwsh" by default.
void SetScriptInterpreter(const CStringA &program);
CStringA GetScriptInterpreter();
bool IsScriptInterpreterAvailable();

// " -ExecutionPolicy Bypass -file " + quoted script path + " " + the caller's arguments.
CStringW BuildPowerShellParameters(const CStringW &scriptPath, const CStringW &arguments);

// Runs the interpreter with the parameters above and waits at most 40,000 ms; true when it was
// started (also when the wait ran out). False ("not available") when the interpreter is missing.
// The script path is given in the plug-in's path form and handed over as a POSIX path; the
// argument text is passed as it stands.
bool RunPowerShellScript(const CStringW &scriptPath, const CStringW &arguments);
// The same with the exit status and the standard error of the script.
bool RunPowerShellScriptEx(const CStringW &scriptPath, const CStringW &arguments, uint32_t timeoutMs,
                           CProcessResult &result);
// Starts the same command without waiting; true when it was started.
bool RunPowerShellScriptShell(const CStringW &scriptPath, const CStringW &arguments);

// $XDG_CONFIG_HOME (default ~/.config), created when missing, in the plug-in's path form without
// a trailing backslash; false and empty on failure.
bool GetAppDataFolderA(CStringA &folder);
// The user's documents folder ("xdg-user-dir DOCUMENTS", else ~/Documents), created when missing.
bool GetDocumentsFolder(CStringA &folder);
// The program that names the documents folder ("xdg-user-dir" by default).
void SetUserDirTool(const CStringA &program);
// The folder of the module that holds the plug-in, with a trailing backslash; empty when unknown.
bool GetPluginFolderA(CStringA &folder);
// The computer's and the user's names; empty when 16 characters or longer.
void GetComputerNameString(CStringA &name);
void GetUserNameString(CStringA &name);
