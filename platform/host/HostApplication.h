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
        AVCommandHandlerRec *handler = nullptr;
    };
    using AlertSink = std::function<void(const std::string &text)>;
    // What batch commands report to the host (type 0 note, 1 warning, 2 error).
    using ReportSink = std::function<void(AVCommand command, int type, int error, const std::string &text)>;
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
    void setReportSink(ReportSink sink);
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
    // A batch sequence with one command of the type, as the viewer runs one: the command is
    // made (the handler sets its parameters), then its dialog may be shown (view().
    // AVCommandShowDialog), then Work runs once per document, then the sequence ends with Reset,
    // or Cancel when it was stopped, and the command goes. Null when there is no such type.
    AVCommand beginBatchSequence(const std::string &name);
    // Work on one document; its status (2 done, 3 cancelled, 4 in error).
    int runBatchWork(AVCommand command, PDDoc doc);
    // The status of Reset or Cancel; the command is destroyed.
    int endBatchSequence(AVCommand command, bool cancelled);
    // A text property of the command ("Title", "GroupTitle"...), as the host lists it.
    std::string batchCommandText(AVCommand command, const std::string &key);
    // Its parameter description: the texts of the "ParamsDesc" property, in key order "1", "2"...
    std::vector<std::string> batchCommandDescription(AVCommand command);
    // Work for a file the host could not open: the command gets no document, and its inputs hold
    // the file's "Path" (text) and the host's "OpenError" (integer), so that the command can
    // account for every file of a sequence; its status.
    int runUnopenedBatchWork(AVCommand command, const std::string &path, ASErrorCode openError);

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
    std::unique_ptr<State> m_state;
};
