/*
 * Windows-form path handling for the plug-in: string helpers split, join and clean paths as text,
 * while existence checks, listing, copying and deleting convert to POSIX only at the system call
 * through WindowsPathToPosix. Templates over the string type give the A and W forms of a helper
 * the same rule. Unique-name helpers probe either the disk or a caller-held CNameRegistry keyed by
 * names lowered in A-Z, so one registry must serve every reservation that has to stay distinct.
 * Failures come back as false or, for a single-file copy, as a Windows error code mapped from
 * errno.
 */
#include "plugin/shell/PathUtils.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The character type of the string class, so one template serves CStringA and CStringW.
template <class S> using Ch = typename S::XCHAR;

// Paths reach the plug-in in both forms (a document the host opened has backslashes, one chosen
// in a file dialog has slashes), and neither character can be part of a file name.
template <class S> int lastSeparator(const S &path) {
    // ReverseFind gives -1 for a missing character, so the larger index wins: "C:\a/b.pdf" gives
    // max(2, 4) = 4, and a path with neither gives -1.
    return std::max(path.ReverseFind(Ch<S>('\\')), path.ReverseFind(Ch<S>('/')));
}

// Index of the extension's dot, or -1 when the path has none (a dot before the last separator
// belongs to a folder name).
template <class S> int extensionDot(const S &path) {
    int dot = path.ReverseFind(Ch<S>('.'));
    // "C:\v1.2\file" has its last dot at 5 but its last separator at 7, so the result is -1.
    return dot > lastSeparator(path) ? dot : -1;
}

// With no separator the index is -1 and Mid(0) returns the whole path.
template <class S> S fileNameOf(const S &path) { return path.Mid(lastSeparator(path) + 1); }

template <class S> S fileNameNoExtOf(const S &path) {
    S name = fileNameOf(path);
    // The dot is searched in the name alone, so ".pdf" gives an empty stem.
    int dot = name.ReverseFind(Ch<S>('.'));
    return dot >= 0 ? name.Left(dot) : name;
}

template <class S> S extensionOf(const S &path) {
    int dot = extensionDot(path);
    // The extension is returned without its dot.
    return dot >= 0 ? path.Mid(dot + 1) : S();
}

template <class S> S removeExtension(const S &path) {
    int dot = extensionDot(path);
    return dot >= 0 ? path.Left(dot) : path;
}

template <class S> bool changeExtension(S &path, const Ch<S> *ext) {
    if (!ext)
        return false;
    int dot = extensionDot(path);
    if (dot >= 0) {
        // Left(dot + 1) keeps the dot, so the new extension is given without one: "a.txt" with
        // "pdf" becomes "a.pdf".
        path = path.Left(dot + 1) + ext;
        return true;
    }
    // No extension yet: "a" with "pdf" becomes "a.pdf", yet the result is false.
    path += Ch<S>('.');
    path += ext;
    return false;
}

template <class S> S folderOf(const S &path) {
    if (path.IsEmpty())
        return S();
    int slash = lastSeparator(path);
    // A path with no separator is taken as a folder name itself and gets a backslash: "C:" becomes
    // "C:\".
    if (slash < 0)
        return path + Ch<S>('\\');
    return path.Left(slash + 1);
}

template <class S> bool addTrailingBackslash(S &folder) {
    // Strings shorter than two characters, such as "" or "C", are left as they are and give false.
    if (folder.GetLength() < 2)
        return false;
    Ch<S> last = folder[folder.GetLength() - 1];
    if (last != Ch<S>('\\') && last != Ch<S>('/'))
        folder += Ch<S>('\\');
    return true;
}

// An empty path is refused before stat is called.
bool statPath(const std::string &posix, struct stat &st) { return !posix.empty() && ::stat(posix.c_str(), &st) == 0; }

// Windows file-name matching: case-blind, "*" and "?"; "*.*" matches every name.
bool wildcardMatch(const CStringW &pattern, const CStringW &name) {
    CStringW p(pattern);
    // "*.*" becomes "*" so that names without a dot match too.
    if (p == u"*.*")
        p = u"*";
    // Both sides are lowered and turned into UTF-8 for fnmatch; FNM_NOESCAPE makes a backslash in
    // the pattern a plain character.
    std::string pu = framework::WideToUtf8(CStringW(p).MakeLower().Str());
    std::string nu = framework::WideToUtf8(CStringW(name).MakeLower().Str());
    return fnmatch(pu.c_str(), nu.c_str(), FNM_NOESCAPE) == 0;
}

struct DirEntry {
    CStringW name;
    bool isDir;
};

// The visible entries of a folder (no dot-named ones: those are the hidden entries here), in
// case-blind name order.
std::vector<DirEntry> readFolder(const std::string &posixFolder) {
    std::vector<DirEntry> entries;
    DIR *d = ::opendir(posixFolder.c_str());
    if (!d)
        return entries;
    while (struct dirent *e = ::readdir(d)) {
        // This skips ".", ".." and every other dot-named entry.
        if (e->d_name[0] == '.')
            continue;
        std::string full = posixFolder + "/" + e->d_name;
        struct stat st;
        // stat follows links, so a link to a folder counts as a folder; an entry that cannot be
        // stat-ed counts as a file.
        bool isDir = statPath(full, st) && S_ISDIR(st.st_mode);
        entries.push_back({CStringW(framework::Utf8ToWide(e->d_name)), isDir});
    }
    ::closedir(d);
    std::sort(entries.begin(), entries.end(), [](const DirEntry &a, const DirEntry &b) {
        // Names equal apart from case are ordered case-sensitively, so "A.pdf" and "a.pdf" always
        // come out in the same order.
        int c = a.name.CompareNoCase(b.name);
        return c != 0 ? c < 0 : a.name < b.name;
    });
    return entries;
}

// Linear search with exact, case-sensitive comparison.
bool arrayContains(const CArray<CStringW> &a, const CStringW &s) {
    for (const CStringW &x : a)
        if (x == s)
            return true;
    return false;
}

// Adds matching entries of one folder to files, then, with recurse, walks its subfolders
// depth-first in sorted order; a path that is not an existing folder adds nothing.
void listFiles(const CStringW &folder, const CStringW &pattern, CArray<CStringW> &files, bool recurse) {
    std::string posix = WindowsPathToPosix(folder);
    struct stat st;
    if (!statPath(posix, st) || !S_ISDIR(st.st_mode))
        return;
    CStringW base(folder);
    AddTrailingBackslashW(base);
    std::vector<DirEntry> entries = readFolder(posix);
    // The pattern is an extension pattern: "pdf" gives "*.pdf", and "*" gives "*.*", which matches
    // every name. The mask is tested against folder entries as well.
    const CStringW mask = CStringW(u"*.") + pattern;
    for (const DirEntry &e : entries) {
        if (!wildcardMatch(mask, e.name))
            continue;
        CStringW full = base + e.name;
        // Paths already in the array are not added again, so repeated calls with one array
        // accumulate without duplicates.
        if (!arrayContains(files, full))
            files.Add(full);
    }
    if (!recurse)
        return;
    for (const DirEntry &e : entries)
        if (e.isDir)
            listFiles(base + e.name, pattern, files, true);
}

// A missing path is kept as it is. Otherwise the stem, a count from 1 and the extension fill form
// until exists reports false: "r.pdf" becomes "r_1.pdf", then "r_2.pdf". There is no upper bound
// on the count, and every way out returns true.
template <class S> bool makeUnique(S &path, const Ch<S> *form, bool (*exists)(const S &)) {
    if (!exists(path))
        return true;
    S stem = removeExtension(path), ext = extensionOf(path);
    for (int n = 1;; ++n) {
        S candidate;
        candidate.Format(form, stem.GetString(), n, ext.GetString());
        if (!exists(candidate)) {
            path = candidate;
            return true;
        }
    }
}

CStringW registryKey(const CStringW &name) {
    CStringW key(name);
    // Only A-Z are lowered; other letters keep their case, so "Ä" and "ä" are different keys.
    for (char16_t &c : key.Str())
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c + 32);
    return key;
}

// Copies one regular file's bytes, creating or truncating the destination; error receives the
// Windows code of the first failure.
bool copyOneFile(const std::string &from, const std::string &to, DWORD &error) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = WindowsErrorFromErrno(errno);
        return false;
    }
    struct stat st;
    if (::fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
        // A folder as the source is reported as ERROR_ACCESS_DENIED.
        error = S_ISDIR(st.st_mode) ? ERROR_ACCESS_DENIED : WindowsErrorFromErrno(errno);
        ::close(in);
        return false;
    }
    // The destination takes the source's permission bits, further limited by the process umask.
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) {
        error = WindowsErrorFromErrno(errno);
        ::close(in);
        return false;
    }
    char buf[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        // A read interrupted by a signal is retried.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            error = WindowsErrorFromErrno(errno);
            break;
        }
        if (n == 0)
            break;
        // write may take fewer bytes than asked, so the loop goes on until the whole chunk is
        // written.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0) {
                ok = false;
                error = WindowsErrorFromErrno(errno);
                break;
            }
            done += w;
        }
        if (!ok)
            break;
    }
    // A failing close of the output counts as a failure, but only when nothing failed earlier, so
    // error keeps the first cause.
    if (::close(out) != 0 && ok) {
        ok = false;
        error = WindowsErrorFromErrno(errno);
    }
    ::close(in);
    if (ok)
        error = ERROR_SUCCESS;
    return ok;
}

// Creates every prefix in turn: "/a/b/c" tries "/a", "/a/b" and "/a/b/c" (the empty prefix before
// the leading slash is skipped). EEXIST is accepted, so the closing stat is what tells whether the
// last part really is a folder.
bool makePathFolders(const std::string &posixFolder) {
    if (posixFolder.empty())
        return false;
    std::string partial;
    size_t pos = 0;
    // The loop ends once pos passes the end, which is next + 1 after the last part.
    while (pos <= posixFolder.size()) {
        size_t next = posixFolder.find('/', pos);
        if (next == std::string::npos)
            next = posixFolder.size();
        partial = posixFolder.substr(0, next);
        if (!partial.empty() && ::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
        pos = next + 1;
    }
    struct stat st;
    return statPath(posixFolder, st) && S_ISDIR(st.st_mode);
}

// A file goes to copyOneFile with its error code dropped; a folder is created at the target and
// its entries are copied one by one.
bool copyTree(const std::string &from, const std::string &to) {
    struct stat st;
    if (!statPath(from, st))
        return false;
    DWORD err = 0;
    if (!S_ISDIR(st.st_mode))
        return copyOneFile(from, to, err);
    if (!makePathFolders(to))
        return false;
    DIR *d = ::opendir(from.c_str());
    if (!d)
        return false;
    bool ok = true;
    while (struct dirent *e = ::readdir(d)) {
        if (std::string(e->d_name) == "." || std::string(e->d_name) == "..")
            continue;
        // The recursive call comes before ok, so one failure does not stop the remaining copies;
        // the result is false if any of them failed.
        ok = copyTree(from + "/" + e->d_name, to + "/" + e->d_name) && ok;
    }
    ::closedir(d);
    return ok;
}

bool removeTree(const std::string &posix) {
    struct stat st;
    // lstat makes a link be removed itself rather than followed into its target.
    if (::lstat(posix.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode))
        return ::unlink(posix.c_str()) == 0;
    DIR *d = ::opendir(posix.c_str());
    if (!d)
        return false;
    bool ok = true;
    while (struct dirent *e = ::readdir(d)) {
        if (std::string(e->d_name) == "." || std::string(e->d_name) == "..")
            continue;
        ok = removeTree(posix + "/" + e->d_name) && ok;
    }
    ::closedir(d);
    // rmdir is tried even when some child could not be removed, and then fails on the folder that
    // is not empty.
    return ::rmdir(posix.c_str()) == 0 && ok;
}

} // namespace

// ---- Boundary -----------------------------------------------------------------------------------

std::string WindowsPathToPosix(const CStringW &path) {
    std::u16string p = path.Str();
    // substr(8) drops the whole "\\?\UNC\" prefix, and the two backslashes put back become "//":
    // "\\?\UNC\srv\s\x" gives "//srv/s/x".
    if (p.rfind(u"\\\\?\\UNC\\", 0) == 0)
        p = u"\\\\" + p.substr(8);
    else if (p.rfind(u"\\\\?\\", 0) == 0)
        p = p.substr(4);
    // A drive is dropped only when a separator or the end follows: "C:\a" gives "/a" and "C:"
    // gives "/", while "C:rel" is kept as "C:rel".
    if (p.size() >= 2 && p[1] == u':' && ((p[0] >= u'A' && p[0] <= u'Z') || (p[0] >= u'a' && p[0] <= u'z')) &&
        (p.size() == 2 || p[2] == u'\\' || p[2] == u'/'))
        p = p.size() == 2 ? u"/" : p.substr(2);
    std::replace(p.begin(), p.end(), u'\\', u'/');
    return framework::WideToUtf8(p);
}

std::string WindowsPathToPosixA(const CStringA &path) { return WindowsPathToPosix(CStringW(path)); }

CStringW PosixPathToWindowsW(const std::string &posixPath) {
    std::u16string p = framework::Utf8ToWide(posixPath);
    // Only the separators change; nothing else is added or dropped.
    std::replace(p.begin(), p.end(), u'/', u'\\');
    return CStringW(p);
}

CStringA PosixPathToWindowsA(const std::string &posixPath) { return CStringA(PosixPathToWindowsW(posixPath)); }

CStringW PosixPathsInText(const CStringW &text, const CStringW &wholePath) {
    std::u16string line = text.Str();
    if (!wholePath.IsEmpty()) {
        const std::u16string windows = wholePath.Str(), posix = framework::Utf8ToWide(WindowsPathToPosix(wholePath));
        // The search goes on after the inserted POSIX text, which is never scanned again.
        for (size_t at = line.find(windows); at != std::u16string::npos; at = line.find(windows, at + posix.size()))
            line.replace(at, windows.size(), posix);
    }
    const auto oneOf = [](char16_t c, std::u16string_view set) { return set.find(c) != std::u16string_view::npos; };
    std::u16string out;
    size_t i = 0;
    while (i < line.size()) {
        // A path starts at the beginning or after a space, tab, quote, "(", "<" or ":"; a
        // backslash inside a word, as in "a\b", is copied unchanged.
        const bool wordStart = i == 0 || oneOf(line[i - 1], u" \t\"'(<:");
        // A drive start is a letter, a colon and a backslash.
        const bool drive = i + 2 < line.size() && ((line[i] >= u'A' && line[i] <= u'Z') || (line[i] >= u'a' && line[i] <= u'z')) &&
                           line[i + 1] == u':' && line[i + 2] == u'\\';
        if (!(line[i] == u'\\' || drive) || !wordStart) {
            out += line[i++];
            continue;
        }
        size_t end = i;
        // The path runs to a quote, ")" or ">", or to ".", "," or ";" followed by a space or the
        // end: in "Cannot open \tmp\a.pdf." the path is "\tmp\a.pdf" and the final dot stays
        // outside it.
        while (end < line.size() && !oneOf(line[end], u"\"')>") &&
               !(oneOf(line[end], u".,;") && (end + 1 == line.size() || line[end + 1] == u' ')))
            ++end;
        out += framework::Utf8ToWide(WindowsPathToPosix(CStringW(line.substr(i, end - i))));
        i = end;
    }
    return CStringW(out);
}

// ---- Path parts ---------------------------------------------------------------------------------

CStringA GetFileNameA(const CStringA &path) { return fileNameOf(path); }
CStringW GetFileNameW(const CStringW &path) { return fileNameOf(path); }
CStringA GetFileNameNoExtA(const CStringA &path) { return fileNameNoExtOf(path); }
CStringW GetFileNameNoExtW(const CStringW &path) { return fileNameNoExtOf(path); }
CStringA GetExtensionA(const CStringA &path) { return extensionOf(path); }
CStringW GetExtensionW(const CStringW &path) { return extensionOf(path); }
CStringA RemoveExtensionA(const CStringA &path) { return removeExtension(path); }
CStringW RemoveExtensionW(const CStringW &path) { return removeExtension(path); }
bool ChangeExtensionA(CStringA &path, const char *ext) { return changeExtension(path, ext); }
bool ChangeExtensionW(CStringW &path, const char16_t *ext) { return changeExtension(path, ext); }
CStringA GetFolderPathA(const CStringA &path) { return folderOf(path); }
CStringW GetFolderPathW(const CStringW &path) { return folderOf(path); }

// Folder through the last separator or character not allowed in names: "C:\a\b.pdf" gives "C:\a\"
// and "C:b" gives "C:". False when there is none or it is the first character, as in "\a".
bool GetFolderOfPathA(const CStringA &path, CStringA &folder) {
    folder.Empty();
    int pos = -1;
    for (int i = path.GetLength() - 1; i >= 0; --i)
        if (std::string_view("\\/:?*\"<>|").find(path[i]) != std::string_view::npos) {
            pos = i;
            break;
        }
    if (pos <= 0)
        return false;
    folder = path.Left(pos + 1);
    return true;
}

bool SplitFileNameA(const CStringA &path, CStringA &name, bool withExtension) {
    // The run-time splitter: the name follows the drive and the last separator of either kind;
    // the extension starts at the name's last dot.
    CStringA rest = path;
    // Drive letter and colon are dropped first so that a name such as "C:b" gives "b".
    if (rest.GetLength() >= 2 && rest[1] == ':')
        rest = rest.Mid(2);
    int sep = std::max(rest.ReverseFind('\\'), rest.ReverseFind('/'));
    CStringA file = rest.Mid(sep + 1);
    int dot = file.ReverseFind('.');
    CStringA base = dot >= 0 ? file.Left(dot) : file;
    // The extension keeps its dot: "C:\a\b.tar.gz" gives base "b.tar" and extension ".gz".
    CStringA ext = dot >= 0 ? file.Mid(dot) : CStringA();
    // Base and extension are each capped at 255 characters; the result is always true.
    name = base.Left(255);
    if (withExtension)
        name += ext.Left(255);
    return true;
}

bool AddTrailingBackslashA(CStringA &folder) { return addTrailingBackslash(folder); }
bool AddTrailingBackslashW(CStringW &folder) { return addTrailingBackslash(folder); }

int CountBackslashesW(const CStringW &path) {
    // Counts backslashes only; slashes are not counted.
    return static_cast<int>(std::count(path.Str().begin(), path.Str().end(), u'\\'));
}

void CollapseDoubledSeparators(CStringW &path) {
    // Network paths are left whole so that their leading pair survives.
    if (IsNetworkPathW(path))
        return;
    path.Replace(u"\\\\", u"\\");
    path.Replace(u"//", u"/");
}

bool IsNetworkPathW(const CStringW &path) {
    // Both pairs are recognised, but a mixed start such as "\/" is not.
    return path.GetLength() >= 2 && ((path[0] == u'\\' && path[1] == u'\\') || (path[0] == u'/' && path[1] == u'/'));
}

bool IsFullPathW(const CStringW &path) {
    CStringW p(path);
    // Surrounding blanks are ignored.
    p.Trim();
    if (IsNetworkPathW(p))
        return true;
    // A colon as the second character counts when the path has more than three characters: "C:\a"
    // does, "C:\" does not.
    if (p.GetLength() > 3 && p[1] == u':')
        return true;
    // A POSIX path in its Windows form ("\tmp\x").
    return p.GetLength() > 1 && p[0] == u'\\';
}

// ---- Long and short forms, existence and listing ------------------------------------------------

bool MakeLongPathW(const CStringW &path, CStringW &longPath) {
    // A path that already has the prefix is returned as it is; every path gives true.
    if (path.Left(4) == u"\\\\?\\") {
        longPath = path;
        return true;
    }
    longPath = u"\\\\?\\";
    // "\\srv\s" gives "\\?\UNC\srv\s"; any other path, relative ones included, just gets "\\?\" in
    // front.
    if (path.Left(2) == u"\\\\")
        longPath += CStringW(u"UNC") + path.Mid(1);
    else
        longPath += path;
    return true;
}

bool MakeLongFolderPathW(const CStringW &folder, CStringW &longPath) {
    CStringW f(folder);
    f.Trim();
    // An empty or blank folder raises CInvalidArgException.
    if (f.IsEmpty())
        throw CInvalidArgException();
    // Only a backslash counts as the ending, so a folder ending in a slash gets a backslash after
    // it.
    if (f[f.GetLength() - 1] != u'\\')
        f += u'\\';
    return MakeLongPathW(f, longPath);
}

bool GetShortPathW(const CStringW &path, CStringW &shortPath) {
    shortPath.Empty();
    CStringW longForm;
    MakeLongPathW(path, longForm);
    struct stat st;
    if (!statPath(WindowsPathToPosix(longForm), st))
        return false;
    // The prefix is taken off again, so the result is the path as given, with any "\\?\" prefix it
    // had removed.
    if (longForm.Left(8) == u"\\\\?\\UNC\\")
        shortPath = CStringW(u"\\\\") + longForm.Mid(8);
    else
        shortPath = longForm.Mid(4);
    return !shortPath.IsEmpty();
}

bool PathExistsA(const CStringA &path) { return PathExistsW(CStringW(path)); }

bool PathExistsW(const CStringW &path) {
    CStringW longForm;
    MakeLongPathW(path, longForm);
    struct stat st;
    // stat follows links, so a link whose target is missing counts as missing.
    return statPath(WindowsPathToPosix(longForm), st);
}

bool FolderExistsW(const CStringW &path) {
    struct stat st;
    // No long-form step here; the path is converted directly.
    return statPath(WindowsPathToPosix(path), st) && S_ISDIR(st.st_mode);
}

void ListFilesW(const CStringW &folder, const CStringW &extensionPattern, CArray<CStringW> &files, bool recurse) {
    listFiles(folder, extensionPattern, files, recurse);
}

// ---- Valid names --------------------------------------------------------------------------------

const char *GetInvalidFileNameChars() { return "\"/*?<>:|\t\n\r"; }

// The ASCII control range 0-31 plus DEL.
bool IsControlChar(unsigned char c) { return c < 32 || c == 127; }

bool IsNotPrintableW(char16_t c) { return !framework::IsPrintW(c); }

bool MakeValidFileNameA(CStringA &name, char replacement) {
    // The name is cut to 240 characters first, and the cut does not make the result false.
    if (name.GetLength() > 240)
        name.Truncate(240);
    const std::string_view invalid(GetInvalidFileNameChars());
    bool clean = true;
    for (char &c : name.Str())
        if (invalid.find(c) != std::string_view::npos || c == '\\' || IsControlChar(static_cast<unsigned char>(c))) {
            c = replacement;
            clean = false;
        }
    return clean;
}

bool MakeValidFileNameW(CStringW &name) {
    if (name.GetLength() > 240)
        name.Truncate(240);
    const std::string_view invalid(GetInvalidFileNameChars());
    bool clean = true;
    for (char16_t &c : name.Str())
        if ((c < 0x80 && invalid.find(static_cast<char>(c)) != std::string_view::npos) || c == u'\\' || IsNotPrintableW(c)) {
            c = u'_';
            clean = false;
        }
    // Replace works on non-overlapping pairs, so "___" needs two passes to become "_". Runs
    // already in the name are shortened too, without making the result false.
    while (name.Find(u"__") >= 0)
        name.Replace(u"__", u"_");
    return clean;
}

bool MakeValidPathW(CStringW &path, char16_t replacement, int maxLength) {
    // A negative maxLength means no length limit.
    if (maxLength >= 0 && path.GetLength() > maxLength)
        path.Truncate(maxLength);
    // Separators and ":" are allowed here because a whole path is cleaned, not one name.
    const std::u16string_view invalid(u"<>?*|\"");
    bool clean = true;
    for (char16_t &c : path.Str())
        if (invalid.find(c) != std::u16string_view::npos || IsNotPrintableW(c)) {
            c = replacement;
            clean = false;
        }
    return clean;
}

// ---- Unique names -------------------------------------------------------------------------------

bool MakeUniqueFileNameA(CStringA &path) { return makeUnique<CStringA>(path, "%s_%d.%s", PathExistsA); }
// The two forms differ only in the suffix: "r_1.pdf" for a file name, "r (1).pdf" for a copy name.
bool MakeUniqueFileNameW(CStringW &path) { return makeUnique<CStringW>(path, u"%s_%d.%s", PathExistsW); }
bool MakeUniqueCopyNameA(CStringA &path) { return makeUnique<CStringA>(path, "%s (%d).%s", PathExistsA); }
bool MakeUniqueCopyNameW(CStringW &path) { return makeUnique<CStringW>(path, u"%s (%d).%s", PathExistsW); }

bool IsNameRegistered(const CNameRegistry &registry, const CStringW &name) {
    // Lookup is by the lowered key, so "A.pdf" and "a.pdf" count as one name.
    return registry.PLookup(registryKey(name)) != nullptr;
}

void RegisterName(CNameRegistry &registry, const CStringW &name, const CStringW &value) {
    registry.SetAt(registryKey(name), value);
}

CStringW ReserveUniqueName(CNameRegistry &registry, const CStringW &name) {
    CStringW result(name);
    if (IsNameRegistered(registry, result)) {
        const CStringW stem = RemoveExtensionW(name), ext = GetExtensionW(name);
        // Every try is built from the original stem: "a.pdf" gives "a (1).pdf", then "a (2).pdf",
        // and the name found is registered with an empty value.
        for (int n = 1; IsNameRegistered(registry, result); ++n) {
            result.Format(u"%s (%d)", stem.GetString(), n);
            if (!ext.IsEmpty())
                result += CStringW(u".") + ext;
        }
    }
    RegisterName(registry, result);
    return result;
}

CStringW ReserveUniqueFileName(CNameRegistry &registry, const CStringW &name, bool skipDisk) {
    CStringW result(name);
    // The disk check comes first; the registry loop does not probe the disk again.
    if (!skipDisk)
        MakeUniqueFileNameW(result);
    for (int n = 1; IsNameRegistered(registry, result); ++n) {
        CStringW part;
        part.Format(u" (%d)", n);
        // The part goes before the current last dot, so tries build on each other: "r.pdf" gives
        // "r (1).pdf", then "r (1) (2).pdf".
        int dot = result.ReverseFind(u'.');
        if (dot >= 0)
            result.Insert(dot, part);
        else
            result += part;
    }
    // The value stored is the reserved name itself.
    RegisterName(registry, result, result);
    return result;
}

// ---- File operations ----------------------------------------------------------------------------

bool CopyFileLongPath(const CStringW &source, const CStringW &destination, DWORD &error) {
    CStringW from, to;
    MakeLongPathW(source, from);
    // The long form is stripped again by WindowsPathToPosix, so both paths reach the copy as plain
    // POSIX paths.
    MakeLongPathW(destination, to);
    return copyOneFile(WindowsPathToPosix(from), WindowsPathToPosix(to), error);
}

bool ShellCopyFiles(const char *source, const char *destination) {
    if (!source || !destination)
        return false;
    const std::string from = WindowsPathToPosixA(source), to = WindowsPathToPosixA(destination);
    struct stat st;
    const bool destIsFolder = statPath(to, st) && S_ISDIR(st.st_mode);
    const size_t slash = from.rfind('/');
    // A source with no slash is read from the current folder: "*.pdf" lists ".".
    const std::string fromFolder = slash == std::string::npos ? "." : from.substr(0, slash);
    const std::string fromName = from.substr(slash == std::string::npos ? 0 : slash + 1);
    if (fromName.find_first_of("*?") != std::string::npos) {
        // Wildcards copy the matching files only, into the destination folder.
        if (!destIsFolder && !makePathFolders(to))
            return false;
        DIR *d = ::opendir(fromFolder.c_str());
        if (!d)
            return false;
        bool ok = true, any = false;
        while (struct dirent *e = ::readdir(d)) {
            std::string full = fromFolder + "/" + e->d_name;
            // Unlike ListFilesW this match is case-sensitive, FNM_PERIOD keeps "*" from matching
            // dot-named files, and folders are skipped.
            if (fnmatch(fromName.c_str(), e->d_name, FNM_NOESCAPE | FNM_PERIOD) != 0 || !statPath(full, st) ||
                S_ISDIR(st.st_mode))
                continue;
            DWORD err = 0;
            any = true;
            ok = copyOneFile(full, to + "/" + e->d_name, err) && ok;
        }
        ::closedir(d);
        // No matching file at all also gives false.
        return ok && any;
    }
    if (!statPath(from, st))
        return false;
    // An existing folder receives the source under its own name; otherwise the destination is the
    // target path itself.
    std::string target = destIsFolder ? to + "/" + fromName : to;
    const size_t targetSlash = target.rfind('/');
    // Parent folders are created, except for a target directly under the root.
    if (targetSlash != std::string::npos && targetSlash > 0 && !makePathFolders(target.substr(0, targetSlash)))
        return false;
    return copyTree(from, target);
}

bool DeletePathW(const CStringW &path) {
    std::string posix = WindowsPathToPosix(path);
    // Trailing slashes are removed so that lstat sees the entry itself and "C:\" reduces to "/".
    while (posix.size() > 1 && posix.back() == '/')
        posix.pop_back();
    // An empty path and the root are refused.
    if (posix.empty() || posix == "/")
        return false;
    return removeTree(posix);
}
