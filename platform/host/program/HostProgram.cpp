// dispatchery: the PDF host as a program. It loads the plug-in, lists what the plug-in
// registered, and runs a command, on documents named on the command line when it is a batch
// command; alerts then go to the terminal. Without a batch command it is a desktop program: the
// plug-in's dialogs are windows.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/HostApplication.h"
#include "platform/ui/WxWindowSystem.h"

namespace {

// Printed for -h or --help and, on stderr, after an unknown option; the exit statuses it lists are
// the ones main returns.
const char kUsage[] =
    "Usage:\n"
    "  dispatchery                          run the main command (the desktop program; needs a display)\n"
    "  dispatchery COMMAND [FILE.pdf...]    run a command; a batch command runs once per file,\n"
    "                                       with a result per file and a summary on the terminal\n"
    "  dispatchery --list                   list the commands the plug-in registered\n"
    "  dispatchery -h, --help               show this text\n"
    "  dispatchery --version                show the program's version\n"
    "Options (before the command):\n"
    "  --plugin PATH                        the plug-in to load (default: Dispatchery.api beside\n"
    "                                       this program, or $DISPATCHERY_PLUGIN)\n"
    "The batch command TLVN_DispatcheryBatchCommand e-mails each file with the current configuration\n"
    "of the settings file $XDG_CONFIG_HOME/Tolvane/Dispatchery/Dispatchery.cfs (~/.config/...).\n"
    "Exit status: 0 when everything succeeded, 1 when a document or command failed (or no display\n"
    "for the desktop program), 2 for a usage error or a plug-in that cannot be loaded.\n";

// Run when no command is named; main checks it like any named command, so the plug-in must
// register it as a menu item or toolbar button, or main reports it as unknown.
const char kMainCommand[] = "TLVN:Dispatchery";

// readlink does not end the buffer with a NUL, so the path is built from the returned length;
// "/opt/d/bin/dispatchery" gives "/opt/d/bin". If the link cannot be read, "." makes the default
// plug-in path relative to the working directory.
std::string programFolder() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    std::string path(buf, size_t(n));
    return path.substr(0, path.find_last_of('/'));
}

// An empty DISPATCHERY_PLUGIN counts as unset; main lets --plugin override both.
std::string defaultPlugIn() {
    if (const char *env = std::getenv("DISPATCHERY_PLUGIN"); env && *env)
        return env;
    return programFolder() + "/Dispatchery.api";
}

// Each batch command's title is read by opening a batch sequence only to ask for its "Title" text,
// then ending it at once with false; when no sequence can be opened, the title prints empty.
void listCommands(HostApplication &host) {
    std::printf("Menu items:\n");
    for (const auto &item : host.menuItems())
        std::printf("  %-28s %s (menu %s)\n", item.name.c_str(), item.title.c_str(), item.menu.c_str());
    std::printf("Toolbar buttons:\n");
    for (const auto &button : host.toolButtons())
        std::printf("  %-28s %s (toolbar %s)\n", button.name.c_str(), button.helpText.c_str(), button.toolbar.c_str());
    std::printf("Batch commands:\n");
    for (const auto &command : host.batchCommands()) {
        AVCommand made = host.beginBatchSequence(command.name);
        const std::string title = made ? host.batchCommandText(made, "Title") : std::string();
        if (made)
            host.endBatchSequence(made, false);
        std::printf("  %-28s %s\n", command.name.c_str(), title.c_str());
    }
}

// main asks this before isMenuCommand, so a name registered both ways runs as a batch command.
bool isBatchCommand(const HostApplication &host, const std::string &name) {
    for (const auto &command : host.batchCommands())
        if (command.name == name)
            return true;
    return false;
}

bool isMenuCommand(const HostApplication &host, const std::string &name) {
    for (const auto &item : host.menuItems())
        if (item.name == name)
            return true;
    for (const auto &button : host.toolButtons())
        if (button.name == name)
            return true;
    return false;
}

// Runs the batch command on each file, as one batch sequence; the number of files that were not
// handled in full. A file the host cannot open still goes to the command, which gives its result
// with the reason; a file fails when the command says so or reports a problem with it to the host.
int runOnFiles(HostApplication &host, const std::string &command, const std::vector<std::string> &files) {
    int failed = 0, index = 0;
    bool reported = false;
    // Any report of type 1 or higher marks the current file as failed; the flag is cleared before
    // each opened document, so a report counts only against the file being run.
    host.setReportSink([&reported](AVCommand, int type, int, const std::string &) { reported |= type >= 1; });
    // The sequence may be null: then unopened files never reach the command, and opened files get
    // status 4, which counts as a failure.
    AVCommand sequence = host.beginBatchSequence(command);
    for (const std::string &file : files) {
        ++index;
        std::printf("[%d/%zu] %s\n", index, files.size(), file.c_str());
        std::fflush(stdout);
        CoreTable &core = host.core();
        PDDoc doc = nullptr;
        // Stays hostErrFileNotFound unless the file exists and PDDocOpen throws; a null document
        // without an exception also keeps this code.
        ASErrorCode openError = hostErrFileNotFound;
        if (::access(file.c_str(), F_OK) == 0) {
            ASPathName path = core.ASFileSysCreatePathName(core.ASGetDefaultFileSys(),
                                                           core.ASAtomFromString("Cstring"), file.c_str());
            try {
                doc = host.pdModel().PDDocOpen(path, core.ASGetDefaultFileSys(), nullptr, true);
            } catch (const HostError &e) {
                openError = e.code();
            }
            // Released on both paths, since the catch does not leave the loop.
            core.ASFileSysReleasePath(core.ASGetDefaultFileSys(), path);
        }
        if (!doc) {
            if (sequence)
                host.runUnopenedBatchWork(sequence, file, openError);
            ++failed;
            continue;
        }
        reported = false;
        // Only statuses 0 and 2 count as handled; 1, 3 or the 4 used when there is no sequence
        // each add one to the failures.
        int status = sequence ? host.runBatchWork(sequence, doc) : 4;
        host.pdModel().PDDocClose(doc);
        if ((status != 2 && status != 0) || reported)
            ++failed;
    }
    if (sequence)
        host.endBatchSequence(sequence, false);
    // The sink's lambda holds a reference to the local reported flag, so it must be cleared before
    // this function returns.
    host.setReportSink(nullptr);
    return failed;
}

// Only tests that one of the variables is set and non-empty; whether a display can really be
// reached is left to StartDesktop, whose failure gives the same message.
bool hasDisplay() {
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char *value = std::getenv(name); value && *value)
            return true;
    return false;
}

const char kNoDisplay[] =
    "dispatchery: no display: the desktop program and its dialogs need a graphical session (DISPLAY or\n"
    "WAYLAND_DISPLAY). Without one, e-mail documents with the batch command:\n"
    "  dispatchery TLVN_DispatcheryBatchCommand FILE.pdf...\n";

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string plugIn = defaultPlugIn();
    size_t next = 0;
    // Leading arguments that start with "-" are options; the first one that does not is the
    // command. A lone "-", or --plugin with no path after it, falls through to the unknown-option
    // error and status 2.
    while (next < args.size() && args[next].rfind("-", 0) == 0) {
        const std::string &opt = args[next];
        if (opt == "--help" || opt == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (opt == "--version") {
            std::printf("dispatchery %s\n", DISPATCHERY_VERSION);
            return 0;
        }
        if (opt == "--plugin" && next + 1 < args.size()) {
            plugIn = args[next + 1];
            next += 2;
            continue;
        }
        // --list is acted on only after the plug-in is loaded, since the commands come from it.
        if (opt == "--list")
            break;
        std::fprintf(stderr, "dispatchery: unknown option %s\n%s", opt.c_str(), kUsage);
        return 2;
    }

    // RTLD_NOW resolves every symbol at load, so a plug-in with unresolved symbols fails here with
    // status 2 rather than partway through a command.
    void *module = ::dlopen(plugIn.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "dispatchery: cannot load the plug-in %s: %s\n", plugIn.c_str(), ::dlerror());
        return 2;
    }
    auto entry = reinterpret_cast<PIMainProc>(::dlsym(module, kPlugInMainName));
    HostApplication host;
    // Set before loadPlugIn so alerts raised while the plug-in starts already reach the terminal.
    host.setAlertSink([](const std::string &text) { std::fprintf(stderr, "dispatchery: %s\n", text.c_str()); });
    std::string reason;
    if (!entry || !host.loadPlugIn(entry, reason)) {
        std::fprintf(stderr, "dispatchery: the plug-in %s does not start: %s\n", plugIn.c_str(),
                     entry ? reason.c_str() : "it has no entry point");
        return 2;
    }

    int status = 0;
    if (next < args.size() && args[next] == "--list") {
        listCommands(host);
    } else {
        // With no command, kMainCommand runs and every remaining argument is taken as a file;
        // otherwise the files start after the command.
        std::string command = next < args.size() ? args[next++] : kMainCommand;
        std::vector<std::string> files(args.begin() + long(next), args.end());
        if (isBatchCommand(host, command)) {
            if (files.empty()) {
                std::fprintf(stderr, "dispatchery: the batch command %s needs documents\n", command.c_str());
                status = 2;
            } else {
                // Any nonzero count of failed files becomes exit status 1.
                status = runOnFiles(host, command, files) ? 1 : 0;
            }
        } else if (isMenuCommand(host, command)) {
            if (!files.empty()) {
                std::fprintf(stderr, "dispatchery: the command %s takes no documents\n", command.c_str());
                status = 2;
            } else if (!hasDisplay() || !platformui::StartDesktop(argc, argv)) {
                std::fputs(kNoDisplay, stderr);
                status = 1;
            } else {
                {
                    platformui::WxWindowSystem windows;
                    host.setWindowSystem(&windows);
                    host.execute(command);
                    host.setWindowSystem(nullptr);
                }
                platformui::StopDesktop();
            }
        } else {
            std::fprintf(stderr, "dispatchery: unknown command %s (dispatchery --list shows the commands)\n",
                         command.c_str());
            status = 2;
        }
    }
    // Reached on every path after a successful load, including the usage errors that set status 2.
    host.unloadPlugIns();
    // The plug-in stays mapped: its static objects go at process exit, after the host's.
    return status;
}
