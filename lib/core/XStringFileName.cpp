// Repair of file paths that Windows would refuse.
#include "lib/core/LogBase.h"
#include "lib/core/XString.h"

#include <cctype>
#include <string>

namespace vorlane {

namespace {

void replaceAll(std::string &s, const std::string &from, const std::string &to)
{
    // The search resumes after the inserted text, so a replacement that contains the pattern
    // cannot loop.
    for (size_t k = s.find(from); k != std::string::npos; k = s.find(from, k + to.size()))
        s.replace(k, from.size(), to);
}

// The file-name part: the text after the last backslash, else after the last slash.
size_t fileNameStart(const std::string &s)
{
    // A backslash takes priority: in "C:\dir/file" the name starts after the backslash, giving
    // "dir/file".
    size_t k = s.rfind('\\');
    if (k == std::string::npos)
        k = s.rfind('/');
    return k == std::string::npos ? 0 : k + 1;
}

// The match is on a prefix, case-insensitive and including the dot, so "CON.txt" and "LPT1.log"
// match but "con" and "com10.x" do not. device receives the prefix in its original case.
bool isDeviceName(const std::string &name, std::string &device)
{
    std::string lower;
    for (char c : name)
        lower += char(std::tolower(static_cast<unsigned char>(c)));
    static const char *const fixed[] = {"con.", "prn.", "aux.", "nul.", "clock$."};
    for (const char *d : fixed) {
        if (lower.compare(0, std::char_traits<char>::length(d), d) == 0) {
            device = name.substr(0, std::char_traits<char>::length(d));
            return true;
        }
    }
    if ((lower.compare(0, 3, "com") == 0 || lower.compare(0, 3, "lpt") == 0) && lower.size() >= 5 &&
        std::isdigit(static_cast<unsigned char>(lower[3])) && lower[4] == '.') {
        device = name.substr(0, 5);
        return true;
    }
    return false;
}

} // namespace

void XString::fixWindowsFilename(bool flagDeviceNames, LogBase *log)
{
    std::string s = getUtf8();
    const std::string original = s;
    auto note = [&](const char *message, const std::string &before) {
        if (log == nullptr)
            return;
        log->logInfo(message);
        log->logData("filename", before.c_str());
    };

    const size_t colon = s.find(':');
    // A first colon past index 7 is not taken as a drive colon, so every colon becomes "_":
    // "notes/xy:z" becomes "notes/xy_z". An early single colon is left alone, and so is a colon at
    // index 0.
    if (colon != std::string::npos && colon > 7) {
        note("The : character is not allowed in Windows filenames.", s);
        replaceAll(s, ":", "_");
        if (log != nullptr)
            log->logData("modifiedFilename", s.c_str());
    } else if (colon != std::string::npos && colon >= 1 && s.find(':', colon + 1) != std::string::npos) {
        // The first colon belongs to a drive letter and stays.
        note("The : character is not allowed in Windows filenames..", s);
        std::string tail = s.substr(colon + 1);
        replaceAll(tail, ":", "_");
        s = s.substr(0, colon + 1) + tail;
        if (log != nullptr)
            log->logData("modifiedFilename", s.c_str());
    }

    struct Bad {
        char c;
        const char *message;
    };
    static const Bad bad[] = {
        {'|', "The | character is not allowed in Windows filenames."},
        {'?', "The ? character is not allowed in Windows filenames."},
        {'*', "The asterisk character is not allowed in Windows filenames."},
        {'<', "The open-angle-bracket character is not allowed in Windows filenames."},
        {'>', "The close-angle-bracket character is not allowed in Windows filenames."},
        {'"', "The double-quote character is not allowed in Windows filenames."},
    };
    for (const Bad &b : bad) {
        // The long-path prefix holds a "?" that must stay.
        const bool prefix = b.c == '?' && s.compare(0, 3, "\\\\?") == 0;
        const size_t from = prefix ? 3 : 0;
        if (s.find(b.c, from) == std::string::npos)
            continue;
        note(b.message, s);
        for (size_t k = from; k < s.size(); ++k)
            if (s[k] == b.c)
                s[k] = '_';
    }

    std::string noLineEnds;
    for (char c : s)
        if (c != '\r' && c != '\n')
            noLineEnds += c;
    s.swap(noLineEnds);

    // The device check runs on the already repaired name, so "dir\con.txt" becomes "dir\_con.txt".
    if (flagDeviceNames) {
        const size_t start = fileNameStart(s);
        std::string device;
        if (isDeviceName(s.substr(start), device))
            s.insert(s.begin() + static_cast<std::ptrdiff_t>(start), '_');
    }
    // The value is set only when something changed, so an unchanged path keeps its current forms.
    if (s != original)
        setFromUtf8(s.c_str());
}

} // namespace vorlane
