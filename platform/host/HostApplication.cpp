/*
 * Implements the host side of a plug-in interface, in which every function table listed in kTables
 * is built on one shared State that holds atoms, menus, buttons, commands, cabinets and the
 * objects plug-ins create. loadPlugIn takes a plug-in through its entry, setup and handshake
 * callbacks and keeps its handshake data, so that unloadPlugIns can call the unload callbacks in
 * reverse order. The AcroView table copies menu items and tool buttons into lists that execute()
 * searches by name. It also runs batch commands: a handler registers a type, beginBatchSequence
 * makes a command, runBatchWork or runUnopenedBatchWork give it input cabinets and execute it, and
 * endBatchSequence cancels or resets it and then destroys it. The destructor deletes whatever
 * plug-ins left behind in State.
 */
#include "platform/host/HostApplication.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/framework/CodePageConvert.h"
#include "platform/host/TableBase.h"

namespace {

// The tables the host offers and their versions.
const struct {
    // Key under which the table is stored in State::tables and State::tableVersions; the
    // constructor also compares it to choose the factory.
    const char *name;
    // Recorded per table in tableVersions at construction; setTableVersion can overwrite it
    // afterwards.
    ASUns32 version;
} kTables[] = {{"Core", 0x50000},        {"AcroSupport", 0x80000}, {"Cos", 0x60000},
               {"PDModel", 0x60000},     {"PDFEditWrite", 0x60000}, {"PDFEditRead", 0x60000},
               {"PDSysFont", 0x40000},   {"PagePDEContent", 0x60000}, {"AcroView", 0x60000},
               {"PDSWrite", 0x60000},    {"PDSRead", 0x60000},     {"Win", 0x50000},
               {"ASExtra", 0x60000},     {"PDMetadata", 0x60000}};

// Each name becomes an empty HostMenu in State::menus at construction, and these are the only
// menus AVMenubarAcquireMenuByName can find.
const char *const kMenus[] = {"Extensions", "UsingExtensions", "AboutExtensions"};

// Answers plug-in calls about the application, menus, tool buttons, cursors and batch commands by
// reading and writing the shared State m_s. The handles it gives out are raw pointers into storage
// that State owns, and they are checked against that storage before use.
class AcroView : public TableBase<AcroViewTable> {
public:
    using TableBase::TableBase;
    // Either pointer may be null, and that half is then skipped; the values come from setVersion
    // and are narrowed to ASInt16.
    void AVAppGetVersion(ASInt16 *major, ASInt16 *minor) override {
        if (major)
            *major = ASInt16(m_s.major);
        if (minor)
            *minor = ASInt16(m_s.minor);
    }
    // The name passes through the atom table on every call, so the caller receives an ASAtom
    // rather than a string.
    ASAtom AVAppGetName() override { return m_s.atoms.fromString("Dispatchery PDF host"); }
    void AVAppGetLanguage(char *buffer, ASInt32 size) override {
        // A null buffer or a size of zero or less throws rather than writing nothing.
        if (!buffer || size <= 0)
            throw HostError(hostErrBadParameter);
        // From the locale the user chose ("de_DE.UTF-8" gives "de"); "en" when none is set.
        const char *lang = std::getenv("LC_ALL");
        if (!lang || !*lang)
            lang = std::getenv("LANG");
        // A non-empty LC_ALL of "C" is not passed over in favour of LANG: it yields "en" even when
        // LANG names a language. For example, with LC_ALL unset and LANG "pt_BR.UTF-8", the code
        // becomes "pt" on the next line.
        std::string code = lang && *lang && std::strcmp(lang, "C") != 0 && std::strncmp(lang, "C.", 2) != 0 ? lang : "en";
        // find_first_of returns npos when none of '_', '.' or '@' occurs, and substr(0, npos)
        // keeps the whole string, so "fr" stays "fr".
        code = code.substr(0, code.find_first_of("_.@"));
        // snprintf writes at most size-1 characters and a terminator, so a size of 2 with "de"
        // gives "d".
        std::snprintf(buffer, size_t(size), "%s", code.c_str());
    }
    ASBool AVAppIsModal() override { return false; }
    // The single menubar lives in State, and its address is the only bar that
    // AVMenubarAcquireMenuByName accepts.
    AVMenubar AVAppGetMenubar() override { return &m_s.menubar; }
    // A foreign bar or a null name throws, while an unknown name only returns nullptr.
    AVMenu AVMenubarAcquireMenuByName(AVMenubar bar, const char *name) override {
        if (bar != &m_s.menubar || !name)
            throw HostError(hostErrBadParameter);
        auto it = m_s.menus.find(name);
        return it == m_s.menus.end() ? nullptr : it->second.get();
    }
    // Menus belong to State and live until the host ends, so releasing one has nothing to do.
    void AVMenuRelease(AVMenu) override {}
    // Only the title and the name are kept; the parent menu, the shortcut and the remaining
    // arguments are ignored. The item belongs to pendingItems, and nothing is shown until
    // AVMenuAddMenuItem copies it into menuItems.
    AVMenuItem AVMenuItemNew(const char *title, const char *name, AVMenu, ASBool, char, ASUns32, void *, void *) override {
        if (!title || !name)
            throw HostError(hostErrBadParameter);
        m_s.pendingItems.push_back(std::make_unique<HostMenuItem>());
        m_s.pendingItems.back()->title = title;
        m_s.pendingItems.back()->name = name;
        return m_s.pendingItems.back().get();
    }
    // liveItem throws for a pointer that AVMenuItemNew did not make. The proc and client data must
    // be set before AVMenuAddMenuItem, because that call copies them and later changes do not
    // reach the copy.
    void AVMenuItemSetExecuteProc(AVMenuItem item, AVExecuteProc proc, void *clientData) override {
        liveItem(item)->proc = proc;
        item->clientData = clientData;
    }
    void AVMenuAddMenuItem(AVMenu menu, AVMenuItem item, ASInt32) override {
        if (!menu)
            throw HostError(hostErrBadParameter);
        HostMenuItem *i = liveItem(item);
        // Records a snapshot of the menu's name and the item's title, name, proc and client data,
        // which execute() later matches by name. Adding the same item twice makes two entries.
        m_s.menuItems.push_back(HostApplication::MenuItem{menu->name, i->title, i->name, i->proc, i->clientData});
    }
    void AVMenuItemRelease(AVMenuItem) override {}
    // The toolbar is owned by State::toolbars; only its name is used later, copied into each
    // button added to it.
    AVToolBar AVToolBarNew(const char *name, const char *title) override {
        if (!name || !title)
            throw HostError(hostErrBadParameter);
        m_s.toolbars.push_back(std::make_unique<HostToolbar>());
        m_s.toolbars.back()->name = name;
        m_s.toolbars.back()->title = title;
        return m_s.toolbars.back().get();
    }
    // The name and position are checked but not stored.
    void AVAppRegisterToolBarPosition(const char *name, ASBool, const void *position) override {
        if (!name || !position)
            throw HostError(hostErrBadParameter);
    }
    // The atom's string becomes the button's name, which execute() matches. The button is left out
    // of toolButtons until AVToolBarAddButton gives it a toolbar.
    AVToolButton AVToolButtonNew(ASAtom name, void *, ASBool, ASBool) override {
        m_s.buttons.push_back(std::make_unique<HostToolButton>());
        m_s.buttons.back()->name = m_s.atoms.toString(name);
        return m_s.buttons.back().get();
    }
    void AVToolBarAddButton(AVToolBar bar, AVToolButton button, ASBool, AVToolButton) override {
        if (!bar || !button)
            throw HostError(hostErrBadParameter);
        // A non-empty toolbar name is what makes sync include the button; adding the button to a
        // second toolbar replaces the first name.
        button->toolbar = bar->name;
        sync();
    }
    // Each setter calls sync because toolButtons holds copies, not pointers; without the call,
    // execute() would run a stale proc or none at all.
    void AVToolButtonSetExecuteProc(AVToolButton button, AVExecuteProc proc, void *clientData) override {
        liveButton(button)->proc = proc;
        button->clientData = clientData;
        sync();
    }
    void AVToolButtonSetHelpText(AVToolButton button, const char *text) override {
        liveButton(button)->helpText = text ? text : "";
        sync();
    }
    void AVToolButtonSetLabelText(AVToolButton button, ASText text, ASInt32) override {
        // The text is passed through check against m_s.texts before its UTF-16 units are stored as
        // UTF-8.
        liveButton(button)->labelText = framework::WideToUtf8(check(m_s.texts, text)->units);
        sync();
    }
    void AVAlertNote(const char *text) override {
        // A null text becomes an empty line. An interactive window system shows it first; failing
        // that, the sink from setAlertSink receives it; otherwise it goes to stderr.
        std::string t = text ? text : "";
        // On a desktop the alert is a window, as the viewer's would be.
        if (m_s.windows && m_s.windows->interactive())
            m_s.windows->alertNote(t);
        else if (m_s.alertSink)
            m_s.alertSink(t);
        else
            std::fprintf(stderr, "%s\n", t.c_str());
    }
    // One progress monitor is shared by every caller. Its callbacks find their state through the
    // client data, which is always &m_s, so the caller must pass that client data back to them.
    ASProgressMonitor AVAppGetDocProgressMonitor(void **clientData) override {
        if (clientData)
            *clientData = &m_s;
        return &m_s.progressMonitor;
    }
    // Returns nullptr when no check was set with setCancelCheck. The lambda captures nothing, so
    // it converts to a plain function pointer. It reads cancelCheck again through the client data
    // on each call, so a check that is later cleared makes it answer false.
    AVCancelProc AVAppGetCancelProc(void **clientData) override {
        if (clientData)
            *clientData = &m_s;
        if (!m_s.cancelCheck)
            return nullptr;
        return [](void *data) -> ASBool {
            auto *s = static_cast<HostApplication::State *>(data);
            return s->cancelCheck && s->cancelCheck();
        };
    }
    PDDoc AVAppGetActiveDoc() override { return nullptr; } // no document windows here
    ASBool AVDocOpenFromFile(ASPathName path, ASFileSys, const char *) override {
        // The path is checked against the host's paths, and the document is never opened.
        check(m_s.paths, path);
        return false; // the host has no viewer window to show it in
    }
    void AVAppRegisterCommandHandler(ASAtom name, AVCommandHandlerRec *handler) override {
        // The record must be at least as large as this host's AVCommandHandlerRec, so that the
        // fields read below exist.
        if (!handler || handler->size < sizeof(AVCommandHandlerRec))
            throw HostError(hostErrBadParameter, "not a command handler");
        const char *typeName = m_s.atoms.toString(name);
        if (!typeName)
            throw HostError(hostErrBadParameter, "not an atom");
        // The type is recorded before Initialize runs, so a type whose Initialize fails is still
        // listed by batchCommands() and still made by AVCommandNew. Registering one name twice
        // makes two entries, and AVCommandNew uses the first.
        m_s.batchCommands.push_back(HostApplication::BatchCommand{typeName, handler});
        if (handler->Initialize && !handler->Initialize(handler))
            return; // a type that cannot start is registered but does nothing more here
        if (handler->RegisterCommands)
            handler->RegisterCommands(name, handler);
    }
    // Only commands given to AVAppRegisterGlobalCommand are searched, by type name. With several
    // commands of one type, the one returned depends on the set's pointer order.
    AVCommand AVAppFindGlobalCommandByName(ASAtom name) override {
        const char *typeName = m_s.atoms.toString(name);
        for (HostBatchCommand *c : globalCommands)
            if (typeName && c->type == typeName)
                return c;
        return nullptr;
    }
    // liveCommand limits this to commands that AVCommandNew made and that have not been destroyed
    // yet.
    void AVAppRegisterGlobalCommand(AVCommand command) override { globalCommands.insert(liveCommand(command)); }
    // Returns the command's cabinet under name, creating an empty one the first time. Listing it
    // in cabinets lets the live-cabinet checks accept it. Listing it in cabinetChildren keeps the
    // destructor from deleting it, since the command's unique_ptr owns it, and makes
    // AVCommandPutCab refuse it.
    ASCab AVCommandGetCab(AVCommand command, const char *name) override {
        auto &slot = liveCommand(command)->cabinets[needKey(name)];
        if (!slot)
            slot = std::make_unique<HostCabinet>();
        m_s.cabinets.insert(slot.get());
        m_s.cabinetChildren.insert(slot.get());
        return slot.get();
    }
    // Hands cab to the command under name. cab must be live and not marked as a child. It is then
    // removed from cabinets, so live-cabinet checks reject it from then on. A null cab only drops
    // the old entry. The old cabinet is unregistered before reset or erase deletes it.
    void AVCommandPutCab(AVCommand command, const char *name, ASCab cab) override {
        HostBatchCommand *c = liveCommand(command);
        needKey(name);
        if (cab && (m_s.cabinetChildren.count(cab) || !m_s.cabinets.count(cab)))
            throw HostError(hostErrBadParameter, "not a live cabinet of its own");
        if (auto &old = c->cabinets[name]) {
            m_s.cabinets.erase(old.get());
            m_s.cabinetChildren.erase(old.get());
        }
        if (!cab) {
            c->cabinets.erase(name);
            return;
        }
        m_s.cabinets.erase(cab);
        c->cabinets[name].reset(cab);
    }
    // Stays nullptr until AVCommandSetInputs finds a known PDDoc in the inputs.
    PDDoc AVCommandGetPDDoc(AVCommand command) override { return liveCommand(command)->doc; }
    void *AVCommandGetAVDoc(AVCommand command) override {
        liveCommand(command);
        return nullptr; // no document windows here
    }
    AVCommand AVCommandNew(ASAtom name) override {
        // Only the types plug-ins registered exist here: the host itself brings none (it has
        // no script engine, so a "JavaScript" command cannot be made).
        const char *typeName = m_s.atoms.toString(name);
        // The first registered type with this name and a handler is used. An atom with no string,
        // or a type that was never registered, returns nullptr.
        for (const auto &type : m_s.batchCommands)
            if (typeName && type.name == typeName && type.handler) {
                auto command = std::make_unique<HostBatchCommand>();
                command->handler = type.handler;
                command->type = type.name;
                // The UI policy is 0 when an interactive window system is attached and 2
                // otherwise. It is fixed when the command is made; a window system set later does
                // not change it.
                command->uiPolicy = m_s.windows && m_s.windows->interactive() ? 0 : 2;
                HostBatchCommand *made = command.get();
                // commands is the set that liveCommand checks. ownedCommands holds the only owner,
                // so the pointer stays valid until AVCommandDestroy or unloadPlugIns.
                commands.insert(made);
                m_s.ownedCommands.emplace_back(std::move(command));
                // Created runs after the command is registered, so the handler may already call
                // other AVCommand functions on it.
                if (made->handler->Created)
                    made->handler->Created(made);
                return made;
            }
        return nullptr;
    }
    // A clone is stored, so the caller keeps its own config cabinet and must still destroy it.
    void AVCommandSetConfig(AVCommand command, ASCab config) override { keepCopy(command, "Config", config); }
    // A handler without SetParams has the cabinet kept as a clone under "Params" and gets 0.
    // Otherwise the handler's own result is returned and nothing is kept here.
    ASInt32 AVCommandSetParams(AVCommand command, ASCab params) override {
        HostBatchCommand *c = liveCommand(command);
        if (!params || !m_s.cabinets.count(params))
            throw HostError(hostErrBadParameter, "not a live cabinet");
        if (!c->handler->SetParams) {
            keepCopy(command, "Params", params);
            return 0;
        }
        return c->handler->SetParams(c, params);
    }
    // With no GetParams, the caller's cabinet is left as it was.
    void AVCommandGetParams(AVCommand command, ASCab params) override {
        HostBatchCommand *c = liveCommand(command);
        if (!params || !m_s.cabinets.count(params))
            throw HostError(hostErrBadParameter, "not a live cabinet");
        if (c->handler->GetParams)
            c->handler->GetParams(c, params);
    }
    // batchCommandText and batchCommandDescription call this with a cabinet that names the keys
    // they want.
    void AVCommandGetProps(AVCommand command, ASCab props) override {
        HostBatchCommand *c = liveCommand(command);
        if (!props || !m_s.cabinets.count(props))
            throw HostError(hostErrBadParameter, "not a live cabinet");
        if (c->handler->GetProps)
            c->handler->GetProps(c, props);
    }
    void AVCommandSetInputs(AVCommand command, ASCab inputs) override {
        // The copy is made before the document check, so when the check throws, the "Inputs" copy
        // stays and the command's earlier doc is unchanged.
        keepCopy(command, "Inputs", inputs);
        auto &extra = static_cast<ASExtraTable &>(*m_s.table("ASExtra"));
        PDDoc doc = static_cast<PDDoc>(extra.ASCabGetPointer(inputs, "PDDoc", "PDDoc"));
        if (doc && !m_s.documents.count(doc))
            throw HostError(hostErrBadParameter, "not a document");
        liveCommand(command)->doc = doc;
    }
    ASInt32 AVCommandGetUIPolicy(AVCommand command) override { return liveCommand(command)->uiPolicy; }
    // Every command shares the application's monitor and its state.
    ASProgressMonitor AVCommandGetProgressMonitor(AVCommand command, void **clientData) override {
        liveCommand(command);
        return AVAppGetDocProgressMonitor(clientData);
    }
    AVCommandReportProc AVCommandGetReportProc(AVCommand command, void **clientData) override {
        liveCommand(command);
        if (clientData)
            *clientData = &m_s;
        // Reports are dropped when no report sink is set; a null text is passed on as an empty
        // string.
        return [](AVCommand c, ASInt32 type, ASErrorCode error, const char *text, void *data) {
            auto *s = static_cast<HostApplication::State *>(data);
            if (s && s->reportSink)
                s->reportSink(c, type, error, text ? text : "");
        };
    }
    ASInt32 AVCommandShowDialog(AVCommand command) override {
        HostBatchCommand *c = liveCommand(command);
        // Without ShowDialog the result is 0.
        return c->handler->ShowDialog ? c->handler->ShowDialog(c) : 0;
    }
    ASInt32 AVCommandExecute(AVCommand command) override {
        HostBatchCommand *c = liveCommand(command);
        // Without a document the command still runs when it was given inputs: a file this host
        // could not open reaches it with its path and the error, so that it can account for it.
        if (!c->handler->Work || (!c->doc && !c->cabinets.count("Inputs")))
            return 4;
        try {
            return c->handler->Work(c);
        } catch (const HostError &) {
            return 4;
        }
    }
    ASInt32 AVCommandCancel(AVCommand command) override {
        HostBatchCommand *c = liveCommand(command);
        // Without Cancel the result is 3, the same value endBatchSequence starts from for a
        // cancelled run.
        return c->handler->Cancel ? c->handler->Cancel(c) : 3;
    }
    ASInt32 AVCommandReset(AVCommand command) override {
        HostBatchCommand *c = liveCommand(command);
        return c->handler->Reset ? c->handler->Reset(c) : 0;
    }
    void AVCommandDestroy(AVCommand command) override {
        HostBatchCommand *c = liveCommand(command);
        // Destroy runs while the command is still live, so the handler may still query it.
        if (c->handler->Destroy)
            c->handler->Destroy(c);
        // The command's cabinets are taken out of both sets before erase_if drops the owning
        // unique_ptr, so no set keeps a pointer to a freed cabinet.
        for (auto &[key, cab] : c->cabinets) {
            m_s.cabinets.erase(cab.get());
            m_s.cabinetChildren.erase(cab.get());
        }
        commands.erase(c);
        globalCommands.erase(c);
        std::erase_if(m_s.ownedCommands, [c](const auto &owned) { return owned.get() == c; });
    }
    // Cursors are plain integers cast to the AVCursor handle type; a standard cursor's handle is
    // simply its number.
    AVCursor AVSysGetCursor() override { return reinterpret_cast<AVCursor>(cursor); }
    AVCursor AVSysGetStdCursor(ASInt32 number) override { return reinterpret_cast<AVCursor>(intptr_t(number)); }
    void AVSysSetCursor(AVCursor shape) override {
        cursor = reinterpret_cast<intptr_t>(shape);
        // The busy pointer is the window system's wait cursor; any other shape ends it.
        static_cast<WinTable &>(*m_s.table("Win")).WinAppGetWindowSystem()->setWaitCursor(cursor == kBusyCursor);
    }

    // Commands registered as global, and the only ones AVAppFindGlobalCommandByName searches. It
    // is public so that unloadPlugIns can clear it.
    std::set<HostBatchCommand *> globalCommands;
    static constexpr intptr_t kArrowCursor = 0, kBusyCursor = 1112;
    // The current cursor handle returned by AVSysGetCursor; it starts as kArrowCursor.
    intptr_t cursor = kArrowCursor;
    // Every command that AVCommandNew made and AVCommandDestroy has not removed. liveCommand
    // checks this set, and unloadPlugIns empties it.
    std::set<HostBatchCommand *> commands;

private:
    // A linear search of pendingItems: a pointer is accepted only if the host made it, whatever it
    // points at.
    HostMenuItem *liveItem(AVMenuItem item) {
        for (auto &i : m_s.pendingItems)
            if (i.get() == item)
                return item;
        throw HostError(hostErrBadParameter, "not a menu item");
    }
    // The same check as liveItem, against the buttons made by AVToolButtonNew.
    HostToolButton *liveButton(AVToolButton button) {
        for (auto &b : m_s.buttons)
            if (b.get() == button)
                return button;
        throw HostError(hostErrBadParameter, "not a tool button");
    }
    // Replaces the command's cabinet under name with a clone of cab. The old cabinet is
    // unregistered first and freed by the assignment, and the caller keeps cab.
    void keepCopy(AVCommand command, const char *name, ASCab cab) {
        HostBatchCommand *c = liveCommand(command);
        if (!cab || !m_s.cabinets.count(cab))
            throw HostError(hostErrBadParameter, "not a live cabinet");
        if (auto &old = c->cabinets[name]) {
            m_s.cabinets.erase(old.get());
            m_s.cabinetChildren.erase(old.get());
        }
        c->cabinets[name] = cab->clone();
    }
    // Only membership in commands is checked; the pointer is returned unchanged.
    HostBatchCommand *liveCommand(AVCommand command) {
        if (!command || !commands.count(command))
            throw HostError(hostErrBadParameter, "not a command");
        return command;
    }
    // The list of buttons the host shows: those added to a toolbar.
    void sync() {
        // Rebuilt from nothing on every change, in the order the buttons were created, not the
        // order they were added to toolbars.
        m_s.toolButtons.clear();
        for (auto &b : m_s.buttons)
            if (!b->toolbar.empty())
                m_s.toolButtons.push_back(
                    HostApplication::ToolButton{b->name, b->toolbar, b->helpText, b->labelText, b->proc, b->clientData});
    }
};

// A table with only TableBase's behaviour, used for each kTables name without a factory of its
// own: PDFEditWrite, PDSysFont, PDSWrite, PDSRead and PDMetadata.
class Plain : public TableBase<PlainTable> {
public:
    using TableBase::TableBase;
};

} // namespace

namespace {

// Each monitor callback receives the State as client data, and this recovers it.
HostApplication::State &stateOf(void *clientData) { return *static_cast<HostApplication::State *>(clientData); }

// Without a progress sink, the update is only kept in State.
void reportProgress(HostApplication::State &s) {
    if (s.progressSink)
        s.progressSink(s.progress.text, s.progress.value, s.progress.duration);
}

// The monitor's callbacks keep the state and tell the owner's sink.
ASProgressMonitorRec makeProgressMonitor() {
    // Each callback is a captureless lambda, so it fits the record's function pointers; all of
    // them rely on the client data being the State that AVAppGetDocProgressMonitor hands out.
    ASProgressMonitorRec m;
    // Resets the text, value and duration together, then reports.
    m.beginOperation = [](void *c) {
        stateOf(c).progress = {};
        reportProgress(stateOf(c));
    };
    m.endOperation = [](void *c) {
        // Forces the value up to the duration so the sink sees completion: with duration 50 and
        // value 37, it reports 50 of 50.
        stateOf(c).progress.value = stateOf(c).progress.duration;
        reportProgress(stateOf(c));
    };
    // Does not report; the new duration shows up on the next report.
    m.setDuration = [](ASInt32 duration, void *c) { stateOf(c).progress.duration = duration; };
    m.setCurrValue = [](ASInt32 value, void *c) {
        stateOf(c).progress.value = value;
        reportProgress(stateOf(c));
    };
    m.getDuration = [](void *c) { return ASInt32(stateOf(c).progress.duration); };
    m.getCurrValue = [](void *c) { return ASInt32(stateOf(c).progress.value); };
    m.setText = [](ASText text, void *c) {
        // Also silent; a null text clears the stored one.
        stateOf(c).progress.text = text ? framework::WideToUtf8(text->units) : std::string();
    };
    return m;
}

} // namespace

// Returns nullptr for a name that is not in tables. The accessors at the end dereference the
// result, so they need a name the constructor created.
HostTable *HostApplication::State::table(const std::string &name) {
    auto it = tables.find(name);
    return it == tables.end() ? nullptr : it->second.get();
}

// Built on the shared State under the name "AcroView".
std::unique_ptr<HostTable> MakeAcroViewTable(HostApplication::State &s) { return std::make_unique<AcroView>(s, "AcroView"); }
std::unique_ptr<HostTable> MakePlainTable(HostApplication::State &s, const std::string &name) {
    return std::make_unique<Plain>(s, name);
}

HostApplication::HostApplication() : m_state(std::make_unique<State>()) {
    State &s = *m_state;
    s.progressMonitor = makeProgressMonitor();
    s.atoms.fromString(""); // atom 0 is the empty name
    // Tables are created in kTables order, so while a factory runs, s.tables holds only the tables
    // created before it.
    for (const auto &t : kTables) {
        s.tableVersions[t.name] = t.version;
        std::string name = t.name;
        std::unique_ptr<HostTable> table;
        if (name == "Core")
            table = MakeCoreTable(s);
        else if (name == "AcroSupport")
            table = MakeAcroSupportTable(s);
        else if (name == "ASExtra")
            table = MakeASExtraTable(s);
        else if (name == "Cos")
            table = MakeCosTable(s);
        else if (name == "PDModel")
            table = MakePDModelTable(s);
        else if (name == "AcroView")
            table = MakeAcroViewTable(s);
        else if (name == "PagePDEContent")
            table = MakePagePDEContentTable(s);
        else if (name == "PDFEditRead")
            table = MakePDFEditReadTable(s);
        else if (name == "Win")
            table = MakeWinTable(s);
        else
            table = MakePlainTable(s, name);
        s.tables[name] = std::move(table);
    }
    for (const char *menu : kMenus) {
        s.menus[menu] = std::make_unique<HostMenu>();
        s.menus[menu]->name = menu;
    }
}

HostApplication::~HostApplication() {
    State &s = *m_state;
    // What plug-ins left open goes with the host: pages before their documents.
    for (HostWordFinder *f : s.finders)
        delete f;
    for (HostPDEObject *f : s.createdForms)
        delete f;
    for (HostPDEObject *e : s.createdElements)
        delete e;
    for (HostPDEContent *c : s.createdContents)
        delete c;
    for (HostPDEFont *f : s.createdFonts)
        delete f;
    for (HostPDEExtGState *g : s.createdExtGStates)
        delete g;
    for (HostPage *p : s.pages)
        delete p;
    for (HostDocument *d : s.documents)
        delete d;
    for (HostStream *st : s.streams)
        delete st;
    for (HostFile *f : s.files)
        delete f;
    for (HostPath *p : s.paths)
        delete p;
    // Texts held inside cabinets are left to those cabinets.
    for (HostText *t : s.texts)
        if (!s.cabinetTexts.count(t))
            delete t;
    // Cabinets marked as children are left to the commands that hold them.
    for (HostCabinet *c : s.cabinets)
        if (!s.cabinetChildren.count(c))
            delete c;
    delete s.nullObject;
}

// Read back by AVAppGetVersion, which narrows each value to ASInt16.
void HostApplication::setVersion(int major, int minor) {
    m_state->major = major;
    m_state->minor = minor;
}

// Overwrites the version the constructor recorded from kTables, or adds one for a name not listed
// there.
void HostApplication::setTableVersion(const std::string &name, ASUns32 version) { m_state->tableVersions[name] = version; }
// After this, AVMenubarAcquireMenuByName returns nullptr for that name.
void HostApplication::removeMenu(const std::string &name) { m_state->menus.erase(name); }
void HostApplication::setAlertSink(AlertSink sink) { m_state->alertSink = std::move(sink); }
void HostApplication::setProgressSink(ProgressSink sink) { m_state->progressSink = std::move(sink); }
// Not owned. It is consulted by alerts, by the UI policy of new commands, and by AVSysSetCursor
// through the Win table.
void HostApplication::setWindowSystem(hostwin::WindowSystem *windows) { m_state->windows = windows; }

void HostApplication::setReportSink(ReportSink sink) { m_state->reportSink = std::move(sink); }
void HostApplication::setCancelCheck(std::function<bool()> check) { m_state->cancelCheck = std::move(check); }

std::string HostErrorText(const HostApplication::State &s, ASErrorCode code) {
    // Registered codes index errorTexts from kFirstRegisteredError. With three texts,
    // kFirstRegisteredError + 2 gives the third text and + 3 falls through to the switch, where an
    // unlisted code gets the generic message.
    if (code >= kFirstRegisteredError && size_t(code - kFirstRegisteredError) < s.errorTexts.size())
        return s.errorTexts[size_t(code - kFirstRegisteredError)];
    switch (code) {
    case hostErrNoMemory: return "Out of memory.";
    case hostErrBadParameter: return "Bad parameter.";
    case hostErrFileOpen: return "The file could not be opened.";
    case hostErrFileRead: return "The file could not be read.";
    case hostErrFileWrite: return "The file could not be written.";
    case hostErrFileNotFound: return "The file does not exist.";
    case hostErrBadPath: return "Bad file name.";
    case hostErrDocOpen: return "The document could not be opened.";
    case hostErrDocDamaged: return "The document is damaged and could not be repaired.";
    case hostErrNeedsPassword: return "The document needs a password.";
    case hostErrDocSave: return "The document could not be saved.";
    case hostErrPageRange: return "The page range is outside the document.";
    case hostErrBadObject: return "The document holds an object that is damaged.";
    case hostErrCancelled: return "The operation was cancelled.";
    default: return "An error occurred.";
    }
}

// Takes the plug-in through three stages: entry returns its version and setup proc, setup receives
// the Core table and returns a handshake callback, and that callback fills hs with the remaining
// callbacks. Any failure sets reason and keeps nothing. Only a plug-in that gets through export,
// import-and-register and init is stored for unloadPlugIns.
bool HostApplication::loadPlugIn(PIMainProc entry, std::string &reason) {
    ASUns32 version = 0;
    PISetupProc setup = nullptr;
    if (!entry || !entry(kHandshakeVersion, &version, &setup, nullptr) || !setup) {
        reason = "the plug-in's entry point refused to start";
        return false;
    }
    // The entry must report exactly kHandshakeVersion; any other value is refused even if setup
    // succeeded.
    if (version != kHandshakeVersion) {
        reason = "the plug-in speaks another hand-shake version";
        return false;
    }
    PISetupData setupData;
    setupData.handshakeVersion = kHandshakeVersion;
    // The host object itself is the extension ID given to the plug-in.
    setupData.extensionID = this;
    setupData.coreHFT = coreTable();
    if (!setup(kHandshakeVersion, &setupData) || !setupData.handshakeCallback) {
        reason = "the plug-in cannot run on this host (a table it needs is missing)";
        return false;
    }
    PIHandshakeData hs;
    hs.handshakeVersion = kHandshakeVersion;
    if (!setupData.handshakeCallback(kHandshakeVersion, &hs)) {
        reason = "the plug-in refused the hand-shake";
        return false;
    }
    // The three callbacks run in this order and each is optional; a false from one skips the ones
    // after it.
    if ((hs.exportHFTsCallback && !hs.exportHFTsCallback()) ||
        (hs.importReplaceAndRegisterCallback && !hs.importReplaceAndRegisterCallback()) ||
        (hs.initCallback && !hs.initCallback())) {
        reason = "the plug-in failed to initialise";
        return false;
    }
    m_state->plugIns.push_back(hs);
    return true;
}

void HostApplication::unloadPlugIns() {
    // Command types end first: their handlers give back what they hold while the plug-in is
    // still there.
    for (auto &type : m_state->batchCommands)
        if (type.handler && type.handler->Terminate) {
            try {
                type.handler->Terminate(type.handler);
            } catch (const HostError &) {
            }
        }
    // Cabinets held by live commands are taken out of both sets before ownedCommands frees them,
    // so the destructor never sees them.
    for (HostBatchCommand *c : static_cast<AcroView &>(view()).commands)
        for (auto &[key, cab] : c->cabinets) {
            m_state->cabinets.erase(cab.get());
            m_state->cabinetChildren.erase(cab.get());
        }
    static_cast<AcroView &>(view()).commands.clear();
    static_cast<AcroView &>(view()).globalCommands.clear();
    m_state->ownedCommands.clear();
    m_state->batchCommands.clear();
    // Unload callbacks run newest plug-in first.
    for (auto it = m_state->plugIns.rbegin(); it != m_state->plugIns.rend(); ++it)
        if (it->unloadCallback)
            it->unloadCallback();
    m_state->plugIns.clear();
}

const std::vector<HostApplication::MenuItem> &HostApplication::menuItems() const { return m_state->menuItems; }
const std::vector<HostApplication::ToolButton> &HostApplication::toolButtons() const { return m_state->toolButtons; }
const std::vector<HostApplication::BatchCommand> &HostApplication::batchCommands() const {
    return m_state->batchCommands;
}

bool HostApplication::execute(const std::string &name) {
    // Menu items are searched before tool buttons, so a shared name runs the menu item. Entries
    // without a proc are skipped, and the first match runs.
    for (const auto &item : m_state->menuItems)
        if (item.name == name && item.proc) {
            item.proc(item.clientData);
            return true;
        }
    for (const auto &button : m_state->toolButtons)
        if (button.name == name && button.proc) {
            button.proc(button.clientData);
            return true;
        }
    return false;
}

AVCommand HostApplication::beginBatchSequence(const std::string &name) {
    try {
        // A type no plug-in registered, or any HostError raised while making the command, gives
        // nullptr.
        return view().AVCommandNew(core().ASAtomFromString(name.c_str()));
    } catch (const HostError &) {
        return nullptr;
    }
}

int HostApplication::runBatchWork(AVCommand command, PDDoc doc) {
    // The cabinet carries only the document pointer. AVCommandSetInputs copies it, so it is
    // destroyed here whatever happens. A document the host does not know, or a command that is not
    // live, gives 4.
    ASCab inputs = extra().ASCabNew();
    extra().ASCabPutPointer(inputs, "PDDoc", "PDDoc", doc);
    int status = 4;
    try {
        view().AVCommandSetInputs(command, inputs);
        status = view().AVCommandExecute(command);
    } catch (const HostError &) {
        status = 4;
    }
    extra().ASCabDestroy(inputs);
    return status;
}

int HostApplication::runUnopenedBatchWork(AVCommand command, const std::string &path, ASErrorCode openError) {
    // Used for a file that could not be opened. The inputs carry the path as text and the open
    // error as an int but no PDDoc, so the command runs on its "Inputs" copy alone.
    ASCab inputs = extra().ASCabNew();
    int status = 4;
    try {
        ASText text = support().ASTextNew();
        // The UTF-8 path becomes UTF-16 units, and their count is passed as the length.
        const std::u16string units = framework::Utf8ToWide(path);
        support().ASTextSetUnicode(text, units.c_str(), static_cast<ASInt32>(units.size()));
        extra().ASCabPutText(inputs, "Path", text);
        extra().ASCabPutInt(inputs, "OpenError", openError);
        view().AVCommandSetInputs(command, inputs);
        status = view().AVCommandExecute(command);
    } catch (const HostError &) {
        status = 4;
    }
    extra().ASCabDestroy(inputs);
    return status;
}

int HostApplication::endBatchSequence(AVCommand command, bool cancelled) {
    // If the cancel or reset call throws, status stays 3 or 0 and the destroy step is skipped;
    // otherwise the handler's answer is returned.
    int status = cancelled ? 3 : 0;
    try {
        status = cancelled ? view().AVCommandCancel(command) : view().AVCommandReset(command);
        view().AVCommandDestroy(command);
    } catch (const HostError &) {
    }
    return status;
}

namespace {

// Returns an empty string unless the key holds a text value that is not null.
std::string textOf(ASExtraTable &extra, ASCab cab, const char *key) {
    if (extra.ASCabGetType(cab, key) == kASValueText)
        if (ASText text = extra.ASCabGetText(cab, key))
            return framework::WideToUtf8(text->units);
    return {};
}

} // namespace

// Asks the handler for a single property. The key is entered as an int placeholder, GetProps fills
// what it knows, and the result is read only if it became text. Errors give an empty string, and
// the cabinet is destroyed either way.
std::string HostApplication::batchCommandText(AVCommand command, const std::string &key) {
    ASCab props = extra().ASCabNew();
    std::string out;
    try {
        extra().ASCabPutInt(props, key.c_str(), 0); // asked for: only the keys it holds are filled
        view().AVCommandGetProps(command, props);
        out = textOf(extra(), props, key.c_str());
    } catch (const HostError &) {
    }
    extra().ASCabDestroy(props);
    return out;
}

// Reads ParamsDesc as a sub-cabinet keyed "1", "2" and so on, stopping at the first missing
// number: keys 1, 2 and 4 give two lines. A non-text entry gives an empty line.
std::vector<std::string> HostApplication::batchCommandDescription(AVCommand command) {
    ASCab props = extra().ASCabNew();
    std::vector<std::string> lines;
    try {
        extra().ASCabPutInt(props, "ParamsDesc", 0);
        view().AVCommandGetProps(command, props);
        if (ASCab description = extra().ASCabGetCab(props, "ParamsDesc"))
            for (int i = 1; extra().ASCabKnown(description, std::to_string(i).c_str()); ++i)
                lines.push_back(textOf(extra(), description, std::to_string(i).c_str()));
    } catch (const HostError &) {
    }
    extra().ASCabDestroy(props);
    return lines;
}

// Core is handed out as the raw HFT for plug-in setup; the others are typed references that stay
// valid as long as the host lives.
HFT HostApplication::coreTable() { return m_state->table("Core"); }
CoreTable &HostApplication::core() { return static_cast<CoreTable &>(*m_state->table("Core")); }
AcroSupportTable &HostApplication::support() { return static_cast<AcroSupportTable &>(*m_state->table("AcroSupport")); }
ASExtraTable &HostApplication::extra() { return static_cast<ASExtraTable &>(*m_state->table("ASExtra")); }
CosTable &HostApplication::cos() { return static_cast<CosTable &>(*m_state->table("Cos")); }
PDModelTable &HostApplication::pdModel() { return static_cast<PDModelTable &>(*m_state->table("PDModel")); }
AcroViewTable &HostApplication::view() { return static_cast<AcroViewTable &>(*m_state->table("AcroView")); }
WinTable &HostApplication::win() { return static_cast<WinTable &>(*m_state->table("Win")); }
