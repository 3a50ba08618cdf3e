// Attaching the plug-in to the host: the entry point, the table import, the hand-shake, the
// init and unload callbacks, and the toolbar.
#pragma once

#include "platform/host/HostTables.h"

extern "C" bool PlugInMain(ASUns32 appHandshakeVersion, ASUns32 *handshakeVersion, PISetupProc *setupProc,
                           void *hostData);
bool SetupHostInterface(ASUns32 handshakeVersion, PISetupData *data);
bool HandshakeCallback(ASUns32 handshakeVersion, PIHandshakeData *data);
bool PluginInitCallback();
bool PluginUnloadCallback();
// Imports one table: true when one was obtained with a non-zero version.
bool RequestHostTable(const char *name, ASUns32 versionAsked, ASUns32 *versionObtained, HFT *table);
void CreateToolbar();
// Register the batch command.
void RegisterBatchCommand();
// The batch command's work on one document, installed by the mail-job engine, with the command's
// parameters (a whole configuration; null when the command has none); true when the document was
// handled without a failure.
using BatchDocumentWork = bool (*)(PDDoc doc, ASCab params);
void SetBatchDocumentWork(BatchDocumentWork work);
// The account of a file the host could not open (its path and the host's error code), installed
// by the mail-job engine, so that every file of a sequence has a result.
using BatchUnopenedWork = void (*)(const char *path, ASErrorCode hostError);
void SetBatchUnopenedWork(BatchUnopenedWork work);
// The batch command's settings dialog, installed by the user-interface module: edits the
// parameters (a whole configuration) in place; 1 when they are to be kept.
using BatchSettingsDialog = int (*)(ASCab params);
void SetBatchSettingsDialog(BatchSettingsDialog dialog);
// The host's ShowDialog of the batch command: the dialog over a copy of the command's parameters,
// stored back when kept; 0 ready, 3 cancelled.
ASInt32 ShowBatchCommandDialog(AVCommand command);
// Work of the mail-job engine at unload (the batch summary, the temporary files), run before the
// log closes.
using UnloadWork = void (*)();
void SetUnloadWork(UnloadWork work);

// The host version, once asked (AVAppGetVersion).
int HostMajorVersion();
