/*
 * Reads, writes and reshapes the text tables that the settings editors work on. The line-grammar
 * helpers parse with the parser's default options and quote fields so that they read back
 * unchanged. The editor-text helpers turn line breaks into single CRs and hide second fields.
 * Table files are read through the text-file reader. Both kinds of file are written through
 * replaceFile, which fills a new file beside the target and only then gives it the name. The
 * blocked-address list is read as raw bytes, with text-mode rules applied by hand.
 */
#include "plugin/ui/TableFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>

#include "platform/posix/FileReplace.h"
#include "plugin/document/RegexTextUtils.h"
#include "plugin/shell/PathUtils.h"
#include "plugin/shell/TextFile.h"

namespace tables {

namespace {

// The text that replaces a hidden field; its length is fixed, whatever the field held.
const char16_t kMask[] = u"\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

// Replaces the file at `path` by what `fill` writes into a new file beside it, so that a failure
// never leaves a half-written table behind. The new file is made with mode 0600 and gets `mode`
// before it takes the name.
bool replaceFile(const CStringW &path, mode_t mode, const std::function<bool(int fd, const CStringW &tempPath)> &fill) {
    // The path is made long before it is turned into POSIX form. The fill callback gets the
    // temporary path back in Windows form, so writers that take plug-in paths can open it.
    CStringW longPath;
    MakeLongPathW(path, longPath);
    return platform::replaceFileWith(WindowsPathToPosix(longPath), mode, [&](int fd, const std::string &temp) {
        return fill(fd, PosixPathToWindowsW(temp));
    });
}

// The same six characters that isspace accepts in the "C" locale.
bool isListWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

} // namespace

// ---- Line grammar -------------------------------------------------------------------------------

int ParseTableLine(const CStringW &line, CStringParser &parser) {
    StringParserOptions options; // comma, double quote, no escape, no merging, no empty last field, quotes dropped
    return parser.Parse(line, options);
}

CStringW JoinValueFields(const CStringParser &parser, bool trimSecond, bool &joined) {
    // Example: the fields "a", " b " and "c" with trimSecond give "b,c" and joined true; with only
    // two fields, joined is false and no comma is added.
    joined = parser.GetCount() > 2;
    CStringW value(parser.GetField(1));
    if (trimSecond)
        value.Trim();
    for (int i = 2; i < parser.GetCount(); ++i) {
        value += u',';
        value += parser.GetField(i);
    }
    return value;
}

CStringW KeyForDisplay(const CStringW &key) { return QuoteFieldIfNeeded(key); }

CStringW QuoteFieldIfNeeded(const CStringW &field) {
    // Example: a,b becomes "a,b", and say "hi" becomes "say ""hi""", which the grammar reads back
    // as the original text.
    if (field.Find(u',') < 0 && field.Find(u'"') < 0)
        return field;
    CStringW doubled(field);
    doubled.Replace(u"\"", u"\"\"");
    return CStringW(u"\"") + doubled + u"\"";
}

CStringW StrippedFieldForDisplay(const CStringW &field) {
    CStringW stripped(field);
    // Example: for the field "x" with its quotes, stripping gives x, so the field is wrapped as
    // ""x"". The quoting then doubles those quotes and encloses the result, and reading plus
    // stripping yields "x" again.
    StripQuotesW(stripped);
    return QuoteFieldIfNeeded(stripped == field ? field : CStringW(u"\"") + field + u"\"");
}

void LowerAsciiW(CStringW &text) {
    // Only ASCII A to Z move, by 32 code points to a to z; accented and other letters stay as they
    // are.
    for (char16_t &c : text.Str())
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c + 32);
}

void LowerAsciiA(CStringA &text) {
    for (char &c : text.Str())
        c = framework::ToLowerAscii(c);
}

// ---- Editor texts -------------------------------------------------------------------------------

CStringW ToEditorLineBreaks(const CStringW &text) {
    std::u16string out;
    const std::u16string &in = text.Str();
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        // Example: "a\r\nb\nc\rd" becomes "a\rb\rc\rd". A lone CR is kept, and the CR of a pair is
        // dropped because its LF is turned into the CR.
        if (in[i] == u'\r' && i + 1 < in.size() && in[i + 1] == u'\n')
            continue; // the LF that follows stands for both
        out += in[i] == u'\n' ? u'\r' : in[i];
    }
    return CStringW(std::move(out));
}

CStringW AppendLines(const CStringW &current, const CArray<CStringW> &lines, const char16_t *lineBreak) {
    CStringW text(current);
    for (const CStringW &line : lines) {
        text += lineBreak;
        text += line;
    }
    // Every line gets its break before it, so the current text's last line never runs into the
    // first new one.
    CollapseBlankLinesW(text);
    return text;
}

CStringW MaskSecondFields(const CStringW &text) {
    CStringW out;
    int start = 0;
    const int n = text.GetLength();
    // "start <= n" gives one more pass after the last break, so a trailing break or an empty text
    // still yields an empty final line. Each break character is copied on its own, so a CR LF
    // keeps both characters.
    while (start <= n) {
        int end = start;
        while (end < n && text[end] != u'\r' && text[end] != u'\n')
            ++end;
        CStringW line = text.Mid(start, end - start);
        // The first comma outside quotes ends the key.
        int comma = -1;
        bool quoted = false;
        // A double quote toggles the quoted state, so commas inside a quoted key do not end it.
        for (int i = 0; i < line.GetLength() && comma < 0; ++i) {
            if (line[i] == u'"')
                quoted = !quoted;
            else if (line[i] == u',' && !quoted)
                comma = i;
        }
        // The cut falls after the first outside comma, else after the first tab, else -1, which
        // leaves the line unmasked.
        int cut = comma >= 0 ? comma + 1 : line.Find(u'\t') >= 0 ? line.Find(u'\t') + 1 : -1;
        // Only a field that holds more than white space is hidden. Example: user,pw becomes "user,
        // " plus the mask, while user, is left as it is.
        if (cut >= 0 && !CStringW(line.Mid(cut)).Trim().IsEmpty())
            line = line.Left(cut) + (comma >= 0 ? u" " : u"") + kMask;
        out += line;
        if (end < n)
            out += text[end];
        start = end + 1;
    }
    return out;
}

// ---- Table file ---------------------------------------------------------------------------------

FileResult ReadTableFile(const CStringW &path, CArray<CStringW> &lines) {
    // Cleared first, so a failed open never leaves the caller's old lines in place.
    lines.RemoveAll();
    try {
        CTextFileRead file;
        if (!file.Open(path))
            return FileResult::CannotOpen;
        CStringW line;
        while (file.ReadLine(line)) {
            line.Trim();
            if (!line.IsEmpty())
                lines.Add(line);
        }
    } catch (const CTextFileException &) {
        // Lines gathered before the failure are dropped, so a read error always comes with an
        // empty array.
        lines.RemoveAll();
        return FileResult::ReadError;
    }
    return FileResult::Ok;
}

FileResult WriteTableFile(const CStringW &path, const CStringW &text, bool secret) {
    // The temporary file starts at 0600 and gets this mode only before the rename, so a secret
    // table is never readable by others under either name.
    bool written = replaceFile(path, secret ? 0600 : 0644, [&](int, const CStringW &tempPath) {
        try {
            CTextFileWrite file;
            if (!file.Open(tempPath, CTextFileBase::ENCODING_UTF8, false))
                return false;
            file.Write(text);
            // Close's result is the outcome, so a failure while finishing the file also fails the
            // write and the old file is kept.
            return file.Close();
        } catch (const CTextFileException &) {
            return false;
        }
    });
    return written ? FileResult::Ok : FileResult::CannotCreate;
}

// ---- Blocked-address list file ------------------------------------------------------------------

CStringA NormaliseBlockedEntry(const CStringA &text) {
    const std::string &s = text.Str();
    size_t first = 0, last = s.size();
    while (first < last && isListWhite(s[first]))
        ++first;
    while (last > first && isListWhite(s[last - 1]))
        --last;
    CStringA entry(s.substr(first, last - first));
    LowerAsciiA(entry);
    return entry;
}

FileResult ReadBlockedListFile(const CStringW &path, CArray<CStringA> &entries) {
    entries.RemoveAll();
    CStringW longPath;
    MakeLongPathW(path, longPath);
    // O_CLOEXEC keeps the descriptor out of any child process started while it is open.
    int fd = ::open(WindowsPathToPosix(longPath).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return FileResult::CannotOpen;
    std::string bytes;
    char block[16384];
    for (;;) {
        ssize_t n = ::read(fd, block, sizeof block);
        // A read cut short by a signal is tried again rather than reported as an error.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return FileResult::ReadError;
        }
        if (n == 0)
            break;
        bytes.append(block, size_t(n));
    }
    ::close(fd);
    // Text mode: CR LF reads as LF and Ctrl-Z ends the text; a line is taken in pieces of at most
    // kBlockedLinePiece bytes, a piece ending after its LF; a NUL byte ends the text of its piece.
    bytes.resize(std::min(bytes.size(), bytes.find('\x1A')));
    std::string piece;
    auto take = [&] {
        // Building from c_str stops at the first NUL, which is how a NUL ends the text of its
        // piece.
        CStringA entry = NormaliseBlockedEntry(CStringA(piece.c_str()));
        if (!entry.IsEmpty())
            entries.Add(entry);
        piece.clear();
    };
    for (size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        // Of a CR LF pair only the LF is kept, and it ends the piece. A lone CR stays in the text
        // and is trimmed only at a piece's ends.
        if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            continue;
        piece += c;
        // Example: a 2000-byte line and its LF give two pieces, 1023 bytes and then 977 bytes plus
        // the LF, so two entries.
        if (c == '\n' || int(piece.size()) == kBlockedLinePiece)
            take();
    }
    // A last line without an LF still yields its entry.
    if (!piece.empty())
        take();
    return FileResult::Ok;
}

FileResult WriteBlockedListFile(const CStringW &path, const CArray<CStringA> &entries) {
    std::string bytes;
    for (const CStringA &entry : entries) {
        bytes += entry.Str();
        // The last entry gets its CR LF as well.
        bytes += "\r\n";
    }
    bool written = replaceFile(path, 0644, [&](int fd, const CStringW &) {
        return platform::writeAll(fd, bytes.data(), bytes.size());
    });
    return written ? FileResult::Ok : FileResult::CannotCreate;
}

} // namespace tables
