// The host's inner state, shared by the table implementations.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/host/Cabinet.h"
#include "platform/host/HostApplication.h"
#include "platform/host/HostContent.h"
#include "platform/host/HostDocument.h"
#include "platform/host/HostWindows.h"
#include "platform/host/WordFinder.h"

class HostMenubar {};
class HostMenu {
public:
    std::string name;
};
// A menu item keeps its title, its name, and the execute procedure with its client data; the
// procedure is null until one is given.
class HostMenuItem {
public:
    std::string title, name;
    AVExecuteProc proc = nullptr;
    void *clientData = nullptr;
};
class HostToolbar {
public:
    std::string name, title;
};
// A tool button names its toolbar by text rather than holding a pointer to it.
class HostToolButton {
public:
    std::string name, helpText, labelText, toolbar;
    AVExecuteProc proc = nullptr;
    void *clientData = nullptr;
};
// One batch command: the type names its kind, handler is the record of that type, and doc is its
// document. uiPolicy starts at 2, silent on the 0 interactive, 1 errors only, 2 silent scale. The
// command owns each named cabinet, one per name.
class HostBatchCommand {
public:
    std::string type;
    AVCommandHandlerRec *handler = nullptr;
    PDDoc doc = nullptr;
    ASInt32 uiPolicy = 2;
    std::map<std::string, std::unique_ptr<HostCabinet>> cabinets;
};

// Turns texts into atoms and back, and m_atoms gives a text already seen its earlier atom. Each
// name sits behind its own pointer, so its characters keep one address when m_names grows, which
// any returned const char* relies on.
class AtomTable {
public:
    ASAtom fromString(const char *text);
    const char *toString(ASAtom atom) const;

private:
    std::vector<std::unique_ptr<std::string>> m_names;
    std::map<std::string, ASAtom> m_atoms;
};

// Everything the tables share lives in this one record, which each table builder below receives by
// reference.
struct HostApplication::State {
    AtomTable atoms;
    int major = 24, minor = 0;
    std::map<std::string, ASUns32> tableVersions;
    std::map<std::string, std::unique_ptr<HostTable>> tables;
    // Two file systems that differ only in their unicode flag.
    HostFileSystem defaultFs{false};
    HostFileSystem unicodeFs{true};
    HostMenubar menubar;
    std::map<std::string, std::unique_ptr<HostMenu>> menus;
    std::vector<std::unique_ptr<HostMenuItem>> pendingItems;
    std::vector<std::unique_ptr<HostToolbar>> toolbars;
    std::vector<std::unique_ptr<HostToolButton>> buttons;
    std::vector<MenuItem> menuItems;
    std::vector<ToolButton> toolButtons;
    std::vector<BatchCommand> batchCommands;
    std::vector<PIHandshakeData> plugIns;
    AlertSink alertSink;
    ReportSink reportSink;
    hostwin::WindowSystem *windows = nullptr; // the program's; null: the built-in headless one
    // Owns the built-in window system that stands in while windows is null.
    std::unique_ptr<hostwin::WindowSystem> headlessWindows;
    std::function<bool()> cancelCheck;
    std::vector<std::string> errorTexts; // registered error strings, from kFirstRegisteredError
    ProgressSink progressSink;
    struct Progress {
        std::string text;
        int value = 0, duration = 0;
    } progress;
    ASProgressMonitorRec progressMonitor;
    // Objects a plug-in holds by handle and gives back to be released.
    std::set<HostText *> texts;
    std::set<HostCabinet *> cabinets;
    std::set<HostText *> cabinetTexts;      // texts a cabinet owns
    std::set<HostCabinet *> cabinetChildren; // sub-cabinets a cabinet owns
    std::set<HostDocument *> documents;
    std::set<HostPage *> pages;
    std::set<HostWordFinder *> finders;
    std::set<HostFile *> files;
    std::set<HostStream *> streams;
    std::set<HostPath *> paths;
    std::set<HostPDEObject *> createdForms; // forms made from streams, released by PDERelease
    std::set<HostPDEObject *> createdElements; // new texts and containers, released by PDERelease
    std::set<HostPDEContent *> createdContents;
    std::set<HostPDEFont *> createdFonts;
    std::set<HostPDEExtGState *> createdExtGStates;
    std::vector<std::unique_ptr<HostBatchCommand>> ownedCommands; // made by AVCommandNew
    std::set<HostDocument *> cryptHandlers; // documents given the standard security handler
    // Security-data records the host owns; each sits behind its own pointer, so a StdSecurityData
    // handed out stays valid as more are added.
    std::vector<std::unique_ptr<StdSecurityDataRec>> securityData;
    HostCosObject *nullObject = nullptr;
    HostWord *currentWord = nullptr;

    HostTable *table(const std::string &name);
};

// Codes from this value up are registered ones; with errorTexts in register order, code 0x10002 is
// the third registered text.
constexpr ASErrorCode kFirstRegisteredError = 0x10000;
// The text of a host error code or of a registered one.
std::string HostErrorText(const HostApplication::State &s, ASErrorCode code);

// Builders of the table implementations.
std::unique_ptr<HostTable> MakeCoreTable(HostApplication::State &s);
std::unique_ptr<HostTable> MakeAcroSupportTable(HostApplication::State &s);
std::unique_ptr<HostTable> MakeASExtraTable(HostApplication::State &s);
std::unique_ptr<HostTable> MakeCosTable(HostApplication::State &s);
std::unique_ptr<HostTable> MakePDModelTable(HostApplication::State &s);
std::unique_ptr<HostTable> MakeAcroViewTable(HostApplication::State &s);
std::unique_ptr<HostTable> MakePagePDEContentTable(HostApplication::State &s);
std::unique_ptr<HostTable> MakePDFEditReadTable(HostApplication::State &s);
std::unique_ptr<HostTable> MakeWinTable(HostApplication::State &s);
// One builder serves every table name whose table has no calls beyond Version, so it takes the
// name as well.
std::unique_ptr<HostTable> MakePlainTable(HostApplication::State &s, const std::string &name);
