/*
 * Keeps an element's attributes in two parallel stores. In m_lengths, attribute k has its name
 * length at 2k and its value length at 2k+1. In m_text, every name is followed at once by its
 * value, with no separators. An attribute's bytes are found by summing the lengths before it, so
 * lookups by name walk the pairs in order, and indexed reads go through offsetOf, which starts
 * from the last position asked for. Adding may first lower-case the name and remove same-named
 * entries. Removal shifts later text and lengths down and resets that cursor.
 */
#include "lib/text/XmlAttributeSet.h"

#include "lib/core/ExtIntArray.h"
#include "lib/core/MemUtils.h"
#include "lib/core/StringBuffer.h"

#include <cstring>
#include <new>

namespace vorlane {

namespace {

// A NUL-terminated copy of n bytes: on the stack when short, else in a heap buffer.
class TerminatedCopy {
public:
    // An n below kStackCompare (at most 499) leaves room for the terminator in the 500-byte stack
    // array; longer copies go to the StringBuffer.
    TerminatedCopy(const char *bytes, uint32_t n)
    {
        if (n < AttributeSet::kStackCompare) {
            std::memcpy(m_stack, bytes, n);
            m_stack[n] = '\0';
            m_text = m_stack;
        } else {
            m_heap.appendN(bytes, n);
            m_text = m_heap.getString();
        }
    }
    const char *get() const { return m_text; }

private:
    char m_stack[AttributeSet::kStackCompare];
    StringBuffer m_heap;
    // Points into m_stack or m_heap, so the object must outlive every use of get().
    const char *m_text;
};

// Compares exactly n bytes; the case-insensitive branch uses strnicmpSafe.
bool namesEqual(const char *a, const char *b, uint32_t n, bool caseSensitive)
{
    return caseSensitive ? std::memcmp(a, b, n) == 0 : strnicmpSafe(a, b, n) == 0;
}

} // namespace

AttributeSet::~AttributeSet()
{
    delete m_lengths;
    StringBuffer::deleteSb(m_text);
}

AttributeSet *AttributeSet::create() { return new (std::nothrow) AttributeSet(); }

// Each store is created only when missing, so later calls return at once. A failed array init
// deletes the array, leaving m_lengths null.
bool AttributeSet::ensureStorage()
{
    if (m_lengths == nullptr) {
        ExtIntArray *lengths = ExtIntArray::create();
        if (lengths == nullptr || !lengths->initCapacity(6, 15)) {
            delete lengths;
            return false;
        }
        m_lengths = lengths;
    }
    if (m_text == nullptr) {
        m_text = StringBuffer::create();
        if (m_text == nullptr)
            return false;
    }
    return true;
}

// Two entries per attribute, so 6 entries mean 3 attributes.
int32_t AttributeSet::getNumAttributes() const { return m_lengths == nullptr ? 0 : m_lengths->getSize() / 2; }

// Comparison is exact and case-sensitive. pos adds up each pair's name and value lengths: with
// pairs (4,2) and (3,5), the second name starts at offset 6.
int32_t AttributeSet::findName(const char *name, uint32_t nameLength, uint32_t *offset) const
{
    if (m_lengths == nullptr || m_text == nullptr)
        return -1;
    const char *text = m_text->getString();
    uint32_t pos = 0;
    int32_t count = getNumAttributes();
    for (int32_t k = 0; k < count; ++k) {
        uint32_t nl = static_cast<uint32_t>(m_lengths->elementAt(2 * k));
        uint32_t vl = static_cast<uint32_t>(m_lengths->elementAt(2 * k + 1));
        if (nl == nameLength && std::memcmp(text + pos, name, nl) == 0) {
            if (offset != nullptr)
                *offset = pos;
            return k;
        }
        pos += nl + vl;
    }
    return -1;
}

bool AttributeSet::appendPair(const char *name, uint32_t nameLength, const char *value, uint32_t valueLength)
{
    if (!ensureStorage())
        return false;
    // A null value stores an empty one.
    if (value == nullptr)
        valueLength = 0;
    uint32_t before = m_text->getSize();
    // Room is reserved and the name length pushed before any text is written, so an early failure
    // leaves both stores unchanged.
    if (!m_text->ensureRoom(nameLength + valueLength) || !m_lengths->append(static_cast<int32_t>(nameLength)))
        return false;
    if (!m_lengths->append(static_cast<int32_t>(valueLength))) {
        // Drops the name length just pushed, keeping the array at an even size.
        m_lengths->pop();
        return false;
    }
    // Raw appends: a value never holds NUL, so nothing is trimmed.
    m_text->appendN(name, nameLength);
    if (valueLength != 0)
        m_text->appendN(value, valueLength);
    // A short append is caught by comparing sizes and undone in both stores, so lengths and text
    // stay in step.
    if (m_text->getSize() != before + nameLength + valueLength) {
        m_text->truncateTo(before);
        m_lengths->pop();
        m_lengths->pop();
        return false;
    }
    return true;
}

bool AttributeSet::addAttribute(const char *name, uint32_t nameLength, const char *value, uint32_t valueLength)
{
    // Empty names are ignored and count as success; only a failed copy returns false.
    if (name == nullptr || *name == '\0' || nameLength == 0)
        return true;
    StringBuffer sb;
    if (!sb.appendN(name, nameLength))
        return false;
    return addAttributeSb(sb, value, valueLength);
}

bool AttributeSet::addAttributeSb(StringBuffer &name, const char *value, uint32_t valueLength)
{
    if (m_lowerCaseNames)
        name.toLowerCase();
    // Removal uses the name after lower-casing, so with both options on, "ID" replaces an earlier
    // "id".
    if (m_replaceDups)
        removeAttribute(name.getString());
    return appendPair(name.getString(), name.getSize(), value, valueLength);
}

bool AttributeSet::getAttribute(const char *name, StringBuffer &sb) const
{
    sb.clear();
    if (name == nullptr || *name == '\0')
        return false;
    uint32_t offset = 0;
    uint32_t nl = static_cast<uint32_t>(std::strlen(name));
    int32_t k = findName(name, nl, &offset);
    if (k < 0)
        return false;
    uint32_t vl = static_cast<uint32_t>(m_lengths->elementAt(2 * k + 1));
    // A present attribute with an empty value returns true with sb left empty.
    return vl == 0 || sb.appendN(m_text->getString() + offset + nl, vl);
}

bool AttributeSet::hasAttribute(const char *name) const
{
    if (name == nullptr)
        return false;
    return findName(name, static_cast<uint32_t>(std::strlen(name)), nullptr) >= 0;
}

bool AttributeSet::hasAttrWithValue(const char *name, const char *value) const
{
    if (name == nullptr || m_lengths == nullptr)
        return false;
    if (value == nullptr)
        value = "";
    uint32_t nameLength = static_cast<uint32_t>(std::strlen(name));
    uint32_t valueLength = static_cast<uint32_t>(std::strlen(value));
    const char *text = m_text->getString();
    uint32_t pos = 0;
    int32_t count = getNumAttributes();
    for (int32_t k = 0; k < count; ++k) {
        uint32_t nl = static_cast<uint32_t>(m_lengths->elementAt(2 * k));
        uint32_t vl = static_cast<uint32_t>(m_lengths->elementAt(2 * k + 1));
        // Lengths are compared first, so memcmp runs only on candidates of the right size.
        if (nl == nameLength && vl == valueLength && std::memcmp(text + pos, name, nl) == 0 &&
            std::memcmp(text + pos + nl, value, vl) == 0)
            return true;
        pos += nl + vl;
    }
    return false;
}

bool AttributeSet::hasAttrMatching(const char *name, bool caseSensitive, const char *valuePattern) const
{
    if (name == nullptr || *name == '\0' || m_lengths == nullptr)
        return false;
    if (valuePattern == nullptr)
        valuePattern = "";
    // With "*:lang", the probe "lang" matches both "xml:lang" and plain "lang": the local part is
    // what follows the first colon, or the whole name when there is none.
    bool localOnly = name[0] == '*' && name[1] == ':';
    const char *probe = localOnly ? name + 2 : name;
    uint32_t probeLength = static_cast<uint32_t>(std::strlen(probe));
    const char *text = m_text->getString();
    uint32_t pos = 0;
    int32_t count = getNumAttributes();
    for (int32_t k = 0; k < count; ++k) {
        uint32_t nl = static_cast<uint32_t>(m_lengths->elementAt(2 * k));
        uint32_t vl = static_cast<uint32_t>(m_lengths->elementAt(2 * k + 1));
        const char *n = text + pos;
        bool nameOk;
        if (localOnly) {
            const char *colon = static_cast<const char *>(std::memchr(n, ':', nl));
            const char *local = colon != nullptr ? colon + 1 : n;
            // For "xml:lang", local points at "lang" and localLength is 8 - 4 = 4.
            uint32_t localLength = nl - static_cast<uint32_t>(local - n);
            nameOk = localLength == probeLength && namesEqual(local, probe, localLength, caseSensitive);
        } else {
            nameOk = nl == probeLength && namesEqual(n, probe, nl, caseSensitive);
        }
        if (nameOk) {
            // wildcardMatch takes NUL-terminated text, which the stored value lacks.
            TerminatedCopy value(n + nl, vl);
            // An empty value matches an empty pattern directly, or else only a pattern that
            // matches empty text, such as "*".
            if (vl == 0 ? *valuePattern == '\0' || wildcardMatch("", valuePattern, true)
                        : wildcardMatch(value.get(), valuePattern, true))
                return true;
        }
        pos += nl + vl;
    }
    return false;
}

bool AttributeSet::removeAttribute(const char *name)
{
    if (name == nullptr || m_lengths == nullptr)
        return false;
    uint32_t nameLength = static_cast<uint32_t>(std::strlen(name));
    bool removed = false;
    // Each round removes the first remaining match; the loop stops early once none is left.
    for (int32_t round = 0; round < kMaxRemovals; ++round) {
        uint32_t offset = 0;
        int32_t k = findName(name, nameLength, &offset);
        if (k < 0)
            break;
        uint32_t vl = static_cast<uint32_t>(m_lengths->elementAt(2 * k + 1));
        m_text->removeRange(offset, nameLength + vl);
        // The value length goes first. Removing index 2k first would shift the value length down
        // into 2k, and the second call would take the next name's length.
        m_lengths->removeAt(2 * k + 1);
        m_lengths->removeAt(2 * k);
        // Later offsets have shifted, so the cached cursor goes back to the first attribute.
        m_cursorIndex = 0;
        m_cursorOffset = 0;
        removed = true;
    }
    return removed;
}

uint32_t AttributeSet::offsetOf(int32_t i) const
{
    auto pairLength = [this](int32_t k) {
        return static_cast<uint32_t>(m_lengths->elementAt(2 * k) + m_lengths->elementAt(2 * k + 1));
    };
    // A target below half the cursor's index restarts from zero instead. With the cursor at 10,
    // asking for 3 walks forward from 0, while asking for 7 walks back from 10.
    if (i < m_cursorIndex / 2) {
        m_cursorIndex = 0;
        m_cursorOffset = 0;
    }
    // At most one of these loops runs, moving the cursor to i by adding or subtracting whole pair
    // lengths.
    for (; m_cursorIndex < i; ++m_cursorIndex)
        m_cursorOffset += pairLength(m_cursorIndex);
    for (; m_cursorIndex > i; --m_cursorIndex)
        m_cursorOffset -= pairLength(m_cursorIndex - 1);
    return m_cursorOffset;
}

bool AttributeSet::getAttributeName(int32_t i, StringBuffer &sb) const
{
    sb.clear();
    if (i < 0 || i >= getNumAttributes())
        return false;
    const uint32_t pos = offsetOf(i);
    uint32_t nl = static_cast<uint32_t>(m_lengths->elementAt(2 * i));
    // An empty name succeeds with sb empty.
    return nl == 0 || sb.appendN(m_text->getString() + pos, nl);
}

bool AttributeSet::getAttributeValue(int32_t i, StringBuffer &sb) const
{
    sb.clear();
    if (i < 0 || i >= getNumAttributes())
        return false;
    const uint32_t pos = offsetOf(i);
    uint32_t nl = static_cast<uint32_t>(m_lengths->elementAt(2 * i));
    uint32_t vl = static_cast<uint32_t>(m_lengths->elementAt(2 * i + 1));
    return vl == 0 || sb.appendN(m_text->getString() + pos + nl, vl);
}

bool AttributeSet::writeAttributes(StringBuffer &sb) const
{
    int32_t count = getNumAttributes();
    if (count == 0)
        return true;
    const char *text = m_text->getString();
    uint32_t pos = 0;
    // Escaped bytes are staged and appended in runs rather than one append per character.
    char stage[160];
    // The longest replacement, "&quot;" or "&apos;", is 6 bytes, and the stage is flushed once it
    // passes 128. So it never holds more than 134 of its 160 bytes.
    uint32_t staged = 0;
    bool ok = true;
    for (int32_t k = 0; k < count && ok; ++k) {
        uint32_t nl = static_cast<uint32_t>(m_lengths->elementAt(2 * k));
        uint32_t vl = static_cast<uint32_t>(m_lengths->elementAt(2 * k + 1));
        // Names are written as stored; only values are escaped.
        ok = sb.appendChar(' ') && (nl == 0 || sb.appendN(text + pos, nl)) && sb.appendChar2('=', '"');
        const char *v = text + pos + nl;
        for (uint32_t i = 0; i < vl && ok; ++i) {
            const char *rep = nullptr;
            switch (v[i]) {
            // Tab, newline and carriage return become references, so an XML reader's
            // attribute-value normalization does not turn them into spaces.
            case '\t': rep = "&#x9;"; break;
            case '\n': rep = "&#xA;"; break;
            case '\r': rep = "&#xD;"; break;
            case '"': rep = "&quot;"; break;
            case '&': rep = "&amp;"; break;
            case '\'': rep = "&apos;"; break;
            case '<': rep = "&lt;"; break;
            case '>': rep = "&gt;"; break;
            default: break;
            }
            if (rep == nullptr) {
                stage[staged++] = v[i];
            } else {
                size_t rl = std::strlen(rep);
                std::memcpy(stage + staged, rep, rl);
                staged += static_cast<uint32_t>(rl);
            }
            if (staged > 128) {
                ok = sb.appendN(stage, staged);
                staged = 0;
            }
        }
        // The stage is flushed for each attribute, so the closing quote follows its own value.
        if (staged != 0 && ok) {
            ok = sb.appendN(stage, staged);
            staged = 0;
        }
        ok = ok && sb.appendChar('"');
        pos += nl + vl;
    }
    return ok;
}

} // namespace vorlane
