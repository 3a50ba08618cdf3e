// Folder creation and temporary names of the host file system. The host's file system here is the
// POSIX one, so these work on it directly; paths are in the plug-in's Windows form.
#pragma once

#include "platform/framework/FrameworkString.h"

// Creates the folder that contains the path, with every missing folder above it; false on error.
bool AcroCreateParentFolder(const char *path);
bool AcroCreateParentFolderW(const CStringW &path);
// A new, empty temporary file of the user's alone (mode 0600) in $TMPDIR (default /tmp); its
// path goes to the output. Creating the file keeps the name from being taken by anyone else
// before the caller writes it.
bool GetHostTempPathA(CStringA &path);
// True when the path names an existing folder.
bool HostFolderExists(const CStringW &path);

// Every byte below 32 and 127 becomes a blank (the blank-controls option of the PDF text
// conversions).
void BlankControlCharsA(CStringA &text);
// Every code unit below 32 and 127 becomes a blank.
void BlankControlCharsW(CStringW &text);
