// The named configurations of the user in the settings file, the name of the current one, and
// single configurations in exported files.
#pragma once

#include "platform/framework/FrameworkArray.h"
#include "plugin/mailjob/MailDocumentCommand.h"

// Array of configurations owned by its holder.
using CConfigurationArray = CArray<CMailDocumentCommand *>;

// The activity-log line of a settings write that failed.
extern const char kSettingsWriteError[];

bool LoadCurrentConfigurationName();
// Whether the settings file can serve a run: missing, present but not readable as settings (the
// reason in words), readable but holding no configuration, or readable with configurations. A run
// never falls back to new-configuration values over a file that does not read.
enum class SettingsFileState { Missing, Unreadable, NoConfiguration, Readable };
SettingsFileState CheckSettingsFile(CStringW &reason);
// Settings of the whole installation kept at the top of the settings file: "SendmailProgram" (the
// mail submission program of the mail-client transport, default /usr/sbin/sendmail) and
// "PasswordPassPhrase" (the pass phrase guarding stored account passwords, default the
// built-in one). Missing keys leave the defaults.
bool LoadSiteSettings();
// What the plug-in reads when it starts, before any configuration is read, written or tested: the
// settings of the whole installation, then the current configuration's name. The desktop program
// and the batch command both start this way.
bool LoadSettingsAtStart();
// The words for a selected configuration the settings file does not hold, after the lead
// ("Cannot email documents."): its name, or that none is selected when the name is empty.
CStringA MissingConfigurationText(const char *lead, const CStringA &name);
// The keys of the settings file that nothing reads, a typing error most likely: at the top, and in
// the named configuration and its "EmailServer" and "Security" cabinets ("EmailServer/Hots"). The
// keys known are those a configuration writes, and the older ones still read.
void FindUnknownSettingsKeys(const char *configurationName, CStringArray &unknown);
// Stores the name into the existing settings file (a missing file is not created); false when
// the write failed.
bool SaveCurrentConfigurationName();
// Replaces the array's contents by the configurations of the settings file (one new
// configuration when there is no file or it holds none); true when the array is not empty
// afterwards.
bool LoadAllConfigurations(CConfigurationArray &configurations);
// Writes the list and the current name; false (and a log line) when the file could not be
// written. Keys of the file that are not the list's stay as they were.
bool SaveAllConfigurations(const CConfigurationArray &configurations);
// A new configuration (the caller's) of that exact name, or null.
CMailDocumentCommand *LoadConfigurationByName(const char *name);
// Destroys every configuration of the array and empties it.
void FreeConfigurations(CConfigurationArray &configurations);
