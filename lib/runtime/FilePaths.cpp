// Path texts of the file layer: Windows path rules as pure string code.
#include "lib/runtime/FileSystem.h"

#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "platform/posix/PosixFile.h"

#include <string>
#include <vector>

namespace vorlane {
namespace FileSys {

namespace {

// Every forward slash becomes a backslash so the rules below only look for one separator; a null
// pointer gives an empty string.
std::string withBackslashes(const char *p)
{
    std::string s = p != nullptr ? p : "";
    for (char &c : s)
        if (c == '/')
            c = '\\';
    return s;
}

bool startsWith(const std::string &s, const char *prefix)
{
    return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

bool hasDrive(const std::string &s)
{
    return s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

// Removes "." and ".." segments after a root that stays as it is.
std::string collapse(const std::string &root, const std::string &rest)
{
    std::vector<std::string> parts;
    size_t i = 0;
    // The loop also runs after the last separator so the final segment is seen; for example, rest
    // a\b\..\c gives parts a and c.
    while (i <= rest.size()) {
        size_t j = rest.find('\\', i);
        if (j == std::string::npos)
            j = rest.size();
        const std::string seg = rest.substr(i, j - i);
        if (seg == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        i = j + 1;
    }
    std::string out = root;
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k != 0)
            out += '\\';
        out += parts[k];
    }
    const bool trailing = !rest.empty() && rest.back() == '\\' && !parts.empty();
    if (trailing)
        out += '\\';
    return out;
}

// The stand-in for the system's full-path function: an absolute path text, or false.
bool fullPath(const std::string &in, std::string &out)
{
    const std::string s = withBackslashes(in.c_str());
    if (s.empty())
        return false;
    if (startsWith(s, "\\\\?\\") || startsWith(s, "\\\\.\\")) {
        out = s;
        return true;
    }
    if (startsWith(s, "\\\\")) {
        // \\server\share\rest: the server and share stay as the root.
        size_t server = s.find('\\', 2);
        if (server == std::string::npos) {
            out = s;
            return true;
        }
        size_t share = s.find('\\', server + 1);
        if (share == std::string::npos) {
            out = s;
            return true;
        }
        // The share's separator stays in the root, so \\srv\sh\a\..\b gives \\srv\sh\b; a server
        // without a share is returned unchanged.
        out = collapse(s.substr(0, share + 1), s.substr(share + 1));
        return true;
    }
    if (hasDrive(s)) {
        const std::string rest = s.size() > 2 && s[2] == '\\' ? s.substr(3) : s.substr(2);
        out = collapse(s.substr(0, 2) + "\\", rest);
        return true;
    }
    if (s[0] == '\\') {
        out = collapse("\\", s.substr(1));
        return true;
    }
    std::string cwd;
    if (!platform::currentDirectory(cwd))
        return false;
    const std::string base = withBackslashes(cwd.c_str());
    out = collapse("\\", base.substr(1) + "\\" + s);
    return true;
}

std::string fileNameOf(const std::string &path)
{
    // A bare name is its own last part; only a path needs the full form (and the current
    // directory that a relative one is taken from).
    if (!path.empty() && path != "." && path != ".." && path.find_first_of("\\/:") == std::string::npos)
        return path;
    // A path's last part comes from its full form; a full form ending in a backslash has no name
    // and gives an empty result.
    std::string full;
    if (fullPath(path, full)) {
        const size_t k = full.rfind('\\');
        if (k != std::string::npos && k + 1 < full.size())
            return full.substr(k + 1);
        if (k != std::string::npos)
            return std::string();
    }
    size_t k = path.rfind('\\');
    if (k == std::string::npos)
        k = path.rfind('/');
    return k == std::string::npos ? path : path.substr(k + 1);
}

void trimWhite(std::string &s)
{
    const char *ws = " \t\r\n";
    const size_t a = s.find_first_not_of(ws);
    if (a == std::string::npos) {
        s.clear();
        return;
    }
    s = s.substr(a, s.find_last_not_of(ws) - a + 1);
}

std::string rootRelative(std::string s)
{
    s = withBackslashes(s.c_str());
    if (startsWith(s, "\\\\?\\UNC\\"))
        s = "\\\\" + s.substr(8);
    else if (startsWith(s, "\\\\?\\") || startsWith(s, "\\\\.\\"))
        s = s.substr(4);
    // The server, the share and the separators after them are removed, so \\srv\sh\a\b gives a\b;
    // without a share the result is empty.
    if (startsWith(s, "\\\\")) {
        size_t server = s.find('\\', 2);
        if (server == std::string::npos)
            return std::string();
        size_t share = s.find('\\', server + 1);
        if (share == std::string::npos)
            return std::string();
        size_t k = share;
        while (k < s.size() && s[k] == '\\')
            ++k;
        return s.substr(k);
    }
    if (hasDrive(s)) {
        size_t k = 2;
        while (k < s.size() && s[k] == '\\')
            ++k;
        return s.substr(k);
    }
    size_t k = 0;
    while (k < s.size() && s[k] == '\\')
        ++k;
    return s.substr(k);
}

// With relIsDots, a lone "." or ".." means the directory itself or its parent rather than a name.
void combine(const XString &dir, const std::string &rel, bool relIsDots, XString &out)
{
    std::string d = withBackslashes(const_cast<XString &>(dir).getUtf8());
    trimWhite(d);
    if (d.empty()) {
        out.setFromUtf8(relIsDots && (rel == "." || rel == "..") ? "" : rel.c_str());
        return;
    }
    if (relIsDots && rel == ".") {
        out.setFromUtf8(d.c_str());
        return;
    }
    if (relIsDots && rel == "..") {
        if (d.back() == '\\')
            d.pop_back();
        const size_t k = d.rfind('\\');
        if (k != std::string::npos)
            d = d.substr(0, k) + "\\";
        out.setFromUtf8(d.c_str());
        return;
    }
    if (d.back() != '\\')
        d += '\\';
    // rel loses any drive, share or leading backslash first, so D:\x\y under C:\base gives
    // C:\base\x\y.
    out.setFromUtf8((d + rootRelative(rel)).c_str());
}

} // namespace

void toSystemPath(const char *path, StringBuffer &out)
{
    std::string s = withBackslashes(path);
    // NUL is checked before any prefix is stripped, so only that exact text maps to /dev/null.
    if (s == "NUL") {
        out.setString("/dev/null");
        return;
    }
    // With these rules and the loop below, \\?\C:\a becomes C:/a.
    if (startsWith(s, "\\\\?\\UNC\\"))
        s = "\\\\" + s.substr(8);
    else if (startsWith(s, "\\\\?\\") || startsWith(s, "\\\\.\\"))
        s = s.substr(4);
    for (char &c : s)
        if (c == '\\')
            c = '/';
    out.setString(s.c_str());
}

// Codes not listed here fall into kFileErrOther, and zero alone means no error.
int32_t fileErrorKindOf(uint32_t e)
{
    if (e == 0)
        return kFileErrNone;
    if (e == 5 || e == 32 || e == 33)
        return kFileErrAccess;
    if (e == 2 || e == 3)
        return kFileErrNotFound;
    return kFileErrOther;
}

// C:\a gives \\?\C:\a and \\srv\sh\a gives \\?\UNC\srv\sh\a; NUL and paths with no full form come
// back as given.
void toLongPathForm(const XString &path, XString &out)
{
    const std::string s = const_cast<XString &>(path).getUtf8();
    if (s == "NUL") {
        out.setFromUtf8(s.c_str());
        return;
    }
    std::string full;
    if (!fullPath(s, full)) {
        out.setFromUtf8(s.c_str());
        return;
    }
    if (startsWith(full, "\\\\?\\") || startsWith(full, "\\\\.\\"))
        out.setFromUtf8(full.c_str());
    else if (startsWith(full, "\\\\"))
        out.setFromUtf8(("\\\\?\\UNC" + full.substr(1)).c_str());
    else
        out.setFromUtf8(("\\\\?\\" + full).c_str());
}

void getFullPathXs(const XString &path, XString &out)
{
    const std::string s = const_cast<XString &>(path).getUtf8();
    std::string full;
    out.setFromUtf8(fullPath(s, full) ? full.c_str() : s.c_str());
}

void getFileNamePart(const XString &path, XString &out)
{
    out.setFromUtf8(fileNameOf(const_cast<XString &>(path).getUtf8()).c_str());
}

void removeFileNamePart(XString &path)
{
    std::string s = path.getUtf8();
    const std::string name = fileNameOf(s);
    // The name is cut from the end of the original text, so C:\d\f.txt becomes C:\d\; an empty
    // name leaves the path unchanged.
    if (!name.empty() && name.size() <= s.size()) {
        s.resize(s.size() - name.size());
        path.setFromUtf8(s.c_str());
    }
}

void toRootRelativePath(XString &path) { path.setFromUtf8(rootRelative(path.getUtf8()).c_str()); }

void combineDirAndPath(const XString &dir, const XString &rel, XString &out)
{
    combine(dir, const_cast<XString &>(rel).getUtf8(), true, out);
}

// Only the last part of path is joined, so dir C:\out with \\srv\sh\x\f.txt gives C:\out\f.txt.
void combineDirAndFileName(const XString &dir, const XString &path, XString &out)
{
    combine(dir, fileNameOf(const_cast<XString &>(path).getUtf8()), false, out);
}

bool isAbsolutePath(const char *utf8)
{
    if (utf8 == nullptr)
        return false;
    std::string s = utf8;
    trimWhite(s);
    if (s.empty())
        return false;
    // Any character followed by a colon counts, so C:x is absolute here.
    return s[0] == '/' || s[0] == '\\' || (s.size() > 1 && s[1] == ':');
}

void getCurrentDir(XString &out)
{
    std::string cwd;
    out.setFromUtf8(platform::currentDirectory(cwd) ? cwd.c_str() : "");
}

} // namespace FileSys
} // namespace vorlane
