#include "lib/core/Uu.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/ExtPtrArraySb.h"
#include "lib/core/LogBase.h"

#include <cstring>

namespace vorlane {

namespace {

inline unsigned char uuValue(unsigned char c) { return static_cast<unsigned char>((c - 32) & 63); }
inline char uuChar(unsigned v, bool blankForZero)
{
    return v == 0 ? (blankForZero ? ' ' : '`') : static_cast<char>(v + 32);
}

bool beginsWithNoCase(const char *p, const char *prefix)
{
    for (; *prefix != '\0'; ++p, ++prefix) {
        char c = *p;
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
        if (c != *prefix)
            return false;
    }
    return true;
}

// Start of the line after the one at p (the end of the text when there is none).
const char *nextLine(const char *p)
{
    const char *lf = std::strchr(p, '\n');
    return lf != nullptr ? lf + 1 : p + std::strlen(p);
}

// Start of the first line from p that holds more than blanks, tabs and its line end (of the
// last line when none does): bodies often start with blank lines before the "begin" line.
const char *skipBlankLines(const char *p)
{
    for (const char *c = p;; ++c) {
        if (*c == '\n')
            p = c + 1;
        else if (*c != ' ' && *c != '\t' && *c != '\r')
            return p;
    }
}

// Finds the first line that begins with "begin " (any case), from line starts at or after p.
const char *findBeginLine(const char *p)
{
    while (*p != '\0') {
        if (beginsWithNoCase(p, "begin "))
            return p;
        p = nextLine(p);
    }
    return nullptr;
}

// Parses "begin MODE": after "begin", white space and at least one octal digit. Returns the
// position after the digits, or null.
const char *parseMode(const char *line, uint32_t &mode)
{
    const char *p = line + 5;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p < '0' || *p > '7')
        return nullptr;
    mode = 0;
    while (*p >= '0' && *p <= '7')
        mode = mode * 8 + static_cast<uint32_t>(*p++ - '0');
    return p;
}

// The rest of the line from p without its line end.
void appendRestOfLine(const char *p, StringBuffer &out)
{
    const char *end = p;
    while (*end != '\0' && *end != '\n')
        ++end;
    if (end > p && end[-1] == '\r')
        --end;
    out.appendN(p, static_cast<uint32_t>(end - p));
}

// Decodes data lines from p; stops at a length of 0, at a line starting with "end" when
// stopAtEnd, or at the end of the text.
bool decodeLines(const char *p, bool stopAtEnd, DataBuffer &out)
{
    unsigned char block[512];
    uint32_t k = 0;
    while (*p != '\0') {
        if (*p == '\r' || *p == '\n') {
            // An empty line carries nothing.
            p = nextLine(p);
            continue;
        }
        if (stopAtEnd && std::strncmp(p, "end", 3) == 0)
            break;
        uint32_t owed = uuValue(static_cast<unsigned char>(*p++));
        if (owed == 0)
            break;
        // A line shorter than its length runs on into the next; line ends are not data.
        while (owed != 0) {
            unsigned char v[4];
            int got = 0;
            while (got < 4 && *p != '\0') {
                if (*p == '\r' || *p == '\n') {
                    ++p;
                    continue;
                }
                v[got++] = uuValue(static_cast<unsigned char>(*p++));
            }
            if (got == 0)
                break;
            while (got < 4)
                v[got++] = 0;
            unsigned char b[3] = {static_cast<unsigned char>((v[0] << 2) | (v[1] >> 4)),
                                  static_cast<unsigned char>((v[1] << 4) | (v[2] >> 2)),
                                  static_cast<unsigned char>((v[2] << 6) | v[3])};
            for (int j = 0; j < 3 && owed != 0; ++j, --owed) {
                block[k++] = b[j];
                if (k == sizeof(block)) {
                    if (!out.append(block, k))
                        return false;
                    k = 0;
                }
            }
            if (*p == '\0')
                break;
        }
        if (*p == '\0')
            break;
        p = nextLine(p);
    }
    return out.append(block, k);
}

} // namespace

bool Uu::encode(const DataBuffer &data, const char *mode, const char *fileName, StringBuffer &out) const
{
    if (data.getSize() == 0)
        return true;
    StringBuffer m(mode != nullptr ? mode : "");
    StringBuffer name(fileName != nullptr ? fileName : "");
    m.trimWhitespace();
    name.trimWhitespace();
    if (m.isEmpty())
        m.append("644");
    if (name.isEmpty())
        name.append("file.dat");
    if (!out.append("begin ") || !out.appendSb(m) || !out.appendChar(' ') || !out.appendSb(name) ||
        !out.append("\r\n"))
        return false;
    const unsigned char *b = data.getData();
    const uint32_t n = data.getSize();
    if (!out.ensureRoom(n / 45 * 63 + 80))
        return false;
    char line[64];
    for (uint32_t i = 0; i < n; i += 45) {
        uint32_t count = n - i < 45 ? n - i : 45;
        uint32_t k = 0;
        line[k++] = static_cast<char>(count + 32);
        for (uint32_t j = 0; j < count; j += 3) {
            unsigned b0 = b[i + j];
            unsigned b1 = j + 1 < count ? b[i + j + 1] : 0;
            unsigned b2 = j + 2 < count ? b[i + j + 2] : 0;
            line[k++] = uuChar(b0 >> 2, true);
            line[k++] = uuChar(((b0 & 3) << 4) | (b1 >> 4), false);
            line[k++] = uuChar(((b1 & 15) << 2) | (b2 >> 6), false);
            line[k++] = uuChar(b2 & 63, false);
        }
        line[k++] = '\r';
        line[k++] = '\n';
        if (!out.appendN(line, k))
            return false;
    }
    return out.append("`\r\nend\r\n");
}

bool Uu::decode(const char *text, bool header, DataBuffer &out)
{
    m_fileName.clear();
    if (text == nullptr)
        return !header;
    if (!header && beginsWithNoCase(skipBlankLines(text), "begin "))
        header = true;
    const char *p = text;
    if (header) {
        const char *line = findBeginLine(text);
        if (line == nullptr)
            return false;
        uint32_t mode = 0;
        const char *afterMode = parseMode(line, mode);
        if (afterMode == nullptr || (*afterMode != ' ' && *afterMode != '\t'))
            return false;
        const char *name = afterMode + 1;
        while (*name == ' ' || *name == '\t')
            ++name;
        StringBuffer fileName;
        appendRestOfLine(name, fileName);
        // "begin %o %s" needs a name made of something other than blanks.
        StringBuffer probe;
        probe.setFromSb(fileName);
        if (probe.trimWhitespace(), probe.isEmpty())
            return false;
        m_fileName.takeSb(fileName);
        p = nextLine(line);
    }
    // The "end" line ends the data whether or not a zero-length line came before it.
    return decodeLines(p, true, out);
}

bool Uu::decodeFile(const char *text, DataBuffer &out, StringBuffer &mode, StringBuffer &fileName) const
{
    mode.clear();
    fileName.clear();
    if (text == nullptr)
        return false;
    const char *line = findBeginLine(text);
    if (line == nullptr)
        return false;
    uint32_t value = 0;
    const char *afterMode = parseMode(line, value);
    if (afterMode == nullptr)
        return false;
    char octal[16];
    int k = 0;
    do {
        octal[k++] = static_cast<char>('0' + (value & 7));
        value >>= 3;
    } while (value != 0);
    while (k > 0)
        mode.appendChar(octal[--k]);
    if (*afterMode != ' ' && *afterMode != '\t')
        return false;
    const char *name = afterMode + 1;
    while (*name == ' ' || *name == '\t')
        ++name;
    appendRestOfLine(name, fileName);
    return decodeLines(nextLine(line), true, out);
}

int32_t Uu::decodeAll(const char *text, ExtPtrArray &data, ExtPtrArraySb &names, LogBase &) const
{
    if (text == nullptr)
        return 0;
    int32_t count = 0;
    for (const char *at = std::strstr(text, "begin "); at != nullptr; at = std::strstr(at + 6, "begin ")) {
        DataBuffer *db = DataBuffer::create();
        StringBuffer *name = StringBuffer::create();
        StringBuffer mode;
        bool ok = db != nullptr && name != nullptr && decodeFile(at, *db, mode, *name);
        if (ok && data.appendObject(db)) {
            if (names.appendSb(name)) {
                ++count;
                continue;
            }
            // Keep the two arrays in step.
            data.removeAt(data.getSize() - 1);
        }
        VorlaneObject::deleteObject(db);
        StringBuffer::deleteSb(name);
    }
    return count;
}

int32_t Uu::decodeAllDb(DataBuffer &text, ExtPtrArray &data, ExtPtrArraySb &names, LogBase &log) const
{
    if (!text.appendByte(0))
        return 0;
    int32_t count = decodeAll(reinterpret_cast<const char *>(text.getData()), data, names, log);
    text.shorten(1);
    return count;
}

} // namespace vorlane
