/*
 * Bridges the host's command-handler record to one process-wide CBatchCommand object. The record's
 * callbacks are plain functions that forward to gCommand, which SetRegisteredBatchCommand sets;
 * while it is null they return an error status or do nothing. Each command keeps its own state in
 * cabinets the host stores on it: the parameters under "Params", a cached description under
 * "ParamsDesc", and a saved cursor under "CommandState". SetParams drops the cached description
 * and GetProps rebuilds it; Work saves the cursor and Finish puts it back. Host calls run inside
 * HostGuard, and a false result from it becomes kInError or an emptied cabinet. Registration must
 * call AllocateHandler, then FillHandler, then RegisterHandler.
 */
#include "plugin/shell/BatchCommand.h"

#include <cstdlib>
#include <cstring>

#include "platform/framework/CodePageConvert.h"

#include "plugin/shell/Cabinets.h"
#include "plugin/shell/HostAccess.h"

namespace {

// Cabinet keys for each command's data: the parameters, their cached description, and the working
// state that carries the saved cursor from Work to Finish.
constexpr const char *kParams = "Params";
constexpr const char *kParamsDesc = "ParamsDesc";
constexpr const char *kCommandState = "CommandState";
constexpr const char *kCursorKey = "AVCursor";
constexpr ASInt32 kBusyCursor = 1112;
// Work compares the command's UI policy with kInteractive before it shows the busy cursor; the two
// report types below are passed to the host's report procedure for an error and for a warning.
constexpr ASInt32 kInteractive = 0;
constexpr ASInt32 kReportError = 2;
constexpr ASInt32 kReportWarning = 1;

// Constant-initialised: installed while the shared object loads.
BatchCommandObject gObject = nullptr;
// The object that every callback reaches. It is null until SetRegisteredBatchCommand runs, and
// each callback checks it before use.
CBatchCommand *gCommand = nullptr;

// The record's callbacks: plain functions on the one command object.
ASBool initializeProc(AVCommandHandlerRec *) { return gCommand && gCommand->Initialize(); }
// Terminate runs inside HostGuard, so a host exception raised while the cabinet or the record is
// released is held inside the guard.
void terminateProc(AVCommandHandlerRec *) {
    if (gCommand)
        HostGuard([] { gCommand->Terminate(); });
}
void registerCommandsProc(ASAtom, AVCommandHandlerRec *) {
    if (gCommand)
        gCommand->RegisterCommands();
}
void createdProc(AVCommand command) {
    if (gCommand)
        gCommand->Created(command);
}
void destroyProc(AVCommand) {}
// With no registered command, every callback that returns a status returns kInError, so the host
// sees a failure and not success.
ASInt32 setParamsProc(AVCommand command, ASCab params) {
    return gCommand ? gCommand->SetParams(command, params) : CBatchCommand::kInError;
}
void getParamsProc(AVCommand command, ASCab params) {
    if (gCommand)
        gCommand->GetParams(command, params);
}
void getPropsProc(AVCommand command, ASCab props) {
    if (gCommand)
        gCommand->GetProps(command, props);
}
ASInt32 showDialogProc(AVCommand command) {
    return gCommand ? gCommand->ShowDialog(command) : CBatchCommand::kInError;
}
ASInt32 workProc(AVCommand command) { return gCommand ? gCommand->Work(command) : CBatchCommand::kInError; }
// Cancel and Reset both go through Finish and differ only in the status it returns; with no
// command they still return that status.
ASInt32 cancelProc(AVCommand command) {
    return gCommand ? gCommand->Finish(command, CBatchCommand::kCancelled) : CBatchCommand::kCancelled;
}
ASInt32 resetProc(AVCommand command) {
    return gCommand ? gCommand->Finish(command, CBatchCommand::kReady) : CBatchCommand::kReady;
}

// The text enters the cabinet as a host text object, made from the narrow string by
// HostTextFromStringA.
void putText(ASCab cab, const char *key, const CStringA &text) {
    gASExtraHFT->ASCabPutText(cab, key, HostTextFromStringA(text));
}

// Tells the host's batch report about the command's document.
void report(AVCommand command, ASInt32 type, ASErrorCode error, const char *text) {
    HostGuard([&] {
        void *clientData = nullptr;
        // A null procedure means the host gave this command no report, and nothing is sent; the
        // guard contains any failure of the report call.
        if (AVCommandReportProc proc = gAcroViewHFT->AVCommandGetReportProc(command, &clientData))
            proc(command, type, error, text, clientData);
    });
}

} // namespace

void SetBatchCommand(BatchCommandObject object) { gObject = object; }
CBatchCommand *TheBatchCommand() { return gCommand; }
// Calling the installed function makes or returns its object, so a subclass is built on first use.
// With nothing installed this returns null, and the caller chooses another command.
CBatchCommand *InstalledBatchCommand() { return gObject ? &gObject() : nullptr; }
void SetRegisteredBatchCommand(CBatchCommand *command) { gCommand = command; }

CBatchCommand::CBatchCommand() : m_name(ASAtomNull) {}

// The host terminates the command type at unload (ReleaseResources); when the process ends
// without that, the host is gone and takes its memory with it, so nothing is handed back here.
CBatchCommand::~CBatchCommand() = default;

// Each member is set to null before its resource is handed back, so a repeated call finds nothing
// left and does no more work.
void CBatchCommand::ReleaseResources() {
    if (m_defaultParams) {
        ASCab defaults = m_defaultParams;
        m_defaultParams = nullptr;
        gASExtraHFT->ASCabDestroy(defaults);
    }
    if (m_handler) {
        AVCommandHandlerRec *handler = m_handler;
        m_handler = nullptr;
        gCoreHFT->ASfree(handler);
    }
}

bool CBatchCommand::Terminate() {
    ReleaseResources();
    return true;
}

// kASCabAddOnly keeps every key the caller already has and adds only the missing ones, and
// kASCabRecurse does the same inside sub-cabinets. Example: params {A:1} with defaults {A:2, B:3}
// become {A:1, B:3}.
void CBatchCommand::MergeDefaultParams(ASCab params) {
    if (m_defaultParams)
        gASExtraHFT->ASCabMunge(params, m_defaultParams, kASCabAddOnly | kASCabRecurse);
}

// The stored "Params" cabinet is merged into a cleared output. If any host call fails, the output
// is emptied again, so the caller never keeps a cabinet that was only partly copied.
void CBatchCommand::GetParams(AVCommand command, ASCab params) {
    if (!HostGuard([&] {
            gASExtraHFT->ASCabMakeEmpty(params);
            ASCab stored = gAcroViewHFT->AVCommandGetCab(command, kParams);
            gASExtraHFT->ASCabMunge(params, stored, kASCabRecurse);
        }))
        HostGuard([&] { gASExtraHFT->ASCabMakeEmpty(params); });
}

// Works on a duplicate, so the cabinet the host passed in is never changed. A rejected copy is
// destroyed and the status stays kInError.
ASInt32 CBatchCommand::SetParams(AVCommand command, ASCab params) {
    ASInt32 status = kInError;
    HostGuard([&] {
        ASCab copy = gASExtraHFT->ASCabDup(params);
        if (!ValidateParams(copy)) {
            gASExtraHFT->ASCabDestroy(copy);
            return;
        }
        // Parameters nobody gave (the empty cabinet of a new command) stay empty, so that a
        // sequence whose parameters were never set runs the current configuration; given ones
        // are completed with the defaults.
        if (gASExtraHFT->ASCabNumEntries(copy) > 0)
            MergeDefaultParams(copy);
        // The copy goes to the command and is not destroyed here. Clearing "ParamsDesc" next makes
        // the following GetProps describe the new parameters.
        gAcroViewHFT->AVCommandPutCab(command, kParams, copy);
        gAcroViewHFT->AVCommandPutCab(command, kParamsDesc, nullptr);
        status = kReady;
    });
    return status;
}

// An empty props cabinet asks for every property; otherwise only keys already present in props are
// filled in. Example: props holding only "Title" get only the title.
void CBatchCommand::GetProps(AVCommand command, ASCab props) {
    HostGuard([&] {
        const bool all = gASExtraHFT->ASCabNumEntries(props) == 0;
        auto wanted = [&](const char *key) { return all || gASExtraHFT->ASCabKnown(props, key); };
        if (wanted("GroupTitle"))
            putText(props, "GroupTitle", m_groupTitle);
        if (wanted("CanBatch"))
            gASExtraHFT->ASCabPutBool(props, "CanBatch", m_canBatch);
        if (wanted("CanDescribeParams"))
            gASExtraHFT->ASCabPutBool(props, "CanDescribeParams", m_canDescribeParams);
        if (wanted("CanShowDialog"))
            gASExtraHFT->ASCabPutBool(props, "CanShowDialog", m_canShowDialog);
        if (wanted("GenericTitle"))
            putText(props, "GenericTitle", m_genericTitle);
        // The screen name is the generic title; there is no separate member for it.
        if (wanted("ScreenName"))
            putText(props, "ScreenName", m_genericTitle);
        if (wanted("Title"))
            putText(props, "Title", m_title);
        if (wanted(kParamsDesc)) {
            // The description is cached on the command. When the cache is empty, it is built from
            // the command's current parameters, a duplicate is stored as the cache, and the
            // original goes into props. Otherwise props gets a duplicate of the cache, so props
            // and the command never share one cabinet.
            ASCab cached = gAcroViewHFT->AVCommandGetCab(command, kParamsDesc);
            if (gASExtraHFT->ASCabNumEntries(cached) == 0) {
                ASCab params = gASExtraHFT->ASCabNew();
                gAcroViewHFT->AVCommandGetParams(command, params);
                ASCab description = gASExtraHFT->ASCabNew();
                DescribeParams(params, description);
                gASExtraHFT->ASCabDestroy(params);
                gAcroViewHFT->AVCommandPutCab(command, kParamsDesc, gASExtraHFT->ASCabDup(description));
                gASExtraHFT->ASCabPutCab(props, kParamsDesc, description);
            } else {
                gASExtraHFT->ASCabPutCab(props, kParamsDesc, gASExtraHFT->ASCabDup(cached));
            }
        }
    });
}

// A new command starts with an empty parameter cabinet, which SetParams does not complete with
// defaults; the local cabinet is destroyed right after it is handed over.
void CBatchCommand::Created(AVCommand command) {
    HostGuard([&] {
        ASCab empty = gASExtraHFT->ASCabNew();
        gAcroViewHFT->AVCommandSetParams(command, empty);
        gASExtraHFT->ASCabDestroy(empty);
    });
}

// The global command is created and registered only once; a later call finds the command by name
// and stops.
void CBatchCommand::RegisterCommands() {
    HostGuard([&] {
        if (gAcroViewHFT->AVAppFindGlobalCommandByName(m_name))
            return;
        if (AVCommand global = gAcroViewHFT->AVCommandNew(m_name))
            gAcroViewHFT->AVAppRegisterGlobalCommand(global);
    });
}

// The dialog edits a scratch copy of the command's parameters. Only when the dialog returns 1 is
// the copy given back with AVCommandSetParams; otherwise the status is kCancelled. The scratch
// cabinet is destroyed on every path, including when reading the parameters fails after the
// cabinet was made.
ASInt32 CBatchCommand::ShowDialog(AVCommand command) {
    ASCab params = nullptr;
    if (!HostGuard([&] {
            params = gASExtraHFT->ASCabNew();
            gAcroViewHFT->AVCommandGetParams(command, params);
        })) {
        if (params)
            HostGuard([&] { gASExtraHFT->ASCabDestroy(params); });
        return kInError;
    }
    ASInt32 status = kCancelled;
    if (ShowSettingsDialog(params) == 1)
        status = HostGuard([&] { gAcroViewHFT->AVCommandSetParams(command, params); }) ? kReady : kInError;
    HostGuard([&] { gASExtraHFT->ASCabDestroy(params); });
    return status;
}

// Does nothing by default; a subclass that keeps a result for each file overrides it.
void CBatchCommand::RecordUnopened(const char *, ASErrorCode) {}

ASInt32 CBatchCommand::Work(AVCommand command) {
    ASCab params = nullptr, state = nullptr;
    PDDoc doc = nullptr;
    ASProgressMonitor monitor = nullptr;
    // The parameters, document, progress monitor and working state are read in one guarded
    // section; a failure there returns kInError before the cursor or anything else changes.
    if (!HostGuard([&] {
            params = gAcroViewHFT->AVCommandGetCab(command, kParams);
            doc = gAcroViewHFT->AVCommandGetPDDoc(command);
            void *monitorData = nullptr;
            monitor = gAcroViewHFT->AVCommandGetProgressMonitor(command, &monitorData);
            state = gAcroViewHFT->AVCommandGetCab(command, kCommandState);
        }))
        return kInError;
    if (!doc) {
        // A host that could not open a file still calls the command, with the file's path and
        // the error in its inputs.
        CStringW path;
        ASErrorCode code = 0;
        HostGuard([&] {
            ASCab inputs = gAcroViewHFT->AVCommandGetCab(command, "Inputs");
            if (inputs && gASExtraHFT->ASCabKnown(inputs, "Path")) {
                CabGetStringW(path, "Path", inputs, CStringW());
                code = gASExtraHFT->ASCabGetInt(inputs, "OpenError", 0);
            }
        });
        // An unopened file is recorded only when the inputs named a path; the step ends in
        // kInError either way.
        if (!path.IsEmpty())
            RecordUnopened(framework::WideToUtf8(path.Str()).c_str(), code);
        return kInError;
    }
    AVCursor kept = nullptr;
    HostGuard([&] {
        // The busy cursor appears only in an interactive run that has a view document. The
        // previous cursor is saved in the working state, so Finish can put it back when the run is
        // cancelled or reset.
        if (gAcroViewHFT->AVCommandGetUIPolicy(command) == kInteractive && gAcroViewHFT->AVCommandGetAVDoc(command)) {
            kept = gAcroViewHFT->AVSysGetCursor();
            gASExtraHFT->ASCabPutPointer(state, kCursorKey, kCursorKey, kept);
            gAcroViewHFT->AVSysSetCursor(gAcroViewHFT->AVSysGetStdCursor(kBusyCursor));
        }
    });
    bool handled = true;
    ASErrorCode error = 0;
    if (!HostGuard([&] { handled = ExecuteOnDocument(command, doc, params, monitor); }, &error)) {
        report(command, kReportError, error, nullptr);
        return kInError;
    }
    // A document whose e-mails did not all go still ends its step as done; the host's batch
    // report is told, so that the sequence's outcome says so.
    if (!handled)
        report(command, kReportWarning, 0, "Not every e-mail of the document was sent; the activity log has the reasons.");
    // Restoring the cursor also removes it from the state, so a later Finish does not set it a
    // second time.
    HostGuard([&] {
        if (kept) {
            gAcroViewHFT->AVSysSetCursor(kept);
            gASExtraHFT->ASCabRemove(state, kCursorKey);
        }
    });
    return kDone;
}

// Ends the monitor's operation, restores any cursor that Work saved, and drops the working state
// by storing null under its key. The status passed in is returned whether or not the guarded
// section completes.
ASInt32 CBatchCommand::Finish(AVCommand command, ASInt32 status) {
    HostGuard([&] {
        ASCab state = gAcroViewHFT->AVCommandGetCab(command, kCommandState);
        AVCursor kept = gASExtraHFT->ASCabGetPointer(state, kCursorKey, kCursorKey);
        void *monitorData = nullptr;
        ASProgressMonitor monitor = gAcroViewHFT->AVCommandGetProgressMonitor(command, &monitorData);
        // The monitor's own client data: the one the host handed out with it.
        if (monitor && monitor->endOperation)
            monitor->endOperation(monitorData);
        if (kept)
            gAcroViewHFT->AVSysSetCursor(kept);
        gAcroViewHFT->AVCommandPutCab(command, kCommandState, nullptr);
    });
    return status;
}

// Every parameter cabinet is accepted unless a subclass overrides this.
bool CBatchCommand::ValidateParams(ASCab) { return true; }

void CBatchCommand::AllocateHandler() {
    // A record left by an earlier host that ended without terminating the type: our hosts hand
    // out blocks of the C heap, so it is freed here rather than lost.
    std::free(m_handler);
    m_handler = nullptr;
    m_defaultParams = nullptr;
    HostGuard([this] {
        m_handler = static_cast<AVCommandHandlerRec *>(gCoreHFT->ASmalloc(sizeof(AVCommandHandlerRec)));
        if (m_handler) {
            // The record is zeroed, so every callback slot stays null until FillHandler sets it,
            // and its size field holds the record's size.
            std::memset(static_cast<void *>(m_handler), 0, sizeof(AVCommandHandlerRec));
            m_handler->size = sizeof(AVCommandHandlerRec);
        }
        // This placeholder name stays until SetName replaces it; RegisterHandler uses whatever
        // name is set when it runs.
        m_name = gCoreHFT->ASAtomFromString("TLVN:NoName");
    });
}

void CBatchCommand::SetName(const char *name) {
    HostGuard([&] { m_name = gCoreHFT->ASAtomFromString(name); });
}

// The callbacks are the free functions of this file, and they reach the object through gCommand,
// so the record carries no pointer to the object.
void CBatchCommand::FillHandler() {
    if (!m_handler)
        return;
    m_handler->Initialize = &initializeProc;
    m_handler->Terminate = &terminateProc;
    m_handler->RegisterCommands = &registerCommandsProc;
    m_handler->Created = &createdProc;
    m_handler->Destroy = &destroyProc;
    m_handler->SetParams = &setParamsProc;
    m_handler->GetParams = &getParamsProc;
    m_handler->GetProps = &getPropsProc;
    m_handler->ShowDialog = &showDialogProc;
    m_handler->Work = &workProc;
    m_handler->Cancel = &cancelProc;
    m_handler->Reset = &resetProc;
}

// Does nothing without a record, so a failed allocation leaves the command unregistered.
void CBatchCommand::RegisterHandler() {
    if (!m_handler)
        return;
    HostGuard([this] { gAcroViewHFT->AVAppRegisterCommandHandler(m_name, m_handler); });
}

// The host's Initialize callback calls this; it returns false when StoreDefaultParams raises
// inside the guard.
bool CBatchCommand::Initialize() {
    return HostGuard([this] { StoreDefaultParams(); });
}
