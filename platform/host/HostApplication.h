// The PDF host as a whole: its function tables, the plug-ins it loads, and what they
// registered (menu items, toolbar buttons, batch commands). The host program and the tests
// each make one; alerts go to a sink the owner chooses.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/HostTables.h"

class HostApplication {
public:
    struct MenuItem {
        std::string menu;  // the host menu it was added to
        std::string title;
        std::string name;
        AVExecuteProc proc = nullptr;
        void *clientData = nullptr;
    };
    struct ToolButton {
        std::string name;
        std::string toolbar;
        std::string helpText;
        std::string labelText;
        AVExecuteProc proc = nullptr;
        void *clientData = nullptr;
    };
    struct BatchCommand {
        std::string name;
        const AVCommandHandlerRec *handler = nullptr;
    };
    using AlertSink = std::function<void(const std::string &text)>;
    // Progress of document work: the operation's text, the current value and the duration
    // (called as they change; begin gives value 0, end gives value == duration).
    using ProgressSink = std::function<void(const std::string &text, int value, int duration)>;

    HostApplication();
    ~HostApplication();
    HostApplication(const HostApplication &) = delete;
    HostApplication &operator=(const HostApplication &) = delete;

    // What the host says it is, and what it offers; for tests of older hosts.
    void setVersion(int major, int minor);
    // The version at which the host offers a table (0: not at all).
    void setTableVersion(const std::string &name, ASUns32 version);
    void removeMenu(const std::string &name);
    void setAlertSink(AlertSink sink);
    void setProgressSink(ProgressSink sink);
    // The window services plug-ins get; null (the default) gives the built-in ones of a program
    // without windows. The caller keeps the object alive while plug-ins run.
    void setWindowSystem(hostwin::WindowSystem *windows);
    // The user's wish to stop a long operation, asked between its steps.
    void setCancelCheck(std::function<bool()> check);

    // Hand-shake with a plug-in through its entry point; then its init. False, with a reason,
    // when the plug-in refuses or cannot run.
    bool loadPlugIn(PIMainProc entry, std::string &reason);
    // Unload callbacks of the loaded plug-ins.
    void unloadPlugIns();

    const std::vector<MenuItem> &menuItems() const;
    const std::vector<ToolButton> &toolButtons() const;
    const std::vector<BatchCommand> &batchCommands() const;
    // Runs the menu item or toolbar button of that name; false when there is none.
    bool execute(const std::string &name);
    // Runs a batch command on a document; its status (0 ready, 2 done, 3 cancelled, 4 error),
    // or -1 when there is no such command.
    int runBatchCommand(const std::string &name, PDDoc doc);
    // Runs a batch command for a file the host could not open: the command gets no document, and
    // its "Inputs" cabinet holds the file's "Path" (text) and the host's "OpenError" (integer), so
    // that the command can account for every file of a sequence.
    int runUnopenedBatchCommand(const std::string &name, const std::string &path, ASErrorCode openError);

    HFT coreTable();
    PDModelTable &pdModel();
    CoreTable &core();
    AcroSupportTable &support();
    ASExtraTable &extra();
    CosTable &cos();
    AcroViewTable &view();
    WinTable &win();

    struct State;

private:
    int runBatchCommand(const std::string &name, PDDoc doc, const std::string &path, ASErrorCode openError);
    std::unique_ptr<State> m_state;
};
