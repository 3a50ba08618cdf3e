// The plug-in's path toolkit. Paths are Windows paths (backslash separators, drive letters, UNC
// names, the "\\?\" long-path prefix) and the rules below are pure string code; a path becomes a
// POSIX path only at the system call (WindowsPathToPosix). A POSIX path that enters the plug-in
// from outside is turned into the same form with PosixPathToWindowsW/A ("/tmp/a.pdf" becomes
// "\tmp\a.pdf"), so that a rooted path is a full path here.
// Narrow texts are in the process ANSI code page; wide texts are UTF-16.
#pragma once

#include <cstdint>
#include <string>

#include "platform/framework/FrameworkArray.h"
#include "platform/framework/FrameworkMap.h"
#include "platform/framework/FrameworkString.h"
#include "plugin/shell/SystemError.h"

// The name registry of one run: lowered names (A-Z only) to values.
using CNameRegistry = CMap<CStringW, CStringW>;

// ---- Boundary with the operating system -------------------------------------------------------

// The POSIX path (UTF-8 bytes) for a Windows-form path: the long-path prefix is dropped ("\\?\UNC\"
// gives the two leading separators back), a leading drive letter and colon are dropped, and every
// backslash becomes a slash.
std::string WindowsPathToPosix(const CStringW &path);
std::string WindowsPathToPosixA(const CStringA &path);
// The Windows form of a POSIX path: every slash becomes a backslash.
CStringW PosixPathToWindowsW(const std::string &posixPath);
CStringA PosixPathToWindowsA(const std::string &posixPath);
// A text for the user (the activity log, the terminal) with every path of the plug-in's form in it
// ("Cannot open \\tmp\\a.pdf.") turned into the POSIX path the user knows. A path runs from a
// backslash that starts a word to the end of the text, a quote or bracket, or a "." "," or ";" that
// ends the sentence; `wholePath`, when given, is replaced whole first (its name may hold ". ").
CStringW PosixPathsInText(const CStringW &text, const CStringW &wholePath = CStringW());

// ---- Path parts ---------------------------------------------------------------------------------

CStringA GetFileNameA(const CStringA &path);
CStringW GetFileNameW(const CStringW &path);
CStringA GetFileNameNoExtA(const CStringA &path);
CStringW GetFileNameNoExtW(const CStringW &path);
CStringA GetExtensionA(const CStringA &path);
CStringW GetExtensionW(const CStringW &path);
CStringA RemoveExtensionA(const CStringA &path);
CStringW RemoveExtensionW(const CStringW &path);
// With an extension: replaces the text after its dot, true. Without: appends "." and the new
// extension, false. A null extension: false, path unchanged.
bool ChangeExtensionA(CStringA &path, const char *newExtension);
bool ChangeExtensionW(CStringW &path, const char16_t *newExtension);
CStringA GetFolderPathA(const CStringA &path);
CStringW GetFolderPathW(const CStringW &path);
bool GetFolderOfPathA(const CStringA &path, CStringA &folder);
bool SplitFileNameA(const CStringA &path, CStringA &name, bool withExtension);
bool AddTrailingBackslashA(CStringA &folder);
bool AddTrailingBackslashW(CStringW &folder);
int CountBackslashesW(const CStringW &path);
void CollapseDoubledSeparators(CStringW &path);
bool IsNetworkPathW(const CStringW &path);
// Also true, on this platform, for a rooted path ("\tmp\x"): the form POSIX paths take here.
bool IsFullPathW(const CStringW &path);

// ---- Long and short forms, existence and listing ------------------------------------------------

bool MakeLongPathW(const CStringW &path, CStringW &longPath);
// Raises CInvalidArgException on an empty folder path.
bool MakeLongFolderPathW(const CStringW &folder, CStringW &longPath);
// There are no 8.3 names here: an existing path is its own short form; a missing one gives false.
bool GetShortPathW(const CStringW &path, CStringW &shortPath);
bool PathExistsA(const CStringA &path);
bool PathExistsW(const CStringW &path);
// True when the path names an existing folder.
bool FolderExistsW(const CStringW &path);
void ListFilesW(const CStringW &folder, const CStringW &extensionPattern, CArray<CStringW> &files, bool recurse);

// ---- Valid names --------------------------------------------------------------------------------

const char *GetInvalidFileNameChars();
bool IsControlChar(unsigned char c);
bool IsNotPrintableW(char16_t c);
bool MakeValidFileNameA(CStringA &name, char replacement);
bool MakeValidFileNameW(CStringW &name);
bool MakeValidPathW(CStringW &path, char16_t replacement, int maxLength);

class CFilename {
public:
    CFilename() = default;
    explicit CFilename(const CStringA &name) : m_name(name) {}
    virtual ~CFilename() = default;
    bool MakeValid() { return MakeValidFileNameA(m_name, '_'); }
    CStringA m_name;
};

// ---- Unique names -------------------------------------------------------------------------------

bool MakeUniqueFileNameA(CStringA &path);
bool MakeUniqueFileNameW(CStringW &path);
bool MakeUniqueCopyNameA(CStringA &path);
bool MakeUniqueCopyNameW(CStringW &path);
CStringW ReserveUniqueName(CNameRegistry &registry, const CStringW &name);
CStringW ReserveUniqueFileName(CNameRegistry &registry, const CStringW &name, bool skipDisk);
bool IsNameRegistered(const CNameRegistry &registry, const CStringW &name);
void RegisterName(CNameRegistry &registry, const CStringW &name, const CStringW &value = CStringW());

// ---- File operations ----------------------------------------------------------------------------

// Copies one file, replacing the destination; error receives a Windows error code (0 on success).
bool CopyFileLongPath(const CStringW &source, const CStringW &destination, DWORD &error);
// Copies a file, a folder with its content, or the files that a wildcard name matches, into a
// destination (an existing folder receives them under their names); missing folders are created.
bool ShellCopyFiles(const char *source, const char *destination);
// Deletes a file, or a folder with everything in it.
bool DeletePathW(const CStringW &path);
// MD5 of a file as 32 lower-case hexadecimal digits; true when the file could be opened. With
// writeDigestFile the digits go to the path without its extension plus ".md5".
bool FileMD5W(const CStringW &path, CStringA &digest, bool writeDigestFile, uint64_t *fileSize = nullptr);
bool FileMD5A(const CStringA &path, CStringA &digest, bool writeDigestFile, uint64_t *fileSize = nullptr);
