/*
 * Keeps every entry's bytes back to back in m_text, with entry i starting at m_offsets[i] and
 * running m_lengths[i] bytes, and m_count counting the entries. appendSb keeps the three in step
 * and undoes a half-done append. splitAndAppend cuts text into pieces and stores each through
 * appendSb. Entries carry no terminator, so getStringAt and qsortCompare copy bytes out by offset
 * and length. appendSb, splitAndAppend, getStringAt, clear and the destructor run while holding
 * the table's critical section through CritSecExitor.
 */
#include "lib/core/StringTable.h"

#include <new>

namespace vorlane {

_voStringTable::~_voStringTable()
{
    // Waits for a thread still inside an operation.
    CritSecExitor lock(this);
    m_text.clear();
    m_offsets.clear();
    m_lengths.clear();
    m_count = 0;
}

_voStringTable *_voStringTable::create() { return new (std::nothrow) _voStringTable(); }

bool _voStringTable::appendSb(bool allowEmpty, const StringBuffer &sb)
{
    CritSecExitor lock(this);
    const uint32_t length = sb.getSize();
    if (length == 0 && !allowEmpty)
        return false;
    // The new entry starts where the text ends now: with "ab" stored, appending "cde" gives offset
    // 2 and length 3.
    const uint32_t offset = m_text.getSize();
    if (length != 0 && !m_text.appendN(sb.getString(), length))
        return false;
    // appendN drops trailing NUL bytes; the entry is what was actually stored.
    const uint32_t stored = m_text.getSize() - offset;
    // Rollback runs in reverse order: a failed offset append removes the bytes just added, and a
    // failed length append also pops the offset.
    if (!m_offsets.append(static_cast<int32_t>(offset))) {
        m_text.shorten(stored);
        return false;
    }
    if (!m_lengths.append(static_cast<int32_t>(stored))) {
        m_offsets.pop();
        m_text.shorten(stored);
        return false;
    }
    ++m_count;
    return true;
}

bool _voStringTable::splitAndAppend(const char *text, char delimiter, bool honourQuotes, bool honourEscapes)
{
    if (text == nullptr)
        return true;
    CritSecExitor lock(this);
    StringBuffer piece;
    char block[255];
    uint32_t used = 0;
    bool escaped = false;
    bool quoted = false;
    // Bytes are gathered in block and moved into piece 255 at a time, or at a split or the end,
    // instead of one append per byte.
    auto flush = [&]() -> bool {
        bool ok = used == 0 || piece.appendN(block, used);
        used = 0;
        return ok;
    };
    for (const char *p = text; *p != '\0'; ++p) {
        const char c = *p;
        bool splits = false;
        // The byte after a backslash is taken as is, even a quote or the delimiter; the backslash
        // itself is stored too.
        if (honourEscapes && escaped) {
            escaped = false;
        } else if (honourEscapes && c == '\\') {
            escaped = true;
        } else if (honourQuotes && c == '"') {
            quoted = !quoted;
        } else if (honourQuotes && quoted) {
            // Inside quotes every byte is part of the piece.
        } else if (c == delimiter) {
            splits = true;
        }
        if (splits) {
            if (!flush())
                return false;
            // The delimiter is not stored; piece is emptied but keeps its memory for the next
            // piece.
            appendSb(true, piece);
            piece.clearKeepMemory();
            continue;
        }
        block[used++] = c;
        if (used == sizeof block && !flush())
            return false;
    }
    if (!flush())
        return false;
    // The last piece is always added, so "a," gives "a" and an empty entry, and an empty text
    // gives one empty entry.
    return appendSb(true, piece);
}

bool _voStringTable::getStringAt(int32_t index, StringBuffer &target)
{
    CritSecExitor lock(this);
    if (index < 0 || index >= m_count)
        return false;
    const int32_t offset = m_offsets.elementAt(index);
    const int32_t length = m_lengths.elementAt(index);
    if (length == 0)
        return true;
    return target.appendN(m_text.getString() + offset, static_cast<uint32_t>(length));
}

void _voStringTable::clear()
{
    CritSecExitor lock(this);
    m_text.clear();
    m_offsets.clear();
    m_lengths.clear();
    m_count = 0;
}

int32_t _voStringTable::qsortCompare(int32_t mode, const void *a, const void *b)
{
    if (a == nullptr || b == nullptr || mode < 10 || mode > 13)
        return 0;
    const int32_t ia = *static_cast<const int32_t *>(a);
    const int32_t ib = *static_cast<const int32_t *>(b);
    if (ia < 0 || ia >= m_count || ib < 0 || ib >= m_count)
        return 0;
    // Entries are copied into the two member scratch buffers because compare takes a terminated
    // string; every call reuses them.
    m_scratchA.clearKeepMemory();
    m_scratchB.clearKeepMemory();
    m_scratchA.appendN(m_text.getString() + m_offsets.elementAt(ia), static_cast<uint32_t>(m_lengths.elementAt(ia)));
    m_scratchB.appendN(m_text.getString() + m_offsets.elementAt(ib), static_cast<uint32_t>(m_lengths.elementAt(ib)));
    switch (mode) {
    case 10:
        return m_scratchA.compare(m_scratchB.getString());
    // Descending order swaps the operands instead of negating the result.
    case 11:
        return m_scratchB.compare(m_scratchA.getString());
    case 12:
        return m_scratchA.compareIgnoreCase(m_scratchB.getString());
    default:
        return m_scratchB.compareIgnoreCase(m_scratchA.getString());
    }
}

} // namespace vorlane
