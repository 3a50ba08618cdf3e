/*
 * Implements ParseEngine, a cursor over its own copy of the text that moves forward until
 * setString resets it. Most capture methods save a start, advance m_cursor to a stop condition,
 * then copy the span they passed with appendFrom. Seek and skip methods move the cursor without
 * copying. findNoCase is shared by seekToNoCase and captureThroughNoCase. Each loop ends on the
 * text's zero terminator, so the cursor never runs past it.
 */
#include "lib/core/TextScanner.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/MemUtils.h"

#include <cstring>

namespace vorlane {

namespace {

// strchr would report the terminator as a member of every set, so '\0' is excluded here; otherwise
// skipChars and captureToAnyOf could step past the end.
bool inSet(const char *set, char c) { return c != '\0' && std::strchr(set, c) != nullptr; }

} // namespace

ParseEngine::ParseEngine(const DataBuffer &data) { m_text.appendDb(data); }

bool ParseEngine::setString(const char *text)
{
    bool ok = m_text.setString(text);
    // The cursor is reset whether or not the copy succeeded.
    m_cursor = 0;
    return ok;
}

bool ParseEngine::appendBytes(const void *bytes, uint32_t n)
{
    if (bytes == nullptr || n == 0)
        return false;
    // Copied aside first: the bytes may lie inside the text that is about to grow.
    StringBuffer copy;
    if (!copy.appendN(bytes, n))
        return false;
    return m_text.appendSb(copy);
}

char ParseEngine::nextChar()
{
    char c = current();
    // At the end the cursor stays on the zero byte, so repeated calls keep returning '\0'.
    if (c != '\0')
        ++m_cursor;
    return c;
}

uint32_t ParseEngine::appendFrom(int32_t start, StringBuffer &target)
{
    // Callers pass a start at or before the cursor; for example, start 4 and cursor 9 copy the
    // five bytes at offsets 4 to 8.
    uint32_t n = static_cast<uint32_t>(m_cursor - start);
    if (n != 0)
        target.appendN(m_text.getString() + start, n);
    return n;
}

uint32_t ParseEngine::captureToChar(char b, StringBuffer &target)
{
    const int32_t start = m_cursor;
    const char *text = m_text.getString();
    while (text[m_cursor] != '\0' && text[m_cursor] != b)
        ++m_cursor;
    return appendFrom(start, target);
}

uint32_t ParseEngine::captureToFirstN(const char *stops, int n, StringBuffer &target)
{
    // Only the first n stop bytes are kept, or fewer if stops ends sooner; a two-byte stops string
    // with n of 4 gives count 2. memchr looks at just count bytes, so unused zero slots never
    // match.
    char set[8] = {};
    int count = 0;
    if (stops != nullptr) {
        while (count < n && stops[count] != '\0') {
            set[count] = stops[count];
            ++count;
        }
    }
    const int32_t start = m_cursor;
    const char *text = m_text.getString();
    while (text[m_cursor] != '\0' && std::memchr(set, text[m_cursor], static_cast<size_t>(count)) == nullptr)
        ++m_cursor;
    return appendFrom(start, target);
}

uint32_t ParseEngine::captureToCharOutsideQuotes(char b, StringBuffer &target)
{
    const int32_t start = m_cursor;
    const char *text = m_text.getString();
    bool quoted = false;
    char quote = '\0';
    // Scans with a separate index, so the cursor moves only once an unquoted b is found.
    for (int32_t i = m_cursor; text[i] != '\0'; ++i) {
        char c = text[i];
        if (quoted) {
            if (c == quote)
                quoted = false;
            continue;
        }
        if (c == b) {
            m_cursor = i;
            return appendFrom(start, target);
        }
        if (c == '"' || c == '\'') {
            quoted = true;
            quote = c;
        }
    }
    // The end came first (an unclosed quote, or no b at all): plain search from the start.
    m_cursor = start;
    return captureToChar(b, target);
}

uint32_t ParseEngine::captureToAnyOf(const char *set, StringBuffer &target)
{
    if (set == nullptr || *set == '\0')
        return 0;
    const int32_t start = m_cursor;
    const char *text = m_text.getString();
    while (text[m_cursor] != '\0' && !inSet(set, text[m_cursor]))
        ++m_cursor;
    return appendFrom(start, target);
}

uint32_t ParseEngine::captureToAnyOfUnescaped(const char *set, StringBuffer &target)
{
    if (set == nullptr || *set == '\0')
        return 0;
    const int32_t start = m_cursor;
    const char *text = m_text.getString();
    while (text[m_cursor] != '\0') {
        // The backslash test looks only inside the captured span, so a set byte at the start
        // position always stops the scan.
        if (inSet(set, text[m_cursor]) && !(m_cursor > start && text[m_cursor - 1] == '\\'))
            break;
        ++m_cursor;
    }
    return appendFrom(start, target);
}

int32_t ParseEngine::findNoCase(const char *needle) const
{
    if (needle == nullptr)
        return -1;
    const char *text = m_text.getString();
    const size_t n = std::strlen(needle);
    // k counts the bytes matched at offset i. A full match returns i before the end test, so an
    // empty needle matches at the cursor. For example, needle "br" in "a<BR>" from cursor 0
    // returns 2.
    for (int32_t i = m_cursor;; ++i) {
        size_t k = 0;
        while (k < n && text[i + static_cast<int32_t>(k)] != '\0' &&
               asciiLower(text[i + static_cast<int32_t>(k)]) == asciiLower(needle[k]))
            ++k;
        if (k == n)
            return i;
        if (text[i] == '\0')
            return -1;
    }
}

bool ParseEngine::captureThroughNoCase(const char *text, StringBuffer &target)
{
    int32_t at = findNoCase(text);
    if (at < 0)
        return false;
    const int32_t start = m_cursor;
    // The match itself is captured too and the cursor lands just after it; the result is true even
    // when nothing lay between the cursor and the match.
    m_cursor = at + static_cast<int32_t>(std::strlen(text));
    appendFrom(start, target);
    return true;
}

bool ParseEngine::captureBalanced(char open, char close, int32_t depth, StringBuffer &target)
{
    if (depth == 0)
        return true;
    // A 128-byte block batches the appends; it is flushed whenever it fills, so used never exceeds
    // its size.
    char block[128];
    uint32_t used = 0;
    const char *text = m_text.getString();
    bool balanced = false;
    while (text[m_cursor] != '\0') {
        char c = text[m_cursor++];
        block[used++] = c;
        if (used == sizeof block) {
            target.appendN(block, used);
            used = 0;
        }
        // Unlike the other captures, the byte that brings the depth to 0 is copied. close is
        // tested first, so when open equals close every occurrence lowers the depth. For example,
        // depth 1 on "a(b))x" copies "a(b))" and leaves the cursor on x.
        if (c == close)
            --depth;
        else if (c == open)
            ++depth;
        if (depth == 0) {
            balanced = true;
            break;
        }
    }
    if (used != 0)
        target.appendN(block, used);
    return balanced;
}

bool ParseEngine::seekToNoCase(const char *text)
{
    int32_t at = findNoCase(text);
    if (at < 0)
        return false;
    m_cursor = at;
    return true;
}

bool ParseEngine::seekPast(const char *text)
{
    if (text == nullptr)
        return false;
    const char *from = m_text.getString() + m_cursor;
    const char *hit = std::strstr(from, text);
    if (hit == nullptr)
        return false;
    // Advances by the match's offset from the cursor plus the needle's length.
    m_cursor += static_cast<int32_t>(hit - from) + static_cast<int32_t>(std::strlen(text));
    return true;
}

bool ParseEngine::seekCharBefore(char b, char stop)
{
    const char *text = m_text.getString();
    while (text[m_cursor] != '\0') {
        if (text[m_cursor] == b)
            return true;
        if (text[m_cursor] == stop)
            return false;
        ++m_cursor;
    }
    // Reaching the end counts as success, with the cursor on the zero byte.
    return true;
}

void ParseEngine::skipChars(const char *set)
{
    if (set == nullptr || *set == '\0')
        return;
    const char *text = m_text.getString();
    while (inSet(set, text[m_cursor]))
        ++m_cursor;
}

void ParseEngine::skipAnyOf4(char a, char b, char c, char d)
{
    const char *text = m_text.getString();
    for (;;) {
        char x = text[m_cursor];
        if (x == '\0' || (x != a && x != b && x != c && x != d))
            return;
        ++m_cursor;
    }
}

void ParseEngine::removeCharAfterCursor(char b) { m_text.removeCharFrom(b, static_cast<uint32_t>(m_cursor)); }

} // namespace vorlane
