// The procedures behind the plug-in's menu items and toolbar button.
#pragma once

void MainCommand(void *clientData);
void HelpCommand(void *clientData);
void GuideCommand(void *clientData);
void AboutCommand(void *clientData);
// The host's alert note.
void ShowHostAlert(const char *text);
// True when the main command may go on; shows the alert for a host that is too old.
bool CanRunMainCommand();

// The dialogs of the main and about commands, installed by the user-interface module.
using DialogCommand = void (*)();
void SetDialogCommands(DialogCommand mainDialogs, DialogCommand aboutDialog);
// What the commands say while their dialogs are not installed.
extern const char kDialogsNotAvailable[];
