#include "plugin/shell/LanguageTable.h"

#include <cstdio>
#include <string>

#include "platform/framework/FrameworkMap.h"
#include "plugin/shell/PathUtils.h"

namespace {

CMapStringToString &table() {
    static CMapStringToString t;
    return t;
}

bool isCrtSpace(char c) { return c == ' ' || (c >= 9 && c <= 13); }

constexpr size_t kPieceLength = 511; // the reader takes lines in pieces of at most this many bytes

void addLine(std::string line) {
    if (line.size() < 2) // a line feed alone, or one character with none
        return;
    size_t start = 0;
    while (start < line.size() && isCrtSpace(line[start]))
        ++start;
    line.erase(0, start);
    if (line.empty() || line[0] == '#')
        return;
    size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0)
        return;
    std::string key = line.substr(0, eq), text = line.substr(eq + 1);
    while (!key.empty() && isCrtSpace(key.back()))
        key.pop_back();
    while (!text.empty() && isCrtSpace(text.back()))
        text.pop_back();
    table().SetAt(CStringA(key), CStringA(text));
}

} // namespace

bool LoadLanguageTable(const char *path) {
    if (!path)
        return false;
    FILE *f = std::fopen(WindowsPathToPosixA(path).c_str(), "rb");
    if (!f)
        return false;
    std::string data;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        data.append(buf, n);
    std::fclose(f);
    // Text mode: a carriage return before a line feed is dropped.
    std::string text;
    text.reserve(data.size());
    for (size_t i = 0; i < data.size(); ++i)
        if (!(data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n'))
            text += data[i];
    // Pieces end after a line feed or after 511 bytes, whichever comes first.
    size_t pos = 0;
    while (pos < text.size()) {
        size_t lf = text.find('\n', pos);
        size_t end = lf == std::string::npos ? text.size() : lf + 1;
        if (end - pos > kPieceLength)
            end = pos + kPieceLength;
        addLine(text.substr(pos, end - pos));
        pos = end;
    }
    return true;
}

void SetLanguageText(const char *key, const char *text) { table().SetAt(CStringA(key ? key : ""), CStringA(text ? text : "")); }

const char *GetLanguageText(const char *key, const char *defaultText) {
    const CStringA *text = table().PLookup(CStringA(key ? key : ""));
    return text ? text->GetString() : defaultText;
}

void ClearLanguageTable() { table().RemoveAll(); }
