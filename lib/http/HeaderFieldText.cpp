#include "lib/http/HeaderFieldText.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/StringBuffer.h"

#include <cstring>
#include <strings.h>

namespace vorlane {

namespace {

// Case-insensitive search for LF followed by key; the position of that LF, or null.
const char *findAfterLineFeed(const char *text, const char *key, size_t keyLength)
{
    for (const char *p = std::strchr(text, '\n'); p != nullptr; p = std::strchr(p + 1, '\n'))
        if (strncasecmp(p + 1, key, keyLength) == 0)
            return p;
    return nullptr;
}

} // namespace

bool getHeaderFieldValue(const char *text, const char *name, StringBuffer &out)
{
    if (text == nullptr || name == nullptr)
        return false;
    StringBuffer key(name);
    key.append(":");
    const char *line = nullptr;
    if (strncasecmp(text, key.getString(), key.getSize()) == 0)
        line = text;
    else
        line = findAfterLineFeed(text, key.getString(), key.getSize());
    if (line == nullptr)
        return false;
    getFoldedFieldValue(line, out);
    return true;
}

void getFoldedFieldValue(const char *line, StringBuffer &out)
{
    if (line == nullptr)
        return;
    const char *colon = std::strchr(line, ':');
    if (colon == nullptr)
        return;
    const char *v = colon + 1;
    if (*v == ' ')
        ++v;
    if (*v == '\0')
        return;
    const char *p = v;
    while (*p != '\0') {
        if (*p == '\n' && p[1] != ' ' && p[1] != '\t') {
            ++p;
            break;
        }
        ++p;
    }
    out.appendN(v, static_cast<uint32_t>(p - v));
}

bool getBodyAfterHeader(const char *text, uint32_t length, DataBuffer &out)
{
    if (text == nullptr || length < 5)
        return false;
    // The scan runs over the given length, NUL bytes included: header text never holds one
    // before its blank line, and a body may.
    for (uint32_t i = 0; length - i >= 5; ++i) {
        if (std::memcmp(text + i, "\r\n\r\n", 4) == 0)
            return out.append(text + i + 4, length - i - 4);
    }
    return false;
}

} // namespace vorlane
