// A batch command of the host's batch sequences: the host's command-handler record turned into
// virtual operations. One process-wide object of a subclass exists; the record's callbacks call
// its operations.
#pragma once

#include "platform/framework/FrameworkString.h"
#include "platform/host/HostTables.h"

class CBatchCommand {
public:
    // Statuses returned to the host.
    enum Status : ASInt32 { kReady = 0, kDone = 2, kCancelled = 3, kInError = 4 };

    CBatchCommand();
    virtual ~CBatchCommand();
    CBatchCommand(const CBatchCommand &) = delete;
    CBatchCommand &operator=(const CBatchCommand &) = delete;

    // Destroys the default parameters and frees the handler record.
    virtual void ReleaseResources();
    virtual bool Terminate();
    // Adds the default parameters where the cabinet lacks them.
    virtual void MergeDefaultParams(ASCab params);
    virtual void GetParams(AVCommand command, ASCab params);
    virtual ASInt32 SetParams(AVCommand command, ASCab params);
    virtual void GetProps(AVCommand command, ASCab props);
    virtual void Created(AVCommand command);
    virtual void RegisterCommands();
    virtual ASInt32 ShowDialog(AVCommand command);
    virtual ASInt32 Work(AVCommand command);
    virtual ASInt32 Finish(AVCommand command, ASInt32 status);
    // Fills the default-parameters cabinet (the host's Initialize).
    virtual void StoreDefaultParams() = 0;
    virtual bool ValidateParams(ASCab params);
    // The description of the parameters: texts under "1", "2"...
    virtual void DescribeParams(ASCab params, ASCab description) = 0;
    // The settings dialog over the parameters (edited in place); 1 when they are to be kept.
    virtual int ShowSettingsDialog(ASCab params) = 0;
    virtual bool ExecuteOnDocument(AVCommand command, PDDoc doc, ASCab params, ASProgressMonitor monitor) = 0;
    // A file of the sequence that the host could not open (its path, UTF-8, and the host's error
    // code), so that every file has a result; by default nothing is recorded.
    virtual void RecordUnopened(const char *path, ASErrorCode hostError);

    // The handler record, allocated and cleared; the command named "TLVN:NoName".
    void AllocateHandler();
    void SetName(const char *name);
    // Fills the record with the callbacks of the process-wide command.
    void FillHandler();
    // Registers the record with the host under the name; nothing without a record.
    void RegisterHandler();

    // The Initialize callback's work: the default parameters, inside a guarded section.
    bool Initialize();

    bool m_canDescribeParams = true;
    bool m_canBatch = true;
    bool m_canShowDialog = true;
    CStringA m_groupTitle = "Document";
    CStringA m_genericTitle = "Unknown";
    CStringA m_title = "Undefined";
    ASAtom m_name = ASAtomNull;
    AVCommandHandlerRec *m_handler = nullptr;
    ASCab m_defaultParams = nullptr;
};

// The process-wide command object, made on first use by the function that the module defining
// it (the mail-job engine) installs while the plug-in loads; without one the plug-in registers a
// command that says it is not available.
using BatchCommandObject = CBatchCommand &(*)();
void SetBatchCommand(BatchCommandObject object);
// The command whose record the host calls; null before registration.
CBatchCommand *TheBatchCommand();
// The installed function's object, or null.
CBatchCommand *InstalledBatchCommand();
void SetRegisteredBatchCommand(CBatchCommand *command);
