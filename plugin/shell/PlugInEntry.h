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
// Registers the batch command (the object installed with SetBatchCommand, BatchCommand.h).
void RegisterBatchCommand();
// The current configuration's name in the settings file, installed by the mail-job engine: read
// by the init callback (with the settings of the whole installation, before any command runs),
// written back by the unload callback (only into a file that exists).
using ConfigurationNameWork = bool (*)();
void SetConfigurationNameStore(ConfigurationNameWork load, ConfigurationNameWork save);
// Work of the mail-job engine at unload (the batch summary, the temporary files), run before the
// log closes.
using UnloadWork = void (*)();
void SetUnloadWork(UnloadWork work);

// The host version, once asked (AVAppGetVersion).
int HostMajorVersion();
